// Configuration read masks of the simulated PIC18 chips: the bits a chip implements come from the fuse
// settings of its record; the others read back 0. The chips whose record holds no usable mask keep
// every bit and are listed with the reason. The library compares the configuration unmasked, so a
// file that sets bits the chip does not implement gets a verification difference, as on a real chip.
#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "pic18fixture.h"
#include "sim/config_mask_gaps.h"

namespace {

using namespace pic18test;

// gputils' configuration bytes of a chip: address -> (mask, erased value).
using ConfigFacts = std::map<uint32_t, std::pair<uint8_t, uint8_t>>;

std::map<std::string, ConfigFacts> GputilsConfigFacts() {
    std::map<std::string, ConfigFacts> facts;
    std::ifstream in(std::string(QEL_SOURCE_DIR) + "/data/gputils-chips.txt");
    std::string line, chip;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "chip") {
            words >> chip;
            facts[chip];
        } else if (key == "config" && !chip.empty()) {
            std::string a, m, d;
            words >> a >> m >> d;
            facts[chip][static_cast<uint32_t>(std::stoul(a, nullptr, 16))] = {
                static_cast<uint8_t>(std::stoul(m, nullptr, 16)),
                static_cast<uint8_t>(std::stoul(d, nullptr, 16))};
        }
    }
    return facts;
}

TEST(Pic18ConfigMasks, GapListsMatchTheDataAndEveryMaskedChipHasItsSourcesMask) {
    const auto gputils = GputilsConfigFacts();
    ASSERT_GT(gputils.size(), 300u);
    std::map<std::string, std::vector<std::string>> gaps; // reason -> chips
    size_t masked = 0, total = 0;
    Database().ForEachChip(
        [&](const qel::ChipRecord& record) {
            const std::string name = record.Name();
            ++total;
            const std::string gap = qelsim::Pic18ConfigMaskGap(Database(), name);
            const auto chip = qelsim::Pic18Chip::FromDatabase(Database(), name);
            EXPECT_EQ(chip->Facts().configReadMask.empty(), !gap.empty()) << name;
            if (!gap.empty()) {
                gaps[gap].push_back(name);
            } else {
                ++masked;
            }
            // The lists kept in the simulated unit name exactly the chips their reason fits.
            if (record.Algorithm() == 36 || qel::ChipFuses(record, Database().FuseNames()).empty())
                return true;
            const auto it = gputils.find(name);
            EXPECT_NE(it, gputils.end()) << name;
            if (it == gputils.end()) return true;
            std::vector<uint8_t> recordMask(14, 0);
            for (const auto& e : qel::ChipFuses(record, Database().FuseNames())) {
                if (e.wordNumber == 0) continue;
                const size_t low = 2 * (e.wordNumber - 1u);
                if (low < 14) recordMask[low] |= static_cast<uint8_t>(e.mask);
                if (low + 1 < 14) recordMask[low + 1] |= static_cast<uint8_t>(e.mask >> 8);
            }
            bool outside = false, differs = false, defaults = false;
            std::vector<uint8_t> sourceMask(14, 0);
            for (const auto& [a, md] : it->second) {
                if (a < 0x300000 || a >= 0x30000E) {
                    outside = true;
                    continue;
                }
                sourceMask[a - 0x300000] = md.first;
                if ((md.second & ~md.first) != 0) defaults = true;
            }
            differs = recordMask != sourceMask;
            EXPECT_EQ(qelsim::Pic18ConfigNotAt300000().count(name) != 0, outside) << name;
            EXPECT_EQ(qelsim::Pic18SettingsLeftOut().count(name) != 0, !outside && differs) << name;
            EXPECT_EQ(qelsim::Pic18DefaultsOutsideMask().count(name) != 0, !outside && !differs && defaults)
                << name;
            if (gap.empty()) {
                // The model keeps the chip's configuration bytes (2 a word); the source has no more.
                const auto& mask = chip->Facts().configReadMask;
                for (size_t i = mask.size(); i < sourceMask.size(); ++i) EXPECT_EQ(sourceMask[i], 0) << name;
                sourceMask.resize(mask.size());
                EXPECT_EQ(mask, sourceMask) << name;
            }
            return true;
        },
        qel::FamilyBit(qel::kFamilyPic18));
    EXPECT_GT(masked, 20u);
    std::cout << masked << " of " << total << " PIC18 chips read their configuration through a mask.\n";
    for (const auto& [reason, names] : gaps) {
        std::cout << "No mask (" << names.size() << "), " << reason << ":";
        for (const auto& n : names) std::cout << ' ' << n;
        std::cout << "\n";
    }
}

