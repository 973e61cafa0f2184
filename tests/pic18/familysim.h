// A family target object talking through the link layer to the simulated unit in-process, with a
// chip model behind it, in virtual time. Shared by the PIC18 and the dsPIC tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/clock.h"
#include "common/chip_record.h"
#include "library/device/target_family.h"
#include "library/files/hex_file.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"
#include "sim/inprocesstransport.h"
#include "sim/simunit.h"

namespace familytest {

inline std::string Fixture(const std::string& relative) {
    return std::string(QEL_SOURCE_DIR) + "/tests/fixtures/" + relative;
}

inline const qel::DeviceDatabase& Database() {
    static bool set = false;
    if (!set) {
        qel::ChipDatabase().SetPath(std::string(QEL_ROOT_DIR) + "/utils/devices4.dat");
        set = true;
    }
    return qel::ChipDatabase();
}

inline qel::ChipRecord Record(const std::string& name) {
    qel::ChipRecord record;
    EXPECT_TRUE(Database().FindChipByName(name, record)) << name;
    return record;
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

// Verification results (kept apart from the unit commands, whose names clash with them).
size_t ProblemCount();
void ClearResults();
std::string ResultsText();

class FamilySim : public ::testing::Test {
protected:
    void TearDown() override { qel::QelLink().SetDevice(nullptr); }

    // A unit with the chip model behind it, greeted, with an empty transcript.
    void Connect(std::shared_ptr<qelsim::TargetMemory> model, qelsim::Scenario scenario = {}) {
        unit = std::make_shared<qelsim::SimUnit>(scenario);
        unit->SetTargetMemory(std::move(model));
        port = std::make_unique<qelsim::InProcessTransport>(unit);
        qel::QelLink().SetDevice(port.get());
        qel::QelLink().KeldoBootloaderSeen = false;
        qel::QelLink().TyxBootloaderSeen = false;
        port->SetActive(true);
        qel::QelLink().ResetLink();
        qel::Delay(500);
        ASSERT_EQ(qel::QelLink().AwaitGreeting(), 0x90);
        unit->ClearTranscript();
        ClearResults();
    }

    // Host frames that select, write, erase or read the chip, e.g. "41:40 44 43:2 42*12": access codes
    // and erase kinds with their byte, runs of the same token counted.
    std::string ChipCommands(bool withReads = false) const {
        std::vector<std::string> tokens;
        for (const auto& e : unit->GetTranscript().HostFrames()) {
            const bool read = e.code == 0x44 || e.code == 0x46;
            if (e.code != 0x41 && e.code != 0x42 && e.code != 0x43 && e.code != 0x45 && !(withReads && read))
                continue;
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

    // Payloads of the host's frames with this code.
    std::vector<qel::Bytes> Sent(uint8_t code) const {
        std::vector<qel::Bytes> out;
        for (const auto& e : unit->GetTranscript().HostFrames())
            if (e.code == code) out.push_back(e.payload);
        return out;
    }

    // What a download does around the family flows (as the download export does).
    void DownloadSequence(qel::TFPIC& target, bool erase = true) {
        target.ApplyReservedMask();
        target.KeepCalibrationBits();
        target.SaveCalibration();
        target.Download({}, 1, 1, erase);
        target.RestoreCalibration();
        target.ProgramConfig();
        qel::ProgrammingVoltageOff(qel::QelLink());
    }

    qel::VirtualClock clock;
    qel::ScopedClock scoped{clock};
    std::shared_ptr<qelsim::SimUnit> unit;
    std::unique_ptr<qelsim::InProcessTransport> port;
};

} // namespace familytest
