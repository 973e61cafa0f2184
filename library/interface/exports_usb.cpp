// The USB device listing and the two model checks. They take no busy flag and work without a
// connection, in both builds.
#include "include/qeltyx/dbg.h"
#include "library/interface/usb_units.h"

using namespace qel;

extern "C" {

QELTYX_API qel_bool DBG_GET_DEVICE_INFO(int32_t* count, DeviceInfoEntry* devices) {
    int32_t n = 0;
    bool ok = false;
    try {
        ok = ListUsbUnits(n, devices);
    } catch (...) {
        ok = false;
    }
    if (count) *count = n;
    return ok ? 1 : 0;
}

QELTYX_API qel_bool DBG_TYXN_CHECK(void) {
    try {
        return UsbSingleDeviceIs(0xF9D0, 0xF9D1) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

QELTYX_API qel_bool DBG_KELDO_CHECK(void) {
    try {
        return UsbSingleDeviceIs(0xF9D2, 0xF9D2) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

} // extern "C"
