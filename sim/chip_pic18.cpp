/*
 * Builds a Pic18Chip from a database record and answers the unit's byte-addressed reads, writes
 * and erases under mu_. Each of those calls first checks TalksLocked against the access code from
 * SetAccessCode, which starts at -1, so nothing happens until a matching code is given. Code, data
 * and configuration-write protection are recomputed from config_ on each call through
 * ConfigBitsClearLocked, which honours the read mask. The test accessors read and set the stored
 * arrays directly, with no talk or protection check.
 */
#include "sim/chip_pic18.h"

#include <algorithm>

#include "common/chip_record.h"
#include "sim/config_mask_gaps.h"

namespace qelsim {

namespace {
// Record algorithm number that marks a J-series chip.
constexpr uint8_t kAlgorithmJSeries = 36;
}

// Built once. The J-series code 52 is not in this set.
const std::set<int>& Pic18Chip::StandardCodes() {
    static const std::set<int> codes = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41,
                                        42, 43, 44, 45, 46, 47, 48, 49, 50};
    return codes;
}

// Returns the first reason that applies, in this order; an empty result is the condition under
// which FromDatabase builds a read mask.
std::string Pic18ConfigMaskGap(const qel::DeviceDatabase& db, const std::string& name) {
    qel::ChipRecord rec;
    if (!db.FindChipByName(name, rec) || rec.Family() != qel::kFamilyPic18) return "not a PIC18 chip";
    if (rec.Algorithm() == kAlgorithmJSeries)
        return "J series: the configuration lives in program flash and reads back as written";
    if (qel::ChipFuses(rec, db.FuseNames()).empty()) return "the record has no fuse settings";
    if (Pic18SettingsLeftOut().count(name)) return "the record lost fuse settings to the format's limits";
    if (Pic18DefaultsOutsideMask().count(name)) return "the erased value sets bits no fuse setting names";
    if (Pic18ConfigNotAt300000().count(name))
        return "the configuration is at the top of flash, not at 0x300000";
    return {};
}

std::shared_ptr<Pic18Chip> Pic18Chip::FromDatabase(const qel::DeviceDatabase& db, const std::string& name) {
    qel::ChipRecord rec;
    if (!db.FindChipByName(name, rec) || rec.Family() != qel::kFamilyPic18) return nullptr;
    Pic18ChipFacts f;
    f.name = rec.Name();
    f.jSeries = rec.Algorithm() == kAlgorithmJSeries;
    // Two bytes per program word.
    f.programBytes = 2 * rec.ProgramWords();
    f.eepromBytes = f.jSeries ? 0 : rec.EepromBytes();
    // Two bytes per configuration word, at least 2; J series always gets 8.
    f.configBytes = f.jSeries ? 8 : 2 * static_cast<uint32_t>(std::max(1, db.ConfigWordCount(rec)));
    f.deviceId = rec.DeviceId();
    // Where a reason is returned, the mask stays empty, and every bit then counts as implemented.
    if (Pic18ConfigMaskGap(db, f.name).empty()) {
        f.configReadMask.assign(f.configBytes, 0);
        for (const qel::FuseEntry& e : qel::ChipFuses(rec, db.FuseNames())) {
            if (e.wordNumber == 0) continue;
            // Word n covers bytes 2(n-1) and 2n-1. Word 6 with mask 0xE000 ORs 0x00 into byte 10
            // and 0xE0 into byte 11. Bytes past configBytes are dropped.
            const size_t low = 2 * (e.wordNumber - 1u);
            if (low < f.configReadMask.size()) f.configReadMask[low] |= static_cast<uint8_t>(e.mask);
            if (low + 1 < f.configReadMask.size())
                f.configReadMask[low + 1] |= static_cast<uint8_t>(e.mask >> 8);
        }
    }
    return std::make_shared<Pic18Chip>(std::move(f));
}

