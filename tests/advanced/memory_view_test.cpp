// The memory view: HEX text read into words, the rows with their differences, and the window that shows
// them, reached from the verification results window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <cstdio>

#include "advanced/qt_app.h"
#include "control/core/memory_view.h"
#include "control/fake_debugger.h"
#include "control/gui/memory_view_window.h"
#include "control/gui/verification_windows.h"

using namespace tyx;

namespace {

// One data record of the words at the word address, low byte first.
std::string Record(std::uint16_t byteAddress, const std::vector<std::uint8_t>& bytes, int type = 0) {
    // The record is built in the Intel HEX layout: count, address high and low, type, data, then a
    // checksum. Every byte also goes into a running 8-bit sum.
    std::string line = ":";
    char buf[8];
    std::uint8_t sum = 0;
    // Appends the byte as two uppercase hex digits and adds it to the sum, which wraps at 256.
    auto put = [&](std::uint8_t b) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum = std::uint8_t(sum + b);
    };
    // The byte count is bytes.size() cut to 8 bits, so callers keep to 255 data bytes or fewer.
    put(std::uint8_t(bytes.size()));
    // The address is written high byte first, as the record format orders it.
    put(std::uint8_t(byteAddress >> 8));
    put(std::uint8_t(byteAddress));
    put(std::uint8_t(type));
    for (auto b : bytes) put(b);
    // The negated sum makes every byte of the record add up to zero modulo 256. For example,
    // Record(0, {0x05, 0x28, 0x41, 0x00}) sums 0x04 + 0x05 + 0x28 + 0x41 = 0x72, so its checksum
    // is 0x8E.
    put(std::uint8_t(-sum));
    return line + "\r\n";
}

} // namespace

TEST(MemoryViewImage, HexRecordsBecomeWords) {
    WordImage image;
    std::string error;
    // Words 0 and 1, an extended linear address (0x10000 bytes = word 0x8000), and an odd byte alone.
    const std::string text = Record(0, {0x05, 0x28, 0x41, 0x00}) + Record(0, {0x00, 0x01}, 4) +
                             Record(0, {0x34, 0x12}) + Record(0, {0x00, 0x00}, 4) + Record(0x0011, {0x3F}) +
                             ":00000001FF\r\n" + Record(0x20, {0x99, 0x99});
    // Parsing stops at the end record, so the record at 0x20 placed after it must not show up in
    // the image.
    ASSERT_TRUE(ReadHexWords(text, image, error)) << error;
    // Words are formed low byte first: {0x05, 0x28} gives 0x2805. The type 4 record sets the upper
    // address to 0x0001, which is byte 0x10000 and so word 0x8000. The lone byte at odd byte
    // address 0x11 is the high half of word 8, and the low half it lacks reads as 0xFF, giving
    // 0x3FFF.
    EXPECT_EQ(image, (WordImage{{0, 0x2805}, {1, 0x0041}, {8, 0x3FFF}, {0x8000, 0x1234}}));

    // Each case is a one-line text with a single fault, paired with the reason ReadHexWords must
    // give for it.
    struct Case {
        const char* text;
        const char* reason;
    } cases[] = {{":02000000052800\r\n", "wrong checksum"},
                 {"0200000005282B\r\n", "not a HEX record"},
                 {":02000000052G2B\r\n", "not a hexadecimal digit"},
                 {":0300000005282A\r\n", "wrong length"}};
    for (const Case& c : cases) {
        WordImage bad;
        EXPECT_FALSE(ReadHexWords(c.text, bad, error)) << c.text;
        EXPECT_EQ(error, std::string("Line 1 of the HEX file: ") + c.reason) << c.text;
    }
}

