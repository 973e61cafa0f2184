// The chip selector with test target classes registered for the families, over the fixture database.
#include <gtest/gtest.h>

#include "library/device/chip_selector.h"
#include "library/device/virtual_chip.h"

using namespace qel;

namespace {

// The stored family number lets the tests tell which registered factory built the target.
class PlainTarget : public TVirtualChip {
public:
    explicit PlainTarget(int family) : family(family) {}
    bool VerifiesAfterProgram() override { return true; }
    int family;
};

// Every break mode handed over is appended, so the tests can count how often the selector passes
// it and in which order, and the last output callback is kept.
class DebugTarget : public PlainTarget, public IDebugTargetSelection {
public:
    using PlainTarget::PlainTarget;
    void SetTargetOutput(qel_target_output_cb cb) override { output = cb; }
    void SetBreakMode(uint8_t mode) override { breakModes.push_back(mode); }
    qel_target_output_cb output = nullptr;
    std::vector<uint8_t> breakModes;
};

// UnitChip is a separate class, so dynamic_cast can tell unit chip targets apart from chip
// targets.
class UnitChip : public PlainTarget {
public:
    using PlainTarget::PlainTarget;
};

// The function does nothing; only its address is compared.
void PrintedChar(uint8_t) {}

class Selector : public ::testing::Test {
protected:
    void SetUp() override {
        // Registrations are cleared before and after each test, so every test sees exactly the
        // factories below: DebugTarget for families 0 and 1, PlainTarget for 3, 6 and 7, and
        // UnitChip marked 100 and 101 for the two unit chip classes.
        ClearTargetRegistrations();
        RegisterTargetFamily(0, [] { return std::make_unique<DebugTarget>(0); });
        RegisterTargetFamily(1, [] { return std::make_unique<DebugTarget>(1); });
        RegisterTargetFamily(3, [] { return std::make_unique<PlainTarget>(3); });
        RegisterTargetFamily(6, [] { return std::make_unique<PlainTarget>(6); });
        RegisterTargetFamily(7, [] { return std::make_unique<PlainTarget>(7); }); // never used
        RegisterUnitChip(UnitChipClass::Microchip, [] { return std::make_unique<UnitChip>(100); });
        RegisterUnitChip(UnitChipClass::Qel, [] { return std::make_unique<UnitChip>(101); });
    }
    void TearDown() override { ClearTargetRegistrations(); }

    DeviceDatabase db{DEVDB_FIXTURE};
    // Members are initialized in declaration order, so db must stay declared before pic, which is
    // built from it.
    TGetPic pic{db};
};

} // namespace

TEST_F(Selector, SameChipKeepsTargetAndImageAnotherChipReplacesIt) {
    TVirtualChip* first = pic.SelectByDeviceId(0x0E20, FamilyBit(1));
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->ChipName(), "PIC16FTEST");
    EXPECT_TRUE(first->ChipRecordValid());
    first->ProgramBlocks.push_back(StoredMem{0, Bytes{1, 2}});
    first->ImageName = "app.hex";

    EXPECT_EQ(pic.SelectByName("PIC16FTEST"), first);
    // ID 0x0E21 also selects PIC16FTEST in the fixture database, and the same object is returned
    // with its image untouched.
    EXPECT_EQ(pic.SelectByDeviceId(0x0E21, FamilyBit(1)), first);
    EXPECT_EQ(first->ImageName, "app.hex");
    EXPECT_EQ(first->ProgramBlocks.size(), 1u);

    // Selecting a different chip yields a fresh target with no program blocks or image name.
    TVirtualChip* other = pic.SelectByName("PIC16FOTHER");
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(pic.CurrentTarget(), other);
    EXPECT_EQ(other->ChipName(), "PIC16FOTHER");
    EXPECT_TRUE(other->ProgramBlocks.empty());
    EXPECT_TRUE(other->ImageName.empty());
}

TEST_F(Selector, ChipsWithoutTargetClass) {
    struct Case {
        const char* name; // selected by name
        uint16_t id;      // and by ID
        uint8_t families;
    } const cases[] = {{"NOPROG", 0x2000, FamilyBit(1)}, {"ENHANCED7", 0x3000, FamilyBit(7)}};
    for (const auto& c : cases) {
        TVirtualChip* kept = pic.SelectByName("PIC16FTEST");
        ASSERT_NE(kept, nullptr);
        // By name: the current target stays.
        EXPECT_EQ(pic.SelectByName(c.name), nullptr) << c.name;
        EXPECT_EQ(pic.CurrentTarget(), kept) << c.name;
        // By ID: the current target is forgotten.
        EXPECT_EQ(pic.SelectByDeviceId(c.id, c.families), nullptr) << c.name;
        EXPECT_EQ(pic.CurrentTarget(), nullptr) << c.name;
    }
    // Nothing found at all leaves the current target alone.
    TVirtualChip* kept = pic.SelectByName("PIC16FTEST");
    // 0x7777 matches no chip in any family.
    EXPECT_EQ(pic.SelectByDeviceId(0x7777, kAllFamilies), nullptr);
    EXPECT_EQ(pic.SelectByName("NO SUCH CHIP"), nullptr);
    EXPECT_EQ(pic.CurrentTarget(), kept);
}

