// Writes small COFF files for tests: sections with raw data, line numbers and relocations, symbols
// with auxiliary entries, long names through the string table, and our compiler's extended header
// with list-line and function entries (no public tool writes those).
#pragma once

#include <array>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/coff_format.h"

namespace qeltest {

// Build lays the file out as the file header, the optional header when enabled, and one 40-byte
// header per section. After those come the raw data of every section, then all line-number
// entries, then all relocations, then the extended header with its list lines and functions, then
// the symbol table, and finally the string table. The public fields are set first and Build is
// called afterwards; it can be called again because it clears the string table and leaves symbols
// untouched.
class CoffBuilder {
public:
    // One section's header values plus the contents written after the headers, in sections order.
    struct Section {
        std::string name;
        uint32_t paddr = 0;
        uint32_t vaddr = 0;
        qel::Bytes data;
        uint32_t flags = qel::kStypText;
        bool noRawData = false; // s_scnptr 0; s_size is zeroFillSize
        // Only read when noRawData is set; it then becomes the header's size field while no bytes
        // are written.
        uint32_t zeroFillSize = 0;
        // Each entry takes 16 bytes in the line-number block; the header records this section's
        // count and where its entries start.
        std::vector<qel::TCoffLineNumber> lines;
        std::vector<qel::TCoffReloc> relocs;
    };
    // One symbol table entry; each aux element follows it verbatim and is counted in the header's
    // symbol count.
    struct Symbol {
        std::string name;
        uint32_t value = 0;
        int16_t scnum = 0;
        uint16_t type = 0;
        // Written as one byte; the default matches the class given to the appended .qelext symbol.
        uint8_t sclass = 2;
        std::vector<std::array<uint8_t, qel::kCoffSymbolSize>> aux;
    };

    uint16_t magic = qel::kCoffMagic;
    bool optionalHeader = true;
    // Only written when optionalHeader is set; it sits inside the optional header.
    uint32_t procType = 0x877a;
    std::vector<Section> sections;
    std::vector<Symbol> symbols;

    // Extended header: written when set; a ".qelext" symbol pointing at it is appended.
    bool extHeader = false;
    uint16_t extMagic = qel::kCoffExtMagic;
    uint32_t extFlags = 0;
    std::string listFile = "prog.lst";
    std::vector<qel::TCoffListLine> listLines;
    std::vector<qel::TCoffFunction> functions;

    // Byte offsets of the parts of the last Build().
    uint32_t symbolTableOffset = 0;
    // Set even when extHeader is false; it then equals symbolTableOffset, since nothing is placed
    // between them.
    uint32_t extHeaderOffset = 0;

