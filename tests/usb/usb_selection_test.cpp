// Which USB unit an establish opens for a "PORT" setting of the USB build, over a listing of units.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/interface/common_functions.h"
#include "library/interface/usb_units.h"

using namespace qel;

namespace {

DeviceInfoEntry Entry(const std::string& description, const std::string& serial, int32_t index) {
    DeviceInfoEntry e{};
    ToTextBuf(e.description, 255, description);
    ToTextBuf(e.serial, 255, serial);
    e.index = index;
    return e;
}

} // namespace

TEST(UsbSelection, IndexForEachSettingAndExport) {
    // Units at driver indexes 1, 3 and 4 (other FTDI devices at 0 and 2).
    const std::vector<DeviceInfoEntry> units = {Entry("QEL TYX-N9", "A1", 1), Entry("QEL KELDO", "K2", 3),
                                                Entry("QEL TYX-N", "N3", 4)};
    struct Case {
        const char* setting;
        bool variant1;
        int32_t index;
    };
    const Case cases[] = {
        // DBG_ESTABLISH_COMMUNICATION: the final digit 1..9 is the driver index; "#" the serial number.
        {"QEL TYX-N9", false, 9}, // the default names device 9
        {"Unit 3", false, 3},
        {"Unit 0", false, 1}, // 0: the first listed unit
        {"", false, 1},
        {"QEL KELDO #K2", false, 3},
        {"QEL KELDO #nope", false, 1}, // no such serial number: d = 0, the first listed unit
        {"QEL TYX-N", false, 4},       // a plain description names its unit
        {"Something", false, 1},
        // DBG_ESTABLISH_COMMUNICATION1: the final digit is the list entry; "#" the serial number.
        {"QEL TYX-N9", true, 0}, // entry 9 does not exist: index 0
        {"Unit 2", true, 4},
        {"Unit 0", true, 1},
        {"QEL TYX-N #N3", true, 4},
        {"QEL TYX-N #nope", true, 0},
        {"QEL KELDO", true, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.setting) + (c.variant1 ? " (1)" : ""));
        EXPECT_EQ(UsbIndexForSetting(c.setting, units.data(), int32_t(units.size()), c.variant1), c.index);
    }
    EXPECT_EQ(UsbIndexForSetting("QEL TYX-N9", nullptr, 0, false), 9);
    EXPECT_EQ(UsbIndexForSetting("Unit 0", nullptr, 0, false), 0);
    EXPECT_EQ(UsbIndexForSetting("Unit 0", nullptr, 0, true), 0);
}
