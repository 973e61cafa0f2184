// The debugger library's 86 exports as the control program binds them: one line per export with its
// C signature. The first list is bound (in this order) when a library becomes current; every name of
// it must be present. The second list holds the exports that are looked up only at their use or not
// used by the control program at all.
#pragma once

#include <cstdint>
#include <iterator>

#include "include/qeltyx/dbg.h"

namespace tyx {

using qbool = std::uint8_t;
using qtext = const std::uint8_t*; // length-prefixed text argument
using qbuf = std::uint8_t*;        // length-prefixed text buffer; its capacity follows as int32
using i32 = std::int32_t;
using u32 = std::uint32_t;
using u16 = std::uint16_t;
using u8 = std::uint8_t;

using ProgressCallback = qbool (*)(i32 position, u8 allowCancel, qtext message);
using WarningCallbackFn = u8 (*)(qtext message, qtext caption);
using TargetErrorCallback = void (*)(u8 code);
using TargetOutputCallback = void (*)(u8 ch);

// The two records of the interface, as the library's public header declares them.
using DeviceInfoEntry = ::DeviceInfoEntry;
using LaunchSettings = ::LaunchSettings;
// This size check pins the record's layout to the public header. DBG_GET_DEVICE_INFO fills an
// array of these records, so if the header's fields or packing change, the build stops here.
// Otherwise every entry after the first would be read from a shifted offset.
static_assert(sizeof(DeviceInfoEntry) == 516);

// X(name, return type, parameter list)
#define TYX_BOUND_EXPORTS(X)                                                                                 \
    X(DBG_NAME, qtext, (void))                                                                               \
    X(DBG_DLL_VERSION, qtext, (void))                                                                        \
    X(DBG_GET_OPTIONS, qbool, (u8(*options)[256], i32 * count))                                              \
    X(DBG_ESTABLISH_COMMUNICATION, qbool, (qtext settings, qbuf error, i32 capacity))                        \
    X(DBG_ESTABLISH_COMMUNICATION1, qbool, (qtext settings, qbuf error, i32 capacity))                       \
    X(DBG_DOWNLOAD_TO_TARGET, qbool,                                                                         \
      (qtext file, u8 * debug, ProgressCallback progress, qbuf error, i32 capacity))                         \
    X(DBG_DOWNLOAD_TO_TARGET1, qbool,                                                                        \
      (qtext file, u8 * debug, ProgressCallback progress, qbuf error, i32 capacity, u8 erase))               \
    X(DBG_RESET, qbool, (qbuf error, i32 capacity))                                                          \
    X(DBG_UPDATE_FIRMWARE, qbool, (qtext file, ProgressCallback progress, qbuf error, i32 capacity))         \
    X(DBG_TEST_TARGET, qbool, (qbuf name, i32 nameCapacity, qbuf error, i32 capacity))                       \
    X(DBG_TEST_TYX, qbool, (qbuf error, i32 capacity))                                                       \
    X(DBG_TEST_TYX1, qbool, (qbuf firmware, i32 firmwareCapacity, qbuf error, i32 capacity))                 \
    X(DBG_TEST_PRODUCTION, qbool,                                                                            \
      (u8 test, u8 revision, qbuf version, i32 versionCapacity, u8 * current, u8 * analog0, u8 * analog1,    \
       qbuf error, i32 capacity))                                                                            \
    X(DBG_IS_PORT_AVALIBLE, qbool, (i32 port))                                                               \
    X(DBG_TEST_COMM, qbool, (i32 port, qbuf report, i32 capacity))                                           \
    X(DBG_READ_REVISION, qbool, (u8 * revision, qbuf error, i32 capacity))                                   \
    X(DBG_WRITE_REVISION, qbool, (u8 revision, qbuf error, i32 capacity))                                    \
    X(DBG_HALT, qbool, (qbuf error, i32 capacity))                                                           \
    X(DBG_RUN, qbool, (qbuf error, i32 capacity))                                                            \
    X(DBG_MCLR_VDD, qbool, (qbuf error, i32 capacity))                                                       \
    X(DBG_GET_TARGET_NAME, qbool, (qbuf name, i32 nameCapacity, u8 prepare, qbuf error, i32 capacity))       \
    X(DBG_SET_TARGET_OUTPUT, qbool, (TargetOutputCallback callback))                                         \
    X(DBG_SEND_TARGET_INPUT, qbool, (u8 ch, qbuf error, i32 capacity))                                       \
    X(DBG_GO, qbool, (u32 * stopAddress, u8 * wreg, u8 * halted, qbuf error, i32 capacity))                  \
    X(DBG_STOP, qbool, (qbuf error, i32 capacity))                                                           \
    X(DBG_STEP, qbool, (u32 * stopAddress, u8 * wreg, u8 unused, qbuf error, i32 capacity))                  \
    X(DBG_SET_BREAK1, qbool, (u32 address, qbuf error, i32 capacity, u8 unit, u8 passCount))                 \
    X(DBG_CLEAR_BREAK1, qbool, (u32 address, qbuf error, i32 capacity, u8 unit))                             \
    X(DBG_READ_RAM, qbool, (u16 address, u16 count, u8 * buffer, qbuf error, i32 capacity))                  \
    X(DBG_VALID_RAM, qbool, (u16 start, u16 count, u8 * buffer, qbuf error, i32 capacity))                   \
    X(DBG_READ_ROM, qbool, (u8 debug, u32 address, u32 count, u8 * buffer, qbuf error, i32 capacity))        \
    X(DBG_READ_EEPROM, qbool, (u8 debug, u16 address, u16 count, u8 * buffer, qbuf error, i32 capacity))     \
    X(DBG_WRITE_RAM, qbool, (u16 address, u16 count, const u8* data, qbuf error, i32 capacity))              \
    X(DBG_WRITE_ROM, qbool, (u8 debug, u32 address, u32 count, const u8* data, qbuf error, i32 capacity))    \
    X(DBG_WRITE_EEPROM, qbool, (u8 debug, u16 address, u16 count, const u8* data, qbuf error, i32 capacity)) \
    X(DBG_READ_STACK, qbool, (u16 * count, u8 * buffer, qbuf error, i32 capacity))                           \
    X(DBG_LAUNCH_CONFIGURATION, qbool,                                                                       \
      (qtext directory, LaunchSettings * settings, qbuf error, i32 capacity))                                \
    X(DBG_STARTLOG, qbool, (qbuf error, i32 capacity))                                                       \
    X(DBG_FINISHLOG, qbool, (qbuf error, i32 capacity))                                                      \
    X(DBG_SET_DIRECTORY, qbool, (void))                                                                      \
    X(DBG_FORCE_CHIP, qbool, (qtext chip, qbuf error, i32 capacity))                                         \
    X(DBG_ERASE_CHIP, qbool, (u8 kind, qbuf error, i32 capacity))                                            \
    X(DBG_UPLOAD_FROM_TARGET, qbool, (qtext file, ProgressCallback progress, qbuf error, i32 capacity))      \
    X(DBG_VERIFY_HEX_FILE, qbool, (qtext file, ProgressCallback progress, qbuf error, i32 capacity))         \
    X(DBG_GET_VERIFICATION_RESULTS, qbool, (char* buffer, i32 size, i32* length, qbuf error, i32 capacity))  \
    X(DBG_SET_PROGRAMMING_VOLTAGE, qbool, (u8 on, qbuf error, i32 capacity))                                 \
    X(DBG_VERIFY_BLANK, qbool,                                                                               \
      (i32 region, u8 allowCancel, ProgressCallback progress, qbuf error, i32 capacity))                     \
    X(DBG_READ_CONFIGURATION, qbool,                                                                         \
      (qbuf configuration, i32 configurationCapacity, qbuf fuses, i32 fusesCapacity, qbuf error,             \
       i32 capacity))                                                                                        \
    X(DBG_GET_DEVICE_ID, qbool, (u8 families, qbuf id, i32 idCapacity, qbuf error, i32 capacity))            \
    X(DBG_READ_VDD, qbool, (u8 source, double* supply, qbuf error, i32 capacity))                            \
    X(DBG_CALC_CHECKSUM, qbool, (u16 * checksum, ProgressCallback progress, qbuf error, i32 capacity))       \
    X(DBG_SET_BREAK_MODE, qbool, (u8 mode, qbuf error, i32 capacity))                                        \
    X(DBG_SET_ERASE_MODE, qbool, (u8 eraseMode, u8 programMode, qbuf error, i32 capacity))                   \
    X(DBG_DISCONNECT, qbool, (qbuf error, i32 capacity))                                                     \
    X(DBG_SEND_LL_COMMAND, qbool,                                                                            \
      (i32 operation, qtext command, qbuf reply, i32 replyCapacity, qbuf error, i32 capacity))               \
    X(DBG_SET_WARNING_CALLBACK, qbool, (WarningCallbackFn callback, qbuf error, i32 capacity))               \
    X(DBG_GET_CLOCK_SPEED, qbool, (u8 redetect, double* clock, qbuf error, i32 capacity))                    \
    X(DBG_GET_SUPPORTED_TARGETS, qbool, (u8 * families, u8 * unitFamilies, qbuf error, i32 capacity))        \
    X(DBG_CALIBRATE_TARGET, qbool, (u16 * value, double* frequency, qbuf error, i32 capacity, u8 noImage))   \
    X(DBG_MODIFY_ROM, qbool, (i32 address, i32 count, const u8* data, qbuf error, i32 capacity))             \
    X(DBG_MODIFY_EEPROM, qbool, (u16 address, u16 count, const u8* data, qbuf error, i32 capacity))          \
    X(DBG_KELDO_SET_TARGET, qbool, (u8 socket, u16 supply, qbuf error, i32 capacity))                        \
    X(DBG_KELDO_DEACTIVATE, qbool, (u8 status, qbuf error, i32 capacity))                                    \
    X(DBG_KELDO_BUTTON_PRESSED, qbool, (u8 * pressed, qbuf error, i32 capacity))                             \
    X(DBG_KELDO_SET_STATUS, qbool, (u8 status, qbuf error, i32 capacity))                                    \
    X(DBG_SET_BURN_MODE, qbool, (u8 mode, qbuf error, i32 capacity))                                         \
    X(DBG_KELDO_PRODUCTION, qbool, (qbuf error, i32 capacity))                                               \
    X(DBG_TYXN_CHECK, qbool, (void))                                                                         \
    X(DBG_KELDO_CHECK, qbool, (void))                                                                        \
    X(DBG_KELDO_BUTTON_CONTROL, qbool, (u8 enable, qbuf error, i32 capacity))                                \
    X(DBG_KELDO_PRODUCTION_TEST, qbool, (qbuf error, i32 capacity))                                          \
    X(DBG_SET18FJCHIP, qbool, (u8 jSeries, qbuf error, i32 capacity))                                        \
    X(DBG_SET_TARGET_ERROR_CALLBACK, qbool, (TargetErrorCallback callback, qbuf error, i32 capacity))

// This X-macro list has the same shape as the bound list, but its names get no TExportTable
// member. Only their Fn_ pointer types and their names in kUnboundExportNames are generated.
// Several entries are variants of bound exports: for example, DBG_GO1 and DBG_GO2 add a trailing
// u8 userStream to DBG_GO, and DBG_GO2 and DBG_STEP2 take a u16 wreg instead of u8. A caller must
// use the exact variant's type.
#define TYX_UNBOUND_EXPORTS(X)                                                                               \
    X(DBG_CLEAR_RAM_BREAK, qbool, (u16 address, qbuf error, i32 capacity, u8 unit))                          \
    X(DBG_SET_RAM_BREAK, qbool,                                                                              \
      (u16 address, u8 access, u8 value, qbuf error, i32 capacity, u8 unit, u8 passCount))                   \
    X(DBG_START_BOOTLOADER, qbool, (qbuf error, i32 capacity))                                               \
    X(DBG_READ_HSTACK, qbool, (u16 address, u16 count, u8 * buffer, qbuf error, i32 capacity))               \
    X(DBG_WRITE_HSTACK, qbool, (u16 address, u16 count, const u8* data, qbuf error, i32 capacity))           \
    X(DBG_LOCK, qbool, (void))                                                                               \
    X(DBG_TYX_RESET, qbool, (qbuf error, i32 capacity))                                                      \
    X(DBG_CLEAR_BREAK, qbool, (u32 address, qbuf error, i32 capacity))                                       \
    X(DBG_SET_BREAK, qbool, (u32 address, qbuf error, i32 capacity))                                         \
    X(DBG_STEP2, qbool, (u32 * stopAddress, u16 * wreg, u8 unused, qbuf error, i32 capacity))                \
    X(DBG_GO2, qbool, (u32 * stopAddress, u16 * wreg, u8 * halted, qbuf error, i32 capacity, u8 userStream)) \
    X(DBG_GO1, qbool, (u32 * stopAddress, u8 * wreg, u8 * halted, qbuf error, i32 capacity, u8 userStream))  \
    X(DBG_GET_DEVICE_INFO, qbool, (i32 * count, DeviceInfoEntry * devices))

// Function pointer types: Fn_DBG_NAME, Fn_DBG_TEST_TYX, ...
#define TYX_DECLARE_FN(name, ret, params) using Fn_##name = ret(*) params;
// Each list entry becomes one alias. For example, X(DBG_RESET, qbool, (qbuf error, i32 capacity))
// expands to using Fn_DBG_RESET = qbool(*)(qbuf error, i32 capacity). Both lists are expanded, so
// unbound exports have pointer types too. The helper macro is undefined right after so it cannot
// clash with later code.
TYX_BOUND_EXPORTS(TYX_DECLARE_FN)
TYX_UNBOUND_EXPORTS(TYX_DECLARE_FN)
#undef TYX_DECLARE_FN

// The table of bound entry points: one member per name of the bound list.
struct TExportTable {
// Each member is named exactly as its export and starts as nullptr. Members are declared in
// bound-list order, the same order used for kBoundExportNames, so the i-th name and the i-th
// member refer to the same export. Adding an export only to the macro list updates both at once.
#define TYX_TABLE_MEMBER(name, ret, params) Fn_##name name = nullptr;
    TYX_BOUND_EXPORTS(TYX_TABLE_MEMBER)
#undef TYX_TABLE_MEMBER
};

// Every export name, bound ones first in binding order.
inline constexpr const char* kBoundExportNames[] = {
#define TYX_NAME(name, ret, params) #name,
    TYX_BOUND_EXPORTS(TYX_NAME)};
// TYX_NAME stringizes each name, so DBG_NAME becomes "DBG_NAME". It stays defined across both
// arrays and is undefined after the second. The comma after each string is legal in a braced
// initializer, including the last one.
inline constexpr const char* kUnboundExportNames[] = {TYX_UNBOUND_EXPORTS(TYX_NAME)};
#undef TYX_NAME

// Adding or removing a line in either list breaks the build here until these counts are updated.
// The two counts together give the 86 exports, 73 bound plus 13 unbound. std::size works because
// the names are real arrays, not pointers.
static_assert(std::size(kBoundExportNames) == 73);
static_assert(std::size(kUnboundExportNames) == 13);

} // namespace tyx
