// tyx, the control program.
//
// Besides the program's own switches (control/core/command_line.h) it takes, as Linux extensions:
//   --sim CHIP     start a simulated unit with that chip for this session and connect to it
//   --sim-kind K   the kind of simulated unit (tyxsim --kind; default tyx)
//   --screenshot DIR  after connecting, save pictures of the main window and the connection dialog
//                  as DIR/main-window.png and DIR/connection-dialog.png and end
//   --no-dialogs   never wait on a box: every message goes to standard error and is answered with its
//                  default (OK, No or Cancel); for scripts and tests
//   --script STEPS with +T: press the troubleshooter's controls as STEPS says (control/gui/ui_script.h),
//                  then close it; the exit code is 1 when a step named no control
// and, to measure the window's responsiveness, $TYX_EVENT_LOOP_PROBE=FILE: the gaps between event-loop
// passes while the program is busy, written to FILE at the end (control/gui/event_loop_probe.h).
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPushButton>
#include <QThread>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <thread>

#include "common/ini_file.h"
#include "control/core/control_paths.h"
#include "control/core/diagnostics_wizard.h"
#include "control/core/library_binding.h"
#include "control/core/service_library.h"
#include "control/core/target_state.h"
#include "control/core/warning_callback.h"
#include "control/gui/advanced_window.h"
#include "control/gui/diagnostics_windows.h"
#include "control/gui/event_loop_probe.h"
#include "control/gui/idle_hook.h"
#include "control/gui/qt_ui_service.h"
#include "control/gui/session.h"
#include "control/gui/troubleshooter_window.h"
#include "control/gui/ui_script.h"

namespace fs = std::filesystem;
using namespace tyx;

namespace {

constexpr const char* kLoadError =
    "Error loading: QELTYX library. There is a problem with the software installed. "
    "Please reinstall the software. ";
constexpr const char* kBringToFront =
    "TYX_U_APP_BRING_TO_FRONT-MSG_ID=Halvorick-inc--WLFTO_WDFTO_IGWT-[8F28A45D-903B-476B-B9A4-AB6A6C740720]";

// Boxes written to standard error and answered with their default.
class ConsoleUi : public QtUiService {
public:
    Answer MessageBox(const std::string& text, const std::string& caption, BoxKind kind) override {
        std::cerr << caption << ": " << text << '\n';
        return kind == BoxKind::Ok || kind == BoxKind::OkCancel ? Answer::Ok
               : kind == BoxKind::YesNo                         ? Answer::No
                                                                : Answer::Cancel;
    }
    void PlainMessage(const std::string& text) override { std::cerr << text << '\n'; }
    bool SpecialMessage(const std::string& caption, const std::string& text) override {
        std::cerr << caption << ": " << text << '\n';
        return false;
    }
    bool WarningDialog(const std::string& message, const std::string& caption, bool&) override {
        std::cerr << caption << ": " << message << '\n';
        return true;
    }
    std::optional<std::string> OpenDownloadFile(std::string&, const std::string&) override {
        return std::nullopt;
    }
};

// The simulated unit for --sim: tyxsim on a pseudo-terminal as COM9 in a private ports directory.
class Simulator {
public:
    Simulator(const std::string& chip, const std::string& kind, const std::string& exeDir) {
        char tmpl[] = "/tmp/tyx.XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("Cannot create a temporary directory");
        dir_ = tmpl;
        fs::create_directories(dir_ / "ports");
        const std::string ready = (dir_ / "ready").string(), exe = exeDir + "/tyxsim";
        const pid_t parent = getpid();
        pid_ = fork();
        if (pid_ == 0) {
            prctl(PR_SET_PDEATHSIG, SIGTERM);
            if (getppid() != parent) _exit(127);
            int devnull = open("/dev/null", O_RDWR);
            if (devnull >= 0) {
                dup2(devnull, 0);
                dup2(devnull, 1);
            }
            const std::string ports = (dir_ / "ports").string();
            execl(exe.c_str(), exe.c_str(), "--port", "COM9", "--ports-dir", ports.c_str(), "--chip",
                  chip.c_str(), "--kind", kind.c_str(), "--ready-file", ready.c_str(), (char*)nullptr);
            _exit(127);
        }
        if (pid_ < 0) throw std::runtime_error("Cannot start the simulated unit");
        for (int i = 0; i < 500 && !fs::exists(ready); ++i) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                throw std::runtime_error("The simulated unit did not start (" + exe + ")");
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (!fs::exists(ready)) throw std::runtime_error("The simulated unit did not start in time");
        setenv("TYX_PORTS_DIR", (dir_ / "ports").c_str(), 1);
        // The session's own settings file: the simulated unit on COM9 through the serial library.
        std::ofstream(Settings(), std::ios::binary)
            << "[TYX-R-DEBUGGER]\r\nTYX-KIND=0\r\n[TYX-SERIAL]\r\nPORT=COM9\r\nBAUD_RATE=115200\r\n";
    }
    ~Simulator() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Settings() const { return (dir_ / "mav.ini").string(); }

private:
    fs::path dir_;
    pid_t pid_ = -1;
};

std::string ProgramFile() {
    std::error_code ec;
    fs::path p = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string("tyx") : p.string();
}

} // namespace

