/*
 * Adapters and helpers that the main window's download flow combines. TDebuggerDownloadTarget
 * forwards each IDownloadTarget call unchanged to the debugger. TMessageDownloadWindows turns the
 * download's own windows into plain message boxes. Three free functions decide how a program file
 * is read, which chip a COFF file names and the database's spelling of a chip the user types. The
 * two database functions open the device database from its path on every call.
 */
#include "control/core/download_flow.h"

#include <algorithm>
#include <cctype>

#include "common/chip_record.h"
#include "common/coff_reader_base.h"
#include "control/core/debugger.h"
#include "control/core/messages.h"

namespace tyx {

namespace {
// Both helpers cast each byte to unsigned char so that bytes above 0x7F are never passed to
// tolower or toupper as negative values.
std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
    return s;
}
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
} // namespace

bool TDebuggerDownloadTarget::GetTargetName(std::string& name, std::string& error) {
    return lib_.GetTargetName(name, error);
}
bool TDebuggerDownloadTarget::ModifyRom(std::uint32_t address, const std::vector<std::uint8_t>& bytes,
                                        std::string& error) {
    return lib_.ModifyRom(address, bytes, error);
}
bool TDebuggerDownloadTarget::ModifyEeprom(std::uint16_t address, const std::vector<std::uint8_t>& bytes,
                                           std::string& error) {
    return lib_.ModifyEeprom(address, bytes, error);
}
bool TDebuggerDownloadTarget::ReadRevision(std::uint8_t& revision, std::string& error) {
    return lib_.ReadRevision(revision, error);
}
bool TDebuggerDownloadTarget::ReadVdd(double& volts, std::string& error) {
    return lib_.ReadVdd(volts, error);
}

// Lines are joined with newlines and no trailing one. disable is always cleared, so through
// AskVoltageWarning this window never turns the warning option off.
bool TMessageDownloadWindows::Show(const std::vector<std::string>& lines, bool& disable) {
    std::string text;
    for (const std::string& line : lines) text += (text.empty() ? "" : "\n") + line;
    disable = false;
    return messages_.ShowTyxMessage(text, "TYX Warning", kYes | kNo) == Answer::Yes;
}

// Whatever the proposal or number flag, the label is shown as an error and no code comes back.
std::optional<std::string> TMessageDownloadWindows::Ask(const std::string& label, const std::string&, bool) {
    // Nobody can type a code here: the prompt's text tells why the download stops.
    messages_.ShowTyxMessage(label, kErrorCaption, kOk);
    return std::nullopt;
}

void TMessageDownloadWindows::ShowVerificationReport(const std::string& results) {
    messages_.ShowTyxMessage(results, kErrorCaption, kOk);
}

// This is a substring test, not a suffix test, so "a.hex.bak" is also read for HEX comments.
bool ReadsHexComments(const std::string& path) {
    const std::string lower = Lower(path);
    return lower.find(".hex") != std::string::npos || lower.find(".obj") != std::string::npos;
}

// An std::exception from opening the file or reading its header yields an empty name. So does a
// processor type of 0, without consulting the database.
std::string CoffProcessorName(const std::string& path, const std::string& databasePath) {
    std::uint16_t type = 0;
    try {
        qel::TCoffBase coff;
        coff.Open(path);
        type = std::uint16_t(coff.OptHeader().proc_type);
    } catch (const std::exception&) {
        return "";
    }
    qel::ChipRecord chip;
    if (type == 0 || !qel::DeviceDatabase(databasePath).FindChipByCoffType(type, chip)) return "";
    return chip.Name();
}

// Every chip is visited under family mask 0xFF. The callback returns true to keep going and false
// once a name matches without regard to case. The database's own spelling is returned, so
// "pic16f84" gives "PIC16F84" if that is how the record spells it.
std::optional<std::string> FindAssignableChip(const std::string& databasePath, const std::string& name) {
    const std::string wanted = Upper(name);
    std::optional<std::string> found;
    qel::DeviceDatabase(databasePath)
        .ForEachChip(
            [&](const qel::ChipRecord& chip) {
                if (Upper(chip.Name()) != wanted) return true;
                found = chip.Name();
                return false;
            },
            0xFF);
    return found;
}

} // namespace tyx
