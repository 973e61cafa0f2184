/*
 * Wires one run of the control program over the shared TTargetState instance. The constructor
 * builds the connection logic, main logic, connection dialog, main window, mode-settings listener
 * and firmware pieces in member order, then joins them through setters, callbacks and Qt signals.
 * The main logic receives the window as its view, and it and the mode settings are registered as
 * target-state listeners before Created runs. The destructor removes those registrations, clears
 * the connection's view and releases the firmware archives before the members are destroyed.
 */
#include "control/gui/session.h"

#include <QApplication>

#include "common/ini_file.h"
#include "control/core/control_paths.h"
#include "control/core/debugger.h"
#include "control/core/firmware_archive.h"
#include "control/core/library_binding.h"
#include "control/core/service_library.h"
#include "control/gui/production_test_window.h"

namespace tyx {

TSession::TSession(IDebugger& lib, TMessages& messages, const ControlPaths& paths, const CommandLine& cl)
    : connection(lib, messages, paths, TTargetState::Instance()),
      logic(lib, messages, paths, TTargetState::Instance(), connection), dialog(connection),
      window(logic, TTargetState::Instance()),
      modeSettings(TTargetState::Instance(), [this] { return logic.Info().TargetName; }),
      firmwareFinder(paths.DevelopmentLayout() ? paths.TruvDirectory() : paths.RootDirectory(),
                     TFWArchiveAccess::Instance()),
      firmwareWindows(messages, &window),
      firmwareUpdate(lib, messages, logic, TTargetState::Instance(), firmwareFinder,
                     TFWArchiveAccess::Instance(), firmwareWindows, paths.SettingsFilePath(),
                     paths.ProgramDirectory()),
      downloadWindows(messages, &window) {
    // When the application has the property "tyxNoDialogs" set, no download windows are given to
    // the logic. Without a QApplication they are always set.
    if (!qApp || !qApp->property("tyxNoDialogs").toBool()) logic.SetDownloadWindows(&downloadWindows);
    logic.SetFirmwareHooks([this] { return firmwareUpdate.UpdateFirmwareAutomatically(); },
                           [this] { firmwareUpdate.StartupChecks(false); });
    QObject::connect(&window, &Tcontrolwnd::updateFirmwareRequested, &window,
                     [this] { firmwareUpdate.UpdateInteractively(); });
    // serial takes precedence over usb; when neither is set, -1 is passed.
    connection.SetStartLibrary(cl.serial ? kSerialLibrary : cl.usb ? kUsbLibrary : -1);
    // Returns false if the settings file cannot be read or loading throws. paths is captured by
    // reference, so it must outlive the session.
    connection.loadMainWindowSettings = [this, &paths](const std::string& section) {
        try {
            qel::TIniFile ini(paths.SettingsFilePath());
            logic.LoadSettings(ini, section);
            return true;
        } catch (const std::exception&) {
            return false;
        }
    };
    logic.SetView(&window);
    // The main logic is registered before the mode settings; the destructor removes them in the
    // reverse order.
    TTargetState::Instance().AddListener(&logic);
    TTargetState::Instance().AddListener(&modeSettings);
    // Created runs only after the view and the listeners are in place, so its first updates reach
    // the window.
    logic.Created();
    QObject::connect(&window, &Tcontrolwnd::notAvailable, &window, [&messages](const QString& what) {
        messages.PlainMessage(what.toStdString() + " is not available in this version of the program.");
    });
    QObject::connect(&window, &Tcontrolwnd::productionTestRequested, &window, [this, &lib, &messages] {
        // Only a TLibraryBinding debugger offers the production test; any other debugger gets a
        // message instead.
        auto* binding = dynamic_cast<TLibraryBinding*>(&lib);
        if (!binding) { // a stand-in debugger has no production exports
            messages.PlainMessage("The production test is not available in this version of the program.");
            return;
        }
        TServiceLibrary service(*binding);
        // The service wrapper and the dialog live on the stack for the duration of exec.
        TprdTst production(
            service, messages, [this] { return connection.PortText(); }, &window);
        production.exec();
    });
    // Every time the window is shown, the connection logic is told the port has changed.
    QObject::connect(&window, &Tcontrolwnd::shown, &window, [this] { connection.PortChanged(); });
    QObject::connect(&dialog, &QDialog::rejected, &window, [this] {
        // "Abort": the program ends.
        window.close();
    });
}

TSession::~TSession() {
    TFWArchiveAccess::Instance().ReleaseAll();
    TTargetState::Instance().RemoveListener(&modeSettings);
    TTargetState::Instance().RemoveListener(&logic);
    connection.SetView(nullptr);
}

} // namespace tyx
