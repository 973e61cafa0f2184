// The units attached over USB: listing them through the D2XX driver library, the two model checks,
// and the USB transport of a connection.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "include/qeltyx/dbg.h"
#include "library/transport/d2xx_comm.h"

namespace qel {

// The most entries a listing writes (the control program provides room for this many).
inline constexpr int32_t kMaxUsbEntries = 129;

// Lists the FTDI devices that are units into devices (entries with a description, in driver order,
// each with its driver index) and their number into count. False when the driver library is not
// available (count 0) or a listing call failed.
bool ListUsbUnits(int32_t& count, DeviceInfoEntry* devices);

// With exactly one FTDI device attached: whether it is a unit of the given product IDs (vendor
// 0x0403). True when the count is not 1 or the device cannot be opened; false when the driver
// library is not available or the count cannot be read.
bool UsbSingleDeviceIs(uint16_t product1, uint16_t product2);

// A new, closed USB transport for the library's connection: the unit is brought back with CheckUnit
// after a reconnection, events go to the communication log. Raises EtyxNDriversNotFound "Unable to
// load FT2dxx Drivers" without a usable driver library.
std::unique_ptr<TD2Comm> CreateUsbConnection();

// The driver index to open for a "PORT" setting of the USB build, over a listing of units
// (entries with their driver indexes). variant1 selects the rule of DBG_ESTABLISH_COMMUNICATION1.
int32_t UsbIndexForSetting(const std::string& configured, const DeviceInfoEntry* entries, int32_t count,
                           bool variant1);

} // namespace qel
