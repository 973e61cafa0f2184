// A simulated unit served on a pseudo-terminal and entered in a private ports directory as COMn, plus
// a settings file naming that port, for end-to-end tests through the built library.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "sim/ptyserver.h"
#include "sim/simunit.h"

namespace qeltest {

class SimPort {
public:
    explicit SimPort(const qelsim::Scenario& scenario, int comNumber = 7) : com(comNumber) {
        static int counter = 0;
        dir = std::filesystem::temp_directory_path() /
              ("qeltest_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
        std::filesystem::create_directories(dir / "ports");
        ::setenv("TYX_PORTS_DIR", (dir / "ports").c_str(), 1);
        // The library finds the device database relative to its host program: the install root.
        ::setenv("QELTYX_HOST_EXE", QEL_ROOT_DIR "/tyx", 0);
        unit = std::make_shared<qelsim::SimUnit>(scenario);
        server = std::make_unique<qelsim::PtyServer>(unit);
        server->Open("COM" + std::to_string(com), (dir / "ports").string());
        server->Start();
        WriteSettings("TYX-SERIAL", "Com" + std::to_string(com), 115200);
    }
    ~SimPort() {
        server.reset();
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }

    // Writes the settings file (mav.ini) with the library's section.
    void WriteSettings(const std::string& section, const std::string& port, int baud) {
        std::ofstream(settings()) << "[" << section << "]\r\nPORT=" << port << "\r\nBAUD_RATE=" << baud << "\r\n";
    }
    std::string settings() const { return (dir / "mav.ini").string(); }

    int com;
    std::filesystem::path dir;
    std::shared_ptr<qelsim::SimUnit> unit;
    std::unique_ptr<qelsim::PtyServer> server;
};

} // namespace qeltest
