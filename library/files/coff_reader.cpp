/*
 * Loads a whole COFF file into memory. ReadFile lets the base reader take the file header, then
 * opens a second input on the same file and reads the string table, the symbols, the sections and
 * the extended header, in that order. Symbol names and the list-file name are looked up in the
 * string table, and the extended header's offset comes from a ".qelext" symbol. Open empties every
 * list first, so a second file never adds to the first one's entries. Bad section indexes and
 * string offsets raise TCoffError, and failed reads go through Fail.
 */
#include "library/files/coff_reader.h"

#include <algorithm>
#include <cstring>

namespace qel {

namespace {

// Sections without raw data in the file (s_scnptr 0) are zero-filled in memory. Their sizes cannot
// be checked against the file, so all of them together may ask for at most this much: more than the
// largest address space of the supported chips.
constexpr uint64_t kZeroFillBudget = 16u << 20;

// Derived-type field number field occupies the two bits starting at bit 4 + 2 * field, so field 0
// is bits 4-5 and field 5 bits 14-15. AuxKindOf tests 3 (array) in every field and 2 (function) in
// field 0 only.
bool DerivedTypeIs(uint16_t type, int field, unsigned value) {
    return ((type >> (4 + 2 * field)) & 3u) == value;
}

// Copies the raw bytes only; a string-table reference stays unresolved until NameOf or FindString
// follows it.
TCoffName NameAt(const uint8_t* p) {
    TCoffName n;
    std::memcpy(n.data(), p, n.size());
    return n;
}

// The newer format's 32-bit symbol type (base type in bits 0-4, 2-bit derived-type fields from bit 5)
// in the old layout (base type in bits 0-3, derived-type fields from bit 4). Base types that only the
// newer format has become "no type"; derived types beyond the old six fields are dropped.
uint16_t OldFormatType(uint32_t type) {
    const uint32_t base = type & 0x1Fu;
    // Example: 0x25 has base 5 and derived field 1, giving (1 << 4) | 5 = 0x15, while a base of
    // 0x13 becomes 0. The cast to 16 bits is what drops derived fields above the sixth.
    return static_cast<uint16_t>(((type >> 5) << 4) | (base <= 0xF ? base : 0));
}

} // namespace

TCoffAuxFile DecodeAuxFile(const TCoffAuxEntry& aux) {
    return {CoffU32(&aux.raw[0]), CoffU32(&aux.raw[4]), aux.raw[8]};
}

TCoffAuxSection DecodeAuxSection(const TCoffAuxEntry& aux) {
    return {CoffU32(&aux.raw[0]), CoffU16(&aux.raw[4]), CoffU16(&aux.raw[6])};
}

TCoffAuxKind AuxKindOf(const TCoffSymbol& s, const std::string& name) {
    if (s.n_sclass == kClassFile) return TCoffAuxKind::File;
    if (s.n_sclass == kClassEndOfStruct) return TCoffAuxKind::EndOfStruct;
    if (s.n_sclass == kClassField) return TCoffAuxKind::Field;
    // Order decides the kind. The file, end-of-struct and field classes win over everything, then
    // an array in any derived field wins over a function. Example: type 0x34 has 3 in field 0 and
    // is an array, while 0x24 has 2 there and is a function.
    for (int field = 0; field < 6; ++field)
        if (DerivedTypeIs(s.n_type, field, 3)) return TCoffAuxKind::Array;
    if (DerivedTypeIs(s.n_type, 0, 2)) return TCoffAuxKind::Function;
    if (name == ".bf" || name == ".bb") return TCoffAuxKind::BeginBlock;
    if (name == ".ef" || name == ".eb") return TCoffAuxKind::EndBlock;
    if (s.n_sclass == kClassStructTag || s.n_sclass == kClassUnionTag || s.n_sclass == kClassEnumTag)
        return TCoffAuxKind::Tag;
    const unsigned base = s.n_type & 0xFu;
    // Only the low four bits count as the base here. Bases 8, 9 and 10 are tested before the
    // section class, so a section symbol with one of them is Variable, while bases 2, 3 and 4 only
    // count once the section class is ruled out.
    if (base == 8 || base == 9 || base == 10) return TCoffAuxKind::Variable;
    if (s.n_sclass == kClassSection) return TCoffAuxKind::Section;
    if (base == 2 || base == 3 || base == 4) return TCoffAuxKind::FixedPoint;
    return TCoffAuxKind::None;
}

uint32_t TCoff::Open(const std::string& fileName) {
    // Discard must run first because the readers append to the lists; without it a second Open
    // would keep the previous file's symbols and sections.
    Discard();
    return TCoffBase::Open(fileName);
}

void TCoff::Discard() {
    stringTable_.clear();
    stringOffsets_.clear();
    symbols_.clear();
    sections_.clear();
    ext_.reset();
}

const TCoffSection& TCoff::Section(size_t index) const {
    if (index >= sections_.size())
        throw TCoffError("Error: Section #" + std::to_string(index) + " is out of range");
    return sections_[index];
}

const TCoffExt& TCoff::Extended() const {
    static const TCoffExt none;
    return ext_ ? *ext_ : none;
}

TCoffExt& TCoff::Ext() {
    // Created on the first ".qel..." symbol ReadSymbols meets and nowhere else, so HasExtended
    // means at least one such symbol was read.
    if (!ext_) ext_ = std::make_unique<TCoffExt>();
    return *ext_;
}

bool TCoff::FindString(uint32_t offset, std::string& text) const {
    // Only an exact string start is accepted, and binary_search works because ReadStrings records
    // the starts in rising order. Offsets include the 4-byte length field, hence the minus 4.
    // Example: a table holding "ab", a zero, "cd", a zero has starts 4 and 7, so offset 7 yields
    // "cd" and offset 5 yields false.
    if (!std::binary_search(stringOffsets_.begin(), stringOffsets_.end(), offset)) return false;
    const auto begin = stringTable_.begin() + (offset - 4);
    text.assign(begin, std::find(begin, stringTable_.end(), uint8_t{0}));
    return true;
}

std::string TCoff::StringAt(uint32_t offset) const {
    std::string text;
    if (!FindString(offset, text))
        throw TCoffError("Wrong reference to symbol table:" + std::to_string(offset));
    return text;
}

std::string TCoff::NameOf(const TCoffName& name) const {
    if (name[0] == 0 && name[1] == 0 && name[2] == 0 && name[3] == 0) return StringAt(CoffU32(&name[4]));
    const auto end = std::find(name.begin(), name.end(), uint8_t{0});
    return std::string(name.begin(), end);
}

uint32_t TCoff::ReadFile() {
    const uint32_t pos = TCoffBase::ReadFile();
    TCoffInput in;
    if (!in.Open(fileName_)) Fail(" could not read string table length.");
    ReadStrings(in);
    ReadSymbols(in);
    ReadSections(in);
    ReadExtended(in);
    return pos;
}

void TCoff::ReadStrings(TCoffInput& in) {
    // The string table starts right after the symbol table. Example: f_symptr 0x200 with 10
    // symbols of 18 bytes puts it at 0x200 + 180 = 0x2B4. Computing in 64 bits keeps a large
    // symbol count from wrapping.
    const uint64_t at = fileHeader_.f_symptr + uint64_t{SymbolSize()} * fileHeader_.f_nsyms;
    Bytes b;
    if (!in.ReadAt(at, 4, b)) Fail(" could not read string table length.");
    const uint32_t length = CoffU32(b.data());
    // The stored length counts its own four bytes. A length of 4 means an empty table and leaves
    // stringOffsets_ empty; anything less is rejected.
    if (length < 4 || !in.ReadAt(at + 4, length - 4u, b)) Fail(" could not read string table.");
    // Every position after a zero starts a string, so consecutive zeros each give an empty string
    // of their own. If the last string has no zero, find returns end and start jumps past the
    // size, which ends the loop.
    for (size_t start = 0; start < b.size();) {
        stringOffsets_.push_back(static_cast<uint32_t>(start + 4));
        const auto zero = std::find(b.begin() + static_cast<std::ptrdiff_t>(start), b.end(), uint8_t{0});
        start = static_cast<size_t>(zero - b.begin()) + 1;
    }
    stringTable_ = std::move(b);
}

void TCoff::ReadSymbols(TCoffInput& in) {
    Bytes b;
    const size_t size = SymbolSize();
    if (!in.ReadAt(fileHeader_.f_symptr, uint64_t{size} * fileHeader_.f_nsyms, b))
        Fail(" could not read symbol table.");
    const size_t count = fileHeader_.f_nsyms;
    for (size_t i = 0; i < count;) {
        const uint8_t* p = &b[i * size];
        TCoffSymbolEntry e;
        e.symbol.n_name = NameAt(p);
        e.symbol.n_value = CoffU32(p + 8);
        e.symbol.n_scnum = static_cast<int16_t>(CoffU16(p + 12));
        // The newer format widens the type to 32 bits, which moves the storage class and aux count
        // two bytes on. Name, value and section number sit at the same offsets in both layouts.
        if (NewFormat()) {
            e.symbol.n_type = OldFormatType(CoffU32(p + 14));
            e.symbol.n_sclass = p[18];
            e.symbol.n_numaux = p[19];
        } else {
            e.symbol.n_type = CoffU16(p + 14);
            e.symbol.n_sclass = p[16];
            e.symbol.n_numaux = p[17];
        }
        ++i;

        // Names that cannot be resolved simply match none of the rules below.
        std::string name;
        // A string-table name goes through FindString, which returns false rather than throwing,
        // so an unresolvable one leaves name empty.
        if (e.symbol.n_name[0] || e.symbol.n_name[1] || e.symbol.n_name[2] || e.symbol.n_name[3])
            name = NameOf(e.symbol.n_name);
        else
            FindString(CoffU32(&e.symbol.n_name[4]), name);

        // Auxiliary entries past the end of the table are not there to keep.
        const size_t naux = std::min<size_t>(e.symbol.n_numaux, count - i);
        // Example: with 10 entries and i at 9, a symbol claiming 3 auxiliary entries keeps 1,
        // while its n_numaux still says 3.
        for (size_t a = 0; a < naux; ++a, ++i) {
            TCoffAuxEntry aux;
            aux.kind = a == 0 ? AuxKindOf(e.symbol, name) : TCoffAuxKind::None;
            // The newer format's auxiliary entries hold the same fields; its last two bytes are padding.
            std::memcpy(aux.raw.data(), &b[i * size], kCoffSymbolSize);
            e.aux.push_back(aux);
        }

        // Read as signed so a stored -1 stays -1. Each recognised name sets one field of the
        // extension record, creating the record if needed; a repeated name overwrites the earlier
        // value.
        const auto value = static_cast<int32_t>(e.symbol.n_value);
        if (name == ".qelptr")
            Ext().PointerSize = value;
        else if (name == ".qelext")
            Ext().HeaderOffset = value;
        else if (name == ".qelcase")
            Ext().CaseSensitive = value == 1;
        else if (name == ".qel_short")
            Ext().ShortWidth = value;
        else if (name == ".qel_int")
            Ext().IntWidth = value;
        else if (name == ".qel_long")
            Ext().LongWidth = value;
        symbols_.push_back(std::move(e));
    }
}

void TCoff::ReadSections(TCoffInput& in) {
    Bytes b;
    const uint64_t at = kCoffFileHeaderSize + uint64_t{fileHeader_.f_opthdr};
    if (!in.ReadAt(at, uint64_t{kCoffSectionHeaderSize} * fileHeader_.f_nscns, b))
        Fail(" could not read section headers.");
    uint64_t zeroFill = 0;
    for (size_t n = 0; n < fileHeader_.f_nscns; ++n) {
        TCoffSection s;
        s.header = DecodeCoffSectionHeader(&b[n * kCoffSectionHeaderSize]);
        const TCoffSectionHeader& h = s.header;

        if (h.s_scnptr != 0) {
            if (!in.ReadAt(h.s_scnptr, h.s_size, s.data)) Fail(" could not read raw data.");
        } else {
            // The budget is shared by all sections of the file. Example: two zero-filled sections
            // of 10 MiB each pass at the first (10 MiB) and fail at the second (20 MiB, over 16
            // MiB).
            zeroFill += h.s_size;
            if (zeroFill > kZeroFillBudget) Fail(" could not read raw data.");
            s.data.assign(h.s_size, 0);
        }

        Bytes r;
        if (!in.ReadAt(h.s_lnnoptr, uint64_t{kCoffLineNumberSize} * h.s_nlnno, r))
            Fail(" could not read line numbers.");
        for (size_t k = 0; k < h.s_nlnno; ++k) {
            const uint8_t* q = &r[k * kCoffLineNumberSize];
            s.lineNumbers.push_back(
                {CoffU32(q), CoffU16(q + 4), CoffU32(q + 6), CoffU16(q + 10), CoffU32(q + 12)});
        }
        if (!in.ReadAt(h.s_relptr, uint64_t{kCoffRelocSize} * h.s_nreloc, r))
            Fail(" could not read relocation entries.");
        for (size_t k = 0; k < h.s_nreloc; ++k) {
            const uint8_t* q = &r[k * kCoffRelocSize];
            s.relocations.push_back(
                {CoffU32(q), CoffU32(q + 4), static_cast<int16_t>(CoffU16(q + 8)), CoffU16(q + 10)});
        }
        sections_.push_back(std::move(s));
    }
}

void TCoff::ReadExtended(TCoffInput& in) {
    // Nothing to do unless a ".qelext" symbol was seen with an offset other than -1.
    if (!ext_ || ext_->HeaderOffset == -1) return;
    TCoffExt& x = *ext_;
    Bytes b;
    if (!in.ReadAt(static_cast<uint32_t>(x.HeaderOffset), kCoffExtHeaderSize, b))
        Fail(" couldn't read QEL Extended file header.");
    TCoffExtHeader& h = x.Header;
    h.f_magic = CoffU16(&b[0]);
    h.f_offslstfile = CoffU32(&b[2]);
    h.f_lstlnnoptr = CoffU32(&b[6]);
    h.f_nlstlnno = CoffU32(&b[10]);
    h.f_fninfoptr = CoffU32(&b[14]);
    h.f_nfninfo = CoffU32(&b[18]);
    h.f_flags = CoffU32(&b[22]);
    if (h.f_magic != kCoffExtMagic) Fail(" doesn't appear to be a valid QEL Extended COFF.");
    x.HasHeader = true;
    // Each flag bit, when set, skips one part: the list-file lines or the function entries. The
    // list-file name must be an exact string start, or StringAt throws.
    if (!(h.f_flags & kExtNoListLines)) {
        x.ListFileName = StringAt(h.f_offslstfile);
        if (!in.ReadAt(h.f_lstlnnoptr, uint64_t{kCoffListLineSize} * h.f_nlstlnno, b))
            Fail(" couldn't read QEL Extended list line information.");
        x.ListLines.reserve(h.f_nlstlnno);
        for (size_t k = 0; k < h.f_nlstlnno; ++k)
            x.ListLines.push_back(
                {CoffU32(&b[k * kCoffListLineSize]), CoffU32(&b[k * kCoffListLineSize + 4])});
    }
    if (!(h.f_flags & kExtNoFunctions)) {
        if (!in.ReadAt(h.f_fninfoptr, uint64_t{kCoffFunctionSize} * h.f_nfninfo, b))
            Fail(" couldn't read QEL function information.");
        x.Functions.reserve(h.f_nfninfo);
        for (size_t k = 0; k < h.f_nfninfo; ++k) {
            const uint8_t* q = &b[k * kCoffFunctionSize];
            x.Functions.push_back({CoffU32(q), q[4], CoffU32(q + 5)});
        }
    }
}

} // namespace qel
