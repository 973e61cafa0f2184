// The USB build reaching simulated units: the simulated units' D2XX library (libd2xx_sim.so) is the
// driver library the USB build loads. Without a device file, every entry of the ports directory is a
// TYX-N9 unit with serial number "SIM" + the entry's name (a SimPort on COM7: "SIMCOM7").
#pragma once

#include <stdlib.h>

#include <string>

namespace qeltest {

inline void UseSimulatedD2xx(const std::string& devicesFile = "") {
    ::setenv("QELTYX_D2XX_LIBRARY", QEL_ROOT_DIR "/dll/libd2xx_sim.so", 1);
    if (devicesFile.empty())
        ::unsetenv("TYX_D2XX_DEVICES");
    else
        ::setenv("TYX_D2XX_DEVICES", devicesFile.c_str(), 1);
}

// The "PORT" setting of the USB build that names the unit of a SimPort on COMn.
inline std::string SimulatedUsbPort(int com) {
    return "QEL TYX-N9 #SIMCOM" + std::to_string(com);
}

} // namespace qeltest
