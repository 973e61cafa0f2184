// The library calls of a download beyond the control program's main interface: the target's name,
// the serial-number patches of program memory and data EEPROM, the unit's revision and the target's
// supply. The control program reaches them through its debugger (TDebuggerDownloadTarget), tyxcli
// through its own binding; tests use a fake.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tyx {

class IDownloadTarget {
public:
    virtual ~IDownloadTarget() = default;
    // DBG_GET_TARGET_NAME.
    virtual bool GetTargetName(std::string& name, std::string& error) = 0;
    // DBG_MODIFY_ROM: bytes staged for program memory at the address, applied by the next download.
    virtual bool ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                           std::string& error) = 0;
    // DBG_MODIFY_EEPROM: the same for data EEPROM (16-bit address and count).
    virtual bool ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                              std::string& error) = 0;
    // DBG_READ_REVISION.
    virtual bool ReadRevision(std::uint8_t& revision, std::string& error) = 0;
    // DBG_READ_VDD with source 0: the target's supply in volts.
    virtual bool ReadVdd(double& volts, std::string& error) = 0;
};

} // namespace tyx
