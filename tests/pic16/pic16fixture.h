// A PIC10/12/16 target object talking through the link layer to the simulated unit in-process, with
// a chip of the generated device database behind it, in virtual time.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/chip_record.h"
#include "library/device/pic16_family.h"
#include "library/files/hex_file.h"
#include "library/link/link_layer.h"
#include "sim/chip_pic16.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

namespace pic16test {

inline std::string Fixture(const std::string& name) {
    return std::string(QEL_SOURCE_DIR) + "/tests/fixtures/pic16/" + name;
}

// Byte address -> byte, read from a HEX file by a parser of its own (types 00, 01, 04).
inline std::map<uint32_t, uint8_t> ParseHex(const std::string& path) {
    std::map<uint32_t, uint8_t> bytes;
    std::ifstream in(path);
    std::string line;
    uint32_t upper = 0;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] != ':') continue;
        auto byteAt = [&](size_t i) {
            return static_cast<uint8_t>(std::stoul(line.substr(1 + 2 * i, 2), nullptr, 16));
        };
        const uint8_t n = byteAt(0);
        const uint32_t address = (byteAt(1) << 8) | byteAt(2);
        const uint8_t type = byteAt(3);
        if (type == 4) upper = (byteAt(4) << 8) | byteAt(5);
        if (type == 1) break;
        if (type == 0)
            for (uint8_t i = 0; i < n; ++i) bytes[(upper << 16) + address + i] = byteAt(4 + i);
    }
    return bytes;
}

// Word address -> word of the program part (file addresses below 0x4200), EEPROM offset -> byte.
struct HexImage {
    std::map<uint32_t, uint16_t> words;
    std::map<uint32_t, uint8_t> eeprom;
};

inline HexImage SplitHex(const std::map<uint32_t, uint8_t>& bytes) {
    HexImage image;
    for (const auto& [a, b] : bytes) {
        if (a < 0x4200) {
            uint16_t& w = image.words[a / 2];
            w = (a & 1) ? static_cast<uint16_t>((w & 0x00FF) | (b << 8))
                        : static_cast<uint16_t>((w & 0xFF00) | b);
        } else if (((a - 0x4200) & 1) == 0) {
            image.eeprom[(a - 0x4200) / 2] = b;
        }
    }
    return image;
}

inline const qel::DeviceDatabase& Database() {
    static bool set = false;
    if (!set) {
        qel::ChipDatabase().SetPath(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
        set = true;
    }
    return qel::ChipDatabase();
}

struct Progress {
    std::vector<int32_t> positions;
    std::vector<std::string> texts;
    // Stop at this call (1-based) whose text starts with stopPrefix; 0 = never.
    int stopAt = 0;
    std::string stopPrefix;
    int seen = 0;

    qel::ProgressCallback Callback() {
        return [this](int32_t position, uint8_t, const std::string& text) {
            positions.push_back(position);
            texts.push_back(text);
            if (stopAt != 0 && text.rfind(stopPrefix, 0) == 0 && ++seen == stopAt) return false;
            return true;
        };
    }
};

class Pic16Sim : public ::testing::Test {
protected:
    void TearDown() override { qel::QelLink().SetDevice(nullptr); }

    // A unit with the chip behind it and a target object for the chip's record.
    void Attach(const std::string& chipName, qelsim::Scenario scenario = {}) {
        const auto& db = Database();
        chip = qelsim::Pic16Chip::FromDatabase(db, chipName);
        ASSERT_NE(chip, nullptr) << chipName;
        scenario.chip = chipName;
        unit = std::make_shared<qelsim::SimUnit>(scenario);
        unit->SetTargetMemory(chip);
        port = std::make_unique<qelsim::InProcessTransport>(unit);
        qel::QelLink().SetDevice(port.get());
        qel::QelLink().KeldoBootloaderSeen = false;
        qel::QelLink().TyxBootloaderSeen = false;
        port->SetActive(true);
        qel::QelLink().ResetLink();
        qel::Delay(500);
        ASSERT_EQ(qel::QelLink().AwaitGreeting(), 0x90);
        unit->ClearTranscript();
        qel::ChipRecord record;
        ASSERT_TRUE(db.FindChipByName(chipName, record));
        target = std::make_unique<qel::TFPIC16>();
        target->SetChipRecord(record);
        ClearResults();
    }

    void Load(const std::string& fixture) {
        std::string error;
        qel::LoadHexImage(*target, Fixture(fixture), error);
        ASSERT_EQ(error, "");
    }

    // What a download does around the family flows: the reserved bits, the calibration words, the
    // download itself, the configuration, programming voltage off.
    void DownloadSequence(const qel::ProgressCallback& callback = {}, bool erase = true);
    // What the erase of a region does around the erase command (kind 0, 1 or 2).
    void EraseSequence(int kind);
    // Differences recorded in the verification results.
    static size_t ProblemCount();
    static void ClearResults();
    static std::string ResultsText();

    // Host frames that change the chip, e.g. "41:18 43:2 43:0 43:1 45*2 42*12": access codes and erase
    // kinds with their byte, runs of the same token counted.
    std::string ChipCommands() const {
        std::vector<std::string> tokens;
        for (const auto& e : unit->GetTranscript().HostFrames()) {
            if (e.code != 0x41 && e.code != 0x42 && e.code != 0x43 && e.code != 0x45) continue;
            char buf[16];
            if ((e.code == 0x41 || e.code == 0x43) && !e.payload.empty())
                std::snprintf(buf, sizeof buf, "%02X:%d", e.code, e.payload[0]);
            else
                std::snprintf(buf, sizeof buf, "%02X", e.code);
            tokens.emplace_back(buf);
        }
        std::string out;
        for (size_t i = 0; i < tokens.size();) {
            size_t j = i;
            while (j < tokens.size() && tokens[j] == tokens[i]) ++j;
            if (!out.empty()) out += ' ';
            out += tokens[i];
            if (j - i > 1) out += "*" + std::to_string(j - i);
            i = j;
        }
        return out;
    }

    qel::VirtualClock clock;
    qel::ScopedClock scoped{clock};
    std::shared_ptr<qelsim::Pic16Chip> chip;
    std::shared_ptr<qelsim::SimUnit> unit;
    std::unique_ptr<qelsim::InProcessTransport> port;
    std::unique_ptr<qel::TFPIC16> target;
};

} // namespace pic16test
