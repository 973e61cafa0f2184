/* Public interface of the TYX debugger library (libqeltyx.so serial build, libqeltyxu.so USB build).
 *
 * Conventions
 *  - Booleans are one byte: 1 true, 0 false.
 *  - A text argument is a pointer to a length-prefixed text: a length byte (0-255) followed by that
 *    many 8-bit characters. The library copies it on entry and never writes it.
 *  - A text buffer is a pointer to the caller's length-prefixed buffer plus its capacity in
 *    characters (callers pass 255); the library writes a length-prefixed text cut to the capacity.
 *  - Error texts are written when an export returns false.
 *  - Text results (DBG_NAME, DBG_DLL_VERSION) point to static length-prefixed texts.
 *  - Callbacks are plain C function pointers, called back on the caller's thread.
 *  - No exception ever leaves an export.
 */
#ifndef QELTYX_DBG_H
#define QELTYX_DBG_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#define QELTYX_API __declspec(dllexport)
#else
#define QELTYX_API __attribute__((visibility("default")))
#endif

typedef uint8_t qel_bool;
typedef const uint8_t* qel_text;  /* length-prefixed text argument */
typedef uint8_t* qel_textbuf;     /* length-prefixed text buffer, with an int32_t capacity */

/* Progress: position 0-100, allow_cancel, message -> 0 asks to stop (honoured when allow_cancel). */
typedef qel_bool (*qel_progress_cb)(int32_t position, uint8_t allow_cancel, qel_text message);
/* Warning: message, caption -> 1 stops the operation. */
typedef uint8_t (*qel_warning_cb)(qel_text message, qel_text caption);
/* Target error: code (255: no target detected). */
typedef void (*qel_target_error_cb)(uint8_t code);
/* Target output: one character printed by the target program. */
typedef void (*qel_target_output_cb)(uint8_t ch);

