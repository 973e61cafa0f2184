// The one application object of the window tests (every file of the executable shares it).
#pragma once

#include <stdlib.h>

#include <QApplication>

namespace tyxtest {

inline QApplication& AdvancedApp() {
    static int argc = 1;
    static char name[] = "test_advanced_windows";
    static char* argv[] = {name, nullptr};
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Never destroyed: Qt creates some of its globals lazily (the pointing device list on the first
    // enter event), and those would be gone before a static application object at exit.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}

} // namespace tyxtest