TEST(MemoryViewRows, DifferencesMissingWordsAndAscii) {
    const WordImage readBack{{0, 0x2805}, {1, 0x6948}, {2, 0x3FFF}, {9, 0x0041}};
    const WordImage file{{0, 0x2805}, {1, 0x6949}, {10, 0x1234}, {0x20, 0x0000}};
    // Rows are 8 words long and start at multiples of 8. Only rows that hold a word from either
    // image appear: words 0–2 share row 0, words 9–10 fall in row 8, and 0x20 has a row of its
    // own.
    const MemoryView view = BuildMemoryView(readBack, file);
    ASSERT_EQ(view.rows.size(), 3u); // rows at 0, 8 and 0x20
    EXPECT_EQ(view.rows[0].address, 0u);
    EXPECT_EQ(view.rows[1].address, 8u);
    EXPECT_EQ(view.rows[2].address, 0x20u);
    // A word counts as a difference when the file holds it and the read-back value is missing or
    // not equal. Words 2 and 9 exist only in the read-back image, so they are not listed.
    EXPECT_EQ(view.differences, (std::vector<std::uint32_t>{1, 10, 0x20}));
    const auto& r0 = view.rows[0].cells;
    EXPECT_FALSE(r0[0].differs);
    EXPECT_TRUE(r0[1].differs);
    EXPECT_EQ(r0[1].expected, 0x6949);
    EXPECT_FALSE(r0[2].differs); // not in the file: nothing to compare with
    EXPECT_FALSE(r0[3].present);
    // The ASCII column shows each read-back word as two characters, low byte first, with bytes
    // that cannot be printed shown as '.'. So 0x2805 gives ".(", 0x6948 gives "Hi" and 0x3FFF
    // gives ".?". Eight words make 16 characters.
    EXPECT_EQ(view.rows[0].ascii.substr(0, 6), ".(Hi.?");
    EXPECT_EQ(view.rows[0].ascii.size(), 16u);
    EXPECT_TRUE(view.rows[1].cells[2].differs); // the file's word was not read back
    EXPECT_FALSE(view.rows[1].cells[2].present);
    // Word 9 sits in cell 1 of row 8, so it lands at ASCII positions 2 and 3: 0x41 gives 'A' and
    // 0x00 gives '.'.
    EXPECT_EQ(view.rows[1].ascii.substr(2, 2), "A.");
    EXPECT_TRUE(view.rows[2].AnyDifference());
    EXPECT_TRUE(BuildMemoryView(readBack, readBack).differences.empty());
    // Addresses take at least four hex digits and widen when the value needs more. Words always
    // take exactly four uppercase digits.
    EXPECT_EQ(AddressText(0x2100), "2100");
    EXPECT_EQ(AddressText(0x12345), "12345");
    EXPECT_EQ(WordText(0x3f), "003F");
}

TEST(MemoryViewWindow, RedCellsAndTheNextDifference) {
    tyxtest::AdvancedApp();
    const WordImage readBack{{0, 0x2805}, {1, 0x1235}, {0x11, 0x0000}};
    const WordImage file{{0, 0x2805}, {1, 0x1234}, {0x11, 0x3FFF}};
    TMemoryView w(BuildMemoryView(readBack, file));
    EXPECT_EQ(w.windowTitle(), "Memory View");
    auto* table = w.findChild<QTableWidget*>("memorytable");
    ASSERT_NE(table, nullptr);
    // There are two rows, for words 0–7 and 0x10–0x17.
    ASSERT_EQ(table->rowCount(), 2);
    // Column 0 holds the address, columns 1–8 hold the eight words and column 9 holds the ASCII
    // text, so word 1 is in column 2.
    EXPECT_EQ(table->horizontalHeaderItem(0)->text(), "Address");
    EXPECT_EQ(table->horizontalHeaderItem(9)->text(), "ASCII");
    EXPECT_EQ(table->item(0, 0)->text(), "0000");
    EXPECT_EQ(table->item(0, 2)->text(), "1235");
    EXPECT_EQ(table->item(0, 2)->background().color(), QColor(200, 0, 0));
    EXPECT_EQ(table->item(0, 2)->toolTip(), "Expected 1234");
    EXPECT_EQ(table->item(0, 1)->background().style(), Qt::NoBrush);
    // Word 2 was not read back, so its cell shows dashes.
    EXPECT_EQ(table->item(0, 3)->text(), "----");
    // Word 0x11 is in row 1, column 2.
    EXPECT_EQ(table->item(1, 0)->text(), "0010");
    EXPECT_EQ(w.findChild<QLabel*>("differencecount")->text(), "2 words differ from the file (red).");
    // The first difference is selected at once; the button walks on and wraps round.
    EXPECT_EQ(table->currentRow(), 0);
    EXPECT_EQ(table->currentColumn(), 2);
    EXPECT_EQ(w.findChild<QLabel*>("currentdifference")->text(),
              "1 of 2: 0001 reads 1235, the file holds 1234");
    // The button moves the selection to the next difference in address order.
    w.findChild<QPushButton*>("nextdiffbutton")->click();
    EXPECT_EQ(table->currentRow(), 1);
    EXPECT_EQ(table->currentColumn(), 2);
    EXPECT_EQ(w.findChild<QLabel*>("currentdifference")->text(),
              "2 of 2: 0011 reads 0000, the file holds 3FFF");
    // After the last difference it wraps back to the first.
    w.findChild<QPushButton*>("nextdiffbutton")->click();
    EXPECT_EQ(table->currentRow(), 0);

    TMemoryView same(BuildMemoryView(readBack, readBack));
    // With images that agree there is nothing to step to, so the button is disabled.
    EXPECT_FALSE(same.findChild<QPushButton*>("nextdiffbutton")->isEnabled());
    EXPECT_EQ(same.findChild<QLabel*>("differencecount")->text(),
              "The read-back image agrees with the file.");
}

