// The verification report read into the results window's rows, and the windows that show it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>
#include <QTreeWidget>

#include "advanced/qt_app.h"
#include "control/fake_debugger.h"
#include "control/gui/verification_windows.h"

using namespace tyx;

namespace {

// One program-memory line has the address, the read value and the expected value, each as four hex
// digits followed by a tab, and the line ends in CRLF.
std::string Entry(unsigned address, unsigned read, unsigned expected) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04X\t%04X\t%04X\t\r\n", address, read, expected);
    return buf;
}

} // namespace

TEST(VerificationReport, SectionsRowsAndFuseNames) {
    const std::string text = Entry(0x10, 0x3FFF, 0x2805) + Entry(0x11, 0x0000, 0x1683) + "\r\n" +
                             "0003\t00\t41\t\r\n" + "\r\n" + "00002007\t3A\t3B\t\r\n" +
                             "00002008\t3F\t3F\t\r\n" + "HS\tWDT\r\n" + "XT\tWDT\tPUT\r\n";
    VerificationReport r = ParseVerificationReport(text);
    ASSERT_EQ(r.program.size(), 2u);
    EXPECT_EQ(r.program[0].address, "0010");
    EXPECT_EQ(r.program[0].actual, "3FFF");
    EXPECT_EQ(r.program[0].expected, "2805");
    ASSERT_EQ(r.data.size(), 1u);
    EXPECT_EQ(r.data[0].actual, "00");
    // The actual bytes of both configuration lines are joined, each followed by a space.
    EXPECT_EQ(r.actualFuses, "3A 3F ");
    EXPECT_EQ(r.expectedFuses, "3B 3F ");
    // Names are paired by position. A name with no partner on the other line gets a row whose
    // other side is empty.
    ASSERT_EQ(r.fuses.size(), 3u); // the third expected name gets a row of its own
    EXPECT_EQ(r.fuses[0].actual, "HS");
    EXPECT_EQ(r.fuses[0].expected, "XT");
    EXPECT_TRUE(r.fuses[0].Differs());
    EXPECT_FALSE(r.fuses[1].Differs());
    EXPECT_EQ(r.fuses[2].actual, "");
    EXPECT_EQ(r.fuses[2].expected, "PUT");
    EXPECT_TRUE(r.ShowFusePage());
    // Page 0 is the program page, and it has rows here.
    EXPECT_EQ(r.ActivePage(), 0);
    EXPECT_FALSE(r.fuseSectionIncomplete);
}

TEST(VerificationReport, At199RowsTheMarkerTakesThe200thPlaceAndLaterSectionsAreStillRead) {
    std::string text;
    for (unsigned i = 0; i < 250; ++i) text += Entry(i, 0, 1);
    text += "\r\n0000\t00\t01\t\r\n\r\n00002007\t3A\t3B\t\r\n00002008\t3F\t3F\t\r\nHS\r\nHS\r\n";
    VerificationReport r = ParseVerificationReport(text);
    // Of the 250 entries only 199 are kept. The flag stands for the marker row that the window
    // adds as the 200th.
    EXPECT_EQ(r.program.size(), 199u);
    EXPECT_TRUE(r.programTruncated);
    // 0x00C6 is entry 198, the last one kept.
    EXPECT_EQ(r.program.back().address, "00C6");
    // Truncating one section still lets the data and fuse sections that follow be read.
    EXPECT_EQ(r.data.size(), 1u);
    EXPECT_FALSE(r.dataTruncated);
    EXPECT_EQ(r.fuses.size(), 1u);

    // Exactly 199 entries need no marker.
    text.clear();
    for (unsigned i = 0; i < 199; ++i) text += Entry(i, 0, 1);
    EXPECT_FALSE(ParseVerificationReport(text).programTruncated);
}

TEST(VerificationReport, EqualFuseNamesOnlyShowNoPage) {
    const std::string text = "\r\n\r\n00002007\t3A\t3A\t\r\n00002008\t3F\t3F\t\r\nHS\tWDT\r\nHS\tWDT\r\n";
    VerificationReport r = ParseVerificationReport(text);
    EXPECT_EQ(r.fuses.size(), 2u);
    // Matching fuse names alone give no reason to show the fuse page. With no program or data rows
    // either, no page is visible.
    EXPECT_FALSE(r.ShowFusePage());
    EXPECT_FALSE(r.AnyPageVisible());
    EXPECT_FALSE(ParseVerificationReport("").AnyPageVisible());
}

// A fuse section whose line count is not a multiple of four: the missing lines count as empty and
// nothing is read past the end.
TEST(VerificationReport, FuseSectionCutShortInsideAGroup) {
    for (const char* tail : {"00002007\t3A\t3B\t\r\n", "00002007\t3A\t3B\t\r\n00002008\t3F\t3F\t\r\n",
                             "00002007\t3A\t3B\t\r\n00002008\t3F\t3F\t\r\nHS\r\n"}) {
        VerificationReport r = ParseVerificationReport(std::string("\r\n\r\n") + tail);
        EXPECT_TRUE(r.fuseSectionIncomplete) << tail;
        // With one, two or three of the four fuse lines present, the report is marked incomplete.
        // The bytes that are there are still taken.
        EXPECT_EQ(r.actualFuses.substr(0, 3), "3A ") << tail;
    }
    VerificationReport r =
        ParseVerificationReport("\r\n\r\n00002007\t3A\t3B\t\r\n00002008\t3F\t3F\t\r\nHS\r\n");
    ASSERT_EQ(r.fuses.size(), 1u);
    // Without a line of expected names, the actual name is paired with an empty string. That
    // counts as a difference and shows the page.
    EXPECT_EQ(r.fuses[0].expected, "");
    EXPECT_TRUE(r.ShowFusePage());
}

