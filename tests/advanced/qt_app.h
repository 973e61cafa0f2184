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
    static QApplication app(argc, argv);
    return app;
}

} // namespace tyxtest
