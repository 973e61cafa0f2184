// The PIC18 target against the simulated PIC18 chip in-process, with hooks the tests control.
#pragma once

#include "familysim.h"
#include "library/device/pic18_family.h"
#include "sim/chip_pic18.h"

namespace pic18test {

using namespace familytest;
using qel::Bytes;
using qel::memdata;
using qel::TFPIC18;

inline const char* kChip = "PIC18F452";    // algorithm 3, 7 configuration words, 256 EEPROM bytes
inline const char* kJChip = "PIC18F24J10"; // algorithm 36, no EEPROM
inline const char* kHexFile = "pic18/p18f452.hex";

class Pic18 : public FamilySim {
protected:
    // The chip of the database behind the unit and a target for its record (or for a changed copy).
    void Attach(const std::string& name, const qel::ChipRecord* record = nullptr) {
        chip = qelsim::Pic18Chip::FromDatabase(Database(), name);
        ASSERT_NE(chip, nullptr);
        Connect(chip);
        target = std::make_unique<TFPIC18>(
            qel::Pic18Hooks{[this] { return jSeries; },
                            [this](const std::string& message, const std::string& caption) {
                                warnings.push_back(caption + ": " + message);
                                return warningAnswer;
                            }});
        target->SetChipRecord(record ? *record : Record(name));
        target->ProgramMode = 0;
    }

    // Loads a file the way a download does (after detection left the chip's routine selected); the
    // transcript then starts empty.
    void Load(const std::string& fixture) {
        target->PrepareWrite();
        std::string error;
        qel::LoadHexImage(*target, Fixture(fixture), error);
        ASSERT_EQ(error, "");
        unit->ClearTranscript();
    }

    // Bits the simulated chip implements in configuration byte i (all, when it has no read mask).
    uint8_t ConfigMask(size_t i) const {
        const auto& m = chip->Facts().configReadMask;
        return m.empty() ? 0xFF : (i < m.size() ? m[i] : 0);
    }
    // The configuration a bulk erase leaves: implemented bits set, the others 0.
    Bytes BlankConfig() const {
        Bytes config(14);
        for (size_t i = 0; i < config.size(); ++i) config[i] = ConfigMask(i);
        return config;
    }

    bool jSeries = false;
    uint8_t warningAnswer = 0;
    std::vector<std::string> warnings;
    std::shared_ptr<qelsim::Pic18Chip> chip;
    std::unique_ptr<TFPIC18> target;
};

} // namespace pic18test
