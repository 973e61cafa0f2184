// Whole-file writes: a temporary file renamed over the target, except for devices and pipes.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "library/files/file_replace.h"
#include "library/link/library_errors.h"

namespace {

namespace fs = std::filesystem;

// Reads the file back byte for byte in binary mode, so the comparisons see exactly what was
// written.
std::string Contents(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(FileReplace, NewAndExistingFilesDevicesAndMissingFolders) {
    // The process id keeps parallel runs from sharing a folder.
    const fs::path dir = fs::temp_directory_path() / ("qelreplace_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "image.hex";

    qel::ReplaceFileContents(file.string(), "first");
    EXPECT_EQ(Contents(file), "first");
    qel::ReplaceFileContents(file.string(), "second, longer");
    EXPECT_EQ(Contents(file), "second, longer");
    // A single directory entry shows that the temporary file was renamed over the target and none
    // was left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    // A device stays a device.
    qel::ReplaceFileContents("/dev/null", "discarded");
    // After the write, /dev/null must still be a character device and not a regular file renamed
    // over it.
    struct stat st {};
    ASSERT_EQ(::stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));

    // A missing parent folder must throw ETYXException naming the full path; reaching ADD_FAILURE
    // means nothing was thrown.
    try {
        qel::ReplaceFileContents((dir / "missing" / "x.hex").string(), "x");
        ADD_FAILURE();
    } catch (const qel::ETYXException& e) {
        EXPECT_EQ(e.Message(), "Could not create file: " + (dir / "missing" / "x.hex").string());
    }
    fs::remove_all(dir);
}

} // namespace