Pic18Chip::Pic18Chip(Pic18ChipFacts facts) : facts_(std::move(facts)) {
    // At least 8 bytes, so JConfigStart never underflows.
    if (facts_.programBytes < 8) facts_.programBytes = 8;
    program_.assign(facts_.programBytes, 0xFF);
    ids_.assign(8, 0xFF);
    // J-series chips keep config_ empty, because their configuration lives in program_.
    config_.assign(facts_.jSeries ? 0 : facts_.configBytes, 0xFF);
    // Erased configuration reads 1 only in implemented bits.
    for (size_t i = 0; i < config_.size(); ++i) config_[i] &= ConfigMaskLocked(i);
    eeprom_.assign(facts_.eepromBytes, 0xFF);
}

bool Pic18Chip::TalksLocked() const {
    return facts_.jSeries ? accessCode_ == kJSeriesCode : StandardCodes().count(accessCode_) != 0;
}

uint8_t Pic18Chip::ConfigMaskLocked(size_t index) const {
    // An empty mask means all bits are implemented, and an index past a non-empty mask means none
    // are.
    if (facts_.configReadMask.empty()) return 0xFF;
    return index < facts_.configReadMask.size() ? facts_.configReadMask[index] : 0;
}

bool Pic18Chip::ConfigBitsClearLocked(size_t index, uint8_t bits) const {
    // Out-of-range bytes never count as clear, so J-series chips, with an empty config_, are never
    // protected. Unimplemented bits never count either.
    if (index >= config_.size()) return false;
    const uint8_t implemented = bits & ConfigMaskLocked(index);
    return (config_[index] & implemented) != implemented;
}

bool Pic18Chip::CodeProtectedLocked() const {
    // Byte 8 (CONFIG5L): a value of 0x0E has bit 0 clear and turns code protection on.
    return ConfigBitsClearLocked(8, 0x0F);
}

bool Pic18Chip::DataProtectedLocked() const {
    return ConfigBitsClearLocked(9, 0x80);
}

bool Pic18Chip::ConfigWriteProtectedLocked() const {
    return ConfigBitsClearLocked(11, 0x20);
}

uint8_t Pic18Chip::ReadByteLocked(uint32_t a) const {
    // Protection is checked on every program byte read.
    if (a < facts_.programBytes) return CodeProtectedLocked() ? 0 : program_[a];
    if (a >= kIdAddress && a < kIdAddress + 8) return ids_[a - kIdAddress];
    if (a >= kConfigAddress && a < kConfigAddress + config_.size()) return config_[a - kConfigAddress];
    if (a == kDeviceIdAddress) return static_cast<uint8_t>(facts_.deviceId & 0xFF);
    if (a == kDeviceIdAddress + 1) return static_cast<uint8_t>(facts_.deviceId >> 8);
    return 0;
}

qel::Bytes Pic18Chip::ReadRom(uint32_t address, uint32_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    // Pre-filled with zeros, so a chip that does not talk returns count zero bytes.
    qel::Bytes out(count, 0);
    if (!TalksLocked()) return out;
    for (uint32_t i = 0; i < count; ++i) out[i] = ReadByteLocked(address + i);
    return out;
}

void Pic18Chip::WriteRom(uint32_t address, const qel::Bytes& data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!TalksLocked()) return;
    // Both protections are sampled before the loop, so a configuration byte written in the same
    // call does not change how that call is handled.
    const bool codeProtected = CodeProtectedLocked();
    const bool configLocked = ConfigWriteProtectedLocked();
    // Only an exact, aligned, in-range 64-byte row is erased first. Address 0x40 with 64 bytes
    // sets 0x40-0x7F to 0xFF, and the AND below then leaves exactly the data.
    if (!codeProtected && data.size() == 64 && address % 64 == 0 && address + 64 <= facts_.programBytes)
        std::fill(program_.begin() + address, program_.begin() + address + 64, 0xFF);
    bool refused = false;
    for (size_t i = 0; i < data.size(); ++i) {
        const uint32_t a = address + static_cast<uint32_t>(i);
        if (a < facts_.programBytes) {
            if (!codeProtected) program_[a] &= data[i];
        } else if (a >= kIdAddress && a < kIdAddress + 8) {
            // ID bytes AND with the data even while code protection is on.
            ids_[a - kIdAddress] &= data[i];
        } else if (a >= kConfigAddress && a < kConfigAddress + config_.size()) {
            if (configLocked)
                refused = true;
            else
                config_[a - kConfigAddress] = data[i] & ConfigMaskLocked(a - kConfigAddress);
        }
    }
    // Counts calls with at least one refused byte, not the number of refused bytes.
    if (refused) ++refusedConfigWrites_;
}

