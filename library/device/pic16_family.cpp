/*
 * Implements TFPIC16, the programmer target for 12-bit and 14-bit PIC cores, and registers it for
 * families 0, 1 and 7. While a HEX file loads, AddLoadedData sorts each block by file address into
 * ConfigPieces, ProgramBlocks or EepromBlocks. FinishLoad then reads the chip's configuration
 * words into ConfigImage and overlays the loaded pieces on them. Before reads and writes,
 * SelectAlgorithm maps the chip record's algorithm number to one of the unit's routines. Erase
 * reads the chip's configuration word to decide whether to bulk-erase. For the four bandgap parts,
 * the calibration-bit helpers combine bits 13-12 of the configuration word between the chip and
 * the image.
 */
#include "library/device/pic16_family.h"

#include <algorithm>
#include <memory>

#include "library/device/chip_selector.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

// From verification_results.h, whose region names clash with the erase-region names of command_set.h.
void RecordWordMismatches(const TVirtualChip& target, const memdata& expected, const memdata& read,
                          uint8_t region);

namespace {

constexpr uint32_t kConfigWord14 = 0x2007;
// Twice kConfigWord14: the file form of word 0x2007.
constexpr uint32_t kConfigFileAddress14 = 0x400E;
constexpr uint32_t kConfigFileAddress12 = 0x1FFE;
constexpr uint32_t kEepromFileBase = 0x4200;
constexpr uint32_t kLastProgramFileAddress14 = 0x41FF;
constexpr uint32_t kProgramLimit12 = 4096;
// BlankProgram hands out blank words in blocks of this many bytes (8 words).
constexpr uint32_t kBlankBlock = 16;

bool IsMcp(const std::string& chip) {
    return chip == "MCP250XX";
}

} // namespace

// With no valid chip record this answers true while TwelveBit answers false, so the 14-bit layout
// is the default.
bool TFPIC16::FourteenBit() const {
    return !ChipRecordValid() || Record().Family() != kFamily12Bit;
}

// Only these four exact names match; a suffixed name such as "PIC12F675A" does not.
bool TFPIC16::HasBandgapBits(const std::string& chip) {
    return chip == "PIC12F675" || chip == "PIC12F629" || chip == "PIC16F630" || chip == "PIC16F676";
}

// Only the 12-bit core takes its address from the record; every other case uses the fixed word
// 0x2007.
uint32_t TFPIC16::ConfigDeviceAddress() const {
    return TwelveBit() ? Record().ConfigWordAddress() : kConfigWord14;
}

// ---------------------------------------------------------------------------------------------
// Algorithm

int TFPIC16::AlgorithmIndex(uint8_t algorithmNumber, uint8_t programMode) {
    // Each row holds an algorithm number, the unit's index for program mode 0, and the index for
    // any other mode. For example, algorithm 2 gives 2 in mode 0 and 3 otherwise, and algorithm 6
    // gives 4 either way. Numbers not listed, such as 3, give -1.
    static const struct {
        uint8_t number;
        int8_t mode0, mode1;
    } kTable[] = {
        {1, 0, 1},    {2, 2, 3},    {6, 4, 4},    {7, 10, 10},  {8, 5, 6},    {9, 12, 13},  {10, 17, 17},
        {11, 18, 19}, {12, 20, 20}, {13, 21, 21}, {16, 11, 11}, {18, 32, 32}, {19, 33, 33}, {21, 37, 37},
        {24, 40, 40}, {25, 41, 41}, {26, 42, 42}, {27, 43, 43}, {28, 44, 45}, {29, 46, 47}, {32, 48, 48},
        {34, 50, 50}, {35, 51, 51}, {37, 53, 53}, {38, 54, 54},
    };
    for (const auto& row : kTable)
        if (row.number == algorithmNumber) return programMode == 0 ? row.mode0 : row.mode1;
    return -1;
}

void TFPIC16::SelectAlgorithm() {
    TQelLink& link = QelLink();
    // The voltage is chosen even without a chip record, unless the link has seen the bootloader.
    if (!link.KeldoBootloaderSeen) SelectProgrammingVoltage(link, HardwareRevision(link), true);
    if (!ChipRecordValid()) return;
    const int index = AlgorithmIndex(Record().Algorithm(), ProgramMode);
    // An index of -1 leaves the current ROM access routine in place.
    if (index >= 0) SetTargetROMAccess(link, index);
}