int main(int argc, char** argv) {
    // Linux extensions first; the rest is the program's own command line.
    std::vector<std::string> args;
    std::string simChip, simKind = "tyx";
    bool noDialogs = false;
    std::string screenshotDir, scriptSteps;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--sim" && i + 1 < argc)
            simChip = argv[++i];
        else if (a == "--sim-kind" && i + 1 < argc)
            simKind = argv[++i];
        else if (a == "--screenshot" && i + 1 < argc)
            screenshotDir = argv[++i];
        else if (a == "--no-dialogs")
            noDialogs = true;
        else if (a == "--script" && i + 1 < argc)
            scriptSteps = argv[++i];
        else if (a == "--help") {
            std::cout << "usage: tyx [-T<file> [J]] [/RA<file>] [+S|+U] [+L] [+DEBUGLOG] [+SERIALCHECK<n>] "
                         "[+F] [+T]\n"
                         "           [--sim CHIP [--sim-kind KIND]] [--no-dialogs] [--script STEPS]\n";
            return 0;
        } else
            args.push_back(a);
    }
    const CommandLine cl = ParseCommandLine(args);

    QApplication app(argc, argv);
    QApplication::setApplicationName("tyx");
    QApplication::setApplicationDisplayName("TYX Interface Program");
    app.setProperty("tyxNoDialogs", noDialogs);

    const std::string programFile = ProgramFile();
    const char* home = getenv("HOME");
    ControlPaths paths(programFile, home ? home : "");

    std::unique_ptr<QtUiService> ui =
        noDialogs ? std::make_unique<ConsoleUi>() : std::make_unique<QtUiService>();
    TMessages messages(*ui);
    ui->SetMessages(&messages);
    messages.SetErrorFileMode(cl.errorFileMode, paths.ErrorFilePath());
    SetWarningTarget(ui.get(), &TTargetState::Instance());

    std::unique_ptr<Simulator> sim;
    if (!simChip.empty()) {
        try {
            sim = std::make_unique<Simulator>(simChip, simKind, fs::path(programFile).parent_path().string());
        } catch (const std::exception& e) {
            messages.PlainMessage(e.what());
            return kExitFailed;
        }
        paths.OverrideSettingsFile(sim->Settings());
    }

    // Another running tyx of this user is brought to the front instead of starting a second one
    // (interactive starts only).
    const QString serverName = QString("tyx-%1-bring-to-front").arg(getuid());
    const bool interactive = cl.fileOperation == CommandLine::FileOperation::None && cl.serialCheckPort < 1 &&
                             !cl.troubleshooter && !cl.firmwareUpdate && simChip.empty();
    if (interactive) {
        QLocalSocket probe;
        probe.connectToServer(serverName);
        if (probe.waitForConnected(200)) {
            probe.write(kBringToFront);
            probe.waitForBytesWritten(200);
            if (noDialogs) std::cerr << "brought the running tyx to the front\n";
            return kExitSuccess;
        }
    }

    TLibraryBinding lib({paths.DebuggerLibraryPath("qeltyx"), paths.DebuggerLibraryPath("qeltyxu"),
                         paths.DebuggerLibraryPath("Vormaxu")},
                        messages, &WarningCallback);
    if (!lib.LoadDebuggerLibraries()) {
        messages.PlainMessage(kLoadError);
        return kExitFailed;
    }
    lib.SetIdleHook(&PumpEventsOnGuiThread); // the windows paint while the library waits
    // The diagnostics wizard over the current library; its chip choice lasts for the whole run.
    TLibraryDiagnostics diagnosticsCalls(lib);
    DiagnosticsState diagnosticsState;
    const qel::DeviceDatabase database(paths.DeviceDatabasePath());
    ui->SetDiagnosticsRunner([&] {
        ShowDiagnostics(diagnosticsCalls, *ui, diagnosticsState, database,
                        paths.UtilsDirectory() + "TYXSignals.bmp", QApplication::activeWindow());
    });
    if (cl.debugLog) {
        std::string error;
        if (!lib.StartLibraryLogs(error)) messages.PlainMessage(error);
    }
    if (cl.serial)
        lib.SelectDebuggerLibrary(kSerialLibrary);
    else if (cl.usb)
        lib.SelectDebuggerLibrary(kUsbLibrary);

    if (cl.troubleshooter) {
        if (lib.SelectDebuggerLibrary(kSerialLibrary)) {
            TServiceLibrary service(lib);
            Tcommdiagwnd troubleshooter(service, messages);
            TUiScript script(scriptSteps);
            if (!script.Empty()) {
                troubleshooter.SetSaveDialog([&script] { return script.TakeFileAnswer(); });
                script.Attach(&troubleshooter);
            }
            troubleshooter.exec();
            if (!script.Ok()) {
                TMainLogic::FinishLibraries(lib, messages, cl);
                return kExitFailed;
            }
        } else {
            messages.PlainMessage(kLoadError);
        }
        TMainLogic::FinishLibraries(lib, messages, cl);
        return kExitSuccess;
    }

    int code = kExitFailed;
    {
        if (cl.fileOperation != CommandLine::FileOperation::None)
            ui->ShowDisplayMessage("TYX", "Connecting to TYX");
        TSession session(lib, messages, paths, cl);
        ui->SetParentWindow(&session.window);
        QLocalServer server;
        QObject::connect(&server, &QLocalServer::newConnection, &server, [&] {
            while (QLocalSocket* s = server.nextPendingConnection()) {
                QObject::connect(s, &QLocalSocket::readyRead, s, [s, &session] {
                    if (s->readAll().contains(kBringToFront)) session.window.BringToFront();
                    s->deleteLater();
                });
            }
        });
        if (interactive) {
            QLocalServer::removeServer(serverName);
            server.setSocketOptions(QLocalServer::UserAccessOption);
            if (server.listen(serverName) && noDialogs) std::cerr << "listening for later starts\n";
        }
        // The advanced window over the current library, opened by the main window's "Advanced..."
        // button; its data EEPROM read serves "/RD".
        TLibraryAdvanced advancedCalls(lib);
        TServiceLibrary frameCalls(lib);
        TAdvancedCtrl advanced(advancedCalls, lib, messages, TTargetState::Instance(), database,
                               &session.window);
        advanced.SetServiceLibrary(&frameCalls, [&session] { return session.connection.PortText(); });
        // The third target-state listener: it loads and saves the mode and option keys in place of the
        // session's stand-in.
        TTargetState::Instance().RemoveListener(&session.modeSettings);
        TTargetState::Instance().AddListener(&advanced);
        advanced.SetDownload(
            [&session](const std::string& file) { return session.logic.DownloadFile(file); });
        session.logic.readDataEepromToFile = [&advanced](const std::string& file) {
            return advanced.Logic().ReadDataEepromToFile(file);
        };
        if (auto* button = session.window.findChild<QPushButton*>("advanced")) {
            QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
            QObject::connect(button, &QPushButton::clicked, &advanced, [&advanced] {
                advanced.Prepare();
                advanced.exec();
            });
        }
        std::unique_ptr<TEventLoopProbe> probe;
        if (const char* probeFile = getenv("TYX_EVENT_LOOP_PROBE"))
            probe = std::make_unique<TEventLoopProbe>(probeFile, [&session] { return session.logic.Busy(); });
        code = session.logic.Start(cl);
        if (code == kRunWindowLoop) {
            session.window.show();
            if (!screenshotDir.empty()) {
                QTimer::singleShot(800, &session.window, [&] {
                    session.window.grab().save(QString::fromStdString(screenshotDir + "/main-window.png"));
                    session.dialog.show();
                    QTimer::singleShot(500, &session.dialog, [&] {
                        session.dialog.adjustSize();
                        session.dialog.grab().save(
                            QString::fromStdString(screenshotDir + "/connection-dialog.png"));
                        session.dialog.hide();
                        session.window.close();
                    });
                });
            }
            app.exec();
            code = kExitSuccess;
        } else {
            session.logic.Closing();
        }
        ui->SetParentWindow(nullptr);
    }
    TMainLogic::FinishLibraries(lib, messages, cl);
    SetWarningTarget(nullptr, nullptr);
    return code;
}
