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