// All family-6 names get a PlainTarget, but only PIC24FTEST among them is unpacked, so PackedWords
// follows the name rather than the family.
TEST_F(Selector, FamilyDecidesTheClassAndNameDecidesPackedWords) {
    struct Case {
        const char* name;
        int family;
        bool packed;
    } const cases[] = {{"PIC10FTEST", 0, false},  {"PIC16FTEST", 1, false}, {"PIC18FTEST", 3, false},
                       {"DSPIC30FTEST", 6, true}, {"PIC24HJTEST", 6, true}, {"PIC24FJTEST", 6, true},
                       {"PIC24FTEST", 6, false}};
    for (const auto& c : cases) {
        // The cast also accepts DebugTarget, since it derives from PlainTarget.
        auto* t = dynamic_cast<PlainTarget*>(pic.SelectByName(c.name));
        ASSERT_NE(t, nullptr) << c.name;
        EXPECT_EQ(t->family, c.family) << c.name;
        EXPECT_EQ(t->PackedWords, c.packed) << c.name;
    }
    // PackedWords is applied again on reselection of the same chip.
    TVirtualChip* t = pic.CurrentTarget();
    t->PackedWords = true;
    pic.SelectByName("PIC24FTEST");
    EXPECT_FALSE(t->PackedWords);
}

TEST_F(Selector, ModesInfoRecordOutputAndBreakModeAreHandedOver) {
    // Modes and the output handler set before any selection are kept by the selector and applied
    // when a target is selected.
    pic.SetTargetOutputHandler(&PrintedChar);
    pic.SetEraseMode(2);
    pic.SetProgramMode(0);
    pic.SetBurnMode(5);
    pic.SetBreakMode(1);
    auto* t = dynamic_cast<DebugTarget*>(pic.SelectByName("PIC16FTEST"));
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->EraseMode, 2);
    EXPECT_EQ(t->ProgramMode, 0);
    EXPECT_EQ(t->BurnMode, 5);
    EXPECT_EQ(t->output, &PrintedChar);
    // The break mode set earlier reaches the target exactly once at selection.
    EXPECT_EQ(t->breakModes, std::vector<uint8_t>{1});
    ASSERT_TRUE(t->InfoRecordValid());
    EXPECT_EQ(t->InfoRecord().Name(), "DEBUGINFO");

    // Modes set later reach the current target at once; the break mode through the target.
    pic.SetEraseMode(1);
    pic.SetBurnMode(7);
    EXPECT_EQ(t->EraseMode, 1);
    EXPECT_EQ(t->BurnMode, 7);
    // SetBreakMode returns the target it reached.
    EXPECT_EQ(pic.SetBreakMode(0), t);
    EXPECT_EQ(t->breakModes, (std::vector<uint8_t>{1, 0}));

    // Reselecting the same chip applies the modes and the break mode again.
    t->EraseMode = 9;
    pic.SelectByName("PIC16FTEST");
    EXPECT_EQ(t->EraseMode, 1);
    EXPECT_EQ(t->breakModes, (std::vector<uint8_t>{1, 0, 0}));

    // A chip whose info key finds no record gets none; a plain target gets no break mode.
    auto* other = dynamic_cast<DebugTarget*>(pic.SelectByName("PIC16FOTHER"));
    ASSERT_NE(other, nullptr);
    EXPECT_FALSE(other->InfoRecordValid());
    ASSERT_NE(pic.SelectByName("PIC18FTEST"), nullptr);
    // PIC18FTEST gets a PlainTarget, which has no break-mode interface, yet SetBreakMode still
    // returns the current target; with no target it returns null while BreakMode() keeps the value
    // 1.
    EXPECT_NE(pic.SetBreakMode(1), nullptr);
    pic.ForgetTarget();
    EXPECT_EQ(pic.SetBreakMode(1), nullptr);
    EXPECT_EQ(pic.BreakMode(), 1);
}

TEST_F(Selector, UnitChipTargetByUnitType) {
    struct Case {
        uint8_t unitType;
        int family; // -1: none
    } const cases[] = {{0, 100}, {1, 101}, {2, 101}, {3, -1}, {4, 101}, {5, 101}, {6, -1}, {200, -1}};
    for (const auto& c : cases) {
        auto* t = dynamic_cast<UnitChip*>(pic.UnitChipTarget(c.unitType));
        if (c.family < 0) {
            EXPECT_EQ(t, nullptr) << int(c.unitType);
            continue;
        }
        ASSERT_NE(t, nullptr) << int(c.unitType);
        EXPECT_EQ(t->family, c.family);
        EXPECT_FALSE(t->PackedWords);
    }
    // An object of the right class is reused; another class replaces it.
    TVirtualChip* qel = pic.UnitChipTarget(1);
    qel->PackedWords = true;
    qel->ImageName = "fw.hex";
    // Type 4 maps to the same class as type 1, so the object is reused: PackedWords is reset to
    // false while the image name is kept.
    EXPECT_EQ(pic.UnitChipTarget(4), qel);
    EXPECT_FALSE(qel->PackedWords);
    EXPECT_EQ(qel->ImageName, "fw.hex");
    // Switching to the Microchip class replaces the object.
    auto* mc = dynamic_cast<UnitChip*>(pic.UnitChipTarget(0));
    ASSERT_NE(mc, nullptr);
    EXPECT_EQ(mc->family, 100);
    // The unit chip is separate from the selected chip.
    EXPECT_EQ(pic.CurrentTarget(), nullptr);
}
