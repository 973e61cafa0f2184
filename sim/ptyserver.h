// Serves a SimUnit on a pseudo-terminal, so that a host opens it like a serial port. The slave side
// can be entered in the ports directory as COMn ($TYX_PORTS_DIR, else ~/.config/tyx/ports).
//
// The host's line state is read from the slave's settings (seen through the master): its output speed
// is the host's line speed, and speed B0 (DTR low) or the host having closed the port (a hang-up)
// holds the unit in reset; opening the port again starts the unit, which then greets. RTS and CTS
// travel as sim/pty_modem_lines.h describes.
//
//   auto unit = std::make_shared<qelsim::SimUnit>(scenario);
//   qelsim::PtyServer server(unit);
//   server.Open("COM7", portsDir);   // creates the pty and the ports-directory entry
//   server.Start();                  // serves in a background thread until Stop() / destruction
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "sim/simunit.h"

namespace qelsim {

class PtyServer {
public:
    explicit PtyServer(std::shared_ptr<SimUnit> unit);
    ~PtyServer();
    PtyServer(const PtyServer&) = delete;
    PtyServer& operator=(const PtyServer&) = delete;

    // Creates the pseudo-terminal (raw, 19200 bit/s) and, when portName is not empty, the entry
    // portsDir/portName -> slave (portsDir empty: the default ports directory). Throws
    // std::runtime_error on failure.
    void Open(const std::string& portName = "", const std::string& portsDir = "");
    // Serves in a background thread.
    void Start();
    // Stops the background thread (if any), removes the entry and closes the pty.
    void Stop();
    // Serves in the calling thread until stop becomes true.
    void Serve(const std::atomic<bool>& stop);

    const std::string& SlavePath() const { return slavePath_; }
    const std::string& EntryPath() const { return entryPath_; }
    SimUnit& Unit() { return *unit_; }

    // The default ports directory: $TYX_PORTS_DIR, else $HOME/.config/tyx/ports.
    static std::string DefaultPortsDir();

private:
    void ServeOnce(int timeoutMs);
    void MakeRaw();
    // Shows the unit's CTS to the host when it has changed.
    void SignalCts();

    std::shared_ptr<SimUnit> unit_;
    int master_ = -1;
    std::string slavePath_, entryPath_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    bool slaveOpen_ = false;
    int ctsSignalled_ = -1; // the CTS level shown to the host (-1: none yet)
};

} // namespace qelsim
