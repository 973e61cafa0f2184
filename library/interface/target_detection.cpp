/*
 * Finds which chip is on the target board, either by a forced name or by reading device IDs with
 * family-specific access methods and matching them in the device database through the chip
 * selector. DetectTarget asks the unit which families it supports and tries the J-series or the
 * normal access methods in a fixed order. It switches the programming voltage off on the not-found
 * and unit-failure paths, and also after the reads unless prepare is set. A unit failure becomes
 * error text and a null result. When no chip matches, either the registered handler is called or a
 * message naming the unknown ID is built.
 */
#include "library/interface/target_detection.h"

#include <algorithm>

#include "common/chip_record.h"
#include "library/device/chip_selector.h"
#include "library/device/virtual_chip.h"
#include "library/interface/common_functions.h"
#include "library/link/library_errors.h"
#include "library/interface/library_state.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

namespace {

// Access methods (algorithm indexes) and addresses of the device-ID reads.
constexpr int kAccessPic16 = 0, kAccessPic18 = 7, kAccessPic18J = 52, kAccessDspic = 34;
constexpr int kAccessDspicJ1 = 36, kAccessDspicJ2 = 35;
constexpr uint32_t kIdAddressPic16 = 0x2006, kIdAddressPic18 = 0x3FFFFE, kIdAddressDspic = 0xFF0000;
// Family sets of the device database searched for each ID.
constexpr uint8_t kSetPic16 = 0x02, kSetPic16Alt = 0x80, kSetPic18 = 0x08, kSetDspic = 0x40;

// Four uppercase hex digits, zero-padded; for example 0x1A2 gives "01A2".
std::string Hex4(uint16_t v) { return Format("%.4X", unsigned(v)); }

// Appends to the running message, keeping it within 255 characters.
void Append(std::string& text, const std::string& more) {
    // Once the text holds 255 characters nothing more is added, and an append that runs past 255
    // is cut back to 255.
    if (text.size() > 254) return;
    text += more;
    if (text.size() > 255) text.resize(255);
}

std::string NoTargetMessage(TQelLink& link, uint8_t families, uint16_t id16, uint16_t id18, uint16_t idDs) {
    // When the unit reports none of the family bits 1, 2 and 4, any IDs that were read are ignored
    // and the plain message is used.
    if (!(families & 7)) id16 = id18 = idDs = 0;
    const char* const tail = " if this is a valid id, then make sure the algorithm inside partmill is set correctly.";
    std::string text;
    // A value of 0, 0x3FFF or 0xFFFF counts as no ID. The first real ID, checked in the order
    // PIC12/16, PIC18, dsPIC, is the one the message names.
    if (id16 != 0 && id16 != 0x3FFF)
        text = "Could not detect target chip,Unknown PIC12/16 device, ID: " + Hex4(id16) + tail;
    else if (id18 != 0 && id18 != 0xFFFF)
        text = "Could not detect target chip,Unknown PIC18 device, ID: " + Hex4(id18) + tail;
    else if (idDs != 0 && idDs != 0xFFFF)
        text = "Could not detect target chip,Unknown DSPIC device, ID: " + Hex4(idDs) + tail;
    else
        text = "Could not detect target chip";
    if (text.size() > 255) text.resize(255);
    Append(text, "\r\nMake sure you select the correct target type(Normal or Jseries)\n\r");
    try {
        // A value of 7 means all three family bits are set; any other value adds the firmware
        // hint. If the query itself fails, the message is returned without the hint.
        if (GetSupportedTargetFamily(link) != 7) {
            Append(text, "\r\nMake sure you update the TYX to firmware that supports the target\n\r");
            Append(text, "chip's device family.");
        }
    } catch (const ETYXException&) {
    }
    return text;
}

} // namespace

// The link object is shared, so each call points it at the current connection and the library's
// firmware text before any command goes out.
TQelLink& ConnectionLink() {
    TQelLink& link = QelLink();
    link.SetDevice(Lib().Connection.get());
    link.FirmwareText = &Lib().UnitFirmwareText;
    return link;
}

uint16_t ReadDeviceId(TQelLink& link, int algorithmIndex, uint32_t address, uint8_t count) {
    SetTargetROMAccess(link, algorithmIndex);
    memdata m = ReadTargetROM(link, address, count);
    uint16_t id = 0;
    // The first byte is the low one. A one-byte reply leaves the high byte 0, and an empty reply
    // gives ID 0.
    if (m.data.size() >= 1) id = m.data[0];
    if (m.data.size() >= 2) id |= uint16_t(m.data[1]) << 8;
    return id;
}

void ProgrammingVoltageOffQuietly(TQelLink& link) {
    try {
        ProgrammingVoltageOff(link);
    } catch (...) {
    }
}

