// The unit command set against a scripted unit: request encodings, answer decoding, checks,
// prefixes, retries and the derived operations.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/link/library_errors.h"
#include "library/link/keldo_commands.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "scriptedunit.h"

namespace qeltest {
namespace {

using namespace qel;

// Connects the link to a scripted unit with a virtual clock installed for the fixture's lifetime,
// so time-outs pass at once and Now can measure them.
class CommandsTest : public ::testing::Test {
protected:
    // scoped_ is built from clock_, which works only because clock_ is declared before it.
    CommandsTest() : scoped_(clock_) { link_.SetDevice(&unit_); }

    uint64_t Now() { return clock_.NowMs(); }

    VirtualClock clock_;
    ScopedClock scoped_;
    ScriptedUnit unit_;
    TQelLink link_;
};

// Formats the address in decimal, so 0x100 with two bytes becomes "@256 AA BB".
std::string Show(const memdata& m) {
    return "@" + std::to_string(m.address) + " " + HexBytes(m.data, false);
}

// ---------------------------------------------------------------------------------------------
// Encoding and decoding: one row per command form.

struct EncodingCase {
    // Also used as the test name, so it may hold only letters, digits and underscores.
    const char* name;
    std::function<std::string(TQelLink&)> call;
    // Compared as a whole with the unit's record, so extra or missing frames fail the case.
    std::vector<Bytes> requests; // expected code + payload of each frame sent
    // Handed to the scripted unit in order, one per request.
    std::vector<Reply> replies;
    std::string result; // printable result ("" for operations without one)
};

// Gives operations that return nothing a string result, so every case can share one lambda type.
std::string None() {
    return "";
}

// A function-local static, so that INSTANTIATE_TEST_SUITE_P can read its size when tests are
// registered and each test reads the same rows.
const std::vector<EncodingCase>& EncodingCases() {
    static const std::vector<EncodingCase> cases = {
        {"firmware_version_tyx",
         [](TQelLink& l) { return ReportFirmwareVersion(l); },
         {{0x10}},
         {Frame({0x90, 0x02, 0x0A, 0x00})},
         "2.0A"},
        {"firmware_version_keldo",
         [](TQelLink& l) { return ReportFirmwareVersion(l); },
         {{0x10}},
         {Frame({0xA1, 0x1B, 0x05, 0x01})},
         "1B.05"},
        {"signal_states_set",
         [](TQelLink& l) {
             // The six bytes go out unchanged, and the answer's five data bytes come back as the
             // result.
             return HexBytes(SetSignalStates(l, {0xFF, 0xDF, 0x99, 0, 0xFF, 0x40}), false);
         },
         {{0x14, 0xFF, 0xDF, 0x99, 0x00, 0xFF, 0x40}},
         {Frame({0x95, 1, 2, 3, 4, 5})},
         "01 02 03 04 05"},
        {"signal_states_report",
         [](TQelLink& l) { return HexBytes(ReportSignalStates(l), false); },
         {{0x15}},
         {Frame({0x95, 0x10, 0x20, 0x30, 0x7E, 0x01})},
         "10 20 30 7E 01"},
        {"unit_eeprom_write",
         [](TQelLink& l) {
             WriteUnitEEPROM(l, 5, {1, 2});
             return None();
         },
         {{0x17, 0x05, 0x01, 0x02}},
         {Done()},
         ""},
        {"unit_eeprom_read",
         [](TQelLink& l) { return Show(ReadUnitEEPROM(l, 3, 2)); },
         {{0x18, 0x03, 0x02}},
         {Frame({0xE3, 0x03, 0xAA, 0xBB})},
         "@3 AA BB"},
        {"families",
         [](TQelLink& l) { return std::to_string(GetSupportedTargetFamily(l)); },
         {{0x1A}},
         {Frame({0xE5, 0x07})},
         "7"},
        {"families_empty_answer",
         [](TQelLink& l) { return std::to_string(GetSupportedTargetFamily(l)); },
         {{0x1A}},
         {Frame({0xE5})},
         "0"},
        {"max_packet",
         [](TQelLink& l) { return std::to_string(GetMaxPacketSize(l)); },
         {{0x1B}},
         {Frame({0xE7, 0x40})},
         "64"},
        {"reload_start",
         [](TQelLink& l) {
             // The reload first switches the line to 19200 (code 1) and then sends 0x31; each step
             // gets its own reply.
             StartFirmwareReload(l, 700);
             return None();
         },
         {{0x11, 0x01}, {0x31}},
         {Frame({0x91, 0x01}), Frame({0xB1})},
         ""},
        {"unit_rom_write_two_address_bytes_odd_byte_dropped",
         [](TQelLink& l) {
             // Without a bootloader seen, the address goes out as two little-endian bytes, and the
             // odd fifth data byte is left out.
             WriteUnitROM(l, {0x1234, {1, 2, 3, 4, 5}, 0});
             return None();
         },
         {{0x32, 0x34, 0x12, 1, 2, 3, 4}},
         {Done()},
         ""},
        {"unit_rom_write_after_tyx_bootloader",
         [](TQelLink& l) {
             l.TyxBootloaderSeen = true;
             // Once the TYX bootloader is seen, a third address byte is sent and three data bytes
             // are cut to two.
             WriteUnitROM(l, {0x011234, {1, 2, 3}, 0});
             return None();
         },
         {{0x32, 0x34, 0x12, 0x01, 1, 2}},
         {Done()},
         ""},
        {"unit_rom_write_after_keldo_bootloader",
         [](TQelLink& l) {
             l.KeldoBootloaderSeen = true;
             // The Keldo bootloader also uses three address bytes, so 0x0800 goes out as 00 08 00.
             WriteUnitROM(l, {0x0800, {9, 8}, 0});
             return None();
         },
         {{0x32, 0x00, 0x08, 0x00, 9, 8}},
         {Done()},
         ""},
        {"unit_rom_read_address_from_answer",
         [](TQelLink& l) { return Show(ReadUnitROM(l, 0x012345, 2)); },
         {{0x34, 0x45, 0x23, 0x01, 0x02}},
         {Frame({0x38, 0x46, 0x23, 0x01, 0xAA, 0xBB})},
         "@74566 AA BB"},
        {"unit_rom_erase",
         [](TQelLink& l) {
             // A three-byte little-endian address is followed by the count.
             EraseUnitROM(l, 0x001000, 4);
             return None();
         },
         {{0x3A, 0x00, 0x10, 0x00, 0x04}},
         {Done()},
         ""},
        {"start_tyx_firmware",
         [](TQelLink& l) {
             // 0xB0 is answered by a greeting-style 0x90 frame, and nothing more is sent.
             StartTyxFirmware(l);
             return None();
         },
         {{0xB0}},
         {Frame({0x90, 2, 0x0A, 0})},
         ""},
        {"start_keldo_firmware",
         [](TQelLink& l) {
             // The same 0xB0 request is accepted with a Keldo 0xA1 answer.
             StartKeldoFirmware(l);
             return None();
         },
         {{0xB0}},
         {Frame({0xA1, 1, 0, 0})},
         ""},
        {"vpp_on_3v",
         [](TQelLink& l) {
             // The 3 V mode is sent as 1, and the 5 V mode below as 0.
             ProgrammingVoltageOn(l, true);
             return None();
         },
         {{0x40, 0x01}},
         {Done()},
         ""},
        {"vpp_on_5v",
         [](TQelLink& l) {
             ProgrammingVoltageOn(l, false);
             return None();
         },
         {{0x40, 0x00}},
         {Done()},
         ""},
        {"vpp_off",
         [](TQelLink& l) {
             ProgrammingVoltageOff(l);
             return None();
         },
         {{0x47}},
         {Done()},
         ""},
        {"rom_access_first",
         [](TQelLink& l) {
             // Algorithm indexes reach the unit through a table rather than a formula: 0 gives 17,
             // 34 gives 64, and the last accepted index, 54, gives 14.
             SetTargetROMAccess(l, 0);
             return None();
         },
         {{0x41, 17}},
         {Done()},
         ""},
        {"rom_access_high_code",
         [](TQelLink& l) {
             SetTargetROMAccess(l, 34);
             return None();
         },
         {{0x41, 64}},
         {Done()},
         ""},
        {"rom_access_last",
         [](TQelLink& l) {
             SetTargetROMAccess(l, 54);
             return None();
         },
         {{0x41, 14}},
         {Done()},
         ""},
        {"target_rom_write",
         [](TQelLink& l) {
             // The three-byte address goes out little-endian: 0x010203 becomes 03 02 01.
             WriteTargetROM(l, {0x010203, {0xDE, 0xAD}, 0});
             return None();
         },
         {{0x42, 0x03, 0x02, 0x01, 0xDE, 0xAD}},
         {Done()},
         ""},
        {"erase_program",
         [](TQelLink& l) {
             // Kinds 0 and 2 are sent as a payload byte.
             EraseTarget(l, 0);
             return None();
         },
         {{0x43, 0}},
         {Done()},
         ""},
        {"erase_bulk",
         [](TQelLink& l) {
             EraseTarget(l, 2);
             return None();
         },
         {{0x43, 2}},
         {Done()},
         ""},
        {"erase_other_kind_empty_payload",
         [](TQelLink& l) {
             // For kind 5 the request carries no payload byte at all.
             EraseTarget(l, 5);
             return None();
         },
         {{0x43}},
         {Done()},
         ""},
        {"target_rom_read",
         [](TQelLink& l) { return Show(ReadTargetROM(l, 0x000100, 2)); },
         {{0x44, 0x00, 0x01, 0x00, 0x02}},
         {Frame({0xC4, 0x00, 0x01, 0x00, 0xAA, 0xBB})},
         "@256 AA BB"},
        {"target_eeprom_write",
         [](TQelLink& l) {
             // Target EEPROM addresses take two little-endian bytes.
             WriteTargetEEPROM(l, {0x0110, {7}, 0});
             return None();
         },
         {{0x45, 0x10, 0x01, 7}},
         {Done()},
         ""},
        {"target_eeprom_read_length_not_examined",
         [](TQelLink& l) { return Show(ReadTargetEEPROM(l, 0x10, 4)); },
         {{0x46, 0x10, 0x00, 0x04}},
         {Frame({0xE2, 0x10, 0x00, 0xAA})},
         "@16 AA"},
        {"hold_reset",
         [](TQelLink& l) {
             // Success needs status byte 0 after D0; release needs 1, as the check cases show.
             HoldReset(l);
             return None();
         },
         {{0x50}},
         {Frame({0xD0, 0, 0, 0, 0})},
         ""},
        {"release_reset",
         [](TQelLink& l) {
             ReleaseReset(l);
             return None();
         },
         {{0x51}},
         {Frame({0xD0, 1, 0xFF, 0xFF, 0xFF})},
         ""},
        {"reset_into_debugger",
         [](TQelLink& l) {
             // Status 0 with 2 in the next byte is accepted.
             ResetIntoDebugger(l);
             return None();
         },
         {{0x52}},
         {Frame({0xD0, 0, 2, 0, 0})},
         ""},
        {"halt",
         [](TQelLink& l) { return std::to_string(HaltTarget(l)); },
         {{0x53}},
         {Frame({0xD0, 0, 0x56, 0x34, 0x12})},
         std::to_string(0x123456)},
        {"continue_with_user_stream",
         [](TQelLink& l) {
             // The address goes out in three bytes, followed by flag 1. There is no reply and the
             // frame is sent only once, so a silent unit here is not treated as a failure.
             ContinueTarget(l, 0x123456, 1);
             return None();
         },
         {{0x54, 0x56, 0x34, 0x12, 1}},
         {Silent()},
         ""},
        {"continue_flag_other_than_one",
         [](TQelLink& l) {
             // Any flag other than 1 is sent as 0.
             ContinueTarget(l, 0x000010, 7);
             return None();
         },
         {{0x54, 0x10, 0x00, 0x00, 0}},
         {Silent()},
         ""},
        {"step_status_not_examined",
         [](TQelLink& l) { return std::to_string(StepTarget(l)); },
         {{0x55}},
         {Frame({0xD0, 1, 0x20, 0, 0})},
         "32"},
        {"check_debugger",
         [](TQelLink& l) { return std::to_string(CheckDebugger(l)); },
         {{0x56}},
         {Frame({0xD0, 1, 0xFF, 0xFF, 0xFF})},
         std::to_string(kTargetRunning)},
        {"ram_read8",
         [](TQelLink& l) { return Show(DebugReadRAM8(l, 0x120, 3)); },
         {{0x60, 0x20, 0x01, 0x03}},
         {Frame({0xE0, 0x20, 0x01, 1, 2, 3})},
         "@288 01 02 03"},
        {"ram_read16_count_rounded_up",
         [](TQelLink& l) { return Show(DebugReadRAM16(l, 0x20, 3)); },
         {{0x69, 0x20, 0x00, 0x04}},
         {Frame({0xE0, 0x20, 0x00, 1, 2, 3, 4})},
         "@32 01 02 03 04"},
        {"ram_write",
         [](TQelLink& l) {
             // Debug RAM writes take a two-byte address.
             DebugWriteRAM(l, {0x0123, {5, 6}, 0});
             return None();
         },
         {{0x61, 0x23, 0x01, 5, 6}},
         {Done()},
         ""},
        {"debug_eeprom_read",
         [](TQelLink& l) { return Show(DebugReadEEPROM(l, 0x02, 1)); },
         {{0x62, 0x02, 0x00, 0x01}},
         {Frame({0xE2, 0x02, 0x00, 0x99})},
         "@2 99"},
        {"debug_eeprom_write",
         [](TQelLink& l) {
             DebugWriteEEPROM(l, {0x02, {1, 2, 3}, 0});
             return None();
         },
         {{0x63, 0x02, 0x00, 1, 2, 3}},
         {Done()},
         ""},
        {"debug_rom_write",
         [](TQelLink& l) {
             // Debug ROM writes take a three-byte little-endian address.
             DebugWriteROM(l, {0x030201, {0xAB}, 0});
             return None();
         },
         {{0x64, 0x01, 0x02, 0x03, 0xAB}},
         {Done()},
         ""},
        {"debug_rom_read",
         [](TQelLink& l) { return Show(DebugReadROM(l, 0x000040, 1)); },
         {{0x65, 0x40, 0x00, 0x00, 0x01}},
         {Frame({0xC4, 0x40, 0x00, 0x00, 0x3F})},
         "@64 3F"},
        {"debug_speed",
         [](TQelLink& l) { return std::to_string(DebugReadSpeed(l)); },
         {{0x66}},
         {Frame({0x97, 0x34, 0x12})},
         std::to_string(0x1234)},
        {"stack_read",
         [](TQelLink& l) { return Show(DebugReadStack(l, 0x0004, 2)); },
         {{0x67, 0x04, 0x00, 0x02}},
         {Frame({0xE6, 0x04, 0x00, 0x02, 0x11, 0x22})},
         "@4 11 22"},
        {"stack_write",
         [](TQelLink& l) {
             DebugWriteStack(l, {0x0004, {1}, 0});
             return None();
         },
         {{0x68, 0x04, 0x00, 1}},
         {Done()},
         ""},
        {"keldo_pinout",
         [](TQelLink& l) {
             // The supply value 500 goes out as the little-endian pair F4 01.
             KeldoSetPinout(l, 3, 500);
             return None();
         },
         {{0x20, 0x03, 0xF4, 0x01}},
         {Done()},
         ""},
        {"keldo_deactivate",
         [](TQelLink& l) {
             KeldoDeactivate(l, 9);
             return None();
         },
         {{0x21, 9}},
         {Done()},
         ""},
        {"keldo_vpp",
         [](TQelLink& l) {
             KeldoSelectVpp(l, 2);
             return None();
         },
         {{0x22, 2}},
         {Done()},
         ""},
        {"keldo_status",
         [](TQelLink& l) {
             KeldoSetStatus(l, 0x11);
             return None();
         },
         {{0x23, 0x11}},
         {Done()},
         ""},
        {"keldo_vdd",
         [](TQelLink& l) { return std::to_string(KeldoReadTargetVdd(l, 1)); },
         {{0x24, 1}},
         {Frame({0xA2, 0xF4, 0x01})},
         "500"},
        {"keldo_button",
         [](TQelLink& l) {
             KeldoButtonControl(l, 1);
             return None();
         },
         {{0x25, 1}},
         {Done()},
         ""},
        {"keldo_configure_pinout",
         [](TQelLink& l) {
             KeldoConfigurePinout(l);
             return None();
         },
         {{0x26}},
         {Done()},
         ""},
        {"keldo_toggle_clock_data",
         [](TQelLink& l) {
             // This command uses code 0x1C rather than the 0x2x range of the other Keldo commands.
             KeldoToggleClockData(l);
             return None();
         },
         {{0x1C}},
         {Done()},
         ""},
    };
    return cases;
}

// The parameter is an index into EncodingCases.
class EncodingTest : public CommandsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(EncodingTest, SendsTheRequestAndDecodesTheAnswer) {
    const EncodingCase& c = EncodingCases()[GetParam()];
    // Scripted before the call, because the unit answers each request with the next reply.
    unit_.Script(c.replies);
    EXPECT_EQ(c.call(link_), c.result);
    EXPECT_EQ(unit_.Requests(), c.requests);
}

// Each instance takes its name from its case's name field.
INSTANTIATE_TEST_SUITE_P(Commands, EncodingTest, ::testing::Range<size_t>(0, EncodingCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return std::string(EncodingCases()[i.param].name);
                         });

// ---------------------------------------------------------------------------------------------
// Failures: the unit refuses every command (0xFF). Each operation's message is its prefix followed
// by the link layer's text, and the exception keeps its class.

struct PrefixCase {
    const char* name;
    std::function<void(TQelLink&)> call;
    // The null case is for commands whose errors carry only the link layer's text.
    const char* prefix; // nullptr: the message passes untouched
};

// The prefix strings are compared character for character, including the missing colon after
// "Cannot set signal states" and the double space in the Keldo vdd text.
const std::vector<PrefixCase>& PrefixCases() {
    static const std::vector<PrefixCase> cases = {
        {"firmware_version", [](TQelLink& l) { ReportFirmwareVersion(l); }, "Cannot get firmware version: "},
        {"baud_rate", [](TQelLink& l) { ChangeBaudRate(l, 57600, 1000); }, "Could not change baud rate: "},
        {"set_signals", [](TQelLink& l) { SetSignalStates(l, {}); }, "Cannot set signal states "},
        {"report_signals", [](TQelLink& l) { ReportSignalStates(l); }, "Cannot report signal states: "},
        {"unit_eeprom_write", [](TQelLink& l) { WriteUnitEEPROM(l, 0, {1}); }, nullptr},
        {"unit_eeprom_read", [](TQelLink& l) { ReadUnitEEPROM(l, 0, 1); }, nullptr},
        {"families", [](TQelLink& l) { GetSupportedTargetFamily(l); },
         "Cannot get the supported target family: "},
        {"reload_start", [](TQelLink& l) { StartFirmwareReload(l, 1000); },
         "Cannot start firmware reload: Could not change baud rate: "},
        {"unit_rom_write",
         [](TQelLink& l) {
             // Unit ROM writes are the only ones here that name the TYX ROM in their prefix.
             WriteUnitROM(l, {0, {1, 2}, 0});
         },
         "Cannot write to TYX ROM: "},
        {"unit_rom_read", [](TQelLink& l) { ReadUnitROM(l, 0, 1); }, nullptr},
        {"unit_rom_erase", [](TQelLink& l) { EraseUnitROM(l, 0, 1); }, nullptr},
        {"start_tyx", [](TQelLink& l) { StartTyxFirmware(l); }, "Cannot start firmware: "},
        {"start_keldo", [](TQelLink& l) { StartKeldoFirmware(l); }, "Cannot start firmware: "},
        {"vpp_on", [](TQelLink& l) { ProgrammingVoltageOn(l, false); }, nullptr},
        {"vpp_off", [](TQelLink& l) { ProgrammingVoltageOff(l); }, nullptr},
        {"rom_access", [](TQelLink& l) { SetTargetROMAccess(l, 3); }, "Could not set target ROM access: "},
        {"target_rom_write",
         [](TQelLink& l) {
             WriteTargetROM(l, {0, {1}, 0});
         },
         "Could not write to target ROM: "},
        {"erase", [](TQelLink& l) { EraseTarget(l, 2); }, "Could not erase the target: "},
        {"target_rom_read", [](TQelLink& l) { ReadTargetROM(l, 0, 1); }, "Could not read target ROM: "},
        {"target_eeprom_write",
         [](TQelLink& l) {
             WriteTargetEEPROM(l, {0, {1}, 0});
         },
         "Could not write to target data EEPROM: "},
        {"target_eeprom_read", [](TQelLink& l) { ReadTargetEEPROM(l, 0, 1); },
         "Could not read target data EEPROM: "},
        {"hold_reset", [](TQelLink& l) { HoldReset(l); }, nullptr},
        {"release_reset", [](TQelLink& l) { ReleaseReset(l); }, nullptr},
        {"halt", [](TQelLink& l) { HaltTarget(l); }, nullptr},
        {"step", [](TQelLink& l) { StepTarget(l); }, nullptr},
        {"check_debugger", [](TQelLink& l) { CheckDebugger(l); }, nullptr},
        {"ram_read8", [](TQelLink& l) { DebugReadRAM8(l, 0, 1); }, nullptr},
        {"ram_read16", [](TQelLink& l) { DebugReadRAM16(l, 0, 1); }, nullptr},
        {"ram_write",
         [](TQelLink& l) {
             DebugWriteRAM(l, {0, {1}, 0});
         },
         nullptr},
        {"debug_eeprom_read", [](TQelLink& l) { DebugReadEEPROM(l, 0, 1); }, nullptr},
        {"debug_eeprom_write",
         [](TQelLink& l) {
             DebugWriteEEPROM(l, {0, {1}, 0});
         },
         nullptr},
        {"debug_rom_write",
         [](TQelLink& l) {
             DebugWriteROM(l, {0, {1}, 0});
         },
         "Could not write to target ROM: "},
        {"debug_rom_read", [](TQelLink& l) { DebugReadROM(l, 0, 1); }, "Could not read target ROM: "},
        {"debug_speed", [](TQelLink& l) { DebugReadSpeed(l); }, "Cannot determine the target speed: "},
        {"stack_read", [](TQelLink& l) { DebugReadStack(l, 0, 1); }, "Could not read target ROM: "},
        {"stack_write",
         [](TQelLink& l) {
             DebugWriteStack(l, {0, {1}, 0});
         },
         "Could not write to target ROM: "},
        {"keldo_pinout", [](TQelLink& l) { KeldoSetPinout(l, 1, 330); }, "Could not set pinout: "},
        {"keldo_deactivate", [](TQelLink& l) { KeldoDeactivate(l, 0); }, "Could not deactivate socket: "},
        {"keldo_vpp", [](TQelLink& l) { KeldoSelectVpp(l, 0); }, "Could not select VPP: "},
        {"keldo_status", [](TQelLink& l) { KeldoSetStatus(l, 0); }, "Could not set led status: "},
        {"keldo_vdd", [](TQelLink& l) { KeldoReadTargetVdd(l, 0); }, "Could read  target vdd: "},
        {"keldo_button", [](TQelLink& l) { KeldoButtonControl(l, 0); }, "Could not set led status: "},
        {"keldo_configure", [](TQelLink& l) { KeldoConfigurePinout(l); }, "Could not configure pinout: "},
        {"keldo_clock_data", [](TQelLink& l) { KeldoToggleClockData(l); }, "Could not toggle clkdata: "},
    };
    return cases;
}

class PrefixTest : public CommandsTest, public ::testing::WithParamInterface<size_t> {};

// A refusal must still arrive as ETYXQELBadCommand after the prefix is added. Catching only that
// class also fails any case whose wrapper changes the class.
TEST_P(PrefixTest, RefusedCommandKeepsClassAndGetsPrefix) {
    const PrefixCase& c = PrefixCases()[GetParam()];
    // The fallback answers every request, including repeats and second steps such as the reload's
    // baud change.
    unit_.SetFallback(Frame({0xFF}));
    try {
        c.call(link_);
        FAIL() << "no exception";
    } catch (const ETYXQELBadCommand& e) {
        EXPECT_EQ(e.Message(),
                  std::string(c.prefix ? c.prefix : "") + "Unit in wrong mode or command not supported");
    }
}

// The text names the first request's code as two upper-case hex digits. Code 0x10, the firmware
// version query, instead says to check power.
TEST_P(PrefixTest, MissingAcknowledgementNamesTheCommand) {
    const PrefixCase& c = PrefixCases()[GetParam()];
    unit_.SetFallback(NoAck());
    try {
        c.call(link_);
        FAIL() << "no exception";
    } catch (const ETYXQELNoAck& e) {
        ASSERT_FALSE(unit_.Requests().empty());
        // The first request decides the text: for reload_start it is 0x11, which gives "...Could
        // not change baud rate: Did not ack message 11".
        const uint8_t code = unit_.Requests().front()[0];
        const std::string text = code == 0x10 ? "Check TYX power" : "Did not ack message " + [&] {
            char b[4];
            std::snprintf(b, sizeof b, "%.2X", code);
            return std::string(b);
        }();
        EXPECT_EQ(e.Message(), std::string(c.prefix ? c.prefix : "") + text);
    }
}

INSTANTIATE_TEST_SUITE_P(Commands, PrefixTest, ::testing::Range<size_t>(0, PrefixCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return std::string(PrefixCases()[i.param].name);
                         });

// GetMaxPacketSize answers 0 both on a refusal and on silence instead of throwing.
TEST_F(CommandsTest, RefusalsThatDoNotFail) {
    unit_.SetFallback(Frame({0xFF}));
    EXPECT_EQ(GetMaxPacketSize(link_), 0);
    unit_.SetFallback(Silent());
    EXPECT_EQ(GetMaxPacketSize(link_), 0);
    // The unit restarts after the last firmware block: its final reply is not required.
    unit_.Script({Frame({0xFF})});
    EXPECT_NO_THROW(FinishFirmwareReload(link_));
    // The last request is the 0x33 that ends the reload.
    EXPECT_EQ(unit_.Requests().back(), Bytes{0x33});
}

// A missing acknowledgement is still reported, even though the final refusal is tolerated.
TEST_F(CommandsTest, FinishFirmwareReloadReportsAMissingAcknowledgement) {
    unit_.SetFallback(NoAck());
    try {
        FinishFirmwareReload(link_);
        FAIL() << "no exception";
    } catch (const ETYXQELNoAck& e) {
        EXPECT_EQ(e.Message(), "Cannot finish firmware reload: Did not ack message 33");
    }
}

// ---------------------------------------------------------------------------------------------
// Answer checks: address echo and length.

struct CheckCase {
    const char* name;
    std::function<void(TQelLink&)> call;
    Reply reply;
    std::string message;
};

// Reads compare all three echoed address bytes, and the data length must equal the requested count
// exactly; one byte short and one byte long both fail. Stack reads also compare the echoed count.
const std::vector<CheckCase>& CheckCases() {
    static const std::string rom =
        "Could not read target ROM: The returned address was not the one requested";
    static const std::vector<CheckCase> cases = {
        {"rom_read_other_address", [](TQelLink& l) { ReadTargetROM(l, 0x000100, 2); },
         Frame({0xC4, 0x02, 0x01, 0x00, 1, 2}), rom},
        {"rom_read_high_byte_differs", [](TQelLink& l) { ReadTargetROM(l, 0x000100, 2); },
         Frame({0xC4, 0x00, 0x01, 0x01, 1, 2}), rom},
        {"rom_read_one_byte_short", [](TQelLink& l) { ReadTargetROM(l, 0x000100, 2); },
         Frame({0xC4, 0x00, 0x01, 0x00, 1}), rom},
        {"rom_read_one_byte_long", [](TQelLink& l) { ReadTargetROM(l, 0x000100, 2); },
         Frame({0xC4, 0x00, 0x01, 0x00, 1, 2, 3}), rom},
        {"debug_rom_read_other_address", [](TQelLink& l) { DebugReadROM(l, 0x10, 1); },
         Frame({0xC4, 0x11, 0x00, 0x00, 1}), rom},
        {"debug_rom_read_short", [](TQelLink& l) { DebugReadROM(l, 0x10, 1); },
         Frame({0xC4, 0x10, 0x00, 0x00}), rom},
        {"stack_read_count_echo_differs", [](TQelLink& l) { DebugReadStack(l, 0x04, 2); },
         Frame({0xE6, 0x04, 0x00, 0x03, 1, 2}), rom},
        {"stack_read_short", [](TQelLink& l) { DebugReadStack(l, 0x04, 2); },
         Frame({0xE6, 0x04, 0x00, 0x02, 1}), rom},
        {"eeprom_read_other_address", [](TQelLink& l) { ReadTargetEEPROM(l, 0x10, 1); },
         Frame({0xE2, 0x10, 0x01, 1}),
         "Could not read target data EEPROM: The returned address was not the one requested"},
        {"hold_reset_status_1", [](TQelLink& l) { HoldReset(l); }, Frame({0xD0, 1, 0, 0, 0}),
         "The TYX did not hold the reset"},
        {"release_reset_status_0", [](TQelLink& l) { ReleaseReset(l); }, Frame({0xD0, 0, 0, 0, 0}),
         "The TYX did not release the reset"},
        {"speed_one_byte", [](TQelLink& l) { DebugReadSpeed(l); }, Frame({0x97, 0x12}),
         "Cannot determine the target speed: Invalid packet length returned from the TYX"},
        {"signals_short", [](TQelLink& l) { ReportSignalStates(l); }, Frame({0x95, 1, 2, 3, 4}),
         "Cannot report signal states: Invalid packet length returned from the TYX"},
        {"firmware_version_short", [](TQelLink& l) { ReportFirmwareVersion(l); }, Frame({0x90, 2}),
         "Cannot get firmware version: Invalid packet length returned from the TYX"},
        {"keldo_vdd_short", [](TQelLink& l) { KeldoReadTargetVdd(l, 0); }, Frame({0xA2, 0xF4}),
         "Could read  target vdd: Invalid packet length returned from the TYX"},
    };
    return cases;
}

// The parameter indexes CheckCases.
class CheckTest : public CommandsTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(CheckTest, WrongAnswerIsReported) {
    const CheckCase& c = CheckCases()[GetParam()];
    unit_.Script({c.reply});
    try {
        c.call(link_);
        FAIL() << "no exception";
    } catch (const ETYXException& e) {
        EXPECT_EQ(e.Message(), c.message);
    }
    // One request means the bad answer raised the error at once, without resending.
    EXPECT_EQ(unit_.Requests().size(), 1u) << "a failed check is not retried";
}

INSTANTIATE_TEST_SUITE_P(Commands, CheckTest, ::testing::Range<size_t>(0, CheckCases().size()),
                         [](const ::testing::TestParamInfo<size_t>& i) {
                             return std::string(CheckCases()[i.param].name);
                         });

// notReset selects the expected exception class: ETYXDebugNotReset when true, ETYXDebugNotHalted
// when false. A status of 1 in the first byte counts as not halted, while 3 in the next byte or a
// non-zero byte after that counts as not reset.
TEST_F(CommandsTest, DebuggerResetAndHaltChecks) {
    struct Row {
        std::function<void(TQelLink&)> call;
        Bytes answer;
        const char* message; // nullptr: success
        bool notReset;
    };
    const std::vector<Row> rows = {
        {[](TQelLink& l) { ResetIntoDebugger(l); },
         {0xD0, 1, 0, 0, 0},
         "The target was not halted after reset",
         false},
        {[](TQelLink& l) { ResetIntoDebugger(l); }, {0xD0, 0, 3, 0, 0}, "The target was not reset", true},
        {[](TQelLink& l) { ResetIntoDebugger(l); }, {0xD0, 0, 0, 1, 0}, "The target was not reset", true},
        {[](TQelLink& l) { ResetIntoDebugger(l); }, {0xD0, 0, 1, 0, 0}, nullptr, false},
        {[](TQelLink& l) { HaltTarget(l); }, {0xD0, 1, 0x10, 0, 0}, "The target was not halted", false},
    };
    // Each row scripts one answer, and success rows skip the exception checks.
    for (const Row& r : rows) {
        SCOPED_TRACE(HexBytes(r.answer));
        unit_.Script({Frame(r.answer)});
        if (!r.message) {
            EXPECT_NO_THROW(r.call(link_));
            continue;
        }
        try {
            r.call(link_);
            ADD_FAILURE() << "no exception";
        } catch (const ETYXDebugNotReset& e) {
            EXPECT_TRUE(r.notReset);
            EXPECT_EQ(e.Message(), r.message);
        } catch (const ETYXDebugNotHalted& e) {
            EXPECT_FALSE(r.notReset);
            EXPECT_EQ(e.Message(), r.message);
        }
    }
}

TEST_F(CommandsTest, ResetIntoDebuggerWaitsHalfASecondBeforeListening) {
    // The unit answers late: the status only counts after the 500 ms pause; one send, no retry.
    unit_.Script({Frame({0xD0, 0, 0, 0, 0})});
    // Time is read before the call so the pause can be measured on the virtual clock.
    const uint64_t start = Now();
    ResetIntoDebugger(link_);
    EXPECT_GE(Now() - start, 500u);
    EXPECT_EQ(unit_.Requests().size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Link test.

TEST_F(CommandsTest, RS232LinkTest) {
    Bytes pattern;
    // The 64 bytes are i * 5 cut to eight bits, so they reach 59 at the end.
    for (int i = 0; i < 64; ++i) pattern.push_back(static_cast<uint8_t>(i * 5));
    Bytes good{0x92, 0x00};
    good.insert(good.end(), pattern.begin(), pattern.end());
    // The bad answers are: one byte short, status byte 1 instead of 0, and one bit flipped at
    // index 40, which is pattern byte 38.
    Bytes shortAnswer(good.begin(), good.end() - 1);
    Bytes badStatus = good;
    badStatus[1] = 1;
    Bytes mismatch = good;
    mismatch[40] ^= 0x01;

    unit_.Script({Frame(good)});
    EXPECT_NO_THROW(TestRS232Link(link_, 3000));
    Bytes request{0x12};
    request.insert(request.end(), pattern.begin(), pattern.end());
    // The request is 0x12 followed by the whole pattern.
    EXPECT_EQ(unit_.Requests().back(), request);

    const std::vector<std::pair<Bytes, std::string>> rows = {
        {shortAnswer, "RS232 link failed: The data recieved did not have the correct length"},
        {badStatus, "RS232 link failed: The TYX reported that it recieved bad data"},
        {mismatch, "RS232 link failed: The data recived did not match the data sent"},
        {{0xFF}, "RS232 link test failed: Unit in wrong mode or command not supported"},
    };
    // Each failure is scripted three times so that every attempt the test may make meets the same
    // bad answer. A refusal gets a different prefix ("RS232 link test failed") from the data
    // checks.
    for (const auto& [answer, message] : rows) {
        unit_.Script({Frame(answer), Frame(answer), Frame(answer)});
        try {
            TestRS232Link(link_, 3000);
            ADD_FAILURE() << "no exception for " << message;
        } catch (const ETYXQELRS232LinkFailed& e) {
            EXPECT_EQ(e.Message(), message);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Line speed.

TEST_F(CommandsTest, ChangeBaudRateAnswersAtTheOldSpeedThenSwitches) {
    // 250000 is sent as code 7 while the line is still at 19200. The unit switches only after the
    // answer, with at least 100 ms on each side of the switch.
    unit_.Script({Frame({0x91, 0x07})});
    const uint64_t start = Now();
    ChangeBaudRate(link_, 250000, 1000);
    EXPECT_EQ(unit_.Requests(), (std::vector<Bytes>{{0x11, 0x07}}));
    EXPECT_EQ(unit_.RequestBauds(), (std::vector<int32_t>{19200}));
    EXPECT_EQ(unit_.BaudRate(), 250000);
    EXPECT_GE(unit_.BaudChangedAt() - start, 100u);
    EXPECT_GE(Now() - unit_.BaudChangedAt(), 100u);
}

// Only these six rates have codes; between 57600 (3) and 115200 (6) no other code appears in the
// table.
TEST_F(CommandsTest, ChangeBaudRateCodes) {
    const std::vector<std::pair<int32_t, uint8_t>> rows = {{9600, 0},  {19200, 1},  {38400, 2},
                                                           {57600, 3}, {115200, 6}, {250000, 7}};
    for (const auto& [baud, code] : rows) {
        unit_.Script({Frame({0x91, code})});
        ChangeBaudRate(link_, baud, 1000);
        EXPECT_EQ(unit_.Requests().back(), (Bytes{0x11, code}));
        EXPECT_EQ(unit_.BaudRate(), baud);
    }
}

// Each rejected rate throws before any frame is sent, so the requests stay empty and the line
// stays at 19200.
TEST_F(CommandsTest, UnsupportedBaudRateSendsNothing) {
    for (int32_t baud : {14400, 0, -1, 230400}) {
        try {
            ChangeBaudRate(link_, baud, 1000);
            ADD_FAILURE() << "no exception for " << baud;
        } catch (const ETYXInvalidBaudRate& e) {
            EXPECT_EQ(e.Message(), "Invalid baud rate " + std::to_string(baud));
        }
    }
    EXPECT_TRUE(unit_.Requests().empty());
    EXPECT_EQ(unit_.BaudRate(), 19200);
}

// A refused change leaves the PC side at 19200.
TEST_F(CommandsTest, FailedBaudRateChangeKeepsThePcSpeed) {
    unit_.SetFallback(Frame({0xFF}));
    EXPECT_THROW(ChangeBaudRate(link_, 115200, 1000), ETYXQELBadCommand);
    EXPECT_EQ(unit_.BaudRate(), 19200);
}

// ---------------------------------------------------------------------------------------------
// Retries and time-outs.

TEST_F(CommandsTest, SideEffectCommandIsSentAgainAfterASilentAttempt) {
    unit_.Script({Silent(), Done()});
    WriteTargetROM(link_, {0x10, {1, 2}, 0});
    const Bytes request{0x42, 0x10, 0x00, 0x00, 1, 2};
    EXPECT_EQ(unit_.Requests(), (std::vector<Bytes>{request, request}));
}

// A button-press frame (A0 00) in place of the reply makes the command go out again unchanged.
TEST_F(CommandsTest, ButtonPressInsteadOfTheReplyRepeatsTheCommand) {
    unit_.Script({Frame({0xA0, 0x00}), Done()});
    KeldoSetStatus(link_, 0x05);
    EXPECT_EQ(unit_.Requests(), (std::vector<Bytes>{{0x23, 0x05}, {0x23, 0x05}}));
}

// One run makes at most three attempts, so the fourth request belongs to the second run. Index 1
// arrives as code 16.
TEST_F(CommandsTest, SetTargetROMAccessRunsOnceMore) {
    // First run: three refused attempts; the second run succeeds.
    unit_.Script({Frame({0xFF}), Frame({0xFF}), Frame({0xFF}), Done()});
    EXPECT_NO_THROW(SetTargetROMAccess(link_, 1));
    EXPECT_EQ(unit_.Requests().size(), 4u);
    EXPECT_EQ(unit_.Requests().back(), (Bytes{0x41, 16}));
}

// The first run fails on three refusals, and the second run meets 0x99 from the fallback three
// times, six requests in all. Only the second run's error, a different-command error, is reported.
TEST_F(CommandsTest, SetTargetROMAccessReportsOnlyTheSecondFailure) {
    unit_.Script({Frame({0xFF}), Frame({0xFF}), Frame({0xFF})});
    unit_.SetFallback(Frame({0x99}));
    try {
        SetTargetROMAccess(link_, 1);
        FAIL() << "no exception";
    } catch (const ETYXQELDifferentCommand& e) {
        EXPECT_EQ(e.Message(), "Could not set target ROM access: An unexpected response 99, Need 07");
    }
    EXPECT_EQ(unit_.Requests().size(), 6u);
}

// Indexes outside 0 to 54 are rejected before anything is sent.
TEST_F(CommandsTest, SetTargetROMAccessRejectsUnknownAlgorithms) {
    for (int index : {-1, 55, 1000}) {
        try {
            SetTargetROMAccess(link_, index);
            ADD_FAILURE() << "no exception for " << index;
        } catch (const ETYXException& e) {
            EXPECT_EQ(e.Message(), "Internal error with programming algorithm.");
        }
    }
    EXPECT_TRUE(unit_.Requests().empty());
}

// The firmware version is asked once, with a single 20 s wait and no resend, so the total stays
// under 20.5 s.
TEST_F(CommandsTest, FirmwareVersionIsAskedOnceAndWaitsTwentySeconds) {
    unit_.SetFallback(Silent());
    const uint64_t start = Now();
    try {
        ReportFirmwareVersion(link_);
        FAIL() << "no exception";
    } catch (const ETYXQELNoRsp& e) {
        EXPECT_THAT(e.Message(),
                    ::testing::StartsWith("Cannot get firmware version: No response from the TYX"));
    }
    EXPECT_EQ(unit_.Requests().size(), 1u);
    EXPECT_GE(Now() - start, 20000u);
    EXPECT_LT(Now() - start, 20000u + 500u);
}

// The response time-out of each command, seen as the virtual time three silent attempts take.
TEST_F(CommandsTest, ResponseTimeouts) {
    struct Row {
        const char* name;
        std::function<void(TQelLink&)> call;
        uint32_t timeout;
    };
    // rom_access_twice is written as 2 * 2000 because two runs of three 2000 ms attempts take
    // 12000 ms, which equals three times 4000.
    const std::vector<Row> rows = {
        {"baud", [](TQelLink& l) { ChangeBaudRate(l, 57600, 777); }, 777},
        {"rs232", [](TQelLink& l) { TestRS232Link(l, 3000); }, 3000},
        {"signals", [](TQelLink& l) { ReportSignalStates(l); }, 1000},
        {"unit_eeprom_read", [](TQelLink& l) { ReadUnitEEPROM(l, 0, 1); }, 300},
        {"unit_eeprom_write", [](TQelLink& l) { WriteUnitEEPROM(l, 0, {1}); }, 300},
        {"unit_rom_read", [](TQelLink& l) { ReadUnitROM(l, 0, 1); }, 300},
        {"unit_rom_erase", [](TQelLink& l) { EraseUnitROM(l, 0, 1); }, 4000},
        {"start_firmware", [](TQelLink& l) { StartTyxFirmware(l); }, 3000},
        {"rom_access_twice", [](TQelLink& l) { SetTargetROMAccess(l, 0); }, 2 * 2000},
        {"target_rom_write_default",
         [](TQelLink& l) {
             WriteTargetROM(l, {0, {1}, 0});
         },
         5000},
        {"target_rom_write_given",
         [](TQelLink& l) {
             WriteTargetROM(l, {0, {1}, 0}, 1234);
         },
         1234},
        {"erase", [](TQelLink& l) { EraseTarget(l, 0); }, 2000},
        {"target_rom_read", [](TQelLink& l) { ReadTargetROM(l, 0, 1); }, 2000},
        {"ram_read", [](TQelLink& l) { DebugReadRAM8(l, 0, 1); }, 50000},
        {"debug_eeprom_read", [](TQelLink& l) { DebugReadEEPROM(l, 0, 1); }, 3000},
        {"debug_eeprom_write",
         [](TQelLink& l) {
             DebugWriteEEPROM(l, {0, {1, 2, 3}, 0});
         },
         5050},
        {"debug_rom_read", [](TQelLink& l) { DebugReadROM(l, 0, 1); }, 5000},
        {"stack_read", [](TQelLink& l) { DebugReadStack(l, 0, 1); }, 2000},
        {"keldo_pinout", [](TQelLink& l) { KeldoSetPinout(l, 0, 0); }, 20000},
        {"keldo_vdd", [](TQelLink& l) { KeldoReadTargetVdd(l, 0); }, 200},
        {"keldo_configure", [](TQelLink& l) { KeldoConfigurePinout(l); }, 200},
    };
    // Every command meets silence, so each row throws after its last attempt times out.
    unit_.SetFallback(Silent());
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const uint64_t start = Now();
        EXPECT_THROW(r.call(link_), ETYXException);
        const uint64_t waited = Now() - start;
        // Three attempts at the row's time-out, with under 500 ms of slack on top.
        EXPECT_GE(waited, 3u * r.timeout);
        EXPECT_LT(waited, 3u * r.timeout + 500u);
    }
}

// ---------------------------------------------------------------------------------------------
// Derived operations.

TEST_F(CommandsTest, EraseRegionsOrder) {
    struct Row {
        uint8_t regions;
        bool keep;
        std::vector<Bytes> requests;
    };
    // Only all three bits (7) trigger the bulk erase (kind 2), and with keep set nothing but that
    // bulk erase is sent. Bits 1 and 2 alone map to kinds 0 and 1, while bit 4 adds nothing unless
    // all three are set.
    const std::vector<Row> rows = {
        {7, false, {{0x43, 2}, {0x43, 0}, {0x43, 1}}},
        {7, true, {{0x43, 2}}},
        {1, false, {{0x43, 0}}},
        {2, false, {{0x43, 1}}},
        {3, false, {{0x43, 0}, {0x43, 1}}},
        {5, false, {{0x43, 0}}},
        {6, true, {}},
        {4, false, {}},
    };
    unit_.SetFallback(Done());
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << int(r.regions) << " keep " << r.keep);
        // A fresh unit per row keeps Requests limited to that row's frames.
        ScriptedUnit fresh;
        fresh.SetFallback(Done());
        link_.SetDevice(&fresh);
        EraseRegions(link_, r.regions, r.keep);
        EXPECT_EQ(fresh.Requests(), r.requests);
    }
}

// In every row the clock multiplied by the count is one of three products: 117.76, 640 or 1280.
// For example, 0x00 with 32 gives 3.68 MHz and 0xE0 with 1 gives 117.76 MHz. The fixed variant
// gives 1280 divided by the count, and a count of 0 fails with kInvalidClockText.
TEST(ClockTest, TargetClockFromRevisionAndCount) {
    struct Row {
        uint8_t revision;
        uint16_t count;
        double mhz;
    };
    const std::vector<Row> rows = {
        {0x65, 64, 20.0}, {0x00, 32, 3.68}, {0x20, 32, 20.0}, {0x40, 16, 40.0},  {0x7F, 32, 40.0},
        {0x80, 32, 3.68}, {0xA0, 64, 20.0}, {0xC0, 32, 3.68}, {0xE0, 1, 117.76},
    };
    for (const Row& r : rows) EXPECT_DOUBLE_EQ(TargetClockMHz(r.revision, r.count), r.mhz) << int(r.revision);
    EXPECT_DOUBLE_EQ(TargetClockMHzFixed(64), 20.0);
    EXPECT_DOUBLE_EQ(TargetClockMHzFixed(32), 40.0);
    for (auto call : {std::function<void()>([] { TargetClockMHz(0x65, 0); }),
                      std::function<void()>([] { TargetClockMHzFixed(0); })}) {
        try {
            call();
            ADD_FAILURE() << "no exception";
        } catch (const ETYXException& e) {
            EXPECT_EQ(e.Message(), kInvalidClockText);
        }
    }
}

TEST_F(CommandsTest, ProgrammingVoltageSelection) {
    // analogue input 0 times 0.026195 V: 126 -> 3.30 V, 152 -> 3.98 V, 153 -> 4.01 V
    struct Row {
        uint8_t revision;
        bool measure;
        uint8_t adc;
        std::vector<Bytes> requests;
    };
    // Revisions below 0x20 with measuring enabled read the signals (0x15) first: a reading of 152
    // or below selects 3 V (1) and 153 or above selects 5 V (0). Without measuring they pick 3 V.
    // From 0x20 on, nothing is measured and 5 V is chosen.
    const std::vector<Row> rows = {
        {0x10, true, 126, {{0x15}, {0x40, 1}}}, {0x10, true, 152, {{0x15}, {0x40, 1}}},
        {0x10, true, 153, {{0x15}, {0x40, 0}}}, {0x10, false, 0, {{0x40, 1}}},
        {0x1F, false, 0, {{0x40, 1}}},          {0x20, true, 126, {{0x40, 0}}},
        {0x20, false, 0, {{0x40, 0}}},          {0xE0, true, 126, {{0x40, 0}}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(::testing::Message() << int(r.revision) << " adc " << int(r.adc));
        ScriptedUnit fresh;
        fresh.Script({Frame({0x95, 0, 0, 0, r.adc, 0}), Done()});
        // Rows that send only 0x40 get a script of just Done, so their single request meets an
        // acknowledgement rather than the signal frame.
        if (r.requests.size() == 1) fresh.Script({Done()});
        link_.SetDevice(&fresh);
        SelectProgrammingVoltage(link_, r.revision, r.measure);
        EXPECT_EQ(fresh.Requests(), r.requests);
    }
}

TEST_F(CommandsTest, TargetSupply) {
    unit_.Script({Frame({0x95, 0, 0, 0, 126, 0}), Frame({0x95, 0, 0, 0, 153, 0})});
    // 126 × 0.026195 = 3.30057 V. The second reading, 153, gives 4.0078 V, which does not count as
    // low.
    EXPECT_NEAR(TargetVdd(link_), 3.30057, 1e-5);
    EXPECT_FALSE(TargetIsLowVoltage(link_));
}

// The revision is read as one byte from unit EEPROM address 0 (18 00 01) and taken from the
// answer's data byte. An answer with no data byte fails with an invalid length.
TEST_F(CommandsTest, HardwareRevision) {
    unit_.Script({Frame({0xE3, 0x00, 0x42})});
    EXPECT_EQ(HardwareRevision(link_), 0x42);
    EXPECT_EQ(unit_.Requests(), (std::vector<Bytes>{{0x18, 0x00, 0x01}}));

    for (const Bytes& empty : {Bytes{0xE3, 0x00}, Bytes{0xE3}}) {
        unit_.Script({Frame(empty)});
        try {
            HardwareRevision(link_);
            ADD_FAILURE() << "no exception";
        } catch (const ETYXException& e) {
            EXPECT_EQ(e.Message(), "Invalid packet length returned from the TYX");
        }
    }

    const size_t asked = unit_.Requests().size();
    // With either bootloader seen, the stored bootloader revision is returned without sending a
    // request.
    link_.BootloaderHardwareRevision = 0x85;
    link_.KeldoBootloaderSeen = true;
    EXPECT_EQ(HardwareRevision(link_), 0x85);
    link_.KeldoBootloaderSeen = false;
    link_.TyxBootloaderSeen = true;
    EXPECT_EQ(HardwareRevision(link_), 0x85);
    EXPECT_EQ(unit_.Requests().size(), asked) << "the bootloader's revision needs no question";
}

// 255 would round up to 256, which does not fit the one-byte count of the 16-bit read request
// (compare 3 becoming 4 above), so the call throws before anything is sent.
TEST_F(CommandsTest, ReadRAM16RejectsACountThatCannotBeRounded) {
    EXPECT_THROW(DebugReadRAM16(link_, 0, 255), ETYXException);
    EXPECT_TRUE(unit_.Requests().empty());
}

} // namespace
} // namespace qeltest
