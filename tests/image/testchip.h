// A target for the image tests that routes loaded blocks the 14-bit way: program memory and ID
// locations below 0x400E, configuration words from 0x400E, data EEPROM from 0x4200 (two file bytes per
// EEPROM byte), and converts word addresses like the word-addressed families.
#pragma once

#include <algorithm>

#include "library/device/virtual_chip.h"
#include "library/files/hex_file.h"

namespace imagetest {

class TTestChip : public qel::TVirtualChip {
public:
    bool VerifiesAfterProgram() override { return false; }

    bool AddLoadedData(const qel::memdata& block, qel::THEXLoader* reader) override {
        readers.push_back(reader);
        if (reader != nullptr) switchCodeStartSeen = reader->SwitchCodeStart();
        if (block.kind != 0) return true;
        if (block.address >= 0x4200) {
            qel::StoredMem e{static_cast<int32_t>((block.address - 0x4200) / 2), {}};
            for (size_t i = 0; i < block.data.size(); i += 2) e.data.push_back(block.data[i]);
            EepromBlocks.push_back(e);
        } else if (block.address >= 0x400E) {
            ConfigPieces.push_back(qel::StoredMem::From(block));
        } else {
            ProgramBlocks.push_back(qel::StoredMem::From(block));
        }
        return true;
    }

    // Merges the configuration pieces (in address order) into the ConfigImage at the first one.
    void FinishLoad() override {
        ++finishLoads;
        auto pieces = ConfigPieces;
        std::sort(pieces.begin(), pieces.end(), [](auto& a, auto& b) { return a.address < b.address; });
        if (pieces.empty()) return;
        ConfigImage = qel::memdata{static_cast<uint32_t>(pieces.front().address), {}, 0};
        for (const auto& p : pieces)
            ConfigImage.data.insert(ConfigImage.data.end(), p.data.begin(), p.data.end());
    }

    void AdjustLoadAddress(uint32_t& address) override { address += loadOffset; }
    uint32_t ToDeviceAddress(uint32_t a) override { return a / 2; }
    uint32_t ToFileAddress(uint32_t a) override { return a * 2; }
    qel::memdata EepromToFileForm(const qel::memdata& block) override {
        qel::memdata out{block.address * 2 | 0x4200, {}, 0};
        for (uint8_t b : block.data) {
            out.data.push_back(b);
            out.data.push_back(0);
        }
        return out;
    }

    std::vector<qel::THEXLoader*> readers;
    uint32_t switchCodeStartSeen = 0;
    int finishLoads = 0;
    uint32_t loadOffset = 0;
};

inline qel::ChipRecord NamedChip(const std::string& name, uint8_t family) {
    qel::ChipRecord r;
    r.SetName(name);
    r.SetKind(qel::kChipRecordKind);
    r.SetFamily(family);
    r.SetAlgorithm(1);
    return r;
}

} // namespace imagetest