TEST(MemoryViewWindow, ReachedFromTheVerificationResults) {
    tyxtest::AdvancedApp();
    TVerificationDisplay d;
    auto* button = d.findChild<QPushButton*>("memoryviewbutton");
    ASSERT_NE(button, nullptr);
    // The button appears only while a source of images is set.
    EXPECT_TRUE(button->isHidden()); // no source: no button

    d.SetMemoryViewSource([](WordImage&, WordImage&, std::string& error) {
        error = "Could not read the target";
        return false;
    });
    EXPECT_FALSE(button->isHidden());
    // A failing source opens no window, and its error text goes to the status label.
    button->click();
    EXPECT_EQ(d.findChild<QLabel*>("memoryviewstatus")->text(), "Could not read the target");

    d.SetMemoryViewSource([](WordImage& readBack, WordImage& file, std::string&) {
        readBack = {{4, 0x0001}};
        file = {{4, 0x0002}};
        return true;
    });
    // Setting a new source clears the earlier status.
    EXPECT_TRUE(d.findChild<QLabel*>("memoryviewstatus")->text().isEmpty());
    QString seen, cell;
    // The window opens modally inside click(). This zero-delay timer fires from within that modal
    // loop, records the window and closes it, which lets click() return.
    QTimer::singleShot(0, [&] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w) return;
        seen = w->objectName();
        // Word 4 falls in row 0, column 5.
        if (auto* t = w->findChild<QTableWidget*>("memorytable")) cell = t->item(0, 5)->text();
        w->close();
    });
    button->click();
    EXPECT_EQ(seen, "TMemoryView");
    EXPECT_EQ(cell, "0001");
    // An empty function counts as no source and hides the button again.
    d.SetMemoryViewSource({});
    EXPECT_TRUE(button->isHidden());
}

// A picture for the documentation, taken only when TYX_SCREENSHOT_DIR names a directory (run under
// xvfb-run for real fonts).
TEST(MemoryViewWindow, Screenshot) {
    const char* dir = ::getenv("TYX_SCREENSHOT_DIR");
    // The test is skipped, not failed, when no directory is given.
    if (!dir) GTEST_SKIP() << "TYX_SCREENSHOT_DIR is not set";
    tyxtest::AdvancedApp();
    WordImage file, readBack;
    const char text[] = "TYX memory view";
    // Words 0–39 get varied values, for example 0x3000 | 0x47 = 0x3047 for word 1.
    for (std::uint32_t a = 0; a < 40; ++a) file[a] = std::uint16_t(0x3000 | (a * 0x47 & 0xFFF));
    // The text is packed two characters to a word from word 0x48 on, low byte first. sizeof counts
    // the terminating zero, so 16 bytes fill words 0x48–0x4F.
    for (std::uint32_t i = 0; i + 1 < sizeof text; i += 2)
        file[0x48 + i / 2] = std::uint16_t(std::uint8_t(text[i]) | std::uint8_t(text[i + 1]) << 8);
    readBack = file;
    // The read-back image gets three differences: a word read as blank, one with bit 7 cleared,
    // and one inside the text.
    readBack[0x0B] = 0x3FFF;
    readBack[0x1C] &= 0x3F7F;
    readBack[0x4A] = 0x0000;
    TMemoryView w(BuildMemoryView(readBack, file));
    w.show();
    // Pending events are handled so the window is laid out and painted before it is grabbed.
    QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString(dir) + "/memory-view.png"));
    w.hide();
}
