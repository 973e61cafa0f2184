// Reading the comment block of HEX files: message, settings, target line and the BURNTIME directive
// with its checks; moving the number sources on.
#include <sys/stat.h>

#include "control/core/hex_comment_info.h"
#include "control/core/target_state.h"
#include "hexcomments/hexcomment_fixture.h"

using namespace hextest;
using tyx::THexCommentInfo;

namespace {

class HexComments : public ScratchDir {};

TEST_F(HexComments, MessageDollarLineAndSettingsBlockAreReadAndApplied) {
    // The text before the ;$ line is the message, the lines between ;$ and the records are
    // settings, and comment lines after the records name the target; the CRLF endings and the
    // trailing semicolon on the first line test that both are stripped.
    std::string hex =
        Write("a.hex", ";Burn the boot loader first;\r\n; second line\r\n;$\r\n; ERASEMODE = NO\r\n"
                       ";programmode=FAST\r\n;BurnMode=NO EEPROM\r\n\r\n" +
                           std::string(kRecords) + ";PIC16F84\r\n;PIC16F877A;  \r\n");
    // Passing the message sink lets Load report problems as boxes; the last check expects none for
    // this file.
    THexCommentInfo info(&messages);
    ASSERT_TRUE(info.Load(hex));
    // The two message lines are joined with a lone carriage return; the first line's trailing
    // semicolon is dropped while the second line's leading space is kept.
    EXPECT_EQ(info.Message, "Burn the boot loader first\r second line");
    EXPECT_EQ(info.TargetName, "PIC16F877A"); // the last target line wins, trimmed
    // Spaces are removed inside each setting, around the equals sign and within the value, so "NO
    // EEPROM" is stored as NOEEPROM; names keep their case.
    EXPECT_EQ(info.Settings,
              (std::vector<std::string>{"ERASEMODE=NO", "programmode=FAST", "BurnMode=NOEEPROM"}));
    EXPECT_FALSE(info.HasSerialDirective);

    // The state starts opposite to what the file asks for, so each expectation below shows a
    // change made by ApplyFileSettings.
    tyx::TTargetState state;
    state.SetEraseMode(tyx::kEraseBulk);
    state.SetNormalProgramMode(true);
    info.ApplyFileSettings(state);
    EXPECT_EQ(state.EraseMode(), tyx::kEraseNone);
    EXPECT_FALSE(state.NormalProgramMode());
    // NOEEPROM leaves program and configuration burning on and the EEPROM flag off.
    EXPECT_EQ(state.BurnFlags(), tyx::kBurnProgram | tyx::kBurnConfig);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(HexComments, SettingsTableNamesIgnoreCaseValuesMatchExactly) {
    // One row per setting: the erase mode, burn flags and four option switches expected after
    // applying that single setting to the starting state below. An unlisted value such as
    // lowercase bulk, or an unknown name, leaves every field at its start.
    struct Case {
        std::string setting;
        std::uint8_t erase, flags;
        bool normal, warnings, lowVolt, complete;
    };
    // Starting state: erase when needed, flags 0, Normal, every option off.
    const Case cases[] = {
        {"ERASEMODE=BULK", 0, 0, true, false, false, false},
        {"erasemode=LIMITED", 1, 0, true, false, false, false},
        {"ERASEMODE=bulk", 1, 0, true, false, false, false}, // value not listed: no change
        {"BURNMODE=PROGRAM,DATA,CONFIG", 1, 7, true, false, false, false},
        {"BURNMODE=EEPROM", 1, 2, true, false, false, false},
        {"PROGRAMMODE=FAST", 1, 0, false, false, false, false},
        {"CPUWARN=TRUE", 1, 0, true, true, false, false},
        {"LOWVOLTWARN=TRUE", 1, 0, true, false, true, false},
        {"SHOWCOMPLETEMESSAGE=TRUE", 1, 0, true, false, false, true},
        {"UNKNOWN=TRUE", 1, 0, true, false, false, false},
    };
    // Each case gets a fresh file, info and state, so no setting carries over from the row before.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.setting);
        THexCommentInfo info;
        // The file holds only ;$, the one setting and the records, so the setting block has
        // exactly one entry.
        ASSERT_TRUE(info.Load(Write("s.hex", ";$\n;" + c.setting + "\n" + kRecords)));
        tyx::TTargetState state;
        state.SetEraseMode(tyx::kEraseWhenNeeded);
        state.SetNormalProgramMode(true);
        // Apart from its own field, each row expects the starting values, so applying one setting
        // touches nothing else.
        info.ApplyFileSettings(state);
        EXPECT_EQ(state.EraseMode(), c.erase);
        EXPECT_EQ(state.BurnFlags(), c.flags);
        EXPECT_EQ(state.NormalProgramMode(), c.normal);
        EXPECT_EQ(state.ShowWarnings(), c.warnings);
        EXPECT_EQ(state.LowVoltageWarning(), c.lowVolt);
        EXPECT_EQ(state.DownloadCompleteMessage(), c.complete);
    }
}

TEST_F(HexComments, FirmwareHeaderKeysAreReadFromTheSettingsBlock) {
    THexCommentInfo info;
    ASSERT_TRUE(
        info.Load(Write("fw.hex", ";QEL firmware\n;$\n;FIRMWARE_MAJOR=0x02\n;FIRMWARE_TYPES = 60, A0\n" +
                                      std::string(kRecords))));
    // SettingValue matches the name without regard to case and returns the value with spaces
    // already removed, so "60, A0" comes back as 60,A0.
    EXPECT_EQ(info.SettingValue("firmware_major").value_or("?"), "0x02");
    EXPECT_EQ(info.SettingValue("FIRMWARE_TYPES").value_or("?"), "60,A0");
    // An absent key gives an empty optional, which tests false.
    EXPECT_FALSE(info.SettingValue("TARGET_TYPES"));
    // ParseHexNumber: 0x1F gives 31, an empty string gives 0 rather than an error, a non-hex digit
    // gives -1, and nine hex digits exceed 32 bits and give -1.
    EXPECT_EQ(tyx::ParseHexNumber("0x1F"), 0x1F);
    EXPECT_EQ(tyx::ParseHexNumber(""), 0);
    EXPECT_EQ(tyx::ParseHexNumber("0x1G"), -1);
    EXPECT_EQ(tyx::ParseHexNumber("123456789"), -1); // beyond 32 bits
}

TEST_F(HexComments, MissingHexFileIsReported) {
    THexCommentInfo info(&messages);
    // The path lies inside the scratch directory but is never written, so Load cannot open it.
    std::string path = (dir / "none.hex").string();
    EXPECT_FALSE(info.Load(path));
    ASSERT_EQ(ui.boxes.size(), 1u);
    // The box names the full path exactly as it was passed to Load.
    EXPECT_EQ(ui.boxes[0].text, "Could not open the file " + path);
    EXPECT_EQ(ui.boxes[0].caption, "TYX");
}

TEST_F(HexComments, ValidDirectivesAreParsed) {
    // Both number sources exist before loading: count.txt only has to exist for the NEXTFILE
    // check, while list.txt is also read.
    Write("count.txt", "17\n");
    Write("list.txt", "A-1\nA-2\n");
    THexCommentInfo info(&messages);

    // A directive before any ;$ line is found too, so it may sit among the message lines; hex
    // addresses, BINARY setting AsNumber, and a quoted NEXT value kept without its quotes.
    ASSERT_TRUE(
        info.Load(Write("n.hex", ";BURNTIME 0x2100,0x2103 BINARY NEXT=\"41\"\n" + std::string(kRecords))));
    EXPECT_TRUE(info.HasSerialDirective);
    EXPECT_EQ(info.StartAddress, 0x2100u);
    EXPECT_EQ(info.EndAddress, 0x2103u);
    EXPECT_TRUE(info.AsNumber);
    EXPECT_FALSE(info.ToEeprom);
    EXPECT_EQ(info.SourceKind, tyx::kSourceNext);
    EXPECT_EQ(info.Source, "41");

    // The same info object is reloaded; the keywords are matched in lowercase, addresses may be
    // plain decimal, and the fields checked below follow the new file.
    ASSERT_TRUE(info.Load(Write("e.hex", ";$\n;burntime 0,7 string eeprom nextfile=count.txt "
                                         "PROMPT=\"Serial = next one\" LOG=logs and more.txt\n" +
                                             std::string(kRecords))));
    EXPECT_TRUE(info.ToEeprom);
    EXPECT_FALSE(info.AsNumber);
    EXPECT_EQ(info.SourceKind, tyx::kSourceNextFile);
    EXPECT_EQ(info.Source, (dir / "count.txt").string());          // relative to the HEX file
    EXPECT_EQ(info.Prompt, "Serial = next one");                   // a prompt holding "=" is kept whole
    EXPECT_EQ(info.LogFile, (dir / "logs and more.txt").string()); // the unquoted last word runs to the end

    // A quoted absolute LISTFILE path is kept as given.
    ASSERT_TRUE(info.Load(Write("l.hex", ";BURNTIME 0x10,0x1F STRING LISTFILE=\"" +
                                             (dir / "list.txt").string() + "\"\n" + kRecords)));
    EXPECT_EQ(info.SourceKind, tyx::kSourceListFile);
    EXPECT_EQ(info.Source, (dir / "list.txt").string());
    // ReadCurrentValue takes the list's first line without its newline.
    ASSERT_TRUE(info.ReadCurrentValue());
    EXPECT_EQ(info.CurrentValue, "A-1");
    // None of the three valid directives shows a box; on failure the recorded texts are printed.
    EXPECT_TRUE(ui.boxes.empty()) << ui.Texts();
}

TEST_F(HexComments, InvalidDirectivesStopWithAMessage) {
    // count.txt exists, so the NEXTFILE cases fail for the reason named in each row and not for a
    // missing file.
    Write("count.txt", "1\n");
    struct Case {
        std::string directive, message; // message: the text after the directive line where it is named
    };
    const std::string dirText = dir.string();
    // Each row breaks one rule: a single address, a bad hex digit, an unknown format word, an
    // unknown source word, no source, a reversed range, an oversized range, an EEPROM end beyond
    // 0xFFFF, a non-numeric NEXT value, a missing NEXTFILE, an empty prompt, a blank log name, and
    // a log that is the number source or bad.hex, the HEX file being loaded.
    const Case cases[] = {
        {"BURNTIME 0x2100 BINARY NEXT=\"1\"", "Invalid BURNTIME directive: "},
        {"BURNTIME 0x21G0,0x2103 BINARY NEXT=\"1\"", "Invalid BURNTIME directive: "},
        {"BURNTIME 0x2100,0x2103 DECIMAL NEXT=\"1\"", "Invalid BURNTIME directive: "},
        {"BURNTIME 0x2100,0x2103 BINARY COUNT=\"1\"", "Invalid BURNTIME directive: "},
        {"BURNTIME 0x2100,0x2103 BINARY", "Invalid BURNTIME directive: "},
        {"BURNTIME 0x2103,0x2100 BINARY NEXT=\"1\"", "The BURNTIME address range is reversed: "},
        {"BURNTIME 0x0,0xFFFFF BINARY NEXT=\"1\"", "The BURNTIME address range is too large: "},
        {"BURNTIME 0xFFFF,0x10003 BINARY EEPROM NEXT=\"1\"",
         "The BURNTIME EEPROM address is beyond 16 bits: "},
        {"BURNTIME 0,3 BINARY NEXT=\"1Z\"", "=The value specified is not valid 1Z"},
        {"BURNTIME 0,3 BINARY NEXTFILE=missing.txt",
         "=The file specified does not exist " + dirText + "/missing.txt"},
        {"BURNTIME 0,3 BINARY NEXTFILE=count.txt PROMPT=\"\"", "=The prompt text is not specified "},
        {"BURNTIME 0,3 BINARY NEXTFILE=count.txt LOG=\" \"", "=The log file is not specified "},
        {"BURNTIME 0,3 BINARY NEXTFILE=count.txt LOG=count.txt",
         "=The log file must not be the HEX file or the number source " + dirText + "/count.txt"},
        {"BURNTIME 0,3 BINARY NEXT=\"1\" LOG=bad.hex",
         "=The log file must not be the HEX file or the number source " + dirText + "/bad.hex"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directive);
        // Boxes are cleared per case, so the single-box check counts only this case's message.
        ui.boxes.clear();
        THexCommentInfo info(&messages);
        const std::string line = ";" + c.directive;
        // The directive is the second comment line, after a message line; the file is rewritten
        // for each case.
        EXPECT_FALSE(info.Load(Write("bad.hex", ";Message\n" + line + "\n" + kRecords)));
        // A rejected directive leaves HasSerialDirective false.
        EXPECT_FALSE(info.HasSerialDirective);
        ASSERT_EQ(ui.boxes.size(), 1u);
        EXPECT_EQ(ui.boxes[0].caption, "TYX");
        // A message starting with = is the whole expected text without that sign; otherwise the
        // directive line, leading semicolon included, is appended to it.
        const std::string expected = c.message[0] == '=' ? c.message.substr(1) : c.message + line;
        EXPECT_EQ(ui.boxes[0].text, expected);
    }
}

TEST_F(HexComments, ValueFitsTheRange) {
    // Fields are set by hand instead of loaded, since ValueFits needs only the range and the
    // format.
    THexCommentInfo info;
    info.AsNumber = true;
    info.StartAddress = 0x10;
    info.EndAddress = 0x11; // 2 locations
    // Each location holds one byte of a number: two locations take up to 65535, and neither
    // non-decimal text nor an empty string fits.
    EXPECT_TRUE(info.ValueFits("65535"));
    EXPECT_FALSE(info.ValueFits("65536"));
    EXPECT_FALSE(info.ValueFits("12a"));
    EXPECT_FALSE(info.ValueFits(""));
    info.EndAddress = 0x17; // 8 locations: every 32-bit value
    // One past the 32-bit maximum is refused even though eight locations could hold more.
    EXPECT_TRUE(info.ValueFits("4294967295"));
    EXPECT_FALSE(info.ValueFits("4294967296"));
    info.AsNumber = false;
    // As a string, one character per location: 8 characters fit in 8 locations, 9 do not.
    EXPECT_TRUE(info.ValueFits("ABCDEFGH"));
    EXPECT_FALSE(info.ValueFits("ABCDEFGHI"));
}

TEST_F(HexComments, QuotedNextValueIsRewrittenInPlaceOthersKept) {
    // CRLF endings, a key after NEXT and a last line without a newline let the byte comparison
    // show that only the number changes.
    const std::string before =
        ";Serial numbers\r\n;BURNTIME 0x2100,0x2103 BINARY NEXT=\"41\" LOG=burn.log\r\n" +
        std::string(kRecords) + ";PIC16F877A";
    std::string hex = Write("n.hex", before);
    THexCommentInfo info(&messages);
    ASSERT_TRUE(info.Load(hex));
    std::string error;
    // An empty typed value means the file's own value is used, so NEXT goes from 41 to 42.
    ASSERT_TRUE(info.Advance("", error)) << error;
    std::string after = before;
    // The expected file is the original with only the quoted number replaced.
    after.replace(after.find("\"41\""), 4, "\"42\"");
    EXPECT_EQ(Read(hex), after);
    ASSERT_TRUE(info.Advance("99", error)) << error; // a typed value: the next is one past it
    // Going from 99 to 100 adds a digit, and the rest of the line still follows the closing quote.
    EXPECT_NE(Read(hex).find("NEXT=\"100\" LOG"), std::string::npos);
    // Only the HEX file is in the directory, so the rewrite leaves no temporary or backup file
    // behind.
    EXPECT_EQ(Names(), (std::vector<std::string>{"n.hex"}));

    // Without quotes the value stays (a fixed number for every part).
    std::string fixed = Write("f.hex", ";BURNTIME 0,3 BINARY NEXT=7\n" + std::string(kRecords));
    // info is reloaded from the new file; with an unquoted NEXT, Advance succeeds and leaves the
    // value as it was.
    ASSERT_TRUE(info.Load(fixed));
    ASSERT_TRUE(info.Advance("", error));
    EXPECT_NE(Read(fixed).find("NEXT=7\n"), std::string::npos);
}

TEST_F(HexComments, CounterAndListFilesAdvanceThroughAReplacement) {
    // The counter's CRLF ending and second line test that only the first line's number is
    // replaced.
    std::string counter = Write("count.txt", "41\r\nkept\r\n");
    std::string list = Write("list.txt", "SN-1\nSN-2\n");
    std::string hex = Write("c.hex", ";BURNTIME 0,3 BINARY NEXTFILE=count.txt\n;$\n" + std::string(kRecords));
    // The inode is taken before advancing, to tell a replacement from an in-place rewrite.
    struct stat st {};
    ::stat(counter.c_str(), &st);
    const ino_t oldInode = st.st_ino;
    THexCommentInfo info(&messages);
    ASSERT_TRUE(info.Load(hex));
    // ReadCurrentValue strips the CRLF from the counter's first line.
    ASSERT_TRUE(info.ReadCurrentValue());
    EXPECT_EQ(info.CurrentValue, "41");
    std::string error;
    ASSERT_TRUE(info.Advance("", error));
    EXPECT_EQ(Read(counter), "42\r\nkept\r\n");
    ::stat(counter.c_str(), &st);
    EXPECT_NE(st.st_ino, oldInode); // a new file renamed over the old one, never rewritten in place
    // A typed value overrides the file: 500 gives 501 although the counter held 42.
    ASSERT_TRUE(info.Advance("500", error));
    EXPECT_EQ(Read(counter), "501\r\nkept\r\n");

    // An empty counter takes the typed number's successor.
    Write("count.txt", "");
    // The empty counter has no ending to keep, so the new line ends with a plain newline.
    ASSERT_TRUE(info.Advance("7", error));
    EXPECT_EQ(Read(counter), "8\n");

    // Advancing a list removes its first line; the relative list name is resolved against the HEX
    // file's directory.
    ASSERT_TRUE(
        info.Load(Write("l.hex", ";BURNTIME 0,3 STRING LISTFILE=list.txt\n" + std::string(kRecords))));
    ASSERT_TRUE(info.Advance("", error));
    EXPECT_EQ(Read(list), "SN-2\n");
    ASSERT_TRUE(info.Advance("", error));
    EXPECT_EQ(Read(list), "");
    ASSERT_TRUE(info.Advance("", error)); // empty: nothing to remove
    // ReadCurrentValue fails on an empty list.
    EXPECT_FALSE(info.ReadCurrentValue());
    // Only the two HEX files and the two sources are left, with no temporaries from the
    // replacements.
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.hex", "count.txt", "l.hex", "list.txt"}));
}

TEST_F(HexComments, ACounterThatCannotBeReplacedFailsAndStaysWhole) {
    std::string counter = Write("count.txt", "99\n");
    THexCommentInfo info(&messages);
    ASSERT_TRUE(
        info.Load(Write("c.hex", ";BURNTIME 0,3 BINARY NEXTFILE=count.txt\n" + std::string(kRecords))));
    std::string error;
    {
        FileSizeLimit limit(1); // the new counter "100" cannot be written whole
        // Advance reports the failure through its error argument and return value rather than a
        // box.
        EXPECT_FALSE(info.Advance("", error));
    }
    // rfind at position 0 is a starts-with test: the message begins with the counter's path and
    // may carry more detail after it.
    EXPECT_EQ(error.rfind("Could not update the file " + counter, 0), 0u) << error;
    // The counter keeps its old value when the new one cannot be written.
    EXPECT_EQ(Read(counter), "99\n");
    EXPECT_EQ(Names(), (std::vector<std::string>{"c.hex", "count.txt"})); // no temporary file left
}

} // namespace
