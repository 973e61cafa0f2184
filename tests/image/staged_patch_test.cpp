// Patches staged for the next download: a patch replaces the pending one unless it continues it
// exactly, in the address units of its memory.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "library/device/dspic_family.h"
#include "library/device/pic16_family.h"
#include "library/device/pic18_family.h"

namespace {

using qel::Bytes;
using qel::StoredMem;
using qel::TFPIC;

struct PatchCase {
    std::string name;
    std::function<std::unique_ptr<TFPIC>()> make;
    bool program;   // program memory, else data EEPROM
    uint32_t size;  // bytes of each staged patch
    uint32_t units; // address units those bytes cover
};

StoredMem& Pending(TFPIC& t, bool program) {
    return program ? t.PendingProgramPatch : t.PendingEepromPatch;
}

uint32_t Stage(TFPIC& t, bool program, uint32_t address, const Bytes& bytes) {
    return program ? t.StageProgramPatch(address, uint32_t(bytes.size()), bytes.data())
                   : t.StageEepromPatch(address, uint32_t(bytes.size()), bytes.data());
}

class StagedPatch : public testing::TestWithParam<PatchCase> {};

TEST_P(StagedPatch, ReplacesUnlessItContinuesThePendingOne) {
    const PatchCase& c = GetParam();
    auto target = c.make();
    auto bytes = [&](uint8_t first) {
        Bytes b(c.size);
        for (uint32_t i = 0; i < c.size; ++i) b[i] = uint8_t(first + i);
        return b;
    };
    const Bytes a = bytes(0x10), b = bytes(0x20), d = bytes(0x30), e = bytes(0x40);

    EXPECT_EQ(Stage(*target, c.program, 100, a), c.size);
    EXPECT_EQ(Pending(*target, c.program), (StoredMem{100, a}));

    // Far away: the second patch replaces the first; its bytes are never written at the first address.
    EXPECT_EQ(Stage(*target, c.program, 400, b), c.size);
    EXPECT_EQ(Pending(*target, c.program), (StoredMem{400, b}));

    // Exactly after it: appended.
    EXPECT_EQ(Stage(*target, c.program, 400 + c.units, d), 2 * c.size);
    Bytes joined = b;
    joined.insert(joined.end(), d.begin(), d.end());
    EXPECT_EQ(Pending(*target, c.program), (StoredMem{400, joined}));

    // One unit of gap after the pending patch's end: replaces.
    EXPECT_EQ(Stage(*target, c.program, 400 + 2 * c.units + 1, e), c.size);
    EXPECT_EQ(Pending(*target, c.program), (StoredMem{int32_t(400 + 2 * c.units + 1), e}));

    // The other memory's patch is left alone.
    EXPECT_TRUE(Pending(*target, !c.program).data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Memories, StagedPatch,
    testing::Values(PatchCase{"Pic16Program", [] { return std::make_unique<qel::TFPIC16>(); }, true, 4, 2},
                    PatchCase{"Pic16Eeprom", [] { return std::make_unique<qel::TFPIC16>(); }, false, 4, 4},
                    PatchCase{"Pic18Program", [] { return std::make_unique<qel::TFPIC18>(); }, true, 4, 4},
                    PatchCase{"Pic18Eeprom", [] { return std::make_unique<qel::TFPIC18>(); }, false, 4, 4},
                    PatchCase{"DspicProgram", [] { return std::make_unique<qel::Tfdspic>(); }, true, 6, 4},
                    PatchCase{"DspicEeprom", [] { return std::make_unique<qel::Tfdspic>(); }, false, 4, 4}),
    [](const testing::TestParamInfo<PatchCase>& info) { return info.param.name; });

} // namespace
