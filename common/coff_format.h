// Layout of Microchip-format COFF object files (old format, magic 0x1234 / 0x1236; the newer format
// that today's gputils writes by default, magic 0x1240) and of the extended debugging information our
// compiler adds. All multi-byte fields are little-endian; the
// structures below hold the decoded values, the sizes are those of the records in the file.
#pragma once

#include <array>
#include <cstdint>

namespace qel {

inline constexpr uint16_t kCoffMagic = 0x1234;
inline constexpr uint16_t kCoffMagicAlt = 0x1236;
// The newer format: an 18-byte optional header (its version stamp is 4 bytes) and 20-byte symbol and
// auxiliary entries (the symbol type is 32 bits: base type in bits 0-4, derived types from bit 5).
// Section headers, line numbers and relocations are laid out as in the old format.
inline constexpr uint16_t kCoffMagicV2 = 0x1240;
inline constexpr uint32_t kCoffOptHeaderSizeV2 = 18;
inline constexpr uint32_t kCoffSymbolSizeV2 = 20;
inline constexpr uint16_t kCoffExtMagic = 0x9179;

inline constexpr uint32_t kCoffFileHeaderSize = 20;
inline constexpr uint32_t kCoffOptHeaderSize = 16;
inline constexpr uint32_t kCoffSectionHeaderSize = 40;
inline constexpr uint32_t kCoffLineNumberSize = 16;
inline constexpr uint32_t kCoffRelocSize = 12;
inline constexpr uint32_t kCoffSymbolSize = 18;
inline constexpr uint32_t kCoffExtHeaderSize = 26;
inline constexpr uint32_t kCoffListLineSize = 8;
inline constexpr uint32_t kCoffFunctionSize = 9;

// Section flags.
inline constexpr uint32_t kStypText = 0x20;       // code to be programmed
inline constexpr uint32_t kStypData = 0x40;       // initialised data (RAM)
inline constexpr uint32_t kStypBss = 0x80;        // uninitialised data
inline constexpr uint32_t kStypDataRom = 0x100;   // initialised data kept in program memory
inline constexpr uint32_t kStypAbsolute = 0x1000; // placed at a fixed address

// Storage classes that decide the kind of a symbol's auxiliary entry.
inline constexpr uint8_t kClassField = 18;
inline constexpr uint8_t kClassStructTag = 10;
inline constexpr uint8_t kClassUnionTag = 12;
inline constexpr uint8_t kClassEnumTag = 15;
inline constexpr uint8_t kClassEndOfStruct = 102;
inline constexpr uint8_t kClassFile = 103;
inline constexpr uint8_t kClassSection = 109;

// Extended header flags.
inline constexpr uint32_t kExtNoListLines = 0x1;
inline constexpr uint32_t kExtNoFunctions = 0x2;

struct TCoffFileHeader {
    uint16_t f_magic = 0;
    uint16_t f_nscns = 0;
    uint32_t f_timdat = 0;
    uint32_t f_symptr = 0;
    uint32_t f_nsyms = 0;
    uint16_t f_opthdr = 0;
    uint16_t f_flags = 0;
};

struct TCoffOptHeader {
    uint16_t magic = 0;
    uint16_t vstamp = 0;
    uint32_t proc_type = 0;
    uint32_t rom_width_bits = 0;
    uint32_t ram_width_bits = 0;
};

using TCoffName = std::array<uint8_t, 8>;

struct TCoffSectionHeader {
    TCoffName s_name{};
    uint32_t s_paddr = 0;
    uint32_t s_vaddr = 0;
    uint32_t s_size = 0;
    uint32_t s_scnptr = 0;
    uint32_t s_relptr = 0;
    uint32_t s_lnnoptr = 0;
    uint16_t s_nreloc = 0;
    uint16_t s_nlnno = 0;
    uint32_t s_flags = 0;
};

struct TCoffLineNumber {
    uint32_t l_srcndx = 0;
    uint16_t l_lnno = 0;
    uint32_t l_paddr = 0;
    uint16_t l_flags = 0;
    uint32_t l_fcnndx = 0;
};

struct TCoffReloc {
    uint32_t r_vaddr = 0;
    uint32_t r_symndx = 0;
    int16_t r_offset = 0;
    uint16_t r_type = 0;
};

struct TCoffSymbol {
    TCoffName n_name{};
    uint32_t n_value = 0;
    int16_t n_scnum = 0;
    uint16_t n_type = 0;
    uint8_t n_sclass = 0;
    uint8_t n_numaux = 0;
};

// What an auxiliary entry describes; only a symbol's first auxiliary entry has a kind.
enum class TCoffAuxKind : uint8_t {
    File = 0,
    EndOfStruct = 1,
    Field = 2,
    Array = 3,
    Function = 4,
    BeginBlock = 5, // ".bf" / ".bb"
    EndBlock = 6,   // ".ef" / ".eb"
    Tag = 7,
    Variable = 8,
    Section = 9,
    FixedPoint = 10,
    None = 255,
};

struct TCoffAuxEntry {
    TCoffAuxKind kind = TCoffAuxKind::None;
    std::array<uint8_t, kCoffSymbolSize> raw{};
};

struct TCoffExtHeader {
    uint16_t f_magic = 0;
    uint32_t f_offslstfile = 0;
    uint32_t f_lstlnnoptr = 0;
    uint32_t f_nlstlnno = 0;
    uint32_t f_fninfoptr = 0;
    uint32_t f_nfninfo = 0;
    uint32_t f_flags = 0;
};

struct TCoffListLine {
    uint32_t l_lstlnno = 0;
    uint32_t l_paddr = 0;
};

struct TCoffFunction {
    uint32_t f_symndx = 0;
    uint8_t f_type = 0;
    uint32_t f_parentfn = 0;
};

} // namespace qel