TEST_F(Pic18, UnimplementedConfigurationBitsReadZeroAndAFileThatSetsThemGetsAVerificationDifference) {
    Attach(kChip);
    // PIC18F452: no CONFIG1L, CONFIG3L or CONFIG4H; CONFIG1H has OSC and OSCS only.
    const Bytes blank = BlankConfig();
    EXPECT_EQ(blank,
              (Bytes{0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}));
    for (size_t i = 0; i < blank.size(); ++i) EXPECT_EQ(chip->Config(i), blank[i]) << i;

    // gpasm writes only implemented bits: the download verifies.
    Load(kHexFile);
    DownloadSequence(*target);
    EXPECT_EQ(ProblemCount(), 0u) << ResultsText();

    // The same file with CONFIG1L set and every bit of CONFIG1H: the chip keeps what it implements and
    // the library, which compares the configuration unmasked, reports both bytes.
    Load(kHexFile);
    target->ConfigImage.data[0] = 0xFF;
    target->ConfigImage.data[1] = 0xFF;
    DownloadSequence(*target);
    EXPECT_EQ(chip->Config(0), 0x00);
    EXPECT_EQ(chip->Config(1), 0x27);
    ASSERT_GT(ProblemCount(), 0u);
    const std::string report = ResultsText();
    EXPECT_NE(report.find("00300000\t00\tFF"), std::string::npos) << report;
    EXPECT_NE(report.find("00300001\t27\tFF"), std::string::npos) << report;
}

TEST(Pic18ConfigMasks, OnlyImplementedProtectionBitsProtect) {
    // A chip with two code-protection blocks (CONFIG5L bits 1-0) and no data protection: CONFIG5L = 0x03
    // and CONFIG5H = 0x40 leave it unprotected; clearing an implemented bit protects it.
    qelsim::Pic18ChipFacts facts;
    facts.name = "PIC18TEST";
    facts.programBytes = 0x4000;
    facts.eepromBytes = 16;
    facts.configReadMask = {0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85,
                            0x00, 0x03, 0x40, 0x03, 0xC0, 0x03, 0x40};
    qelsim::Pic18Chip chip(facts);
    chip.SetAccessCode(32);
    chip.WriteRom(0x10, Bytes{0x12});
    chip.WriteEeprom(0, Bytes{0x34});
    EXPECT_EQ(chip.ReadRom(0x10, 1), Bytes{0x12});
    EXPECT_EQ(chip.ReadEeprom(0, 1), Bytes{0x34});
    EXPECT_EQ(chip.ReadRom(0x300008, 4), (Bytes{0x03, 0x40, 0x03, 0xC0}));
    // CONFIG6H with WRTC (bit 5) clear would lock the configuration; bit 5 is not implemented here.
    chip.WriteRom(0x30000B, Bytes{0x40});
    chip.WriteRom(0x300001, Bytes{0x22});
    EXPECT_EQ(chip.RefusedConfigWrites(), 0);
    EXPECT_EQ(chip.Config(1), 0x22);
    chip.WriteRom(0x300008, Bytes{0x02}); // block 0 protected
    EXPECT_EQ(chip.ReadRom(0x10, 1), Bytes{0x00});
    chip.Erase(2);
    EXPECT_EQ(chip.ReadRom(0x300008, 2), (Bytes{0x03, 0x40}));
    EXPECT_EQ(chip.ReadRom(0x10, 1), Bytes{0xFF});
}

} // namespace
