// Settings files shared with another program: every change starts from what is on disk now, is
// written through a temporary file, and keeps everything it does not concern byte for byte.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/ini_file.h"

namespace fs = std::filesystem;
using qel::TIniFile;

namespace {
// Scratch directory made unique by process id and a per-instance counter, so tests and parallel
// runs do not share files.
struct TempDir {
    TempDir() {
        path = fs::temp_directory_path() /
               ("qelini_shared_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        fs::create_directories(path);
    }
    ~TempDir() {
        std::error_code ec;
        // Owner access to the directory is restored before removal, and errors land in ec so the
        // destructor does not throw.
        fs::permissions(path, fs::perms::owner_all, ec);
        fs::remove_all(path, ec);
    }
    std::string Write(const std::string& name, const std::string& content) const {
        // Binary mode keeps CR and LF exactly as given, and an existing file is replaced.
        std::ofstream(path / name, std::ios::binary) << content;
        return (path / name).string();
    }
    static std::string Read(const fs::path& p) {
        std::ifstream f(p, std::ios::binary);
        std::stringstream ss;
        ss << f.rdbuf();
        return ss.str();
    }
    fs::path path;
    static inline int counter = 0;
};
} // namespace

TEST(IniFileShared, ChangeStartsFromTheFileOnDisk) {
    TempDir d;
    std::string p = d.Write("mav.ini", "[A]\r\nx=1\r\n");
    TIniFile mine(p);
    // Another program (the IDE) writes the file after we read it.
    d.Write("mav.ini", "[A]\r\nx=1\r\n[IDE]\r\nlast=C:\\work\\a.asm\r\n");
    // The write has to merge into the IDE's version now on disk, not into the copy read at
    // construction.
    mine.WriteString("A", "y", "2");
    EXPECT_EQ(TempDir::Read(p), "[A]\r\nx=1\r\ny=2\r\n[IDE]\r\nlast=C:\\work\\a.asm\r\n");
    EXPECT_EQ(mine.ReadString("IDE", "last", ""), "C:\\work\\a.asm");
}

TEST(IniFileShared, UnrelatedBytesSurviveEveryKindOfChange) {
    TempDir d;
    const std::string head = "; IDE settings\r\n[mavform]\r\nuserini=1\r\n  odd line without equals\r\n\r\n";
    const std::string tail = "[Tools]\nunix=line endings\n;last comment without newline";
    std::string p = d.Write("mav.ini", head + "[TYXMRU]\r\nCount=1\r\nItem0=a.hex\r\n" + tail);
    TIniFile ini(p);
    // Section names match without regard to case, so the lowercase name erases [TYXMRU] and its
    // lines, leaving head and tail joined exactly.
    ini.EraseSection("tyxmru");
    EXPECT_EQ(TempDir::Read(p), head + tail);
    ini.WriteString("TYXMRU", "Count", "0");
    // A new section goes at the end; since the tail has no final newline, a CRLF is added before
    // the header.
    EXPECT_EQ(TempDir::Read(p), head + tail + "\r\n[TYXMRU]\r\nCount=0\r\n");
    ini.EraseSection("Nowhere"); // no such section: unchanged
    EXPECT_EQ(TempDir::Read(p), head + tail + "\r\n[TYXMRU]\r\nCount=0\r\n");
    // The line without an equals sign is not reported as a key.
    EXPECT_EQ(ini.ReadSectionKeys("MAVFORM"), std::vector<std::string>{"userini"});
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(d.path), fs::directory_iterator()), 1);
}

TEST(IniFileShared, ReadOnlyFileIsRefusedAndLinksAreFollowed) {
    TempDir d;
    std::string p = d.Write("ro.ini", "[A]\r\nx=1\r\n");
    fs::permissions(p, fs::perms::owner_read);
    TIniFile ro(p);
    // Root is not stopped by permission bits, so the refusal is checked only for other users.
    if (::geteuid() != 0) {
        EXPECT_THROW(ro.WriteString("A", "x", "2"), std::runtime_error);
    }
    // Gives the owner write access back and adds a group read bit, so the last check can show
    // these exact bits survive a rewrite through a temporary file.
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    std::string real = d.Write("real.ini", "[A]\nx=1\n");
    fs::create_symlink(real, d.path / "link.ini");
    TIniFile viaLink((d.path / "link.ini").string());
    viaLink.WriteString("A", "x", "3");
    // Writing through the link changes the target's content while the link itself stays a link.
    EXPECT_TRUE(fs::is_symlink(d.path / "link.ini"));
    EXPECT_EQ(TempDir::Read(real), "[A]\nx=3\n");
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    TIniFile keep(p);
    keep.WriteString("A", "x", "4");
    struct stat after {};
    ASSERT_EQ(::stat(p.c_str(), &after), 0);
    EXPECT_EQ(st.st_mode, after.st_mode); // permission bits kept
}