// ---- windows ----

namespace {

QApplication& App() {
    return tyxtest::AdvancedApp();
}

template <class T> T* Find(QWidget* w, const char* name) {
    T* c = w->findChild<T*>(name);
    // A missing child is reported with its name, and the test carries on.
    EXPECT_NE(c, nullptr) << name;
    return c;
}

// Closes the next modal window, recording its object name.
void CloseNextModal(std::vector<std::string>& seen, int count) {
    // The timer fires inside the event loop of the modal window that the caller opens next. Each
    // firing closes the active modal and schedules the following one, count times in all. If no
    // modal is open at that moment, nothing is recorded but the chain still runs. seen is captured
    // by reference, so it must outlive every timer.
    QTimer::singleShot(0, [&seen, count] {
        QWidget* w = QApplication::activeModalWidget();
        if (w) {
            seen.push_back(w->objectName().toStdString());
            w->close();
        }
        if (count > 1) CloseNextModal(seen, count - 1);
    });
}

} // namespace

TEST(VerificationWindows, ListsMarkerRowRedFusesAndTheAdviceAfterwards) {
    App();
    std::string text;
    for (unsigned i = 0; i < 205; ++i) text += Entry(i, 0, 1);
    text += "\r\n\r\n00002007\t3A\t3B\t\r\n00002008\t3F\t3F\t\r\nHS\tWDT\r\nXT\tWDT\r\n";
    tyxtest::ScriptedUi ui;
    std::vector<std::string> seen;
    CloseNextModal(seen, 2);
    ShowVerificationResults(text, ui);
    // The results window comes first. The advice window opens only once it has been closed.
    EXPECT_EQ(seen, (std::vector<std::string>{"TVerificationDisplay", "Tveriform"}));

    TVerificationDisplay& d = VerificationDisplay();
    EXPECT_EQ(d.windowTitle(), "Verification Results");
    auto* prog = Find<QTreeWidget>(&d, "proglist");
    // 205 entries keep 199 rows, and the marker row makes 200.
    ASSERT_EQ(prog->topLevelItemCount(), 200);
    EXPECT_EQ(prog->topLevelItem(199)->text(0), "****");
    EXPECT_EQ(prog->topLevelItem(199)->text(3), "Additional verification errors not shown");
    EXPECT_GT(prog->columnWidth(3), 0);
    EXPECT_EQ(prog->topLevelItem(0)->textAlignment(1) & Qt::AlignRight, Qt::AlignRight);
    auto* tabs = d.findChild<QTabWidget*>();
    // The empty data section between the two blank lines gets no tab.
    ASSERT_EQ(tabs->count(), 2); // program and fuses; no data differences
    EXPECT_EQ(tabs->tabText(0), "Program Memory Results");
    EXPECT_EQ(tabs->tabText(1), "Configuration Fuses");
    EXPECT_EQ(tabs->currentIndex(), 0);
    auto* fuses = Find<QTreeWidget>(&d, "fuselist");
    ASSERT_EQ(fuses->topLevelItemCount(), 2);
    // The HS/XT pair differs and is drawn red, while the matching WDT pair stays black.
    EXPECT_EQ(fuses->topLevelItem(0)->foreground(0).color(), QColor(Qt::red));
    EXPECT_EQ(fuses->topLevelItem(1)->foreground(0).color(), QColor(Qt::black));
    EXPECT_EQ(Find<QLineEdit>(&d, "actualfuses")->text(), "3A 3F ");
    EXPECT_EQ(Find<QLineEdit>(&d, "expectedfuses")->text(), "3B 3F ");
    EXPECT_TRUE(Find<QLineEdit>(&d, "actualfuses")->isReadOnly());
    delete &d; // no window outlives the test's application
}

TEST(VerificationWindows, NothingShownWithoutAVisiblePage) {
    App();
    tyxtest::ScriptedUi ui;
    std::vector<std::string> seen;
    CloseNextModal(seen, 1);
    // Neither call has a page to show, so no modal opens.
    ShowVerificationResults("\r\n\r\n00002007\t3A\t3A\t\r\n00002008\t3F\t3F\t\r\nHS\r\nHS\r\n", ui);
    ShowVerificationResults("", ui);
    // This runs the timer still pending from CloseNextModal. It finds no modal, so nothing is
    // recorded.
    QApplication::processEvents();
    EXPECT_TRUE(seen.empty());
    delete &VerificationDisplay();
}

TEST(VerificationWindows, AdviceRunsTheDiagnostics) {
    App();
    tyxtest::ScriptedUi ui;
    Tveriform advice(ui);
    EXPECT_EQ(advice.windowTitle(), "Verification Errors");
    auto* button = Find<QPushButton>(&advice, "diagnosticbutton");
    EXPECT_EQ(button->text(), "Run the full diagnostic");
    // The button passes the request to the ScriptedUi, which counts it.
    button->click();
    EXPECT_EQ(ui.diagnostics, 1);
}
