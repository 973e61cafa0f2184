/*
 * Covers TFirmwareFinder over hex images written to a scratch directory and over tar archives read
 * through a shared TFWArchiveAccess. Images carry keyed fields for version, unit types and target
 * families, built with FirmwareHex; files without keys are recognised by name, as qeltyx9.hex or
 * MPL876.HEX are. The finder lists hex files and archive members, describes them, decides
 * compatibility with a unit revision and a target-family mask, picks the newest images, and checks
 * a user's choice, returning a message and whether to ask for confirmation.
 */
#include "control/core/firmware_finder.h"

#include <gtest/gtest.h>

#include "control/core/firmware_archive.h"
#include "tests/firmwareui/firmware_fixture.h"

namespace tyx {
namespace {

using test::FirmwareHex;
using test::ScratchDir;
using test::WriteTar;

// types is a comma list of unit type codes and targets a family mask in which, as
// TargetFamiliesText shows, 1 is PIC16, 2 PIC18 and 4 DSPIC.
std::string Image(const std::string& types, const std::string& targets, const std::string& major,
                  const std::string& minor) {
    return FirmwareHex({{"FIRMWARE_MAJOR", major},
                        {"FIRMWARE_MINOR", minor},
                        {"FIRMWARE_TYPES", types},
                        {"TARGET_TYPES", targets}});
}

class FinderTest : public ::testing::Test {
protected:
    ScratchDir dir, tmp;
    // archives is declared after tmp and finder after both, since each takes the members above it
    // at construction.
    TFWArchiveAccess archives{tmp.Path()};
    TFirmwareFinder finder{dir.Path(), archives};
};

TEST(FirmwareFacts, DefaultFilesTextsAndVersions) {
    EXPECT_EQ(DefaultFirmwareFile(0x65, false), "qeltyx9.hex");
    // Revision 0x65 has a default only when an exact match is not required, while 160 has one
    // either way; 255 and 192 have none.
    EXPECT_EQ(DefaultFirmwareFile(0x65, true), "");
    EXPECT_EQ(DefaultFirmwareFile(160, true), "qeltyx9.hex");
    EXPECT_EQ(DefaultFirmwareFile(128, false), "qeltyx.hex");
    EXPECT_EQ(DefaultFirmwareFile(64, false), "qeltyx7.hex");
    EXPECT_EQ(DefaultFirmwareFile(255, false), "");
    EXPECT_EQ(DefaultFirmwareFile(192, false), "");

    EXPECT_EQ(FirmwareTypesText("0x60,0xA0"), "TYXN-9 or TYXR-9");
    EXPECT_EQ(FirmwareTypesText("0,80,3,1F"), "TYXR or KELDO");
    EXPECT_EQ(TargetFamiliesText(7), "PIC16, PIC18, DSPIC");
    EXPECT_EQ(TargetFamiliesText(2), "PIC18");
    // The version text keeps its leading space when the name has no type word, as the " 2.10"
    // arguments of IsNewerAvailable below do.
    EXPECT_EQ(CurrentFirmwareVersion("QEL 2.45"), " 2.45");
    EXPECT_EQ(CurrentFirmwareVersion("QEL TYX 1.3A"), "1.3A");

    // Version parts compare as hex digits, so 2.1A is above 2.05 and 1.FF is below 2.00.
    EXPECT_LT(FirmwareVersion::Parse("2.05"), FirmwareVersion::Parse("2.1A"));
    EXPECT_LT(FirmwareVersion::Parse(" 1.FF"), FirmwareVersion::Parse("2.00"));
    EXPECT_TRUE(FirmwareVersion::Parse("0x0.0").IsZero());
}

TEST_F(FinderTest, ListsHexFilesThenArchiveMembersAndDescribesThem) {
    dir.Write("b.hex", Image("0x60,0xA0", "3", "0x02", "0x45"));
    dir.Write("qeltyx7.hex", FirmwareHex({}));
    dir.Write("notes.txt", "x");
    WriteTar(dir.Path() + "update.fw", {{"qeltyx9.hex", Image("60", "2", "2", "1A")},
                                        {"ver.txt", "2.50 of today"},
                                        {"readme.HEX", "nothing"}});
    std::vector<std::string> list;
    finder.ListFirmwareFiles(dir.Path(), list);
    const std::string fw = dir.Path() + "update.fw";
    // Plain hex files come first and archive members after them; notes.txt and ver.txt are left
    // out.
    ASSERT_EQ(list, (std::vector<std::string>{dir.Path() + "b.hex", dir.Path() + "qeltyx7.hex",
                                              fw + "|qeltyx9.hex", fw + "|readme.HEX"}));
    EXPECT_EQ(finder.Describe(list[0]), "QEL TYXN-9 or TYXR-9 for PIC16, PIC18 targets v02.45");
    // An image without keys is described from its file name, with version 00.00.
    EXPECT_EQ(finder.Describe(list[1]), "QEL TYXR-7 or TYXN Firmware v00.00");
    EXPECT_EQ(finder.Describe(list[2]), "QEL TYXN-9 for PIC18 targets v02.1A");
    // readme.HEX holds no hex records, so it gets no description and is one of the four not
    // counted as QEL firmware.
    EXPECT_EQ(finder.Describe(list[3]), "");
    EXPECT_EQ(finder.QelFirmwareList().size(), 3u);
    // The archive description is built from its ver.txt text; a file that is not a tar gets an
    // empty one.
    EXPECT_EQ(finder.ArchiveDescription(fw), "QEL Firmware 2.50 of today");
    EXPECT_EQ(finder.ArchiveDescription(dir.Write("bad.fw", "not a tar")), "");

    const TFirmwareInfo keyed = finder.GetFirmwareInfo(list[0]);
    EXPECT_TRUE(keyed.usable);
    EXPECT_EQ(keyed.version, "02.45");
    EXPECT_EQ(keyed.targetMask, 3);
    EXPECT_FALSE(keyed.recognisedByName);
    const TFirmwareInfo byName = finder.GetFirmwareInfo(list[1]);
    EXPECT_TRUE(byName.usable && byName.recognisedByName);
    EXPECT_EQ(byName.unitTypes, "20,40");
    // An MPL file name is recognised, but the image is marked unusable with version "MPL".
    const TFirmwareInfo mplab = finder.GetFirmwareInfo(dir.Write("MPL876.HEX", ":00000001FF\n"));
    EXPECT_FALSE(mplab.usable);
    EXPECT_EQ(mplab.version, "MPL");
    EXPECT_TRUE(mplab.recognisedByName);

    ScratchDir empty;
    list.clear();
    // A directory that does not exist gives an empty list, not an exception.
    finder.ListFirmwareFiles(empty.Path() + "missing", list);
    EXPECT_TRUE(list.empty());
}

TEST_F(FinderTest, CompatibilityByRevisionAndFamilies) {
    const std::string nine = dir.Write("n.hex", Image("0x60,0xA0", "3", "2", "0"));
    // Types 0x60 and 0xA0 accept revisions 160 and 161, but 161 fails once an exact match is
    // required; mask 2 fails because the image needs PIC16 as well.
    EXPECT_TRUE(finder.IsCompatible(nine, 160, false, kAllTargets));
    EXPECT_TRUE(finder.IsCompatible(nine, 161, false, kAllTargets));
    EXPECT_FALSE(finder.IsCompatible(nine, 161, true, kAllTargets));
    EXPECT_FALSE(finder.IsCompatible(nine, 160, false, 2)) << "image needs PIC16 too";
    const std::string old = dir.Write("QELTYX9.HEX", FirmwareHex({}));
    // The image recognised by name takes revision 96 but not 32, and an unknown revision is
    // allowed.
    EXPECT_TRUE(finder.IsCompatible(old, 96, false, kAllTargets));
    EXPECT_FALSE(finder.IsCompatible(old, 32, false, kAllTargets));
    EXPECT_TRUE(finder.IsCompatible(old, kRevisionUnknown, false, kAllTargets));

    std::vector<std::string> list;
    finder.FindCompatible(160, kAllTargets, list);
    // Both images suit revision 160; revision 32 matches none.
    EXPECT_EQ(list, (std::vector<std::string>{old, nine}));
    list.clear();
    finder.FindCompatible(32, kAllTargets, list);
    EXPECT_TRUE(list.empty());
}

TEST_F(FinderTest, NewestImagesOverallAndPerFamily) {
    const std::string a = dir.Write("a.hex", Image("60", "3", "2", "05"));
    const std::string b = dir.Write("b.hex", Image("60", "3", "2", "1A"));
    const std::string c = dir.Write("c.hex", Image("60", "2", "2", "10"));
    const std::string zero = dir.Write("d.hex", Image("60", "4", "0", "0"));
    // Only b and a carry both mask bits 1 and 2, and b wins with 0x1A; for mask 4 the only image
    // is 0.00, which is never returned.
    EXPECT_EQ(finder.LatestCompatible(0x60, 1 | 2), b) << "0x1A is greater than 0x10 and 0x05";
    EXPECT_EQ(finder.LatestCompatible(0x60, 4), "") << "a version 0.00 is never chosen";
    EXPECT_TRUE(finder.IsNewerAvailable(0x60, 3, " 2.10"));
    EXPECT_FALSE(finder.IsNewerAvailable(0x60, 3, " 2.1A"));
    // No image lists type 0x20, so nothing newer is found.
    EXPECT_FALSE(finder.IsNewerAvailable(0x20, 3, " 0.01"));

    std::vector<std::string> latest;
    finder.LatestPerTargetFamily(0x60, latest);
    // a takes bit 0, b replaces it there (newer), c takes bit 1, the 0.00 image bit 2.
    EXPECT_EQ(latest, (std::vector<std::string>{b, c, zero}));
    (void)a;
}

TEST_F(FinderTest, ChoiceChecks) {
    const std::string qel9 = dir.Write("qeltyx9.hex", FirmwareHex({}));
    const std::string mpl = dir.Write("mpl876.hex", ":00000001FF\n");
    const std::string keyed = dir.Write("k.hex", Image("20,40", "1", "2", "0"));
    const std::string other = dir.Write("mine.hex", ":00000001FF\n");
    struct Case {
        int revision;
        std::string file;
        bool exact, microchip;
        std::string message;
        bool confirm;
    };
    // Revision 97 passes unless exact; 32 is told to use qeltyx7.hex; an MPLAB file needs
    // confirmation at revision 0, is refused at 32, and is refused on a unit with Microchip
    // firmware; an unknown file name gives no message.
    const Case cases[] = {
        {96, qel9, false, false, "", false},
        {97, qel9, false, false, "", false},
        {97, qel9, true, false, "The hex file chosen is wrong for the TYX revision.", false},
        {32, qel9, false, false, "The hex file chosen is wrong for the TYX revision, use: qeltyx7.hex",
         false},
        {0, mpl, false, false,
         "You are about to download MPLAB firmware. This firmware is for use with MPLAB and will not work "
         "with "
         "the QEL Debugger. *****NOTE: The MPLAB firmware can only connect at 19200 or 57600 baud "
         "rates.***** "
         "Are you sure you want to continue?",
         true},
        {32, mpl, false, false, "MPLAB firmware is not supported on this TYX.", false},
        {0, mpl, false, true, "The connected TYX has Microchip firmware. Please update to QEL firmware",
         false},
        {64, keyed, false, true, "", false},
        {96, keyed, false, false, "The hex file chosen is wrong for the TYX revision.", false},
        {96, other, false, false, "", false},
    };
    for (const Case& c : cases) {
        const TFirmwareChoiceCheck check =
            finder.CheckFirmwareChoice(c.revision, c.file, c.exact, c.microchip);
        EXPECT_EQ(check.message, c.message) << c.revision << " " << c.file;
        EXPECT_EQ(check.confirmNeeded, c.confirm) << c.revision << " " << c.file;
    }
}

TEST_F(FinderTest, MplabFirmwareOnlyBelowRevision32WhenInstalled) {
    const std::string mpl = dir.Write("MPL876.HEX", ":00000001FF\n");
    // The third argument names the MPLAB image; it is returned only below revision 32, and a path
    // to a file that does not exist gives nothing.
    TFirmwareFinder withMplab(dir.Path(), archives, mpl);
    EXPECT_EQ(withMplab.MplabFirmwarePath(0), mpl);
    EXPECT_EQ(withMplab.MplabFirmwarePath(32), "");
    EXPECT_EQ(TFirmwareFinder(dir.Path(), archives, dir.Path() + "none.hex").MplabFirmwarePath(0), "");
    EXPECT_EQ(finder.MplabFirmwarePath(0), "");
}

} // namespace
} // namespace tyx
