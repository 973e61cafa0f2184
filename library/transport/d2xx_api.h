// The part of FTDI's D2XX driver interface this system uses, declared here from the published
// programming interface (types, status codes, flags, the EEPROM record and the function types).
// The library binds these by name at run time; the libftdi1 adapter and the test D2XX library
// implement them.
//
// Sizes follow the Linux driver library: DWORD is 32 bits, ULONG (and so FT_STATUS) is unsigned long.
#pragma once

#include <cstdint>

namespace d2xx {

using DWORD = uint32_t;
using ULONG = unsigned long;
using WORD = uint16_t;
using UCHAR = uint8_t;
using FT_HANDLE = void*;
using FT_STATUS = ULONG;

enum : FT_STATUS {
    FT_OK = 0,
    FT_INVALID_HANDLE = 1,
    FT_DEVICE_NOT_FOUND = 2,
    FT_DEVICE_NOT_OPENED = 3,
    FT_IO_ERROR = 4,
    FT_INSUFFICIENT_RESOURCES = 5,
    FT_INVALID_PARAMETER = 6,
    FT_INVALID_BAUD_RATE = 7,
    FT_EEPROM_READ_FAILED = 11,
    FT_NOT_SUPPORTED = 17,
    FT_OTHER_ERROR = 18,
};

// FT_OpenEx and FT_ListDevices flags.
inline constexpr DWORD FT_OPEN_BY_SERIAL_NUMBER = 1;
inline constexpr DWORD FT_OPEN_BY_DESCRIPTION = 2;
inline constexpr DWORD FT_LIST_NUMBER_ONLY = 0x80000000u;
inline constexpr DWORD FT_LIST_BY_INDEX = 0x40000000u;

// FT_Purge masks.
inline constexpr ULONG FT_PURGE_RX = 1;
inline constexpr ULONG FT_PURGE_TX = 2;

// FT_GetModemStatus bits.
inline constexpr ULONG FT_MODEM_CTS = 0x10;
inline constexpr ULONG FT_MODEM_DSR = 0x20;

// Driver library release 3.00.00 as FT_GetLibraryVersion reports it: the first with the signature
// header of FT_PROGRAM_DATA.
inline constexpr DWORD kFirstSignedRecordVersion = 0x30000;

// EEPROM settings (the fields of the BM/AM generation; later members are left to the tail, which a
// driver fills only when Version asks for them). Text buffers belong to the caller: manufacturer 32
// bytes, manufacturer ID 16, description 64, serial number 16.
struct FT_PROGRAM_DATA {
    DWORD Signature1; // 0x00000000
    DWORD Signature2; // 0xFFFFFFFF
    DWORD Version;    // 0 = the fields below
    WORD VendorId;
    WORD ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    WORD MaxPower;
    WORD PnP;
    WORD SelfPowered;
    WORD RemoteWakeup;
    UCHAR Rev4;
    UCHAR IsoIn;
    UCHAR IsoOut;
    UCHAR PullDownEnable;
    UCHAR SerNumEnable;
    UCHAR USBVersionEnable;
    WORD USBVersion;
    // Room for the members of later record versions, kept zero.
    UCHAR Reserved[256];
};

// The same record as driver libraries before 3.00.00 take it: no signature header, ends with
// USBVersion.
struct FT_PROGRAM_DATA_OLD {
    WORD VendorId;
    WORD ProductId;
    char* Manufacturer;
    char* ManufacturerId;
    char* Description;
    char* SerialNumber;
    WORD MaxPower;
    WORD PnP;
    WORD SelfPowered;
    WORD RemoteWakeup;
    UCHAR Rev4;
    UCHAR IsoIn;
    UCHAR IsoOut;
    UCHAR PullDownEnable;
    UCHAR SerNumEnable;
    UCHAR USBVersionEnable;
    WORD USBVersion;
};

extern "C" {
using FT_GetLibraryVersion_t = FT_STATUS (*)(DWORD* version);
using FT_EE_Read_t = FT_STATUS (*)(FT_HANDLE, void* data);
using FT_EE_Program_t = FT_STATUS (*)(FT_HANDLE, void* data);
using FT_SetDivisor_t = FT_STATUS (*)(FT_HANDLE, WORD divisor);
using FT_Open_t = FT_STATUS (*)(int index, FT_HANDLE* handle);
using FT_Close_t = FT_STATUS (*)(FT_HANDLE);
using FT_Read_t = FT_STATUS (*)(FT_HANDLE, void* buffer, DWORD count, DWORD* read);
using FT_Write_t = FT_STATUS (*)(FT_HANDLE, const void* buffer, DWORD count, DWORD* written);
using FT_SetBaudRate_t = FT_STATUS (*)(FT_HANDLE, ULONG baud);
using FT_SetDataCharacteristics_t = FT_STATUS (*)(FT_HANDLE, UCHAR wordLength, UCHAR stopBits, UCHAR parity);
using FT_SetFlowControl_t = FT_STATUS (*)(FT_HANDLE, WORD mode, UCHAR xon, UCHAR xoff);
using FT_Handle_t = FT_STATUS (*)(FT_HANDLE); // FT_ResetDevice, FT_SetDtr, FT_ClrDtr, ..., FT_SetBreakOn
using FT_GetModemStatus_t = FT_STATUS (*)(FT_HANDLE, ULONG* status);
using FT_SetChars_t = FT_STATUS (*)(FT_HANDLE, UCHAR event, UCHAR eventOn, UCHAR error, UCHAR errorOn);
using FT_Purge_t = FT_STATUS (*)(FT_HANDLE, ULONG mask);
using FT_SetTimeouts_t = FT_STATUS (*)(FT_HANDLE, ULONG readMs, ULONG writeMs);
using FT_GetQueueStatus_t = FT_STATUS (*)(FT_HANDLE, DWORD* count);
using FT_ListDevices_t = FT_STATUS (*)(void* arg1, void* arg2, DWORD flags);
using FT_OpenEx_t = FT_STATUS (*)(void* arg, DWORD flags, FT_HANDLE* handle);
using FT_GetStatus_t = FT_STATUS (*)(FT_HANDLE, DWORD* rxCount, DWORD* txCount, DWORD* events);
using FT_SetLatencyTimer_t = FT_STATUS (*)(FT_HANDLE, UCHAR ms);
}

} // namespace d2xx