qel::Bytes Pic18Chip::ReadEeprom(uint32_t address, uint32_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    qel::Bytes out(count, 0);
    if (!TalksLocked()) return out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        // Bytes past the EEPROM read 0.
        out[i] = a < eeprom_.size() ? (DataProtectedLocked() ? 0 : eeprom_[a]) : 0;
    }
    return out;
}

void Pic18Chip::WriteEeprom(uint32_t address, const qel::Bytes& data) {
    std::lock_guard<std::mutex> lock(mu_);
    // Returning on an empty EEPROM avoids a modulo by zero. With 256 bytes, address 0x1F0 writes
    // 0xF0 onward, and writes wrap past the end.
    if (!TalksLocked() || DataProtectedLocked() || eeprom_.empty()) return;
    // The address register is as wide as the EEPROM: higher bits are not decoded.
    for (size_t i = 0; i < data.size(); ++i) eeprom_[(address + i) % eeprom_.size()] = data[i];
}

void Pic18Chip::Erase(int kind) {
    std::lock_guard<std::mutex> lock(mu_);
    // Recorded even when the chip does not talk.
    erases_.push_back(kind);
    if (!TalksLocked()) return;
    // On J-series chips the configuration sits in program_, so kinds 0 and 2 erase it too.
    if (kind == 0 || kind == 2) {
        std::fill(program_.begin(), program_.end(), 0xFF);
        std::fill(ids_.begin(), ids_.end(), 0xFF);
    }
    if (kind == 1 || kind == 2) std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
    // Resetting the configuration to the mask sets every implemented bit, which clears all three
    // protections.
    if (kind == 2)
        for (size_t i = 0; i < config_.size(); ++i) config_[i] = ConfigMaskLocked(i);
}

void Pic18Chip::SetAccessCode(int code) {
    std::lock_guard<std::mutex> lock(mu_);
    accessCode_ = code;
}

uint8_t Pic18Chip::ProgramByte(uint32_t address) const {
    std::lock_guard<std::mutex> lock(mu_);
    return address < program_.size() ? program_[address] : 0;
}

void Pic18Chip::SetProgramByte(uint32_t address, uint8_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (address < program_.size()) program_[address] = value;
}

uint8_t Pic18Chip::IdByte(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    return index < ids_.size() ? ids_[index] : 0;
}

uint8_t Pic18Chip::Config(size_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    // J-series configuration is read from the last 8 program bytes.
    if (facts_.jSeries) return index < 8 ? program_[JConfigStart() + index] : 0;
    return index < config_.size() ? config_[index] : 0;
}

void Pic18Chip::SetConfig(size_t index, uint8_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (facts_.jSeries) {
        if (index < 8) program_[JConfigStart() + index] = value;
    } else if (index < config_.size()) {
        // Bits outside the read mask are dropped, as on a unit write.
        config_[index] = value & ConfigMaskLocked(index);
    }
}

uint8_t Pic18Chip::EepromByte(uint32_t offset) const {
    std::lock_guard<std::mutex> lock(mu_);
    return offset < eeprom_.size() ? eeprom_[offset] : 0;
}

void Pic18Chip::SetEepromByte(uint32_t offset, uint8_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (offset < eeprom_.size()) eeprom_[offset] = value;
}

int Pic18Chip::AccessCode() const {
    std::lock_guard<std::mutex> lock(mu_);
    return accessCode_;
}

std::vector<int> Pic18Chip::Erases() const {
    std::lock_guard<std::mutex> lock(mu_);
    return erases_;
}

int Pic18Chip::RefusedConfigWrites() const {
    std::lock_guard<std::mutex> lock(mu_);
    return refusedConfigWrites_;
}

} // namespace qelsim
