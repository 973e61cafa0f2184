// Target detection and the chip-selection exports, in-process against the simulated unit and in
// virtual time.
#include <gtest/gtest.h>

#include "common/clock.h"
#include "common/chip_record.h"
#include "include/qeltyx/dbg.h"
#include "library/device/chip_selector.h"
#include "library/device/virtual_chip.h"
#include "library/interface/target_detection.h"
#include "library/interface/library_state.h"
#include "library/link/link_layer.h"
#include "sim/chipids.h"
#include "sim/inprocesstransport.h"

using namespace qel;
using qelsim::ChipIdentity;
using qelsim::IdFamily;

namespace {

// The target object that every registered family factory in this fixture produces; it only
// overrides VerifiesAfterProgram to return true.
class FamilyTarget : public TVirtualChip {
public:
    bool VerifiesAfterProgram() override { return true; }
};

// Reads a length-prefixed buffer, as the DBG_ exports use: byte 0 is the length and the text
// follows, so "\x0bPIC18DETECT" gives the 11 characters after the prefix, and a zeroed buffer
// gives "".
std::string Str(const uint8_t* t) { return std::string(reinterpret_cast<const char*>(t + 1), t[0]); }

// Each test runs against one simulated unit in virtual time, with a fresh library state and fresh
// family registrations, so no test sees a target, a forced chip or a connection left over from
// another.
class Detection : public ::testing::Test {
protected:
    void SetUp() override {
        // Drops any hook that an earlier use of the clock may have installed, so that advancing
        // time runs only the simulated unit.
        clock.OnAdvance = nullptr;
        // The database path must be set before any detection, because DetectTarget resolves IDs
        // and forced names through ChipDatabase().
        ChipDatabase().SetPath(DETECT_DB);
        ClearTargetRegistrations();
        // Only family numbers 0, 1, 3 and 6 get a factory, and each factory returns a new
        // FamilyTarget; registrations are cleared first so that repeated SetUp calls do not stack
        // them.
        for (uint8_t f : {0, 1, 3, 6}) RegisterTargetFamily(f, [] { return std::make_unique<FamilyTarget>(); });
        TGetPic::Release();
        Lib().Reset();
        // Lib().Reset() is followed by an explicit clear so that a chip forced by DBG_FORCE_CHIP
        // in one test cannot bypass ID detection in the next.
        Lib().ForcedChipName.clear();
        QelLink().KeldoBootloaderSeen = false;
    }
    void TearDown() override {
        // The device is detached from the link before the library state is reset, and the
        // registrations are cleared last, mirroring SetUp.
        QelLink().SetDevice(nullptr);
        Lib().Reset();
        TGetPic::Release();
        ClearTargetRegistrations();
    }

    // A connected TYX unit with the given chip behind it.
    void Connect(const ChipIdentity& chip, uint8_t families = 7) {
        // families is the family bitmask that the simulated unit reports; the default of 7 is the
        // full set used by most cases, and 3 is used to provoke the firmware advice.
        qelsim::Scenario s;
        s.families = families;
        unit = std::make_shared<qelsim::SimUnit>(s);
        memory = std::make_shared<qelsim::IdentifiedMemory>(chip);
        unit->SetTargetMemory(memory);
        auto port = std::make_unique<qelsim::InProcessTransport>(unit);
        port->SetActive(true);
        // The library takes ownership of the transport, and the unit state is set to TYX because
        // detection traffic only happens in that state (see TargetNameAndSupportedFamilies, where
        // state 0 sends nothing).
        Lib().Connection = std::move(port);
        Lib().UnitState = kUnitTyx;
        // Let the unit greet, then forget the greeting.
        clock.Advance(100);
        // Discarding the buffered greeting and the transcript leaves only detection traffic for
        // the later transcript checks.
        Lib().Connection->PurgeInput();
        unit->ClearTranscript();
    }

    std::string Detect(bool prepare = false) {
        std::string message;
        TVirtualChip* t = DetectTarget(prepare, message);
        lastMessage = message;
        return t ? t->ChipName() : std::string("<none>");
    }

    // clock is declared before scoped, so it is constructed first and destroyed last, and the
    // ScopedClock never outlives the clock it installs.
    VirtualClock clock;
    ScopedClock scoped{clock};
    std::shared_ptr<qelsim::SimUnit> unit;
    std::shared_ptr<qelsim::IdentifiedMemory> memory;
    std::string lastMessage;
};

// Every failed search ends with this advice; kFirmwareAdvice is added after it when the unit
// reports fewer families, and kValidId follows an unknown ID.
const std::string kTypeAdvice = "\r\nMake sure you select the correct target type(Normal or Jseries)\n\r";
const std::string kFirmwareAdvice =
    "\r\nMake sure you update the TYX to firmware that supports the target\n\rchip's device family.";
const std::string kValidId = " if this is a valid id, then make sure the algorithm inside partmill is set correctly.";

} // namespace

