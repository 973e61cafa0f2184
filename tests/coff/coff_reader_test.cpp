// The COFF reader against files written by gputils (checked against what gputils' own viewer prints
// for them), against files written by the test builder (extended information, corner cases), and
// against damaged files.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "coff/coffbuilder.h"
#include "coff/testchips.h"
#include "common/coff_reader_base.h"
#include "library/files/coff_reader.h"

using namespace qel;
using namespace qeltest;

namespace {

// Checks the COFF reader three ways. Gputils fixture files are opened with TCoff and compared
// field by field against the text listing gpvo printed for them, which ParseGpvo turns into
// GpvoListing records. Files made by CoffBuilder exercise long names, auxiliary-entry kinds,
// extended information and reopening. Patched or truncated bytes must make Open throw TCoffError
// with an exact message. The CoffTest fixture installs the test chips once per suite into a
// directory, which Write fills with generated files and which is removed after the last test.
const std::string kFixtures = std::string(QEL_SOURCE_DIR) + "/tests/fixtures/coff/";

// ---- What gpvo prints ----

struct GpvoSection {
    // Taken from the "Name" line of the section header block that gpvo prints.
    std::string name;
    // Header values in the units gpvo prints them; vaddr is in words for program memory on
    // word-addressed chips, which is why the test divides by byteScale before comparing.
    uint32_t paddr = 0, vaddr = 0, size = 0, nreloc = 0, nlnno = 0, flags = 0;
    // One entry per data row: a two-byte word for program memory, or a single byte for RAM data.
    std::vector<uint16_t> words;
    struct Reloc {
        uint32_t address, offset, type;
        std::string symbol;
    };
    std::vector<Reloc> relocs;
    std::vector<std::pair<uint32_t, uint32_t>> lines; // line, address
};

// One row of gpvo's symbol table, plus the indented auxiliary lines that follow it.
struct GpvoSymbol {
    // The index as gpvo prints it, counting from 1 and counting auxiliary entries as rows of their
    // own.
    uint32_t index = 0;
    std::string name;
    uint32_t value = 0, numaux = 0;
    std::string auxFile;
    // Set only when a "length" auxiliary line follows the symbol; the three aux counts below are
    // meaningful only then.
    bool sectionAux = false;
    uint32_t auxLength = 0, auxNreloc = 0, auxNlnno = 0;
};

struct GpvoListing {
    uint32_t magic = 0, nscns = 0, nsyms = 0;
    std::vector<GpvoSection> sections;
    std::vector<GpvoSymbol> symbols;
};

// A "0x" prefix at the very start selects hex, anything else is decimal: "0x1C" gives 28 and "28"
// gives 28. A token that is not a number makes std::stoul throw, which fails the test.
uint32_t Num(const std::string& s) {
    return static_cast<uint32_t>(s.rfind("0x", 0) == 0 ? std::stoul(s.substr(2), nullptr, 16)
                                                       : std::stoul(s));
}

// Matches only when the line starts with label, then takes the first whitespace-separated token
// after it. "Size of Section 12 bytes" with label "Size of Section" yields "12".
bool Field(const std::string& line, const std::string& label, std::string& value) {
    if (line.rfind(label, 0) != 0) return false;
    std::istringstream in(line.substr(label.size()));
    in >> value;
    return true;
}

std::vector<std::string> Tokens(const std::string& line) {
    std::istringstream in(line);
    std::vector<std::string> t;
    for (std::string w; in >> w;) t.push_back(w);
    return t;
}

// Runs a line-driven state machine over the gpvo listing. Heading lines switch mode. Header fields
// are read only in kNone and go to the most recent section. Table rows go to the current section
// or, in kSymbols, to the symbol list.
GpvoListing ParseGpvo(const std::string& path) {
    std::ifstream f(path);
    // A missing fixture is reported but not fatal here; the returned listing is then empty, and
    // the later count checks fail.
    EXPECT_TRUE(f) << path;
    GpvoListing out;
    enum { kNone, kData, kRelocs, kLines, kSymbols } mode = kNone;
    std::string line, v;
    while (std::getline(f, line)) {
        // A blank line ends a data, relocation or line-number block so the next section's header
        // fields are read again. The symbol table keeps its mode across blanks, since nothing
        // after it switches back.
        if (line.empty()) {
            if (mode != kSymbols) mode = kNone;
            continue;
        }
        // Null until the first "Section Header" line, so header fields that appear before any
        // section are ignored.
        GpvoSection* s = out.sections.empty() ? nullptr : &out.sections.back();
        // The last character of the version token is dropped before parsing.
        if (Field(line, "COFF version", v))
            out.magic = Num(v.substr(0, v.size() - 1));
        else if (Field(line, "Number of Sections", v))
            out.nscns = Num(v);
        else if (Field(line, "Number of Symbols", v))
            out.nsyms = Num(v);
        else if (line == "Section Header")
            out.sections.emplace_back(), mode = kNone;
        else if (line == "Data")
            mode = kData;
        else if (line == "Relocations Table")
            mode = kRelocs;
        else if (line == "Line Number Table")
            mode = kLines;
        else if (line == "Symbol Table")
            mode = kSymbols;
        else if (mode == kNone && s && Field(line, "Name", v))
            s->name = v;
        else if (mode == kNone && s && Field(line, "Physical address", v))
            s->paddr = Num(v);
        else if (mode == kNone && s && Field(line, "Virtual address", v))
            s->vaddr = Num(v);
        else if (mode == kNone && s && Field(line, "Size of Section", v))
            s->size = Num(v);
        else if (mode == kNone && s && Field(line, "Number of Relocations", v))
            s->nreloc = Num(v);
        else if (mode == kNone && s && Field(line, "Number of Line Numbers", v))
            s->nlnno = Num(v);
        else if (mode == kNone && s && Field(line, "Flags", v))
            s->flags = Num(v);
        else if (mode == kData)
            s->words.push_back(static_cast<uint16_t>(std::stoul(Tokens(line).at(1), nullptr, 16)));
        else if (mode == kRelocs && line.rfind("Address", 0) != 0) {
            // Rows starting with "Address" are the column headings. In a data row, tokens 0 to 2
            // are address, offset and type, and token 4 is the symbol name; token 3 is skipped.
            const auto t = Tokens(line);
            s->relocs.push_back({Num(t.at(0)), Num(t.at(1)), Num(t.at(2)), t.at(4)});
        } else if (mode == kLines && line.rfind("Line", 0) != 0) {
            // Column 0 is the source line and column 1 is the address; the heading row starting
            // with "Line" is skipped.
            const auto t = Tokens(line);
            s->lines.emplace_back(Num(t.at(0)), Num(t.at(1)));
        } else if (mode == kSymbols && line.rfind("Idx", 0) != 0) {
            const auto t = Tokens(line);
            // Unindented rows start a new symbol; indented rows are auxiliary details that belong
            // to the symbol read just before them.
            if (line[0] != ' ') {
                GpvoSymbol sym;
                // Tokens 2 and 4 to 6 of the symbol row are not compared. Token 7 is the auxiliary
                // entry count.
                sym.index = static_cast<uint32_t>(std::stoul(t.at(0)));
                sym.name = t.at(1);
                sym.value = Num(t.at(3));
                sym.numaux = Num(t.at(7));
                out.symbols.push_back(sym);
            } else if (t.at(0) == "file") {
                out.symbols.back().auxFile = t.at(2);
            } else if (t.at(0) == "length") {
                out.symbols.back().sectionAux = true;
                out.symbols.back().auxLength = Num(t.at(2));
            } else if (t.at(0) == "number" && t.at(2) == "relocations") {
                out.symbols.back().auxNreloc = Num(t.at(4));
            } else if (t.at(0) == "number" && t.at(2) == "line") {
                // For the line-number count, the value sits one token later than for relocations.
                out.symbols.back().auxNlnno = Num(t.at(5));
            }
        }
    }
    return out;
}

// The fixture shares one directory, dir_, among all tests of the suite; each test writes its
// generated files there under fixed names, overwriting earlier ones.
class CoffTest : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so the chip data is in place before any reader
    // looks up a chip.
    static void SetUpTestSuite() { dir_ = InstallTestChips(); }
    static void TearDownTestSuite() { std::filesystem::remove_all(dir_); }

