// The production test and troubleshooter windows on the offscreen platform with a fake library.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "control/gui/production_test_window.h"
#include "control/gui/troubleshooter_window.h"
#include "fake_service_library.h"
#include "tests/control/fake_debugger.h"

namespace fs = std::filesystem;
using namespace tyx;
using tyxtest::FakeServiceLibrary;
using tyxtest::ScriptedUi;

// Revision 0x62 is shown as 2 with the unit label TYXN-9; setting 5 leaves the library holding
// 0x65, so the upper part of the byte is kept.
TEST(ProductionTestWindow, ShowingReadsTheRevisionAndTestRuns) {
    FakeServiceLibrary lib;
    ScriptedUi ui;
    TMessages messages(ui);
    TprdTst window(lib, messages, [] { return std::string("COM4"); });
    EXPECT_EQ(window.windowTitle(), "Production Test");
    window.show();
    EXPECT_EQ(window.findChild<QSpinBox*>("RevisionNumber")->value(), 2);
    EXPECT_EQ(window.findChild<QLabel*>("UnitType")->text(), "TYXN-9");
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Results")->toPlainText(), "Revision number read");
    window.findChild<QSpinBox*>("RevisionNumber")->setValue(5);
    window.findChild<QPushButton*>("Set")->click();
    EXPECT_EQ(lib.revision, 0x65);
    auto* test = window.findChild<QPushButton*>("Test");
    EXPECT_TRUE(test->isDefault());
    test->click();
    // The current line is the fake's 40 + 8 for test 8, the last one run.
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Results")->toPlainText(),
              "All tests passed\nFirmware Version: 3.07\nCurrent: 48mA\nVdd: 50\nVpp: 130");
    // 96 is 0x60: the test is passed 0x60 although the unit now holds 0x65.
    EXPECT_EQ(lib.Calls().back(), "TestProduction 8 96");
    EXPECT_TRUE(test->isEnabled());
    // Done hides the window rather than leaving it shown.
    window.findChild<QPushButton*>("Done")->click();
    EXPECT_FALSE(window.isVisible());
}

TEST(TroubleshooterWindow, CannotCloseWhileATestRunsAndSavesItsResults) {
    FakeServiceLibrary lib;
    ScriptedUi ui;
    TMessages messages(ui);
    Tcommdiagwnd window(lib, messages);
    EXPECT_EQ(window.windowTitle(), "TYX Serial Tests");
    bool closedDuringTest = true;
    // The close operation of the port test tries to close the window while it is busy and records
    // whether that hid it.
    lib.lowLevel = [&](int op, const std::string&, std::string&, std::string& error) {
        if (op == kLlClose) {
            window.close(); // the user tries to close the window while the test runs
            closedDuringTest = !window.isVisible();
            return error = "cannot close", false;
        }
        return true;
    };
    window.show();
    // Showing only queues the start, so the first line appears once events are processed.
    QCoreApplication::processEvents(); // the queued start: operation 0
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Results")->toPlainText(), "Troubleshooter initialized");
    window.findChild<QSpinBox*>("PortNumber")->setValue(12);
    window.findChild<QPushButton*>("Port")->click();
    EXPECT_FALSE(closedDuringTest);
    // The test is over once the click returns, so closing is allowed again.
    EXPECT_FALSE(window.Busy());
    EXPECT_EQ(window.findChild<QPlainTextEdit*>("Results")->toPlainText(), "cannot close");

    const fs::path file =
        fs::temp_directory_path() / ("tyx-troubleshooter-" + std::to_string(getpid()) + ".txt");
    // The dialog hook returns a fixed path, so no file dialog opens.
    window.SetSaveDialog([&] { return std::optional<std::string>(file.string()); });
    window.findChild<QPushButton*>("SaveResults")->click();
    std::stringstream ss;
    ss << std::ifstream(file).rdbuf();
    EXPECT_EQ(ss.str(), "cannot close\n");
    fs::remove(file);
    // A file that cannot be written: the error dialog with the path.
    window.SetSaveDialog([] { return std::optional<std::string>("/nonexistent-dir/results.txt"); });
    window.findChild<QPushButton*>("SaveResults")->click();
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_NE(ui.boxes[0].text.find("/nonexistent-dir/results.txt"), std::string::npos);

    // Without the script the close operation succeeds, so hiding can finish.
    lib.lowLevel = nullptr;
    window.close();
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(lib.Calls().back(), "LL 1"); // hiding gives the library its connection back
}

int main(int argc, char** argv) {
    // Set before QApplication is built, since the platform plugin is chosen when it is
    // constructed.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