TEST_F(Detection, FindsEachFamilyByItsDeviceId) {
    struct Case {
        ChipIdentity chip;
        bool jSeries;
        std::string expected;
    };
    const Case cases[] = {
        {{IdFamily::Pic16, 0x0E23}, false, "PIC16DETECT"},  // revision bits masked by the database
        {{IdFamily::Pic18, 0x0421}, false, "PIC18DETECT"},
        {{IdFamily::Pic18J, 0x1C22}, true, "PIC18JDETECT"},
        {{IdFamily::Dspic, 0x000040, {64, -1, -1}}, false, "DSPICDETECT"},
        {{IdFamily::Dspic, 0x000040, {65, -1, -1}}, true, "DSPICDETECT"},  // found by the second J-series code
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        Connect(c.chip);
        // Set after Connect and per case, because each case expects either the normal search or
        // the J-series search.
        Lib().JSeriesSelected = c.jSeries;
        EXPECT_EQ(Detect(), c.expected) << lastMessage;
        // Detection without prepare must leave the programming voltage off.
        EXPECT_FALSE(unit->GetState().vppOn);
    }
}

TEST_F(Detection, JSeriesPartIsNotFoundByTheNormalSearchAndViceVersa) {
    Connect({IdFamily::Pic18J, 0x1C20});
    // A J-series ID under a normal search, and a normal PIC18 ID under a J-series search, both
    // fail with only the type advice.
    EXPECT_EQ(Detect(), "<none>");
    EXPECT_EQ(lastMessage, "Could not detect target chip" + kTypeAdvice);

    Connect({IdFamily::Pic18, 0x0420});
    Lib().JSeriesSelected = true;
    EXPECT_EQ(Detect(), "<none>");
    EXPECT_EQ(lastMessage, "Could not detect target chip" + kTypeAdvice);
}

TEST_F(Detection, MessagesForUnknownAndMissingChips) {
    struct Case {
        ChipIdentity chip;
        uint8_t families;
        std::string message;
    };
    const Case cases[] = {
        {{IdFamily::None, 0}, 7, "Could not detect target chip" + kTypeAdvice},
        {{IdFamily::None, 0}, 3, "Could not detect target chip" + kTypeAdvice + kFirmwareAdvice},
        {{IdFamily::Pic16, 0x3FFF}, 7, "Could not detect target chip" + kTypeAdvice},
        {{IdFamily::Pic16, 0x1234}, 7,
         "Could not detect target chip,Unknown PIC12/16 device, ID: 1234" + kValidId + kTypeAdvice},
        {{IdFamily::Pic18, 0xABCD}, 7,
         "Could not detect target chip,Unknown PIC18 device, ID: ABCD" + kValidId + kTypeAdvice},
        {{IdFamily::Dspic, 0x0BEEF}, 7,
         "Could not detect target chip,Unknown DSPIC device, ID: BEEF" + kValidId + kTypeAdvice},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        // Each case connects a new unit, so the families value of one case does not carry over to
        // the next.
        Connect(c.chip, c.families);
        EXPECT_EQ(Detect(), "<none>");
        // The expected text is compared only up to its first 255 characters.
        std::string expected = c.message.substr(0, 255);
        EXPECT_EQ(lastMessage, expected);
        EXPECT_FALSE(unit->GetState().vppOn);
    }
}

namespace {
// File-level counters that the C-style callback fills in; the test zeroes g_targetErrors itself
// because these values survive from test to test.
int g_targetErrors = 0;
uint8_t g_lastCode = 0;
void TargetError(uint8_t code) {
    ++g_targetErrors;
    g_lastCode = code;
}
} // namespace

TEST_F(Detection, TargetErrorCallbackGetsTheShortMessage) {
    Connect({IdFamily::Pic16, 0x1234});
    Lib().TargetErrorHandler = TargetError;
    g_targetErrors = 0;
    EXPECT_EQ(Detect(), "<none>");
    // When a handler is installed, the message drops the unknown-ID detail and the advice, and the
    // handler is called exactly once with code 255.
    EXPECT_EQ(lastMessage, "Could not detect target chip");
    EXPECT_EQ(g_targetErrors, 1);
    EXPECT_EQ(g_lastCode, 255);
}

TEST_F(Detection, SameChipDetectedTwiceKeepsItsTargetObject) {
    Connect({IdFamily::Pic16, 0x0E20});
    std::string m;
    TVirtualChip* first = DetectTarget(false, m);
    ASSERT_NE(first, nullptr);
    first->ImageName = "loaded.hex";
    TVirtualChip* second = DetectTarget(false, m);
    // A repeated detection of the same chip returns the same object, so per-target state such as
    // ImageName survives it.
    EXPECT_EQ(second, first);
    EXPECT_EQ(second->ImageName, "loaded.hex");
}

TEST_F(Detection, PrepareLeavesTheProgrammingVoltageOn) {
    Connect({IdFamily::Pic16, 0x0E20});
    EXPECT_EQ(Detect(true), "PIC16DETECT");
    // With prepare set, detection leaves the programming voltage on for the following operation.
    EXPECT_TRUE(unit->GetState().vppOn);
}