    std::string Write(const std::string& name, const Bytes& bytes) {
        const std::string path = dir_ + "/" + name;
        WriteFileBytes(path, bytes);
        return path;
    }
    // Reads the whole file as bytes; if the file cannot be opened, the result is empty.
    static Bytes ReadAll(const std::string& path) {
        std::ifstream f(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(f), {});
    }
    // The message of the TCoffError that opening path raises ("" when it opens).
    static std::string OpenError(TCoff& coff, const std::string& path) {
        try {
            coff.Open(path);
        } catch (const TCoffError& e) {
            // A failed Open must leave the reader unloaded, not half-filled.
            EXPECT_FALSE(coff.IsLoaded());
            return e.Message();
        }
        // On success the reader must report itself loaded; callers compare the result with "" to
        // tell the two cases apart.
        EXPECT_TRUE(coff.IsLoaded());
        return "";
    }

    static std::string dir_;
};
// Out-of-class definition required for the static member.
std::string CoffTest::dir_;

// ---- gputils files ----

struct GputilsCase {
    const char* file;
    const char* chip;
    uint32_t byteScale; // gpvo shows virtual and relocation addresses of word-addressed chips in words
};

// Runs the gpvo comparison once for each GputilsCase listed in the instantiation below.
class CoffGputilsTest : public CoffTest, public ::testing::WithParamInterface<GputilsCase> {};

