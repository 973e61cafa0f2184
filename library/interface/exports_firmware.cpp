// The update of the unit's own firmware (DBG_UPDATE_FIRMWARE), sending a unit into its firmware's
// reload mode (DBG_START_BOOTLOADER), and the work with units that run Microchip's debugger firmware:
// the connection start and the download through them.
#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <memory>
#include <iterator>

#include "include/qeltyx/dbg.h"
#include "library/device/chip_selector.h"
#include "library/device/unit_chip_targets.h"
#include "library/files/hex_file.h"
#include "library/interface/application_info.h"
#include "library/interface/export_frame.h"
#include "library/interface/microchip_unit.h"
#include "library/interface/programming.h"
#include "library/interface/target_detection.h"
#include "library/link/command_set.h"
#include "library/link/library_errors.h"
#include "library/link/link_layer.h"
#include "library/link/mc_link_layer.h"

using namespace qel;

namespace {

constexpr const char* kBootloaderFile = "booload.hex";
constexpr const char* kUpdateName = "DBG_UPDATE_FIRMWARE";

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// The file name of a path written with "/" or "\" separators.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBootloaderFile(const std::string& path) {
    return Lower(BaseName(path)) == kBootloaderFile;
}

// Whether the firmware image is for a unit with a PIC18 controller: its last non-empty line names
// one. Raises "Could not open file: " + path when it cannot be read.
bool IsPic18Image(const std::string& path) {
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    if (!in || std::filesystem::is_directory(path, ec)) throw ETYXException("Could not open file: " + path);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    while (!all.empty() && std::isspace(static_cast<unsigned char>(all.back()))) all.pop_back();
    const size_t lineStart = all.find_last_of("\r\n");
    const std::string last = lineStart == std::string::npos ? all : all.substr(lineStart + 1);
    return Upper(last).find("PIC18") != std::string::npos;
}

// Resets the unit and waits for its bootloader's announcement, twice at most.
template <class Await> void ResetIntoBootloader(TQelLink& link, Await await, const char* failure) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        link.ResetLink();
        Delay(1000);
        try {
            await();
            return;
        } catch (const ETYXException&) {
            // No announcement (yet): reset once more.
        }
    }
    throw ETYXQELBadRsp(failure);
}

bool CallExport(qel_bool (*fn)(qel_text, qel_progress_cb, qel_textbuf, int32_t), const std::string& text,
                qel_progress_cb progress, uint8_t* error, int32_t capacity) {
    StaticText t(text);
    return fn(t.bytes, progress, error, capacity) != 0;
}

ProgressCallback Progress(qel_progress_cb cb) {
    if (!cb) return {};
    return [cb](int32_t position, uint8_t cancelAllowed, const std::string& text) {
        StaticText t(text);
        return cb(position, cancelAllowed, t.bytes) != 0;
    };
}