TEST_F(Detection, ForcedChipIsSelectedByNameWithoutReadingIds) {
    Connect({IdFamily::None, 0});
    uint8_t err[256] = {};
    // The name is passed length-prefixed (11 characters); on failure the streamed error buffer
    // explains why.
    EXPECT_EQ(DBG_FORCE_CHIP(reinterpret_cast<const uint8_t*>("\x0bPIC18DETECT"), err, 255), 1) << Str(err);
    unit->ClearTranscript();
    EXPECT_EQ(Detect(), "PIC18DETECT");
    // No "H:44" entry appears in the transcript, showing that the forced chip was taken by name
    // without an ID exchange.
    EXPECT_EQ(unit->GetTranscript().Summary().find("H:44"), std::string::npos);

    // An unknown name restores the previous forced chip.
    EXPECT_EQ(DBG_FORCE_CHIP(reinterpret_cast<const uint8_t*>("\x07NOCHIP1"), err, 255), 0);
    EXPECT_EQ(Str(err),
              "The currently selected chip does not support TYX programming/debugging. Contact QEL to add this "
              "support.");
    EXPECT_EQ(Lib().ForcedChipName, "PIC18DETECT");

    // DBG_TEST_TARGET with a forced chip that differs from the detected one cannot happen by ID, but a
    // forced chip that is found reports success with its name.
    uint8_t name[256] = {};
    EXPECT_EQ(DBG_TEST_TARGET(name, 255, err, 255), 1) << Str(err);
    EXPECT_EQ(Str(name), "PIC18DETECT");

    // Record-number form.
    EXPECT_EQ(DBG_FORCE_CHIP(reinterpret_cast<const uint8_t*>("\x07@#00001"), err, 255), 1) << Str(err);
    EXPECT_EQ(Detect(), "PIC16DETECT");
    // Empty name: automatic detection again, no exchange with the unit.
    unit->ClearTranscript();
    // A zero-length name turns forcing off and clears ForcedChipName without any exchange with the
    // unit.
    EXPECT_EQ(DBG_FORCE_CHIP(reinterpret_cast<const uint8_t*>("\x00"), err, 255), 1);
    EXPECT_EQ(Lib().ForcedChipName, "");
    EXPECT_EQ(unit->GetTranscript().Summary(), "");
}

TEST_F(Detection, DeviceIdLinesInFamilyOrder) {
    Connect({IdFamily::Pic18, 0x0421});
    uint8_t ids[256] = {}, err[256] = {};
    EXPECT_EQ(DBG_GET_DEVICE_ID(0x16, ids, 255, err, 255), 1) << Str(err);
    // Each family gets one line in the fixed order PIC16, PIC18, DSPIC; with a PIC18 connected,
    // the other two read back as the values shown.
    EXPECT_EQ(Str(ids), "PIC16=3FFF\r\nPIC18=0421\r\nDSPIC=0000\r\n");
    EXPECT_FALSE(unit->GetState().vppOn);
    // After the ID export returns, DBG_LOCK returns 0.
    EXPECT_EQ(DBG_LOCK(), 0);
}

TEST_F(Detection, TargetNameAndSupportedFamilies) {
    Connect({IdFamily::None, 0}, 3);
    uint8_t name[256] = {}, err[256] = {};
    // With no chip, the name export returns 0 with an empty name and only the short message.
    EXPECT_EQ(DBG_GET_TARGET_NAME(name, 255, 0, err, 255), 0);
    EXPECT_EQ(Str(name), "");
    EXPECT_EQ(Str(err), "Could not detect target chip");

    uint8_t families = 0, unitFamilies = 0;
    // unitFamilies echoes the scenario's 3, while families comes back as 0x06.
    EXPECT_EQ(DBG_GET_SUPPORTED_TARGETS(&families, &unitFamilies, err, 255), 1) << Str(err);
    EXPECT_EQ(unitFamilies, 3);
    EXPECT_EQ(families, 0x06);

    EXPECT_EQ(DBG_SET18FJCHIP(1, err, 255), 1);
    EXPECT_TRUE(Lib().JSeriesSelected);

    // State 0: empty name, true, no detection.
    Lib().UnitState = kUnitMicrochipOrNone;
    unit->ClearTranscript();
    EXPECT_EQ(DBG_GET_TARGET_NAME(name, 255, 0, err, 255), 1);
    EXPECT_EQ(Str(name), "");
    EXPECT_EQ(unit->GetTranscript().Summary(), "");
}

TEST_F(Detection, UnitThatCannotAnswerTheFamilyQueryIsSearchedForPic16AndPic18) {
    Connect({IdFamily::Dspic, 0x40});
    // The unit answers query 0x1A with 0xFF, so detection does not learn the families and, going
    // by the test name, searches only PIC16 and PIC18; the dsPIC connected here is therefore not
    // found.
    unit->AddFault({qelsim::FaultKind::AnswerFF, 0x1A, -1});
    EXPECT_EQ(Detect(), "<none>");
    std::string summary = unit->GetTranscript().Summary();
    EXPECT_EQ(summary.find("FF 00 00"), std::string::npos);  // no dsPIC ID read
}