TEST_P(CoffGputilsTest, ReadsWhatGpvoPrints) {
    const GputilsCase& c = GetParam();
    // The expected listing sits next to the fixture, with ".gpvo" appended to its file name.
    const GpvoListing want = ParseGpvo(kFixtures + c.file + ".gpvo");
    TCoff coff;
    coff.Open(kFixtures + c.file);
    ASSERT_TRUE(coff.IsLoaded());

    EXPECT_EQ(coff.FileHeader().f_magic, want.magic);
    EXPECT_EQ(coff.FileHeader().f_nsyms, want.nsyms);
    ChipRecord chip;
    ASSERT_TRUE(coff.ChipFound(chip));
    EXPECT_EQ(chip.Name(), c.chip);

    // Symbols by table index (auxiliary entries take indices too), as gpvo numbers them from 1.
    std::map<uint32_t, const TCoffSymbolEntry*> byIndex;
    // Walks the symbols, counting table slots. A symbol with one auxiliary entry at slot 0 puts
    // the next symbol at slot 2. The final count must therefore equal the header's f_nsyms.
    uint32_t index = 0;
    for (const auto& e : coff.Symbols()) {
        byIndex[index] = &e;
        index += 1 + static_cast<uint32_t>(e.aux.size());
    }
    EXPECT_EQ(index, want.nsyms);
    // Only primary symbols get map entries, so this compares symbol rows, not table slots.
    ASSERT_EQ(byIndex.size(), want.symbols.size());
    for (const GpvoSymbol& w : want.symbols) {
        SCOPED_TRACE(w.name);
        // gpvo counts from 1 while the reader's slots count from 0, hence the minus one.
        ASSERT_TRUE(byIndex.count(w.index - 1));
        const TCoffSymbolEntry& e = *byIndex[w.index - 1];
        EXPECT_EQ(coff.NameOf(e.symbol.n_name), w.name);
        EXPECT_EQ(e.symbol.n_value, w.value);
        ASSERT_EQ(e.aux.size(), w.numaux);
        if (!w.auxFile.empty()) {
            ASSERT_EQ(e.aux[0].kind, TCoffAuxKind::File);
            // A file auxiliary entry holds a string table offset, not the name itself.
            EXPECT_EQ(coff.StringAt(DecodeAuxFile(e.aux[0]).x_offset), w.auxFile);
        }
        if (w.sectionAux) {
            ASSERT_EQ(e.aux[0].kind, TCoffAuxKind::Section);
            const TCoffAuxSection a = DecodeAuxSection(e.aux[0]);
            EXPECT_EQ(a.x_scnlen, w.auxLength);
            EXPECT_EQ(a.x_nreloc, w.auxNreloc);
            EXPECT_EQ(a.x_nlinno, w.auxNlnno);
        }
    }

    ASSERT_EQ(coff.SectionCount(), want.nscns);
    ASSERT_EQ(want.sections.size(), want.nscns);
    for (size_t i = 0; i < coff.SectionCount(); ++i) {
        const TCoffSection& s = coff.Section(i);
        const GpvoSection& w = want.sections[i];
        SCOPED_TRACE(w.name);
        EXPECT_EQ(coff.NameOf(s.header.s_name), w.name);
        EXPECT_EQ(s.header.s_paddr, w.paddr);
        // gpvo shows program memory in words of two bytes (addresses in words on word-addressed
        // chips), RAM data byte by byte and no data for uninitialised RAM.
        const bool rom = (s.header.s_flags & (kStypText | kStypDataRom)) != 0;
        EXPECT_EQ(s.header.s_vaddr / (rom ? c.byteScale : 1), w.vaddr);
        EXPECT_EQ(s.header.s_size, w.size);
        EXPECT_EQ(s.header.s_flags, w.flags);
        ASSERT_EQ(s.data.size(), w.size);
        std::vector<uint16_t> units;
        // Program memory is paired into little-endian words: bytes {0x8A, 0x01} give 0x018A. A
        // trailing odd byte keeps a zero high byte. RAM bytes stay single units, matching gpvo.
        for (size_t k = 0; k < s.data.size(); k += rom ? 2 : 1)
            units.push_back(
                static_cast<uint16_t>(s.data[k] | (rom && k + 1 < s.data.size() ? s.data[k + 1] << 8 : 0)));
        // For uninitialised RAM, gpvo prints no data, but the reader still supplies s_size zero
        // bytes.
        if (s.header.s_flags & kStypBss) {
            EXPECT_TRUE(w.words.empty());
            EXPECT_EQ(s.data, Bytes(s.header.s_size, 0));
        } else {
            EXPECT_EQ(units, w.words);
        }
        ASSERT_EQ(s.relocations.size(), w.nreloc);
        ASSERT_EQ(s.relocations.size(), w.relocs.size());
        for (size_t k = 0; k < w.relocs.size(); ++k) {
            const TCoffReloc& r = s.relocations[k];
            // Relocation addresses are scaled like vaddr. r_symndx is a table slot that counts
            // auxiliary entries, which is why the lookup uses byIndex rather than the position in
            // Symbols().
            EXPECT_EQ(r.r_vaddr / c.byteScale, w.relocs[k].address);
            EXPECT_EQ(static_cast<uint32_t>(r.r_offset), w.relocs[k].offset);
            EXPECT_EQ(r.r_type, w.relocs[k].type);
            ASSERT_TRUE(byIndex.count(r.r_symndx));
            EXPECT_EQ(coff.NameOf(byIndex[r.r_symndx]->symbol.n_name), w.relocs[k].symbol);
        }
        ASSERT_EQ(s.lineNumbers.size(), w.nlnno);
        ASSERT_EQ(s.lineNumbers.size(), w.lines.size());
        for (size_t k = 0; k < w.lines.size(); ++k) {
            EXPECT_EQ(s.lineNumbers[k].l_lnno, w.lines[k].first);
            EXPECT_EQ(s.lineNumbers[k].l_paddr, w.lines[k].second);
        }
    }
    // None of the gputils files carry the extended information that CoffBuilder can add.
    EXPECT_FALSE(coff.HasExtended());
}

