/*
 * Covers firmware references of the form archive|member|extracted file and the archive access
 * behind them. The part helpers split a reference at its bars, and TFWArchiveAccess lists the
 * members of a tar archive, extracts each into a temporary file under the directory it was built
 * with, maps those files back to archive and reference, and releases them singly or all at once.
 * The fixture's ScratchDir and WriteTar build the files, and each test checks results or the
 * FirmwareArchiveError it expects.
 */
#include "control/core/firmware_archive.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/firmwareui/firmware_fixture.h"

namespace tyx {
namespace {

using test::ReadAll;
using test::ScratchDir;
using test::WriteTar;

TEST(FirmwareReference, PartsSplitAtTheBars) {
    struct Case {
        std::string reference, archive, member, last;
        bool isMember;
    };
    const Case cases[] = {
        {"/d/qeltyx9.hex", "/d/qeltyx9.hex", "/d/qeltyx9.hex", "/d/qeltyx9.hex", false},
        {"/d/update.fw|qeltyx9.hex", "/d/update.fw", "qeltyx9.hex", "qeltyx9.hex", true},
        {"/d/update.fw|qeltyx9.hex|/tmp/tyxA", "/d/update.fw", "qeltyx9.hex", "/tmp/tyxA", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArchivePart(c.reference), c.archive) << c.reference;
        EXPECT_EQ(MemberPart(c.reference), c.member) << c.reference;
        EXPECT_EQ(LastPart(c.reference), c.last) << c.reference;
        EXPECT_EQ(IsArchiveMember(c.reference), c.isMember) << c.reference;
    }
}

TEST(FirmwareArchive, ListsHexMembersOnlyWhenAsked) {
    ScratchDir dir;
    const std::string fw = dir.Path() + "update.fw";
    // The "sub/" directory entry appears in neither list, readme.HEX passes the hex filter despite
    // its upper-case extension, and both lists keep archive order.
    WriteTar(fw, {{"qeltyx9.hex", "a"}, {"ver.txt", "2.50"}, {"sub/", ""}, {"readme.HEX", "b"}});
    TFWArchiveAccess access(dir.Path());
    std::vector<std::string> hex, all;
    access.ListMembers(fw, hex, true);
    access.ListMembers(fw, all, false);
    EXPECT_EQ(hex, (std::vector<std::string>{"qeltyx9.hex", "readme.HEX"}));
    EXPECT_EQ(all, (std::vector<std::string>{"qeltyx9.hex", "ver.txt", "readme.HEX"}));
}

// Extraction goes to one fresh temporary file per member, reused until released; the member's name
// never becomes a path, so a member called "../x" writes nothing outside the temporary file.
TEST(FirmwareArchive, ExtractsToOwnTemporaryFilesAndReleasesThem) {
    ScratchDir dir, tmp;
    const std::string fw = dir.Path() + "update.fw";
    WriteTar(fw, {{"qeltyx9.hex", "nine"}, {"../escape.hex", "evil"}, {"/abs.hex", "abs"}});
    TFWArchiveAccess access(tmp.Path());

    const std::string nine = access.Resolve(fw + "|qeltyx9.hex");
    // Extracted files are named from "tyx" inside the temporary directory given to the
    // constructor.
    EXPECT_EQ(nine.rfind(tmp.Path() + "tyx", 0), 0u) << nine;
    EXPECT_EQ(ReadAll(nine), "nine");
    // The same member in other case returns the file already extracted instead of a second one.
    EXPECT_EQ(access.Extract(fw, "QELTYX9.HEX"), nine) << "registered entries compare without case";
    EXPECT_EQ(access.ArchiveOfFile(nine), fw);
    // The reference of an extracted file has three parts, so LastPart of it gives the temporary
    // path back.
    EXPECT_EQ(access.ReferenceOfFile(nine), fw + "|qeltyx9.hex|" + nine);
    // Paths that are not extractions, and references without a bar, come back unchanged.
    EXPECT_EQ(access.ArchiveOfFile("/other"), "/other");
    EXPECT_EQ(access.Resolve("/plain.hex"), "/plain.hex");

    const std::string escape = access.Extract(fw, "../escape.hex");
    EXPECT_EQ(ReadAll(escape), "evil");
    EXPECT_EQ(ReadAll(access.Extract(fw, "/abs.hex")), "abs");
    EXPECT_FALSE(std::filesystem::exists(dir.Path() + "../escape.hex"));
    EXPECT_FALSE(std::filesystem::exists("/abs.hex"));

    access.Release(access.ReferenceOfFile(nine));
    EXPECT_FALSE(std::filesystem::exists(nine));
    // Releasing one reference deletes only its file; the two other extractions stay until
    // ReleaseAll.
    EXPECT_EQ(access.Extractions().size(), 2u);
    access.ReleaseAll();
    EXPECT_FALSE(std::filesystem::exists(escape));
    EXPECT_TRUE(access.Extractions().empty());
}

TEST(FirmwareArchive, ErrorsAreReported) {
    ScratchDir dir;
    const std::string fw = dir.Path() + "update.fw";
    WriteTar(fw, {{"qeltyx9.hex", "nine"}});
    // 2000 bytes of 'x' are not a tar archive, so listing it throws like a missing file does.
    const std::string junk = dir.Write("junk.fw", std::string(2000, 'x'));
    TFWArchiveAccess access(dir.Path());
    std::vector<std::string> list;
    EXPECT_THROW(access.ListMembers(dir.Path() + "missing.fw", list, true), FirmwareArchiveError);
    EXPECT_THROW(access.ListMembers(junk, list, true), FirmwareArchiveError);
    EXPECT_THROW(access.Extract(fw, "other.hex"), FirmwareArchiveError);
    // With a temporary directory that does not exist, extraction fails with this internal-error
    // text rather than writing elsewhere.
    TFWArchiveAccess noTemp(dir.Path() + "no/such/dir");
    try {
        noTemp.Extract(fw, "qeltyx9.hex");
        FAIL();
    } catch (const FirmwareArchiveError& e) {
        EXPECT_STREQ(e.what(), "Internal error on getting temp file name");
    }
}

} // namespace
} // namespace tyx
