// The D2XX driver library, loaded at run time and bound by name: which library is used, the
// function table, whether it is usable, EEPROM reads in the layout the loaded release expects, and
// the last failed status of a D2XX call with its text.
//
// The library is chosen by path: $QELTYX_D2XX_LIBRARY when set (and only that), else FTDI's
// libftd2xx.so from the usual search path, else the libftdi1 adapter libd2xx_ftdi.so installed
// beside this library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "library/transport/d2xx_api.h"

namespace qel {

struct D2xxFunctions {
    d2xx::FT_GetLibraryVersion_t GetLibraryVersion = nullptr; // optional
    d2xx::FT_EE_Read_t EE_Read = nullptr;
    d2xx::FT_EE_Program_t EE_Program = nullptr; // required, never called
    d2xx::FT_SetDivisor_t SetDivisor = nullptr;
    d2xx::FT_Open_t Open = nullptr;
    d2xx::FT_Handle_t Close = nullptr;
    d2xx::FT_Read_t Read = nullptr;
    d2xx::FT_Write_t Write = nullptr;
    d2xx::FT_SetBaudRate_t SetBaudRate = nullptr;
    d2xx::FT_SetDataCharacteristics_t SetDataCharacteristics = nullptr;
    d2xx::FT_SetFlowControl_t SetFlowControl = nullptr;
    d2xx::FT_Handle_t ResetDevice = nullptr; // required, never called
    d2xx::FT_Handle_t SetDtr = nullptr;
    d2xx::FT_Handle_t ClrDtr = nullptr;
    d2xx::FT_Handle_t SetRts = nullptr;
    d2xx::FT_Handle_t ClrRts = nullptr;
    d2xx::FT_GetModemStatus_t GetModemStatus = nullptr;
    d2xx::FT_SetChars_t SetChars = nullptr; // required, never called
    d2xx::FT_Purge_t Purge = nullptr;
    d2xx::FT_SetTimeouts_t SetTimeouts = nullptr;
    d2xx::FT_GetQueueStatus_t GetQueueStatus = nullptr;
    d2xx::FT_ListDevices_t ListDevicesCount = nullptr;   // FT_ListDevices, count query
    d2xx::FT_ListDevices_t ListDevicesByIndex = nullptr; // FT_ListDevices, texts by index
    d2xx::FT_OpenEx_t OpenEx = nullptr;
    d2xx::FT_Handle_t SetBreakOff = nullptr;
    d2xx::FT_Handle_t SetBreakOn = nullptr;
    d2xx::FT_GetStatus_t GetStatus = nullptr;
    d2xx::FT_SetLatencyTimer_t SetLatencyTimer = nullptr; // optional
};

// The candidates BindFtdiLibrary tries, in order.
std::vector<std::string> D2xxLibraryCandidates();

// Loads the first candidate that loads and binds the functions; true when every required one was
// found. Run when the library starts; a second call unbinds first.
bool BindFtdiLibrary();
// Binds the library at path alone (tests).
bool BindFtdiLibraryAt(const std::string& path);
// Frees the driver library and empties LastStatusText (library unload).
void UnbindFtdiLibrary();
// A driver library is loaded and every required function was found.
bool FtdiAvailable();
// The function table (entries are null while not available).
const D2xxFunctions& Ftdi();
// The path of the loaded driver library ("" when none).
const std::string& FtdiLibraryPath();

// Reads a device's EEPROM settings into record (prepared as the D2XX interface asks: signature
// header 0 / 0xFFFFFFFF, Version 0, text pointers to the caller's buffers). A driver library older
// than 3.00.00 (or without FT_GetLibraryVersion) gets the record in its earlier layout. The status of
// FT_EE_Read; FT_DEVICE_NOT_OPENED when no library is available.
d2xx::FT_STATUS ReadDeviceEeprom(d2xx::FT_HANDLE handle, d2xx::FT_PROGRAM_DATA& record);

// Text of a D2XX status ("Device Not Found.", ..., "ERROR CODE 17").
std::string D2xxStatusText(d2xx::FT_STATUS status);
// Records a failed call (status != 0) as the library-wide last status.
void RecordStatus(d2xx::FT_STATUS status);
uint32_t LastStatus();
const std::string& LastStatusText();

// An FT_PROGRAM_DATA record prepared for ReadDeviceEeprom with text buffers of its own.
struct DeviceEepromRecord {
    DeviceEepromRecord();
    DeviceEepromRecord(const DeviceEepromRecord&) = delete;
    DeviceEepromRecord& operator=(const DeviceEepromRecord&) = delete;
    d2xx::FT_PROGRAM_DATA data{};
    char manufacturer[32] = {}, manufacturerId[16] = {}, description[64] = {}, serialNumber[16] = {};
};

} // namespace qel