INSTANTIATE_TEST_SUITE_P(
    Gputils, CoffGputilsTest,
    ::testing::Values(GputilsCase{"p16.o", "PIC16F877A", 2}, GputilsCase{"p16.cof", "PIC16F877A", 2},
                      // The newer format that gputils writes by default.
                      GputilsCase{"p16v2.o", "PIC16F877A", 2}, GputilsCase{"p16v2.cof", "PIC16F877A", 2},
                      GputilsCase{"p16new.o", "PIC16F877A", 2}, GputilsCase{"p18.cof", "PIC18F452", 1},
                      GputilsCase{"p12.cof", "PIC12F508", 2}, GputilsCase{"p16data.cof", "PIC16F877A", 2},
                      GputilsCase{"p18data.cof", "PIC18F452", 1}),
    [](const auto& info) {
        // Test names may hold only letters, digits and underscores, so "p16.cof" becomes
        // "p16_cof".
        std::string n = info.param.file;
        for (char& ch : n)
            if (ch == '.') ch = '_';
        return n;
    });

TEST_F(CoffTest, HeadersAloneFindTheChipAndReopeningForgetsTheOldFile) {
    // The base reader loads headers only, yet is still enough to find the chip and the file size.
    TCoffBase base; // what the control program uses: headers only
    EXPECT_EQ(base.Open(kFixtures + "p18.cof"), 36u);
    ChipRecord chip;
    ASSERT_TRUE(base.ChipFound(chip));
    EXPECT_EQ(chip.Name(), "PIC18F452");
    EXPECT_EQ(base.OptHeader().proc_type, 0x452fu);
    EXPECT_EQ(base.FileSize(), ReadAll(kFixtures + "p18.cof").size());

    TCoff coff;
    coff.Open(kFixtures + "p16.cof");
    const size_t symbols16 = coff.Symbols().size();
    // Reopening an already loaded TCoff with a different file must replace everything. The new
    // file has one section and no symbols, and its processor type matches no chip.
    CoffBuilder b;
    b.procType = 0x1111; // no such chip
    b.sections.push_back({"code", 0, 0, {1, 2}, kStypText, false, 0, {}, {}});
    coff.Open(Write("other.o", b.Build()));
    EXPECT_TRUE(coff.IsLoaded());
    EXPECT_FALSE(coff.ChipFound());
    EXPECT_EQ(coff.SectionCount(), 1u);
    EXPECT_LT(coff.Symbols().size(), symbols16);
    // Keeping any symbol from p16.cof would make this fail, since the new file defines none.
    EXPECT_TRUE(coff.Symbols().empty());
}

// A chip database path is set to a dummy file. A newer variant is then placed next to it, with its
// modification time one hour later. Constructing a reader must re-run the choice of database file
// and pick up the newer variant, and the chip lookup then succeeds through it.
TEST_F(CoffTest, CreatingAReaderChoosesTheDatabaseFileAgain) {
    const std::filesystem::path installed = ChipDatabase().Path();
    const std::filesystem::path dir = MakeTempDir();
    { std::ofstream(dir / "devices4.dat") << "old"; }
    ChipDatabase().SetPath(dir / "devices4.dat");
    // A newer variant file appears after the path was set.
    std::filesystem::copy_file(installed, dir / "devices4p.dat");
    std::filesystem::last_write_time(dir / "devices4p.dat",
                                     std::filesystem::last_write_time(dir / "devices4.dat") +
                                         std::chrono::hours(1));
    TCoffBase reader;
    EXPECT_EQ(ChipDatabase().Path(), dir / "devices4p.dat");
    reader.Open(kFixtures + "p16.cof");
    EXPECT_TRUE(reader.ChipFound());

    // Restores the installed database and removes the temporary files so later tests see the usual
    // setup; only non-fatal checks come before this, so it always runs.
    ChipDatabase().SetPath(installed);
    std::filesystem::remove_all(dir);
}