/* ---- Library frame ---- */
QELTYX_API qel_text DBG_NAME(void);
QELTYX_API qel_text DBG_DLL_VERSION(void);
QELTYX_API qel_bool DBG_LOCK(void);
QELTYX_API qel_bool DBG_SET_DIRECTORY(void);
QELTYX_API qel_bool DBG_SET_WARNING_CALLBACK(qel_warning_cb callback, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_SET_TARGET_ERROR_CALLBACK(qel_target_error_cb callback, qel_textbuf error,
                                                  int32_t capacity);
/* options: array of 256-byte length-prefixed slots (at least 6); count: out. */
QELTYX_API qel_bool DBG_GET_OPTIONS(uint8_t (*options)[256], int32_t* count);
QELTYX_API qel_bool DBG_STARTLOG(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_FINISHLOG(qel_textbuf error, int32_t capacity);

/* ---- Establishing communication and identifying the unit ---- */
/* One USB unit as DBG_GET_DEVICE_INFO lists it (516 bytes). */
typedef struct DeviceInfoEntry {
    uint8_t description[256]; /* length-prefixed; empty: not a unit */
    uint8_t serial[256];      /* length-prefixed */
    int32_t index;            /* the driver's device index */
} DeviceInfoEntry;

QELTYX_API qel_bool DBG_ESTABLISH_COMMUNICATION(qel_text settings_file, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_ESTABLISH_COMMUNICATION1(qel_text settings_file, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_DISCONNECT(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_IS_PORT_AVALIBLE(int32_t port);
QELTYX_API qel_bool DBG_GET_DEVICE_INFO(int32_t* count, DeviceInfoEntry* devices);
QELTYX_API qel_bool DBG_TYXN_CHECK(void);
QELTYX_API qel_bool DBG_KELDO_CHECK(void);
QELTYX_API qel_bool DBG_TEST_TYX(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_TEST_TYX1(qel_textbuf firmware, int32_t firmware_capacity, qel_textbuf error,
                                  int32_t capacity);
QELTYX_API qel_bool DBG_TYX_RESET(qel_textbuf error, int32_t capacity);
/* port: COM port number (-1: the port of the current connection); report: the tests' results, one
 * line each, separated by CR LF. */
QELTYX_API qel_bool DBG_TEST_COMM(int32_t port, qel_textbuf report, int32_t capacity);

/* ---- Target detection and chip selection ---- */
/* Family bits: 0x02 PIC12/16, 0x04 PIC18, 0x10 dsPIC. */
QELTYX_API qel_bool DBG_TEST_TARGET(qel_textbuf name, int32_t name_capacity, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_GET_TARGET_NAME(qel_textbuf name, int32_t name_capacity, uint8_t prepare,
                                        qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_FORCE_CHIP(qel_text chip_name, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_GET_DEVICE_ID(uint8_t families, qel_textbuf id_text, int32_t id_capacity, qel_textbuf error,
                                      int32_t capacity);
QELTYX_API qel_bool DBG_GET_SUPPORTED_TARGETS(uint8_t* families, uint8_t* unit_families, qel_textbuf error,
                                              int32_t capacity);
QELTYX_API qel_bool DBG_SET18FJCHIP(uint8_t j_series, qel_textbuf error, int32_t capacity);

/* ---- Programming operations ---- */
/* file; debug in/out (in: 1 = download for debugging; out: 1 = the debug executive was downloaded);
 * progress; error; erase (the erase request of the download). */
QELTYX_API qel_bool DBG_DOWNLOAD_TO_TARGET1(qel_text file, uint8_t* debug, qel_progress_cb progress, qel_textbuf error,
                                            int32_t capacity, uint8_t erase);
QELTYX_API qel_bool DBG_DOWNLOAD_TO_TARGET(qel_text file, uint8_t* debug, qel_progress_cb progress, qel_textbuf error,
                                           int32_t capacity);
/* kind: 0 program memory, 1 data EEPROM, 2 whole chip, other: nothing. */
QELTYX_API qel_bool DBG_ERASE_CHIP(uint8_t kind, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_VERIFY_HEX_FILE(qel_text file, qel_progress_cb progress, qel_textbuf error, int32_t capacity);
/* buffer may be NULL (length only); length: the report's length + 1, or 0 when there is none.
 * The error text is an input only: nothing is written into it. */
QELTYX_API qel_bool DBG_GET_VERIFICATION_RESULTS(char* buffer, int32_t size, int32_t* length, qel_textbuf error,
                                                 int32_t capacity);
/* region: 1 whole chip, 2 program memory, 3 EEPROM, other: the image the target holds. */
QELTYX_API qel_bool DBG_VERIFY_BLANK(int32_t region, uint8_t allow_cancel, qel_progress_cb progress, qel_textbuf error,
                                     int32_t capacity);
QELTYX_API qel_bool DBG_READ_CONFIGURATION(qel_textbuf configuration, int32_t configuration_capacity,
                                           qel_textbuf fuses, int32_t fuses_capacity, qel_textbuf error,
                                           int32_t capacity);
QELTYX_API qel_bool DBG_UPLOAD_FROM_TARGET(qel_text file, qel_progress_cb progress, qel_textbuf error,
                                           int32_t capacity);
QELTYX_API qel_bool DBG_CALC_CHECKSUM(uint16_t* checksum, qel_progress_cb progress, qel_textbuf error,
                                      int32_t capacity);
QELTYX_API qel_bool DBG_SET_ERASE_MODE(uint8_t erase_mode, uint8_t program_mode, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_SET_BURN_MODE(uint8_t mode, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_SET_PROGRAMMING_VOLTAGE(uint8_t on, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_MODIFY_ROM(int32_t address, int32_t count, const uint8_t* data, qel_textbuf error,
                                   int32_t capacity);
QELTYX_API qel_bool DBG_MODIFY_EEPROM(uint16_t address, uint16_t count, const uint8_t* data, qel_textbuf error,
                                      int32_t capacity);

/* ---- Debugging operations ---- */
/* The target must hold the debug executive (DBG_DOWNLOAD_TO_TARGET with debug 1). Program addresses
 * are device addresses; RAM addresses are the chip's data addresses. */
QELTYX_API qel_bool DBG_RESET(qel_textbuf error, int32_t capacity);
/* Runs until the target halts by itself (halted 1: breakpoint or halt) or DBG_STOP ends the run
 * (halted 0). user_stream 1 relays the target program's console while it runs. */
QELTYX_API qel_bool DBG_GO1(uint32_t* stop_address, uint8_t* working_register, uint8_t* halted, qel_textbuf error,
                            int32_t capacity, uint8_t user_stream);
QELTYX_API qel_bool DBG_GO(uint32_t* stop_address, uint8_t* working_register, uint8_t* halted, qel_textbuf error,
                           int32_t capacity);
QELTYX_API qel_bool DBG_GO2(uint32_t* stop_address, uint16_t* working_register, uint8_t* halted, qel_textbuf error,
                            int32_t capacity, uint8_t user_stream);
/* One instruction; stop_address: the program counter after it. unused: not used. */
QELTYX_API qel_bool DBG_STEP(uint32_t* stop_address, uint8_t* working_register, uint8_t unused, qel_textbuf error,
                             int32_t capacity);
QELTYX_API qel_bool DBG_STEP2(uint32_t* stop_address, uint16_t* working_register, uint8_t unused,
                              qel_textbuf error, int32_t capacity);
/* Ends a running DBG_GO (called from the host's message handling while DBG_GO waits). */
QELTYX_API qel_bool DBG_STOP(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_SET_BREAK1(uint32_t address, qel_textbuf error, int32_t capacity, uint8_t unit,
                                   uint8_t pass_count);
QELTYX_API qel_bool DBG_SET_BREAK(uint32_t address, qel_textbuf error, int32_t capacity);
/* address 0xFFFFFFFF (-1) clears every breakpoint. */
QELTYX_API qel_bool DBG_CLEAR_BREAK1(uint32_t address, qel_textbuf error, int32_t capacity, uint8_t unit);
QELTYX_API qel_bool DBG_CLEAR_BREAK(uint32_t address, qel_textbuf error, int32_t capacity);
/* access kind 1 to 4, unit 1 to 3 (PIC18 parts). */
QELTYX_API qel_bool DBG_SET_RAM_BREAK(uint16_t address, uint8_t access_kind, uint8_t value, qel_textbuf error,
                                      int32_t capacity, uint8_t unit, uint8_t pass_count);
QELTYX_API qel_bool DBG_CLEAR_RAM_BREAK(uint16_t address, qel_textbuf error, int32_t capacity, uint8_t unit);
QELTYX_API qel_bool DBG_READ_RAM(uint16_t address, uint16_t count, uint8_t* buffer, qel_textbuf error,
                                 int32_t capacity);
QELTYX_API qel_bool DBG_WRITE_RAM(uint16_t address, uint16_t count, const uint8_t* data, qel_textbuf error,
                                  int32_t capacity);
/* buffer is indexed by the RAM address: the caller provides start + count bytes; positions start ..
 * start + count - 1 are written (1: the address can be shown). */
QELTYX_API qel_bool DBG_VALID_RAM(uint16_t start, uint16_t count, uint8_t* buffer, qel_textbuf error,
                                  int32_t capacity);
/* The call stack the executive reported, bottom first; buffer may be NULL (count only). */
QELTYX_API qel_bool DBG_READ_STACK(uint16_t* count, uint8_t* buffer, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_READ_HSTACK(uint16_t address, uint16_t count, uint8_t* buffer, qel_textbuf error,
                                    int32_t capacity);
QELTYX_API qel_bool DBG_WRITE_HSTACK(uint16_t address, uint16_t count, const uint8_t* data, qel_textbuf error,
                                     int32_t capacity);
QELTYX_API qel_bool DBG_HALT(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_RUN(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_MCLR_VDD(qel_textbuf error, int32_t capacity);
/* mode: 0 hardware breakpoints, 1 software breakpoints. */
QELTYX_API qel_bool DBG_SET_BREAK_MODE(uint8_t mode, qel_textbuf error, int32_t capacity);
/* clock in MHz; redetect 1 detects the target and downloads the executive first. */
QELTYX_API qel_bool DBG_GET_CLOCK_SPEED(uint8_t redetect, double* clock, qel_textbuf error, int32_t capacity);
/* supply in volts; source: the Keldo measurement source. */
QELTYX_API qel_bool DBG_READ_VDD(uint8_t source, double* supply, qel_textbuf error, int32_t capacity);
/* callback may be NULL; no error text. */
QELTYX_API qel_bool DBG_SET_TARGET_OUTPUT(qel_target_output_cb callback);
QELTYX_API qel_bool DBG_SEND_TARGET_INPUT(uint8_t character, qel_textbuf error, int32_t capacity);

/* ---- Single reads and writes, oscillator calibration ---- */
/* debug_mode not 0: through the debug executive. ROM counts are words (2 bytes each) except for the
 * debug-mode write, whose count is bytes; EEPROM counts are bytes. */
QELTYX_API qel_bool DBG_READ_ROM(uint8_t debug_mode, uint32_t address, uint32_t count, uint8_t* buffer,
                                 qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_WRITE_ROM(uint8_t debug_mode, uint32_t address, uint32_t count, const uint8_t* data,
                                  qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_READ_EEPROM(uint8_t debug_mode, uint16_t address, uint16_t count, uint8_t* buffer,
                                    qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_WRITE_EEPROM(uint8_t debug_mode, uint16_t address, uint16_t count, const uint8_t* data,
                                     qel_textbuf error, int32_t capacity);
/* value: the calibration instruction word written into the last program word; frequency: the last
 * measured target clock in MHz. no_image 1 calibrates through the debug executive. */
QELTYX_API qel_bool DBG_CALIBRATE_TARGET(uint16_t* value, double* frequency, qel_textbuf error, int32_t capacity,
                                         uint8_t no_image);

/* ---- Firmware update of the unit ---- */
/* Replaces the unit's own firmware with the Intel HEX image in file, through the unit's bootloader
 * (erase, write, read back: differences go to the verification results), the firmware's reload mode,
 * or, for a unit running Microchip's debugger firmware, by first installing "booload.hex" from the
 * host program's directory. progress may be NULL. */
QELTYX_API qel_bool DBG_UPDATE_FIRMWARE(qel_text file, qel_progress_cb progress, qel_textbuf error, int32_t capacity);
/* Sends a TYX unit into its firmware's reload mode (the line is at 19200 bit/s afterwards). */
QELTYX_API qel_bool DBG_START_BOOTLOADER(qel_textbuf error, int32_t capacity);

/* ---- Production, auxiliary and launcher exports ---- */
/* The unit's hardware revision (byte 0 of its own data EEPROM; 255: the unit returned nothing). */
QELTYX_API qel_bool DBG_READ_REVISION(uint8_t* revision, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_WRITE_REVISION(uint8_t revision, qel_textbuf error, int32_t capacity);
/* Factory test of a unit, one test (1-8) per call: 1 reset, 2 firmware (version text out), 3 RTS to B4,
 * 4 B5 to CTS, 5 test fixture (analog0/analog1 out), 6 analogue input 0 (analog0 in), 7 analogue input 1
 * (analog1 in), 8 supply current (current out, mA). The fixture is on the port that "Port" of section
 * "Production Tests" of MAV.INI beside the host program names (default 2). */
QELTYX_API qel_bool DBG_TEST_PRODUCTION(uint8_t test, uint8_t revision, qel_textbuf version, int32_t version_capacity,
                                        uint8_t* current, uint8_t* analog0, uint8_t* analog1, qel_textbuf error,
                                        int32_t capacity);
/* Keldo production programmer. socket: "A"-"Z" (programming voltage 4), "a"-"z" (3), or a pinout
 * number; supply in hundredths of a volt. */
QELTYX_API qel_bool DBG_KELDO_SET_TARGET(uint8_t socket, uint16_t supply, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_KELDO_DEACTIVATE(uint8_t status, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_KELDO_BUTTON_PRESSED(uint8_t* pressed, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_KELDO_SET_STATUS(uint8_t status, qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_KELDO_PRODUCTION(qel_textbuf error, int32_t capacity);
QELTYX_API qel_bool DBG_KELDO_BUTTON_CONTROL(uint8_t enable, qel_textbuf error, int32_t capacity);
/* The Keldo's socket test on its fixture ("Port" of section "KELDO Production Tests" of MAV.INI,
 * default 1). */
QELTYX_API qel_bool DBG_KELDO_PRODUCTION_TEST(qel_textbuf error, int32_t capacity);

/* The connection the control program saved (tyxr.ini beside it). */
typedef struct LaunchSettings {
    int32_t port;
    int32_t baud;
} LaunchSettings;
/* Runs the control program "tyx" of the given directory and waits until it ends, calling the idle hook;
 * the connection's port is closed meanwhile and opened again afterwards. */
QELTYX_API qel_bool DBG_LAUNCH_CONFIGURATION(qel_text directory, LaunchSettings* settings, qel_textbuf error,
                                             int32_t capacity);
/* Low-level commands (operation AND 0x7F): 0 park the connection, 1 restore it, 2 open ("Port=n" and
 * "Baud=b" lines), 3 close, 4 reset, 5 send a packet and read one byte, 6 send a packet, 7 receive and
 * acknowledge, 8 receive ("TimeOut=ms", "MaxChars=n" lines), 9 acknowledge, 10 purge input. A packet
 * text is the code followed by the payload bytes. */
QELTYX_API qel_bool DBG_SEND_LL_COMMAND(int32_t operation, qel_text command, qel_textbuf reply,
                                        int32_t reply_capacity, qel_textbuf error, int32_t capacity);

/* ---- Extensions of this platform ---- */
/* The procedure every wait inside the library calls on each pass (a GUI host passes one that
 * processes its pending events). NULL: none (the default). */
QELTYX_API void QELTYX_SET_IDLE_HOOK(void (*hook)(void));

#ifdef __cplusplus
}
#endif

#endif /* QELTYX_DBG_H */
