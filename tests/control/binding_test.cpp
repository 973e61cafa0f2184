// The library binding against stand-in libraries loaded by path: a library becomes current only when
// every name binds, a refused disconnect keeps the old library, and no call reaches a library before
// one is current.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>
#include <type_traits>

#include "control/core/library_binding.h"
#include "control/core/messages.h"
#include "control/fake_debugger.h"

using namespace tyx;
using tyxtest::ScriptedUi;

namespace {
const std::string kFull = STUB_FULL_PATH;
const std::string kIncomplete = STUB_INCOMPLETE_PATH;
} // namespace

TEST(Binding, AllEightySixNamesAreListed) {
    std::set<std::string> names(std::begin(kBoundExportNames), std::end(kBoundExportNames));
    names.insert(std::begin(kUnboundExportNames), std::end(kUnboundExportNames));
    EXPECT_EQ(names.size(), 86u);
    EXPECT_STREQ(kBoundExportNames[0], "DBG_NAME");
    EXPECT_STREQ(kBoundExportNames[72], "DBG_SET_TARGET_ERROR_CALLBACK");
}

TEST(Binding, SignaturesAreThoseOfThePublicHeader) {
    std::vector<std::string> differ;
#define TYX_SAME(name, ret, params)                                                                          \
    if (!std::is_same_v<decltype(&::name), Fn_##name>) differ.push_back(#name);
    TYX_BOUND_EXPORTS(TYX_SAME)
    TYX_UNBOUND_EXPORTS(TYX_SAME)
#undef TYX_SAME
    EXPECT_TRUE(differ.empty()) << differ.front();
}

TEST(Binding, CallsAreRefusedUntilALibraryIsCurrent) {
    ScriptedUi ui;
    TMessages m(ui);
    TLibraryBinding lib({kFull, "", ""}, m, nullptr);
    std::string error;
    EXPECT_FALSE(lib.TestTyx(error));
    EXPECT_EQ(error, "No debugger library is selected"); // nothing loaded yet
    ASSERT_TRUE(lib.LoadDebuggerLibraries());
    EXPECT_FALSE(lib.Run(error));
    EXPECT_EQ(error, "No debugger library is selected"); // loaded, not selected
    EXPECT_FALSE(lib.SelectDebuggerLibrary(1));          // empty slot
    ASSERT_TRUE(lib.SelectDebuggerLibrary(0));
    EXPECT_EQ(lib.Name(), "TYX-Stub");
    EXPECT_TRUE(lib.TestTyx(error));
    // A text longer than 255 characters is refused, not cut.
    error.clear();
    EXPECT_FALSE(lib.DownloadToTarget("/" + std::string(300, 'a') + ".hex", nullptr, error));
    EXPECT_NE(error.find("longer than 255 characters"), std::string::npos);
    EXPECT_TRUE(ui.boxes.empty());
}

TEST(Binding, MissingLastNameKeepsTheLibraryFromBecomingCurrent) {
    ScriptedUi ui;
    TMessages m(ui);
    TLibraryBinding lib({kIncomplete, kFull, ""}, m, nullptr);
    ASSERT_TRUE(lib.LoadDebuggerLibraries());
    EXPECT_FALSE(lib.SelectDebuggerLibrary(0));
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].caption, "TYX Error");
    EXPECT_EQ(ui.boxes[0].text,
              "Could not load function: DBG_SET_TARGET_ERROR_CALLBACK. Make sure you are running "
              "the latest version.");
    EXPECT_FALSE(lib.HasCurrentLibrary());
    EXPECT_EQ(lib.Table().DBG_NAME, nullptr); // the scratch table never became current
    std::string error;
    EXPECT_FALSE(lib.TestTyx(error));
    EXPECT_TRUE(lib.SelectDebuggerLibrary(1));
}

TEST(Binding, RefusedDisconnectKeepsTheOldLibrary) {
    ScriptedUi ui;
    TMessages m(ui);
    TLibraryBinding lib({kFull, kFull, ""}, m, nullptr);
    ASSERT_TRUE(lib.LoadDebuggerLibraries());
    ASSERT_TRUE(lib.SelectDebuggerLibrary(0));
    ::setenv("TYX_STUB_REFUSE_DISCONNECT", "1", 1);
    EXPECT_FALSE(lib.SelectDebuggerLibrary(1));
    EXPECT_EQ(lib.CurrentLibraryIndex(), 0);
    EXPECT_TRUE(lib.HasCurrentLibrary());
    ::unsetenv("TYX_STUB_REFUSE_DISCONNECT");
    EXPECT_TRUE(lib.SelectDebuggerLibrary(1));
    EXPECT_EQ(lib.CurrentLibraryIndex(), 1);
}

TEST(Binding, LoadingNeedsOneLibraryAndKeepsThePathsCase) {
    ScriptedUi ui;
    TMessages m(ui);
    TLibraryBinding none({"/nonexistent/libqeltyx.so", "", ""}, m, nullptr);
    EXPECT_FALSE(none.LoadDebuggerLibraries());
    // Only the USB slot: loading succeeds, selecting slot 0 does not.
    TLibraryBinding usbOnly({"/nonexistent/libqeltyx.so", "  " + kFull + " ", ""}, m, nullptr);
    EXPECT_TRUE(usbOnly.LoadDebuggerLibraries());
    EXPECT_FALSE(usbOnly.SelectDebuggerLibrary(0));
    EXPECT_TRUE(usbOnly.SelectDebuggerLibrary(1));
    // The stub lives in a mixed-case directory ("Stubs"): lower-casing would miss it.
    EXPECT_NE(kFull.find("Stubs"), std::string::npos);
    EXPECT_TRUE(usbOnly.IsComPortAvailable(3) == false); // slot 0 not loaded
    EXPECT_EQ(usbOnly.GetUsbDeviceList().size(), 0u);
}