// Without an optional header there is no processor type, so it reads as zero and no chip matches,
// while the section data still loads.
TEST_F(CoffTest, FileWithoutOptionalHeaderHasProcessorTypeZero) {
    CoffBuilder b;
    b.optionalHeader = false;
    b.sections.push_back({"code", 4, 4, {0x12, 0x30}, kStypText, false, 0, {}, {}});
    TCoff coff;
    EXPECT_EQ(coff.Open(Write("noopt.o", b.Build())), 20u);
    EXPECT_EQ(coff.OptHeader().proc_type, 0u);
    EXPECT_FALSE(coff.ChipFound());
    ASSERT_EQ(coff.SectionCount(), 1u);
    EXPECT_EQ(coff.Section(0).data, (Bytes{0x12, 0x30}));
}

TEST_F(CoffTest, NamesZeroFilledSectionsAndAuxiliaryKinds) {
    CoffBuilder b;
    // A zero-filled section with a name longer than eight characters, which therefore goes to the
    // string table.
    b.sections.push_back({"a_long_section_name", 0x10, 0x10, {}, kStypBss, true, 8, {}, {}});
    b.symbols.push_back({"first_long_symbol", 7, 1, 0, 2, {}});
    b.symbols.push_back({"func", 0x20, 1, 0x20, 2, {{}, {}}}); // function, two auxiliary entries
    b.symbols.push_back({".bf", 0x20, 1, 0, 101, {{}}});
    b.symbols.push_back({".eb", 0x22, 1, 0, 100, {{}}});
    TCoff coff;
    coff.Open(Write("names.o", b.Build()));

    ASSERT_EQ(coff.SectionCount(), 1u);
    // The section has no bytes in the file, yet its data comes back as zeros of the declared size.
    EXPECT_EQ(coff.Section(0).data, Bytes(8, 0));
    EXPECT_EQ(coff.NameOf(coff.Section(0).header.s_name), "a_long_section_name");
    TCoffName first{};
    first[4] = 4; // four zero bytes, then offset 4: the first string of the table
    EXPECT_EQ(coff.NameOf(first), "a_long_section_name");
    // String table offsets count from the start of the table, whose first four bytes hold its
    // length, so the first string is at 4.
    EXPECT_EQ(coff.StringOffsets().at(0), 4u);
    EXPECT_EQ(coff.StringAt(4), "a_long_section_name");
    EXPECT_EQ(coff.NameOf(coff.Symbols().at(0).symbol.n_name), "first_long_symbol");

    const auto& func = coff.Symbols().at(1);
    ASSERT_EQ(func.aux.size(), 2u);
    EXPECT_EQ(func.aux[0].kind, TCoffAuxKind::Function);
    EXPECT_EQ(func.aux[1].kind, TCoffAuxKind::None);
    EXPECT_EQ(coff.Symbols().at(2).aux.at(0).kind, TCoffAuxKind::BeginBlock);
    EXPECT_EQ(coff.Symbols().at(3).aux.at(0).kind, TCoffAuxKind::EndBlock);

    try {
        // StringAt accepts only offsets where a string begins; 5 falls inside
        // "a_long_section_name" and must throw.
        coff.StringAt(5); // inside a string, not at its start
        FAIL();
    } catch (const TCoffError& e) {
        EXPECT_STREQ(e.what(), "Wrong reference to symbol table:5");
    }
    try {
        // With a single section, index 1 is past the end and must throw rather than read outside
        // the list.
        coff.Section(1);
        FAIL();
    } catch (const TCoffError& e) {
        EXPECT_STREQ(e.what(), "Error: Section #1 is out of range");
    }
}

