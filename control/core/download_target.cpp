/*
 * Implements IDownloadTarget over the binding's export table. Each method first requires a current
 * library, then calls one DBG_ export with a fresh TextBuffer for the error text. On failure it
 * copies the library's text into error and returns false. On success, outputs hold whatever the
 * export wrote.
 */
#include "control/core/download_target.h"

#include "control/core/library_binding.h"
#include "control/core/text_buffers.h"

namespace tyx {

namespace {
// This is passed as the capacity of every error buffer handed to an export.
constexpr std::int32_t kErrorCapacity = 255;
}

// Returns false with kNoLibraryText before any table entry is used, so no export is called without
// a current library.
#define TYX_NEED_LIBRARY(error)                                                                              \
    if (!binding_.HasCurrentLibrary()) {                                                                     \
        error = kNoLibraryText;                                                                              \
        return false;                                                                                        \
    }

bool TBindingDownloadTarget::GetTargetName(std::string& name, std::string& error) {
    TYX_NEED_LIBRARY(error);
    TextBuffer n, err;
    // The name buffer is given the same 255-byte capacity. The prepare argument is passed as 0.
    if (!binding_.Table().DBG_GET_TARGET_NAME(n.data(), 255, 0, err.data(), kErrorCapacity)) {
        error = err.str();
        return false;
    }
    name = n.str();
    return true;
}

bool TBindingDownloadTarget::ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                       std::string& error) {
    TYX_NEED_LIBRARY(error);
    TextBuffer err;
    // Address and count are cast to signed 32-bit values to match the export's parameters.
    if (!binding_.Table().DBG_MODIFY_ROM(std::int32_t(address), std::int32_t(bytes.size()), bytes.data(),
                                         err.data(), kErrorCapacity)) {
        error = err.str();
        return false;
    }
    return true;
}

bool TBindingDownloadTarget::ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                                          std::string& error) {
    TYX_NEED_LIBRARY(error);
    // The export takes a 16-bit count, so longer patches are refused here. Otherwise 65536 bytes
    // would reach the library as a count of 0.
    if (bytes.size() > 0xFFFF) {
        error = "The EEPROM patch is longer than 65535 bytes";
        return false;
    }
    TextBuffer err;
    if (!binding_.Table().DBG_MODIFY_EEPROM(address, std::uint16_t(bytes.size()), bytes.data(), err.data(),
                                            kErrorCapacity)) {
        error = err.str();
        return false;
    }
    return true;
}

bool TBindingDownloadTarget::ReadRevision(std::uint8_t& revision, std::string& error) {
    TYX_NEED_LIBRARY(error);
    TextBuffer err;
    if (!binding_.Table().DBG_READ_REVISION(&revision, err.data(), kErrorCapacity)) {
        error = err.str();
        return false;
    }
    return true;
}

bool TBindingDownloadTarget::ReadVdd(double& volts, std::string& error) {
    TYX_NEED_LIBRARY(error);
    TextBuffer err;
    // Source 0 asks for the target's supply, written straight into volts.
    if (!binding_.Table().DBG_READ_VDD(0, &volts, err.data(), kErrorCapacity)) {
        error = err.str();
        return false;
    }
    return true;
}

} // namespace tyx
