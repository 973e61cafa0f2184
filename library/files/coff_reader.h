// The whole COFF file: string table, symbols with their auxiliary entries, sections with raw data,
// line numbers and relocations, and the extended information our compiler stores in its files.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/coff_reader_base.h"
#include "common/coff_format.h"

namespace qel {

struct TCoffSection {
    TCoffSectionHeader header;
    Bytes data; // s_size bytes; zeros when the section has no raw data in the file
    std::vector<TCoffLineNumber> lineNumbers;
    std::vector<TCoffReloc> relocations;
};

struct TCoffSymbolEntry {
    TCoffSymbol symbol;
    std::vector<TCoffAuxEntry> aux; // the n_numaux entries that follow the symbol
};

// Decoded auxiliary entries of the two kinds the assembler and linker write.
struct TCoffAuxFile {
    uint32_t x_offset; // string-table offset of the file name
    uint32_t x_incline;
    uint8_t x_flags;
};
struct TCoffAuxSection {
    uint32_t x_scnlen;
    uint16_t x_nreloc;
    uint16_t x_nlinno;
};
TCoffAuxFile DecodeAuxFile(const TCoffAuxEntry& aux);
TCoffAuxSection DecodeAuxSection(const TCoffAuxEntry& aux);

// The kind of the first auxiliary entry of a symbol whose (resolved) name is name.
TCoffAuxKind AuxKindOf(const TCoffSymbol& symbol, const std::string& name);

// Our compiler's extended information: values of the ".qel..." symbols and, when ".qelext" points
// to one, the extended header with the list-file line numbers and the function entries.
class TCoffExt {
public:
    int32_t PointerSize = -1;
    int32_t HeaderOffset = -1; // file offset of the extended header; -1 = none
    bool CaseSensitive = false;
    int32_t ShortWidth = 1;
    int32_t IntWidth = 8;
    int32_t LongWidth = 16;

    bool HasHeader = false;
    TCoffExtHeader Header;
    std::string ListFileName;
    std::vector<TCoffListLine> ListLines;
    std::vector<TCoffFunction> Functions;
};

class TCoff : public TCoffBase {
public:
    uint32_t Open(const std::string& fileName) override;

    size_t SectionCount() const { return sections_.size(); }
    // Raises "Error: Section #<index> is out of range" for an index outside the list.
    const TCoffSection& Section(size_t index) const;

    const std::vector<TCoffSymbolEntry>& Symbols() const { return symbols_; }
    // Offsets (from the start of the string table, so the first is 4) at which its strings start.
    const std::vector<uint32_t>& StringOffsets() const { return stringOffsets_; }

    // An 8-byte name: the text itself, or (first four bytes zero) the string at the offset in the
    // last four.
    std::string NameOf(const TCoffName& name) const;
    // The string that starts at offset; "Wrong reference to symbol table:<offset>" when none does.
    std::string StringAt(uint32_t offset) const;

    bool HasExtended() const { return ext_ != nullptr; }
    const TCoffExt& Extended() const; // only when HasExtended()

protected:
    uint32_t ReadFile() override;

private:
    void Discard();
    void ReadStrings(TCoffInput& in);
    void ReadSymbols(TCoffInput& in);
    void ReadSections(TCoffInput& in);
    void ReadExtended(TCoffInput& in);
    bool FindString(uint32_t offset, std::string& text) const;
    TCoffExt& Ext();

    Bytes stringTable_; // the string table after its length field
    std::vector<uint32_t> stringOffsets_;
    std::vector<TCoffSymbolEntry> symbols_;
    std::vector<TCoffSection> sections_;
    std::unique_ptr<TCoffExt> ext_;
};

} // namespace qel