// AuxKindOf applies its rules in a fixed order and returns the kind of the first one that matches.
// Each case sets a class and type that would satisfy two rules, to pin down which of them comes
// first.
TEST(CoffAuxKind, FirstMatchingRuleWins) {
    struct Case {
        uint8_t sclass;
        uint16_t type;
        const char* name;
        TCoffAuxKind kind;
    };
    const Case cases[] = {
        {103, 0x0030, ".file", TCoffAuxKind::File}, // class before an array type
        {102, 0, ".eos", TCoffAuxKind::EndOfStruct},
        {18, 0x0008, "f", TCoffAuxKind::Field},
        {2, 0x0300, "a", TCoffAuxKind::Array},      // third derived field is an array
        {2, 0xC000, "a", TCoffAuxKind::Array},      // sixth derived field
        {2, 0x0020, ".bf", TCoffAuxKind::Function}, // function type before the block name
        {101, 0, ".bb", TCoffAuxKind::BeginBlock},
        {101, 0, ".ef", TCoffAuxKind::EndBlock},
        {10, 0x0008, "s", TCoffAuxKind::Tag}, // tag class before the struct base type
        {12, 0, "u", TCoffAuxKind::Tag},
        {15, 0, "e", TCoffAuxKind::Tag},
        {2, 0x0009, "v", TCoffAuxKind::Variable},
        {109, 0x0008, ".text", TCoffAuxKind::Variable}, // base type before the section class
        {109, 0, ".text", TCoffAuxKind::Section},
        {2, 0x0003, "x", TCoffAuxKind::FixedPoint},
        {2, 0x0010, "p", TCoffAuxKind::None}, // pointer: no rule
    };
    for (const Case& c : cases) {
        // Only the storage class and the type are set; the name is passed separately, so
        // name-based rules depend on that argument alone.
        TCoffSymbol s;
        s.n_sclass = c.sclass;
        s.n_type = c.type;
        EXPECT_EQ(AuxKindOf(s, c.name), c.kind) << c.name << " class " << int(c.sclass) << " type " << c.type;
    }
}

// ---- Extended information ----

TEST_F(CoffTest, ExtendedInformation) {
    CoffBuilder b;
    b.sections.push_back({"code", 0, 0, {1, 2, 3, 4}, kStypText, false, 0, {}, {}});
    // The ".qel" symbols below carry the extended settings in their values: for example, .qelptr 2
    // must come back as PointerSize 2, and .qelcase 1 as case sensitive.
    b.symbols.push_back({"main", 0, 1, 0x20, 2, {{}}});
    b.symbols.push_back({".qelptr", 2, -1, 0, 2, {}});
    b.symbols.push_back({".qelcase", 1, -1, 0, 2, {}});
    b.symbols.push_back({".qel_short", 16, -1, 0, 2, {}});
    b.symbols.push_back({".qel_int", 16, -1, 0, 2, {}});
    b.symbols.push_back({".qel_long", 32, -1, 0, 2, {}});
    b.extHeader = true;
    b.listFile = "prog.lst";
    b.listLines = {{10, 0x0000}, {11, 0x0001}, {14, 0x0004}};
    // The parent value 0xFFFFFFFF must be read back unchanged, not sign-mangled or dropped.
    b.functions = {{0, 1, 0xFFFFFFFF}, {7, 2, 0}};
    TCoff coff;
    coff.Open(Write("ext.o", b.Build()));

    ASSERT_TRUE(coff.HasExtended());
    const TCoffExt& x = coff.Extended();
    EXPECT_EQ(x.PointerSize, 2);
    // The reader records where the builder placed the extended header.
    EXPECT_EQ(x.HeaderOffset, static_cast<int32_t>(b.extHeaderOffset));
    EXPECT_TRUE(x.CaseSensitive);
    EXPECT_EQ(x.ShortWidth, 16);
    EXPECT_EQ(x.IntWidth, 16);
    EXPECT_EQ(x.LongWidth, 32);
    ASSERT_TRUE(x.HasHeader);
    EXPECT_EQ(x.ListFileName, "prog.lst");
    ASSERT_EQ(x.ListLines.size(), 3u);
    EXPECT_EQ(x.ListLines[2].l_lstlnno, 14u);
    EXPECT_EQ(x.ListLines[2].l_paddr, 4u);
    ASSERT_EQ(x.Functions.size(), 2u);
    EXPECT_EQ(x.Functions[0].f_parentfn, 0xFFFFFFFFu);
    EXPECT_EQ(x.Functions[1].f_symndx, 7u);
    EXPECT_EQ(x.Functions[1].f_type, 2);
}

TEST_F(CoffTest, ExtendedValuesWithoutHeaderAndDefaults) {
    CoffBuilder b;
    // A single setting symbol is enough to make extended information present. A .qelcase of 0
    // means not case sensitive, and every other value keeps its default.
    b.symbols.push_back({".qelcase", 0, -1, 0, 2, {}});
    TCoff coff;
    coff.Open(Write("case.o", b.Build()));
    ASSERT_TRUE(coff.HasExtended());
    const TCoffExt& x = coff.Extended();
    EXPECT_FALSE(x.CaseSensitive);
    EXPECT_EQ(x.PointerSize, -1);
    EXPECT_EQ(x.HeaderOffset, -1);
    EXPECT_EQ(x.ShortWidth, 1);
    EXPECT_EQ(x.IntWidth, 8);
    EXPECT_EQ(x.LongWidth, 16);
    EXPECT_FALSE(x.HasHeader);
    EXPECT_TRUE(x.ListLines.empty());
}