void TFPIC16::BeginConfigWrite() {
    // Only algorithm 2 switches routines here, and only when configuration is burned. Index 2 is
    // that algorithm's mode-0 index, so in other program modes this replaces index 3.
    if (Burns(kBurnConfig) && ChipRecordValid() && Record().Algorithm() == 2)
        SetTargetROMAccess(QelLink(), 2);
}

// ---------------------------------------------------------------------------------------------
// Erasing

void TFPIC16::Erase(bool eraseRequested) {
    // The read happens before the record check, so it goes out over the link even when the chip is
    // unknown.
    const memdata config = ReadTargetROM(QelLink(), ConfigDeviceAddress(), 2);
    if (!ChipRecordValid()) return;
    // ReadTargetROM answers exactly the two bytes asked for.
    const uint16_t word = static_cast<uint16_t>(config.data[0] | (config.data[1] << 8));
    // A 12-bit word counts as protected when bit 3 is clear. A 14-bit word counts as protected
    // when bits 13-12 are both clear. For example, 0x3FFF and 0x1FFF are unprotected, while 0x0FFF
    // is protected.
    bool protectedChip;
    if (TwelveBit())
        protectedChip = (word & 0x0008) == 0;
    else
        protectedChip = (word & 0x3000) == 0;
    if (protectedChip || (EraseMode == 0 && eraseRequested)) EraseRegions(QelLink(), BurnMode, false);
}

void TFPIC16::BeginProgramWrite(uint32_t address, bool erase) {
    (void)address;
    // Erase-per-region mode: program memory is erased only when data was loaded for it, erase was
    // asked for, and program memory is burned.
    if (EraseMode == 1 && !ProgramBlocks.empty() && erase && Burns(kBurnProgram))
        EraseProgramUnlessKept(QelLink(), false);
}

void TFPIC16::BeginEepromWrite(uint32_t address, bool erase) {
    (void)address;
    if (EraseMode == 1 && erase && !EepromBlocks.empty() && Burns(kBurnEeprom))
        EraseEEPROMUnlessKept(QelLink(), false);
}

void TFPIC16::BeginProgramRead(uint32_t address) {
    (void)address;
    SelectAlgorithm();
}

void TFPIC16::BeginEepromRead(uint32_t address) {
    (void)address;
    SelectAlgorithm();
}

// ---------------------------------------------------------------------------------------------
// Transfers

void TFPIC16::WriteProgramBlock(const memdata& block) {
    WriteTargetROM(QelLink(), block, 5000);
}

void TFPIC16::WriteEepromBlock(const memdata& block) {
    WriteTargetEEPROM(QelLink(), block);
}