// The firmware update behind DBG_UPDATE_FIRMWARE; guard holds the busy flag and is released around
// the nested calls of the road through the bootloader file.
bool UpdateFirmware(const std::string& path, qel_progress_cb progress, BusyGuard& guard, uint8_t* error,
                    int32_t capacity) {
    TLibraryState& lib = Lib();
    TQelLink& link = ConnectionLink();
    const uint8_t kind = lib.UnitState;
    const bool bootloaderFile = IsBootloaderFile(path);

    if (kind == kUnitMicrochipOrNone) {
        TMcLink(link).CheckMcUnit();
        THEXLoader probe;
        if (probe.Open(path) && !bootloaderFile) {
            // The unit first gets the QEL bootloader through its Microchip firmware, then the firmware
            // through that bootloader.
            probe.Close();
            guard.Release();
            const std::string bootloader = TApplicationInfo::Instance().HostDirectory() + kBootloaderFile;
            if (!CallExport(DBG_UPDATE_FIRMWARE, bootloader, progress, error, capacity)) return false;
            StaticText settings(lib.SettingsFile);
            if (!DBG_ESTABLISH_COMMUNICATION(settings.bytes, error, capacity)) return false;
            if (lib.UnitState == kUnitMicrochipOrNone) {
                // Another round would install the bootloader again, and again.
                ToTextBuf(error, capacity,
                          "The unit still runs the Microchip firmware after the bootloader was written");
                return false;
            }
            return CallExport(DBG_UPDATE_FIRMWARE, path, progress, error, capacity);
        }
    } else if (kind != kUnitReloadNew) {
        link.CheckUnit();
    }

    if (kind == kUnitKeldo || (kind == kUnitReloadNew && link.KeldoBootloaderSeen)) {
        ResetIntoBootloader(
            link, [&] { link.AwaitKeldoBootloader(); }, "Cannot reset Keldo.");
    } else if ((kind == kUnitTyx || kind == kUnitReloadNew) && link.TyxBootloaderSeen) {
        ResetIntoBootloader(
            link, [&] { link.AwaitTyxBootloader(); }, "Cannot reset TYX.");
    }

    auto* target = dynamic_cast<TFPIC*>(TGetPic::Instance().UnitChipTarget(kind));
    if (!target) throw ETYXException("The current device does not support this operation");
    if (auto* unit = dynamic_cast<TFQELTYX*>(target)) {
        unit->IsPic18Unit = IsPic18Image(path);
        unit->UnitKind = kind;
    }
    std::string comment, loadError;
    target->LoadHexFile(path, comment, loadError);
    if (!loadError.empty()) throw ETYXException(loadError);
    target->CutBlocks(kUnitRowBytes);

    // Writing the bootloader cannot be cancelled: a half-written bootloader leaves the unit dead.
    target->Program(Progress(progress), bootloaderFile ? 0 : 1, false, 100, 0, 100, 0, 1);

    if ((kind == kUnitKeldo || kind == kUnitReloadNew) && link.KeldoBootloaderSeen) {
        StartKeldoFirmware(link);
        link.CheckUnit();
    } else if ((kind == kUnitTyx || kind == kUnitReloadNew) && link.TyxBootloaderSeen) {
        StartTyxFirmware(link);
        link.CheckUnit();
    }
    return true;
}

} // namespace

namespace qel {

bool StartMicrochipConnection(std::string& error) {
    TLibraryState& lib = Lib();
    lib.TargetPartText.clear();
    try {
        TMcLink mc(ConnectionLink());
        mc.SyncMcBaudRate(19200);
        mc.McInitialize(kMcStartTimeout);
        lib.UnitFirmwareText = "MC " + mc.McFirmwareVersion(kMcStartTimeout);
        return true;
    } catch (const ETYXCannotChangeBaudRate&) {
        error = "Cannot detect TYX type";
    } catch (const ETYXnoresponse&) {
        error = "No response from tyx, check connection and power to tyxN";
    } catch (const ETYXException& e) {
        error = e.what();
    }
    return false;
}

bool MicrochipDownload(const std::string& file, uint8_t& debug, const ProgressCallback& progress) {
    TMcLink(ConnectionLink()).CheckMcUnit();
    // A target of its own for this download, released when it ends.
    auto target = std::make_unique<TFMCTARGET>();
    std::string comment, loadError;
    target->LoadHexFile(file, comment, loadError);
    if (!loadError.empty()) throw ETYXException(loadError);
    debug = 0;
    target->Program(progress, 1, true, 100, 0, 100, 0, 1);
    return true;
}

} // namespace qel

extern "C" {

QELTYX_API qel_bool DBG_UPDATE_FIRMWARE(qel_text file, qel_progress_cb progress, qel_textbuf error,
                                        int32_t capacity) {
    // The busy flag is managed here: the road through the bootloader file releases it around the
    // nested calls.
    return RunFrame({nullptr, false, kStatesAny}, error, capacity, [&] {
        BusyGuard guard(kUpdateName);
        if (!guard.Taken()) {
            ToTextBuf(error, capacity, BusyGuard::Message());
            return false;
        }
        if (!Lib().Connection) {
            ToTextBuf(error, capacity, kNoConnectionMessage);
            return false;
        }
        return UpdateFirmware(FromText(file), progress, guard, error, capacity);
    });
}

QELTYX_API qel_bool DBG_START_BOOTLOADER(qel_textbuf error, int32_t capacity) {
    return RunFrame({"DBG_START_BOOTLOADER", true, StateBit(kUnitTyx)}, error, capacity, [] {
        TQelLink& link = ConnectionLink();
        link.CheckUnit();
        StartFirmwareReload(link, 1000);
        return true;
    });
}

} // extern "C"