TEST_F(CoffTest, ExtendedFlagsSkipTheirParts) {
    // Each flag must suppress reading its part even though the builder supplies the data; skipping
    // the list lines also leaves the list file name empty.
    for (uint32_t flags : {kExtNoListLines, kExtNoFunctions, kExtNoListLines | kExtNoFunctions}) {
        CoffBuilder b;
        b.extHeader = true;
        b.extFlags = flags;
        b.listLines = {{1, 2}};
        b.functions = {{3, 4, 5}};
        TCoff coff;
        coff.Open(Write("flags.o", b.Build()));
        const TCoffExt& x = coff.Extended();
        EXPECT_EQ(x.ListLines.empty(), (flags & kExtNoListLines) != 0) << flags;
        EXPECT_EQ(x.ListFileName.empty(), (flags & kExtNoListLines) != 0) << flags;
        EXPECT_EQ(x.Functions.empty(), (flags & kExtNoFunctions) != 0) << flags;
    }
}

// ---- Damaged files ----

// Patches a little-endian value into a built file.
Bytes Patched(Bytes b, size_t at, uint32_t value, int width) {
    // Writes width bytes, lowest first: value 0x1235 with width 2 gives 0x35 then 0x12. The bytes
    // are taken by value, so every case starts from the same good file, and b.at throws if the
    // patch runs past the end.
    for (int i = 0; i < width; ++i) b.at(at + i) = static_cast<uint8_t>(value >> (8 * i));
    return b;
}

TEST_F(CoffTest, DamagedFilesGiveTheirMessages) {
    CoffBuilder good;
    good.sections.push_back(
        {"code", 0, 0, {1, 2, 3, 4}, kStypText, false, 0, {{1, 5, 0, 0, 0}}, {{0, 0, 0, 1}}});
    good.symbols.push_back({"main", 0, 1, 0, 2, {}});
    good.extHeader = true;
    good.listLines = {{1, 0}};
    good.functions = {{0, 1, 0}};
    const Bytes g = good.Build();
    // Each symbol table entry is 18 bytes. The second entry is .qelext, and its value field, 8
    // bytes into the entry, holds the extended header offset.
    const uint32_t sym = good.symbolTableOffset, ext = good.extHeaderOffset;
    const uint32_t strtab = sym + 18 * 2; // "main" and ".qelext"
    const size_t sec = 36;                // first section header

    struct Case {
        const char* what;
        Bytes file;
        const char* message; // after "Coff file '<name>'"
    };
    // File header offsets patched here are 2 for the section count, 8 for the symbol table offset
    // and 12 for the symbol count. Section header offsets are 16 for the size, 20 for the raw data
    // offset, 24 for the relocation offset and 34 for the line number count. Each case must fail
    // at the step named in its message, not at a later one.
    const Case cases[] = {
        {"empty file", {}, " couldn't read file header."},
        {"19 bytes", Bytes(g.begin(), g.begin() + 19), " couldn't read file header."},
        {"bad magic", Patched(g, 0, 0x1235, 2),
         " does not appear to be a valid COFF file: its magic is 0x1235 (0x1234, 0x1236 or 0x1240 "
         "expected)."},
        {"short optional header", Bytes(g.begin(), g.begin() + 30), " could not read optional file header."},
        {"symbols past the end", Patched(g, 12, 0x0FFFFFFF, 4), " could not read string table length."},
        {"symbol table offset past the end", Patched(g, 8, 0xFFFFFFF0, 4),
         " could not read string table length."},
        {"string table longer than the file", Patched(g, strtab, 0x7FFFFFFF, 4),
         " could not read string table."},
        {"string table length below 4", Patched(g, strtab, 2, 4), " could not read string table."},
        {"too many sections", Patched(g, 2, 0xFFFF, 2), " could not read section headers."},
        {"raw data past the end", Patched(g, sec + 16, 0xFFFFFFF0, 4), " could not read raw data."},
        {"huge zero-filled section", Patched(Patched(g, sec + 20, 0, 4), sec + 16, 0xFFFFFFF0, 4),
         " could not read raw data."},
        {"line numbers past the end", Patched(g, sec + 34, 0xFFFF, 2), " could not read line numbers."},
        {"relocations past the end", Patched(g, sec + 24, 0xFFFFFF00, 4),
         " could not read relocation entries."},
        {"extended header past the end", Patched(g, sym + 18 + 8, 0xFFFFFF00, 4),
         " couldn't read QEL Extended file header."},
        {"extended magic", Patched(g, ext, 0x1234, 2), " doesn't appear to be a valid QEL Extended COFF."},
        {"list lines past the end", Patched(g, ext + 10, 0x40000000, 4),
         " couldn't read QEL Extended list line information."},
        {"functions past the end", Patched(g, ext + 18, 0x20000000, 4),
         " couldn't read QEL function information."},
    };
    // Every case is written to the same path, so the expected message is built from that path, and
    // each case gets a fresh reader.
    for (const Case& c : cases) {
        const std::string path = Write("damaged.o", c.file);
        TCoff coff;
        EXPECT_EQ(OpenError(coff, path), "Coff file '" + path + "'" + c.message) << c.what;
    }
    TCoff coff;
    // The unpatched file must open, which shows that the failures above come from the patches
    // alone.
    EXPECT_EQ(OpenError(coff, Write("good.o", g)), "");
    // A missing file gives the same message as an empty one.
    EXPECT_EQ(OpenError(coff, dir_ + "/missing.o"),
              "Coff file '" + dir_ + "/missing.o' couldn't read file header.");
    // A HEX file handed to the COFF reader: the magic found is its first two characters.
    EXPECT_EQ(OpenError(coff, kFixtures + "p16.hex"),
              "Coff file '" + kFixtures +
                  "p16.hex' does not appear to be a valid COFF file: its magic is "
                  "0x303A (0x1234, 0x1236 or 0x1240 expected).");
    // The header-only reader must reject the HEX file as well, and stay unloaded afterwards.
    TCoffBase base;
    EXPECT_THROW(base.Open(kFixtures + "p16.hex"), TCoffError);
    EXPECT_FALSE(base.IsLoaded());
}