    // A first pass sums the sizes to find every offset, and a second pass writes the parts in the
    // same order, so the two passes must agree entry by entry.
    qel::Bytes Build() {
        qel::Bytes out;
        strings_.clear();
        // Working on a copy keeps the appended .qelext symbol out of symbols, so repeated builds
        // don't grow it.
        std::vector<Symbol> syms = symbols;
        const uint32_t sectionHeaders = 20 + (optionalHeader ? 16u : 0u);
        // For example, with the optional header and two sections the first raw data starts at 20 +
        // 16 + 80 = 116.
        uint32_t pos = sectionHeaders + 40u * static_cast<uint32_t>(sections.size());
        std::vector<uint32_t> rawAt, lineAt, relAt;
        for (const Section& s : sections) {
            // A section without raw data gets pointer 0 and takes no room in the data area.
            rawAt.push_back(s.noRawData ? 0 : pos);
            pos += s.noRawData ? 0 : static_cast<uint32_t>(s.data.size());
        }
        for (const Section& s : sections) {
            // Every section gets a line pointer, even one with no lines; it then equals the next
            // section's pointer.
            lineAt.push_back(pos);
            pos += 16u * static_cast<uint32_t>(s.lines.size());
        }
        for (const Section& s : sections) {
            relAt.push_back(pos);
            pos += 12u * static_cast<uint32_t>(s.relocs.size());
        }
        extHeaderOffset = pos;
        uint32_t listAt = 0, fnAt = 0;
        if (extHeader) {
            // listAt assumes the header fields written further down take kCoffExtHeaderSize bytes;
            // those writes total 26 bytes.
            pos += qel::kCoffExtHeaderSize;
            listAt = pos;
            pos += 8u * static_cast<uint32_t>(listLines.size());
            fnAt = pos;
            pos += 9u * static_cast<uint32_t>(functions.size());
            // It is appended after every user symbol, so its index equals the total entry count of
            // symbols. Its value is the extended header's offset and its section number is -1.
            syms.push_back({".qelext", extHeaderOffset, -1, 0, 2, {}});
        }
        symbolTableOffset = pos;
        uint32_t nsyms = 0;
        // Aux entries count as entries too: two symbols, one with a single aux entry, give 3.
        for (const Symbol& s : syms) nsyms += 1 + static_cast<uint32_t>(s.aux.size());

        U16(out, magic);
        U16(out, static_cast<uint16_t>(sections.size()));
        U32(out, 0x6b1dd527);
        U32(out, symbolTableOffset);
        U32(out, nsyms);
        // The size field must match the 16 bytes written just below, or the section headers would
        // be read from the wrong place.
        U16(out, optionalHeader ? 16 : 0);
        U16(out, 0);
        if (optionalHeader) {
            U16(out, 0x5678);
            U16(out, 1);
            U32(out, procType);
            U32(out, 14);
            U32(out, 8);
        }
        for (size_t i = 0; i < sections.size(); ++i) {
            const Section& s = sections[i];
            // Long names add to strings_ here, before the final string-table size is written.
            Name(out, s.name);
            U32(out, s.paddr);
            U32(out, s.vaddr);
            U32(out, s.noRawData ? s.zeroFillSize : static_cast<uint32_t>(s.data.size()));
            U32(out, rawAt[i]);
            // The header stores the relocation pointer before the line pointer, while the data
            // area holds lines before relocations.
            U32(out, relAt[i]);
            U32(out, lineAt[i]);
            // Counts above 65535 are cut to 16 bits.
            U16(out, static_cast<uint16_t>(s.relocs.size()));
            U16(out, static_cast<uint16_t>(s.lines.size()));
            U32(out, s.flags);
        }
        for (const Section& s : sections)
            if (!s.noRawData) out.insert(out.end(), s.data.begin(), s.data.end());
        for (const Section& s : sections)
            for (const auto& l : s.lines) {
                U32(out, l.l_srcndx);
                U16(out, l.l_lnno);
                U32(out, l.l_paddr);
                U16(out, l.l_flags);
                U32(out, l.l_fcnndx);
            }
        for (const Section& s : sections)
            for (const auto& r : s.relocs) {
                U32(out, r.r_vaddr);
                U32(out, r.r_symndx);
                // r_offset is truncated to 16 bits.
                U16(out, static_cast<uint16_t>(r.r_offset));
                U16(out, r.r_type);
            }
        if (extHeader) {
            U16(out, extMagic);
            // The list file name is always stored as a string-table offset, even when it is short.
            U32(out, StringOffset(listFile));
            U32(out, listAt);
            U32(out, static_cast<uint32_t>(listLines.size()));
            U32(out, fnAt);
            U32(out, static_cast<uint32_t>(functions.size()));
            U32(out, extFlags);
            for (const auto& l : listLines) {
                U32(out, l.l_lstlnno);
                U32(out, l.l_paddr);
            }
            // Each entry takes 4 + 1 + 4 = 9 bytes, the size used when fnAt and symbolTableOffset
            // were computed.
            for (const auto& f : functions) {
                U32(out, f.f_symndx);
                out.push_back(f.f_type);
                U32(out, f.f_parentfn);
            }
        }
        // Each entry takes 8 + 4 + 2 + 2 + 1 + 1 = 18 bytes, followed by its aux entries.
        for (const Symbol& s : syms) {
            Name(out, s.name);
            U32(out, s.value);
            // A section number of -1 is written as 0xFFFF.
            U16(out, static_cast<uint16_t>(s.scnum));
            U16(out, s.type);
            out.push_back(s.sclass);
            out.push_back(static_cast<uint8_t>(s.aux.size()));
            for (const auto& a : s.aux) out.insert(out.end(), a.begin(), a.end());
        }
        // The size includes its own 4 bytes, so an empty table is written as the value 4 alone; it
        // is written last so that every name added while writing is counted.
        U32(out, static_cast<uint32_t>(4 + strings_.size()));
        out.insert(out.end(), strings_.begin(), strings_.end());
        return out;
    }

    // Offset of text in the string table of the file being built (added when new).
    uint32_t StringOffset(const std::string& text) {
        const std::string table(strings_.begin(), strings_.end());
        // Each step jumps past the current entry's NUL. Every entry is stored with a trailing NUL,
        // so the search always finds one.
        for (size_t at = 0; at < table.size(); at = table.find('\0', at) + 1)
            if (table.compare(at, std::string::npos, text.c_str(), text.size() + 1) == 0)
                return static_cast<uint32_t>(4 + at);
        const auto at = static_cast<uint32_t>(4 + strings_.size());
        strings_.insert(strings_.end(), text.begin(), text.end());
        strings_.push_back(0);
        return at;
    }

    // Little-endian, as are all the fields this builder writes.
    static void U16(qel::Bytes& b, uint16_t v) {
        b.push_back(static_cast<uint8_t>(v));
        b.push_back(static_cast<uint8_t>(v >> 8));
    }
    static void U32(qel::Bytes& b, uint32_t v) {
        for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
    }

private:
    // Names of up to 8 characters are stored inline and zero-padded, so an 8-character name has no
    // terminator. Longer names are written as four zero bytes followed by their string-table
    // offset.
    void Name(qel::Bytes& b, const std::string& name) {
        if (name.size() <= 8) {
            for (size_t i = 0; i < 8; ++i) b.push_back(i < name.size() ? static_cast<uint8_t>(name[i]) : 0);
        } else {
            U32(b, 0);
            U32(b, StringOffset(name));
        }
    }
    // The string table's contents without its 4-byte length prefix; offsets into it are reported
    // with those 4 bytes added.
    qel::Bytes strings_;
};

// Writes in binary mode and replaces any existing file at path.
inline void WriteFileBytes(const std::string& path, const qel::Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

} // namespace qeltest
