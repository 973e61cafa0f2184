// One run of the control program's windows over a debugger (the real binding or a fake): the message
// functions, the connection dialog, the main window and their logic, wired as the program starts.
#pragma once

#include <memory>

#include "control/core/command_line.h"
#include "control/core/connection.h"
#include "control/core/main_logic.h"
#include "control/core/messages.h"
#include "control/core/firmware_finder.h"
#include "control/core/firmware_update.h"
#include "control/gui/connection_dialog.h"
#include "control/gui/download_windows.h"
#include "control/gui/firmware_windows.h"
#include "control/gui/main_window.h"

namespace tyx {

class TSession {
public:
    TSession(IDebugger& lib, TMessages& messages, const ControlPaths& paths, const CommandLine& cl);
    ~TSession();

    TConnectionLogic connection;
    TMainLogic logic;
    Tcntdlg dialog;
    Tcontrolwnd window;
    // The mode and option keys (the advanced window's share of the settings).
    TModeSettingsListener modeSettings;
    // The firmware update: images in the compiler directory, its windows and its flow.
    TFirmwareFinder firmwareFinder;
    QtFirmwareWindows firmwareWindows;
    TFirmwareUpdate firmwareUpdate;
    // The download's voltage warning, burn code prompt and verification report (message boxes in a
    // run without dialogs).
    QtDownloadWindows downloadWindows;
};

} // namespace tyx