// A program linked in both formats reads the same: headers, chip, code, line numbers and symbols.
TEST_F(CoffTest, BothFormatsOfOneProgramReadAlike) {
    // p16.cof and p16v2.cof hold the same program in the older and the newer gputils format, so
    // everything the two readers return must agree, apart from the format flag and the widths that
    // only the newer optional header carries.
    TCoff oldFormat, newFormat;
    oldFormat.Open(kFixtures + "p16.cof");
    newFormat.Open(kFixtures + "p16v2.cof");
    EXPECT_FALSE(oldFormat.NewFormat());
    EXPECT_TRUE(newFormat.NewFormat());
    EXPECT_EQ(newFormat.OptHeader().proc_type, oldFormat.OptHeader().proc_type);
    EXPECT_EQ(newFormat.OptHeader().rom_width_bits, 14u);
    EXPECT_EQ(newFormat.OptHeader().ram_width_bits, 8u);
    ASSERT_EQ(newFormat.SectionCount(), oldFormat.SectionCount());
    for (size_t i = 0; i < oldFormat.SectionCount(); ++i) {
        const TCoffSection &a = oldFormat.Section(i), &b = newFormat.Section(i);
        EXPECT_EQ(newFormat.NameOf(b.header.s_name), oldFormat.NameOf(a.header.s_name));
        EXPECT_EQ(b.header.s_paddr, a.header.s_paddr);
        EXPECT_EQ(b.header.s_flags, a.header.s_flags);
        EXPECT_EQ(b.data, a.data);
        ASSERT_EQ(b.lineNumbers.size(), a.lineNumbers.size());
        for (size_t k = 0; k < a.lineNumbers.size(); ++k) {
            EXPECT_EQ(b.lineNumbers[k].l_lnno, a.lineNumbers[k].l_lnno);
            EXPECT_EQ(b.lineNumbers[k].l_paddr, a.lineNumbers[k].l_paddr);
        }
    }
    // Reading the section headers again on demand must agree with the headers loaded by Open.
    const auto headers = newFormat.ReadSectionHeaders();
    ASSERT_EQ(headers.size(), newFormat.SectionCount());
    EXPECT_EQ(headers[1].s_size, newFormat.Section(1).header.s_size);
    ASSERT_EQ(newFormat.Symbols().size(), oldFormat.Symbols().size());
    for (size_t i = 0; i < oldFormat.Symbols().size(); ++i) {
        const TCoffSymbolEntry &a = oldFormat.Symbols()[i], &b = newFormat.Symbols()[i];
        EXPECT_EQ(newFormat.NameOf(b.symbol.n_name), oldFormat.NameOf(a.symbol.n_name));
        EXPECT_EQ(b.symbol.n_sclass, a.symbol.n_sclass);
        EXPECT_EQ(b.symbol.n_type, a.symbol.n_type);
        ASSERT_EQ(b.aux.size(), a.aux.size());
        for (size_t k = 0; k < a.aux.size(); ++k) EXPECT_EQ(b.aux[k].kind, a.aux[k].kind);
    }
}

// Cuts each real file at every length from 0 up to one byte short of the whole. Every cut must
// throw TCoffError with the usual message prefix. A cut file that opened would give "", which
// fails the prefix check.
TEST_F(CoffTest, EveryTruncationOfARealFileFailsCleanly) {
    for (const char* name : {"p16.o", "p18.cof"}) {
        const Bytes whole = ReadAll(kFixtures + name);
        for (size_t n = 0; n < whole.size(); ++n) {
            TCoff coff;
            const std::string message =
                OpenError(coff, Write("cut.o", Bytes(whole.begin(), whole.begin() + n)));
            EXPECT_EQ(message.rfind("Coff file '", 0), 0u) << name << " cut at " << n << ": " << message;
        }
    }
}

} // namespace
