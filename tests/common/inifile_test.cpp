// Settings files read and written with Windows profile-file semantics.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ini_file.h"

using qel::TIniFile;

namespace {
// Each instance writes its text to a new file in the temp directory, named from the process id and
// a counter shared by all instances, so files from one run never share a name; the destructor
// deletes the file.
struct TempIni {
    explicit TempIni(const std::string& content) {
        path = (std::filesystem::temp_directory_path() /
                ("qelini_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".ini"))
                   .string();
        // Binary mode writes the CRLF pairs exactly as given, so the tests control every byte the
        // reader sees.
        std::ofstream(path, std::ios::binary) << content;
    }
    ~TempIni() { std::remove(path.c_str()); }
    // Returns the raw bytes, line endings included, so a test can compare the whole rewritten file
    // with one string.
    std::string Read() const {
        std::ifstream f(path, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    std::string path;
    static inline int counter = 0;
};
} // namespace

TEST(IniFile, ReadsLikeWindowsProfiles) {
    TempIni f("; comment\r\n[tyx-serial]\r\nport = Com3 \r\nPORT=Com9\r\nBAUD_RATE=250000\r\n"
              "path=C:\\mav\\bin\\\r\nquoted=\"a b\"\r\n[Other]\r\nport=x\r\n");
    TIniFile ini(f.path);
    // The stored value is "Com3 " with a trailing blank, so this expectation also shows that
    // blanks around the value are dropped; the later "PORT=Com9" loses to the first match.
    EXPECT_EQ(ini.ReadString("TYX-SERIAL", "Port", "Com1"), "Com3");  // case-insensitive, first wins
    EXPECT_EQ(ini.ReadInteger("TYX-SERIAL", "baud_rate", 115200), 250000);
    EXPECT_EQ(ini.ReadString("TYX-SERIAL", "path", ""), "C:\\mav\\bin\\");  // raw, backslashes kept
    EXPECT_EQ(ini.ReadString("TYX-SERIAL", "quoted", ""), "a b");
    EXPECT_EQ(ini.ReadString("TYX-USB", "PORT", "QEL TYX-N9"), "QEL TYX-N9");
    // The value is "Com3", which has no leading digits, so the default comes back instead of zero.
    EXPECT_EQ(ini.ReadInteger("TYX-SERIAL", "port", 7), 7);  // no digits: default
    EXPECT_TRUE(ini.SectionExists("other"));
}

// The input ends without a line break; the expected output shows that every line is written back
// with CRLF and the blank line between sections is kept.
TEST(IniFile, WriteKeepsEveryOtherLine) {
    TempIni f("; keep me\r\n[A]\r\nx=1\r\n\r\n[B]\r\ny=2");
    TIniFile ini(f.path);
    ini.WriteString("a", "X", "5");   // replace in place (name as given)
    ini.WriteString("A", "z", "3");   // add after the section's last key
    ini.WriteString("C", "w", "4");   // new section at the end
    EXPECT_EQ(f.Read(), "; keep me\r\n[A]\r\nX=5\r\nz=3\r\n\r\n[B]\r\ny=2\r\n[C]\r\nw=4\r\n");
    // A new reader on the same path proves the write reached the disk and not only this object's
    // memory.
    EXPECT_EQ(TIniFile(f.path).ReadString("A", "z", ""), "3");
}

TEST(IniFile, MissingFileReadsEmptyAndWriteCreatesIt) {
    std::string path = (std::filesystem::temp_directory_path() / "qelini_missing.ini").string();
    std::remove(path.c_str());
    TIniFile ini(path);
    EXPECT_EQ(ini.ReadString("S", "k", "d"), "d");
    ini.WriteInteger("S", "k", 12);
    EXPECT_EQ(TIniFile(path).ReadInteger("S", "k", 0), 12);
    std::remove(path.c_str());
}

TEST(IniFile, UnwritableFileIsAnError) {
    TIniFile ini("/nonexistent-dir/x.ini");
    // The directory does not exist, so the write cannot create the file and must throw instead of
    // failing silently.
    EXPECT_THROW(ini.WriteString("S", "k", "v"), std::runtime_error);
}
