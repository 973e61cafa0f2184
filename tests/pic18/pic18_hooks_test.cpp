// The library start gives every PIC18 target the library's J-series flag and warning callback.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/chip_record.h"
#include "library/device/dspic_family.h"
#include "library/device/pic18_family.h"
#include "library/device/chip_selector.h"
#include "library/interface/library_frame.h"
#include "library/interface/library_state.h"

namespace {

// Each call through the warning hook is logged as "caption|message", and g_answer is what the
// handler returns.
std::vector<std::string> g_warnings;
uint8_t g_answer = 0;

// The text arguments are read as length-prefixed: the first byte is the character count and the
// characters follow it.
uint8_t Warning(qel_text message, qel_text caption) {
    g_warnings.push_back(std::string(reinterpret_cast<const char*>(caption) + 1, caption[0]) + "|" +
                         std::string(reinterpret_cast<const char*>(message) + 1, message[0]));
    return g_answer;
}

TEST(Pic18Hooks, LibraryStartRegistersBothFamiliesWithTheLibrarysFlagAndCallback) {
    qel::ChipDatabase().SetPath(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
    qel::LibraryStart();
    qel::ChipRecord record;
    ASSERT_TRUE(qel::ChipDatabase().FindChipByName("PIC18F452", record));
    auto target = qel::TGetPic::Instance().CreateTarget(record);
    auto* pic18 = dynamic_cast<qel::TFPIC18*>(target.get());
    ASSERT_NE(pic18, nullptr);

    EXPECT_FALSE(pic18->JSeries());
    // The flag is set after the target was created and JSeries() still follows it, so the target
    // reads the library's flag each time it is asked.
    qel::Lib().JSeriesSelected = true;
    EXPECT_TRUE(pic18->JSeries());
    qel::Lib().JSeriesSelected = false;

    // Without a callback nobody is asked and the operation goes on.
    ASSERT_TRUE(pic18->Hooks().warning);
    // The hook exists even when no handler is set, and then it answers 0. Once a handler is
    // installed, the hook passes the caption and message on and returns the handler's answer.
    EXPECT_EQ(pic18->Hooks().warning(qel::kMicroprocessorModeText, qel::kTyxWarningCaption), 0);
    qel::Lib().WarningHandler = Warning;
    g_answer = 1;
    EXPECT_EQ(pic18->Hooks().warning(qel::kMicroprocessorModeText, qel::kTyxWarningCaption), 1);
    ASSERT_EQ(g_warnings.size(), 1u);
    EXPECT_EQ(g_warnings[0], std::string("TYX Warning|") + qel::kMicroprocessorModeText);

    ASSERT_TRUE(qel::ChipDatabase().FindChipByName("DSPIC30F2010", record));
    EXPECT_NE(dynamic_cast<qel::Tfdspic*>(qel::TGetPic::Instance().CreateTarget(record).get()), nullptr);
    // The handler is cleared and the library stopped, so later tests do not inherit either.
    qel::Lib().WarningHandler = nullptr;
    qel::LibraryStop();
}

} // namespace
