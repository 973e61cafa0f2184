// Every PIC18 (J series included) and dsPIC30F/33F/PIC24 chip of the generated device database: one
// image is downloaded and uploaded through the in-process simulated unit, whose chip model is built
// from the chip's record. Chips the unit cannot serve are listed with the reason; none may be left
// without one.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "dspic/packed_hex.h"
#include "library/device/dspic_family.h"
#include "library/device/pic18_family.h"
#include "pic18/familysim.h"
#include "sim/chipmodels.h"

namespace {

using namespace familytest;

// An 8-bit HEX text of byte address -> byte, 16-byte records.
std::string ByteHex(const std::map<uint32_t, uint8_t>& bytes) {
    // Consecutive addresses are grouped into data records of at most 16 bytes, and any gap starts
    // a new record; whenever the upper 16 address bits change, a type-4 record is emitted first,
    // so byte 0x300001 produces a type-4 record with data 00 30 and then a data record at 0x0001.
    std::string out;
    // The -1 start forces an address record before the first data record, even for page 0.
    int32_t page = -1;
    for (auto it = bytes.begin(); it != bytes.end();) {
        const uint32_t start = it->first;
        std::vector<uint8_t> data;
        while (it != bytes.end() && it->first == start + data.size() && data.size() < 16) {
            data.push_back(it->second);
            ++it;
        }
        if (static_cast<int32_t>(start >> 16) != page) {
            page = static_cast<int32_t>(start >> 16);
            out += packedhex::Record(0, 4, {static_cast<uint8_t>(page >> 8), static_cast<uint8_t>(page)});
        }
        out += packedhex::Record(static_cast<uint16_t>(start & 0xFFFF), 0, data);
    }
    return out + ":00000001FF\r\n";
}

class AllChips : public FamilySim {
protected:
    // Downloads the file and uploads the chip into a saved HEX file; empty on success, else what
    // went wrong.
    std::string RoundTrip(qel::TFPIC& target, const std::map<uint32_t, uint8_t>& file, bool packed,
                          const std::string& text, std::map<uint32_t, uint8_t>& back) {
        // Both files have fixed names in the temporary directory and are overwritten for each
        // chip.
        const auto dir = std::filesystem::temp_directory_path();
        const std::string in = (dir / "all_chips_in.hex").string(),
                          out = (dir / "all_chips_out.hex").string();
        std::ofstream(in, std::ios::binary) << text;
        (void)packed;
        target.PrepareWrite();
        std::string error;
        qel::LoadHexImage(target, in, error);
        if (!error.empty()) return "load: " + error;
        try {
            DownloadSequence(target);
            // Any verification problem from the download ends the round trip before the upload.
            if (ProblemCount() != 0) return "verification: " + ResultsText();
            target.Upload({}, 1, true);
            target.SaveImageAsHex(out);
        } catch (const std::exception& e) {
            return std::string("exception: ") + e.what();
        }
        back = ParseHex(out);
        // Each byte of the file must come back with the same value; extra bytes in the upload are
        // allowed.
        for (const auto& [a, b] : file) {
            const auto it = back.find(a);
            if (it == back.end() || it->second != b) {
                char buf[64];
                std::snprintf(buf, sizeof buf, "upload differs at 0x%X", a);
                return buf;
            }
        }
        return "";
    }
};

TEST_F(AllChips, EveryPic18AndDspicChipTakesAnImageAndGivesItBack) {
    std::vector<qel::ChipRecord> chips;
    Database().ForEachChip(
        [&](const qel::ChipRecord& r) {
            chips.push_back(r);
            return true;
        },
        qel::FamilyBit(qel::kFamilyPic18) | qel::FamilyBit(qel::kFamilyDsPic));
    ASSERT_GT(chips.size(), 800u);

    std::map<std::string, std::vector<std::string>> unserved; // reason -> chips
    size_t served = 0;
    for (const auto& record : chips) {
        const std::string name = record.Name();
        std::string error;
        // A missing chip model stops the whole test, since every chip of these families must have
        // one.
        auto model = qelsim::CreateChipModel(name, Database().Path().string(), error);
        ASSERT_TRUE(model) << name << ": " << error;
        const bool pic18 = record.Family() == qel::kFamilyPic18;
        const int index = pic18 ? qel::TFPIC18::AlgorithmIndex(record.Algorithm(), 0)
                                : qel::Tfdspic::AlgorithmIndex(record.Algorithm(), 0);
        // A negative index means the unit has no routine for the algorithm; the chip is listed
        // under that reason and not tried.
        if (index < 0) {
            unserved["no programming routine of the unit for algorithm " + std::to_string(record.Algorithm())]
                .push_back(name);
            continue;
        }
        Connect(model);
        std::unique_ptr<qel::TFPIC> target;
        std::map<uint32_t, uint8_t> file;
        std::string text;
        const uint32_t words = record.ProgramWords();
        if (pic18) {
            // Algorithm 36 is taken as a J-series chip, whose configuration sits in the last 8
            // program bytes: with words = 16384, top = 32760, the test bytes go to 0 to 7 and
            // 32752 to 32759, and the configuration byte to 32761, whereas a non-J chip uses 32760
            // to 32767 and 0x300001.
            const bool j = record.Algorithm() == 36;
            target = std::make_unique<qel::TFPIC18>(qel::Pic18Hooks{[j] { return j; }, {}});
            const uint32_t top = 2 * words - (j ? 8 : 0);
            for (uint32_t i = 0; i < 8; ++i) {
                file[i] = static_cast<uint8_t>(0x10 + i);
                file[top - 8 + i] = static_cast<uint8_t>(0x20 + i);
            }
            file[j ? top + 1 : 0x300001] = 0xA5; // a configuration byte
            // The first and last 4 EEPROM bytes are written only when the chip has EEPROM.
            for (uint32_t i = 0; i < 4 && record.EepromBytes() > 0; ++i) {
                file[0xF00000 + i] = static_cast<uint8_t>(0x30 + i);
                file[0xF00000 + record.EepromBytes() - 4 + i] = static_cast<uint8_t>(0x40 + i);
            }
            text = ByteHex(file);
        } else {
            target = std::make_unique<qel::Tfdspic>();
            // For names containing "24FJ" the configuration word takes address 2 * words - 2, so
            // the last test program word moves down to 2 * words - 6; other chips put the
            // configuration word at 0xF80000.
            const bool fj = name.find("24FJ") != std::string::npos;
            packedhex::Image image;
            image.words[0] = 0x040100;
            image.words[2 * words - (fj ? 6 : 2)] = 0x123456;
            image.words[fj ? 2 * words - 2 : 0xF80000] = 0x00A5C3; // a configuration word
            if (record.EepromBytes() > 0) {
                image.eeprom[0x800000 - record.EepromBytes()] = 0x1234;
                image.eeprom[0x7FFFFE] = 0xBEEF;
            }
            file = image.FileBytes();
            // The upload does not read the EEPROM of these chips.
            for (auto it = file.begin(); it != file.end();)
                it = (it->first >= 0xFFE000 && it->first < 0x1000000) ? file.erase(it) : std::next(it);
            text = packedhex::HexText(image);
        }
        target->SetChipRecord(record);
        target->ProgramMode = 0;
        std::map<uint32_t, uint8_t> back;
        const std::string problem = RoundTrip(*target, file, !pic18, text, back);
        // The device is detached from the link after each round trip, before the next chip's
        // Connect.
        qel::QelLink().SetDevice(nullptr);
        if (!problem.empty()) {
            ADD_FAILURE() << name << ": " << problem;
            continue;
        }
        // Program memory the image does not name is blank.
        const uint32_t probe = pic18 ? 0x100 : 0x400;
        // Address 0x100 (PIC18) or 0x400 (dsPIC) lies between the image's data; a missing byte
        // yields -1 and fails the comparison.
        EXPECT_EQ(back.count(probe) ? back.at(probe) : -1, 0xFF) << name;
        ++served;
    }
    size_t count = 0;
    std::cout << "Served " << served << " of " << chips.size() << " PIC18/dsPIC/PIC24 chips.\n";
    for (const auto& [reason, names] : unserved) {
        count += names.size();
        std::cout << "Not served (" << names.size() << "), " << reason << ":";
        for (const auto& n : names) std::cout << ' ' << n;
        std::cout << "\n";
    }
    // A chip whose round trip failed adds to neither count, so any such failure also breaks this
    // sum.
    EXPECT_EQ(served + count, chips.size());
    EXPECT_GT(served, 250u);
}

} // namespace
