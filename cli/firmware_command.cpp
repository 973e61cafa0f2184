/*
 * Passes a firmware HEX image to the library's update export by absolute path, or by the name as
 * given when no absolute path can be formed.
 */
#include "cli/firmware_command.h"

#include <filesystem>

namespace tyxcli {

bool UpdateUnitFirmware(const Library& lib, const std::string& file, qel_progress_cb progress, Buffer& err) {
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(file, ec);
    const std::string path = ec ? file : absolute.string();
    return TYX_FN(lib, DBG_UPDATE_FIRMWARE)(Text(path).get(), progress, err.bytes, 255) != 0;
}

} // namespace tyxcli