TVirtualChip* DetectTarget(bool prepare, std::string& error) {
    TLibraryState& lib = Lib();
    TQelLink& link = ConnectionLink();
    TGetPic& selector = TGetPic::Instance();
    uint16_t id16 = 0, id18 = 0, idDs = 0;
    bool voltageMayBeOn = false;
    // Without the device database no chip can be recognised: say where it was looked for. (Before the
    // host has chosen the installation, there is no path and lookups find nothing, as before.)
    const std::string database = ChipDatabase().Path().string();
    // This check runs outside the try below, so the exception escapes DetectTarget instead of
    // becoming error text, and nothing has been sent to the unit yet.
    if (!database.empty() && ChipDatabase().RecordCount() == 0)
        throw ETYXException("The device database could not be read: " + database);
    try {
        link.CheckUnit();
        // A forced chip name skips the ID reads and leaves the voltage untouched; with prepare,
        // the chosen chip begins an EEPROM read at 0. A null selection returns null with error
        // unchanged.
        if (!lib.ForcedChipName.empty()) {
            TVirtualChip* target = selector.SelectByName(lib.ForcedChipName);
            if (target && prepare) target->BeginEepromRead(0);
            return target;
        }
        // Bit 1 stands for PIC12/16, bit 2 for PIC18 and bit 4 for dsPIC. A unit that cannot
        // answer is assumed to support the first two (3).
        uint8_t families = 3;
        try {
            families = GetSupportedTargetFamily(link);
        } catch (const ETYXException&) {
            families = 3;
        }
        TVirtualChip* found = nullptr;
        // J-series order: PIC18 through access method 52, then dsPIC through method 36 and,
        // failing that, method 35, all read at the dsPIC ID address with 3 bytes.
        if (lib.JSeriesSelected) {
            voltageMayBeOn = true;
            if (families & 2) {
                id18 = ReadDeviceId(link, kAccessPic18J, kIdAddressPic18, 2);
                found = selector.SelectByDeviceId(id18, kSetPic18);
            }
            if (!found && (families & 4)) {
                idDs = ReadDeviceId(link, kAccessDspicJ1, kIdAddressDspic, 3);
                found = selector.SelectByDeviceId(idDs, kSetDspic);
                if (!found) {
                    idDs = ReadDeviceId(link, kAccessDspicJ2, kIdAddressDspic, 3);
                    found = selector.SelectByDeviceId(idDs, kSetDspic);
                }
            }
            if (found) return found;
        } else {
            // The programming voltage is selected from the hardware revision unless
            // KeldoBootloaderSeen is set. From here on the voltage may be on, so every failure
            // path below switches it off.
            if (!link.KeldoBootloaderSeen) SelectProgrammingVoltage(link, HardwareRevision(link), true);
            voltageMayBeOn = true;
            Delay(1000);
            if (families & 1) {
                id16 = ReadDeviceId(link, kAccessPic16, kIdAddressPic16, 2);
                found = selector.SelectByDeviceId(id16, kSetPic16);
                // A PIC12/16 ID is looked up in set 0x02 first and then in set 0x80.
                if (!found) found = selector.SelectByDeviceId(id16, kSetPic16Alt);
            }
            if (!found && (families & 2)) {
                id18 = ReadDeviceId(link, kAccessPic18, kIdAddressPic18, 2);
                found = selector.SelectByDeviceId(id18, kSetPic18);
            }
            if (!found && (families & 4)) {
                idDs = ReadDeviceId(link, kAccessDspic, kIdAddressDspic, 3);
                // Without prepare the voltage goes off right after the dsPIC read, before the
                // lookup. With prepare it stays on, and voltageMayBeOn keeps tracking that state.
                if (!prepare) ProgrammingVoltageOff(link);
                voltageMayBeOn = prepare;
                found = selector.SelectByDeviceId(idDs, kSetDspic);
                if (found) return found;
            } else if (!prepare) {
                ProgrammingVoltageOff(link);
                voltageMayBeOn = false;
            }
            if (found) return found;
        }
        // No target found.
        if (voltageMayBeOn) ProgrammingVoltageOffQuietly(link);
        // A registered handler receives 255 together with the short fixed text; only without a
        // handler is the full message with the ID built.
        if (lib.TargetErrorHandler) {
            error = "Could not detect target chip";
            lib.TargetErrorHandler(255);
            return nullptr;
        }
        error = NoTargetMessage(link, families, id16, id18, idDs);
        return nullptr;
    } catch (const ETYXException& e) {
        if (voltageMayBeOn) ProgrammingVoltageOffQuietly(link);
        error = e.what();
        return nullptr;
    }
}

} // namespace qel
