// The library frame through the built shared libraries, loaded the way a host loads them.
#include <gtest/gtest.h>

#include "support/libraryhost.h"

using namespace qeltest;

TEST(Frame, NamesAndVersionOfBothBuilds) {
    LibraryHost serial(false);
    LibraryHost usb(true);
    EXPECT_EQ(Str(QEL_BIND(serial, DBG_NAME)()), "TYX-Serial");
    EXPECT_EQ(Str(QEL_BIND(usb, DBG_NAME)()), "TYX-USB");
    EXPECT_EQ(Str(QEL_BIND(serial, DBG_DLL_VERSION)()), "0.01");
    EXPECT_EQ(Str(QEL_BIND(usb, DBG_DLL_VERSION)()), "0.01");
}

TEST(Frame, BothBuildsKeepSeparateState) {
    LibraryHost serial(false);
    LibraryHost usb(true);
    // Builds bind their own symbols: the two libraries' DBG_LOCK are different functions.
    EXPECT_NE(serial.Symbol("DBG_LOCK"), usb.Symbol("DBG_LOCK"));
    EXPECT_EQ(QEL_BIND(serial, DBG_LOCK)(), 0);
}

TEST(Frame, CallbackRegistrationsTakeAndReleaseTheFlag) {
    LibraryHost lib;
    ErrorBuffer err;
    EXPECT_EQ(QEL_BIND(lib, DBG_SET_WARNING_CALLBACK)(nullptr, err.bytes, 255), 1);
    EXPECT_EQ(QEL_BIND(lib, DBG_SET_TARGET_ERROR_CALLBACK)(nullptr, err.bytes, 255), 1);
    EXPECT_EQ(QEL_BIND(lib, DBG_LOCK)(), 0);
}

TEST(Frame, RefusalsBeforeAnyConnection) {
    LibraryHost lib;
    ErrorBuffer err;
    auto testTyx = QEL_BIND(lib, DBG_TEST_TYX);
    EXPECT_EQ(testTyx(err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    EXPECT_EQ(QEL_BIND(lib, DBG_LOCK)(), 0);  // the refused export released the flag

    // The text is cut to the buffer's capacity, with the cut length in the length byte.
    ErrorBuffer small;
    EXPECT_EQ(testTyx(small.bytes, 10), 0);
    EXPECT_EQ(small.bytes[0], 10);
    EXPECT_EQ(small.str(), "No communi");

    // Without a connection a disconnect succeeds at once.
    EXPECT_EQ(QEL_BIND(lib, DBG_DISCONNECT)(err.bytes, 255), 1);
    // State 0 before the first connect: exports limited to units in state 1 or 4 are refused first
    // by the connection check.
    EXPECT_EQ(QEL_BIND(lib, DBG_ERASE_CHIP)(2, err.bytes, 255), 0);
    EXPECT_EQ(err.str(), "No communication has been established");
    int32_t length = 7;
    EXPECT_EQ(QEL_BIND(lib, DBG_GET_VERIFICATION_RESULTS)(nullptr, 0, &length, err.bytes, 255), 0);
}