memdata TFPIC16::ReadProgram(uint32_t address, uint32_t count) {
    // The link command takes a one-byte count, so requests are clamped: a count of 300 returns at
    // most 255 bytes.
    return ReadTargetROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

memdata TFPIC16::ReadEeprom(uint32_t address, uint32_t count) {
    return ReadTargetEEPROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

void TFPIC16::EndProgramming() {
    try {
        ProgrammingVoltageOff(QelLink());
    } catch (...) {
        // Leaving programming mode never fails an operation.
    }
}

// ---------------------------------------------------------------------------------------------
// Loading

void TFPIC16::AdjustLoadAddress(uint32_t& address) {
    // For the MCP250XX, every load address except the configuration word moves up 32 bytes. For
    // example, 0x0000 becomes 0x0020.
    if (IsMcp(ChipName()) && address != kConfigFileAddress14) address += 32;
}

bool TFPIC16::AddLoadedData(const memdata& block, THEXLoader* reader) {
    (void)reader;
    // Only kind-0 blocks are taken; any other kind is refused with false.
    if (block.kind != 0) return false;
    const uint32_t a = block.address;
    // TwelveBit implies a valid record, so Record() is usable here. The configuration block is
    // stored at the file form of the record's configuration address. Program blocks at 4096 or
    // above are dropped, yet still reported as taken.
    if (TwelveBit()) {
        if (a == kConfigFileAddress12) {
            ConfigPieces.push_back(
                StoredMem{static_cast<int32_t>(2 * Record().ConfigWordAddress()), block.data});
        } else if (a < kProgramLimit12) {
            ProgramBlocks.push_back(StoredMem::From(block));
        }
        return true;
    }
    // A block starting on any configuration word (gpasm writes one record per word) is configuration.
    const uint32_t configWords = static_cast<uint32_t>(std::max(1, ConfigWordCount()));
    // With two configuration words, blocks at 0x400E and 0x4010 are configuration. An odd address
    // such as 0x400F fails the check and falls through to program memory.
    if (a >= kConfigFileAddress14 && a < kConfigFileAddress14 + 2 * configWords && (a & 1) == 0) {
        ConfigPieces.push_back(StoredMem::From(block));
        return true;
    }
    if (a <= kLastProgramFileAddress14) {
        ProgramBlocks.push_back(StoredMem::From(block));
        return true;
    }
    // Data EEPROM: offsets below the EEPROM's size; bytes past its end are dropped.
    const uint32_t eepromBytes = ChipRecordValid() ? Record().EepromBytes() : 0;
    if (a >= kEepromFileBase && a < kEepromFileBase + 2 * eepromBytes) {
        // Each EEPROM byte takes two file bytes, and only the even (low) ones are kept. For
        // example, with a 128-byte EEPROM, a 40-byte block at 0x42F0 gives offset 120 and 20
        // bytes, which are trimmed to 8.
        const uint32_t offset = ((a - kEepromFileBase) / 2) & 0xFF;
        Bytes data;
        for (size_t i = 0; i < block.data.size(); i += 2) data.push_back(block.data[i]);
        if (offset + data.size() > eepromBytes) data.resize(eepromBytes > offset ? eepromBytes - offset : 0);
        if (!data.empty()) EepromBlocks.push_back(StoredMem{static_cast<int32_t>(offset), std::move(data)});
    }
    // Kind-0 blocks always answer true, including EEPROM data past the chip's range and blocks
    // with no record (eepromBytes 0), which are silently dropped.
    return true;
}

void TFPIC16::ReadConfig() {
    const uint32_t address = ConfigDeviceAddress();
    // The count is in bytes, two per word, and at least one word is read.
    const uint32_t count = 2 * static_cast<uint32_t>(std::max(1, ConfigWordCount()));
    ConfigImage = ReadProgram(address, count);
    ConfigImage.address = address;
    ConfigImage.kind = 0;
    ConfigAddressConverted = true; // a device address already
}

void TFPIC16::FinishLoad() {
    ReadConfig();
    // Converted to a file address so that it compares directly with the pieces. On a 14-bit part,
    // 0x2007 becomes 0x400E, and a piece at 0x4010 lands at offset 2.
    ConfigImage.address = ToFileAddress(ConfigImage.address);
    ConfigAddressConverted = false;
    for (const auto& piece : ConfigPieces) {
        const int64_t offset =
            static_cast<int64_t>(piece.address) - static_cast<int64_t>(ConfigImage.address);
        // A piece starting outside the configuration words fails the whole load.
        if (offset < 0 || offset >= static_cast<int64_t>(ConfigImage.data.size()))
            throw ETYXQELInvalidCheckSum("Bad HEX file config bits");
        // Bytes past the configuration words are dropped.
        const size_t n = std::min(piece.data.size(), ConfigImage.data.size() - static_cast<size_t>(offset));
        std::copy_n(piece.data.begin(), n, ConfigImage.data.begin() + offset);
    }
}

// ---------------------------------------------------------------------------------------------
// Patches and calibration bits

void TFPIC16::ApplyProgramPatch() {
    if (!Burns(kBurnProgram) || PendingProgramPatch.data.empty()) return;
    SplicePatch(ProgramBlocks, PendingProgramPatch, 2, CurrentBlockSize());
    // Cleared so that the patch is spliced in only once.
    PendingProgramPatch = StoredMem{};
}

uint16_t TFPIC16::ChipConfigWord() {
    // Always reads word 0x2007. It is called only for the bandgap parts, which are 14-bit.
    const Bytes word = ReadProgramRaw(kConfigWord14, 2);
    return static_cast<uint16_t>(word[0] | (word[1] << 8));
}

void TFPIC16::KeepCalibrationBits() {
    if (!HasBandgapBits(ChipName()) || ConfigImage.data.size() < 2) return;
    const uint16_t chip = ChipConfigWord();
    const uint16_t image = static_cast<uint16_t>(ConfigImage.data[0] | (ConfigImage.data[1] << 8));
    // Image bits 13-12 survive only where the chip's are set, and bits 15-14 are cleared. For
    // example, image 0x3FFF with chip bits 0x1000 gives 0x1FFF.
    const uint16_t kept = image & ((chip & 0x3000) | 0x0FFF);
    ConfigImage.data[0] = static_cast<uint8_t>(kept & 0xFF);
    ConfigImage.data[1] = static_cast<uint8_t>(kept >> 8);
}

void TFPIC16::RestoreCalibrationBits() {
    if (!HasBandgapBits(ChipName()) || ConfigImage.data.size() < 2) return;
    const uint16_t chip = ChipConfigWord();
    const uint16_t image = static_cast<uint16_t>(ConfigImage.data[0] | (ConfigImage.data[1] << 8));
    // Writes the image's bits 13-12 together with the chip's own low 12 bits straight to the chip.
    const uint16_t word = (image & 0x3000) | (chip & 0x0FFF);
    WriteProgramRaw(kConfigWord14, Bytes{static_cast<uint8_t>(word & 0xFF), static_cast<uint8_t>(word >> 8)});
}

// ---------------------------------------------------------------------------------------------
// Blank images, verification, file form

void TFPIC16::BlankProgram() {
    if (!Burns(kBurnProgram) || !ChipRecordValid()) return;
    // A blank word is 0x0FFF on 12-bit parts and 0x3FFF on 14-bit parts, low byte first. For
    // example, 1024 words give 2048 bytes, or 128 blocks.
    const uint8_t high = TwelveBit() ? 0x0F : 0x3F;
    const uint32_t bytes = ToFileAddress(Record().ProgramWords());
    for (uint32_t a = 0; a < bytes; a += kBlankBlock) {
        const uint32_t n = std::min(kBlankBlock, bytes - a);
        Bytes data(n);
        for (uint32_t i = 0; i < n; ++i) data[i] = (i & 1) ? high : 0xFF;
        // Routing through AddLoadedData applies the same limits as file data.
        AddLoadedData(memdata{a, std::move(data), 0}, nullptr);
    }
}

// The two flags select program memory and EEPROM.
void TFPIC16::MakeBlankImage() { MakeBlank8Bit(true, true, "Blank"); }
void TFPIC16::MakeBlankProgram() { MakeBlank8Bit(true, false, "Blank Program"); }
void TFPIC16::MakeBlankEeprom() { MakeBlank8Bit(false, true, "Blank EEPROM"); }

void TFPIC16::RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) {
    RecordWordMismatches(*this, expected, read, region);
}

memdata TFPIC16::EepromToFileForm(const memdata& block) {
    // The inverse of the load mapping. For offsets below 256, 2 × offset stays under 0x200, so the
    // OR equals an add: offset 0x10 gives 0x4220.
    memdata out{(block.address * 2) | kEepromFileBase, {}, block.kind};
    for (uint8_t b : block.data) {
        out.data.push_back(b);
        out.data.push_back(0);
    }
    return out;
}

bool TFPIC16::VerifyMasked(const memdata& block, memdata& read, uint16_t mask) {
    // Only the first word is compared, under the mask; the rest of the read is returned but not
    // checked. A read shorter than two bytes fails.
    read = ReadProgram(block.address, static_cast<uint32_t>(block.data.size()));
    auto first = [](const Bytes& d) -> int {
        if (d.size() < 2) return -1;
        return d[0] | (d[1] << 8);
    };
    const int a = first(block.data), b = first(read.data);
    if (a < 0 || b < 0) return false;
    return (a & mask) == (b & mask);
}

// ---------------------------------------------------------------------------------------------

void RegisterPic16Targets() {
    // Each family gets a factory that builds a fresh TFPIC16 per chip selection.
    for (uint8_t family : {uint8_t{0}, uint8_t{1}, uint8_t{7}})
        RegisterTargetFamily(family, [] { return std::make_unique<TFPIC16>(); });
}

} // namespace qel
