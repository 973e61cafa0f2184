/*
 * Simulates the memories of a dsPIC or PIC24 chip for a programmer: program, configuration and
 * executive areas of 24-bit words and a byte-wide EEPROM, sized from a device-database record.
 * Byte transfers pack three bytes into each word, at word addresses that step by 2. A protection
 * word picked by part name decides code protection, which blanks program reads and blocks program
 * writes and erases other than kind 2. Members that touch the memories take mu_, and the Locked
 * helpers expect it held.
 */
#include "sim/chip_dspic.h"

#include <algorithm>

#include "common/chip_record.h"

namespace qelsim {

DspicProtection DspicProtectionOf(const std::string& name) {
    // Substrings are tested in this order, so a name containing 30F gets kFgsGcp even if it also
    // contains a later pattern.
    auto has = [&](const char* part) { return name.find(part) != std::string::npos; };
    if (has("30F")) return DspicProtection::kFgsGcp;
    if (has("33F") || has("24HJ")) return DspicProtection::kFgsGss;
    if (has("24FJ")) return DspicProtection::kCw1Gcp;
    return DspicProtection::kNotModelled;
}

std::shared_ptr<DspicChip> DspicChip::FromDatabase(const qel::DeviceDatabase& db, const std::string& name) {
    qel::ChipRecord rec;
    // An unknown name or a record outside the dsPIC family gives null.
    if (!db.FindChipByName(name, rec) || rec.Family() != qel::kFamilyDsPic) return nullptr;
    DspicChipFacts f;
    f.name = rec.Name();
    f.programWords = rec.ProgramWords();
    f.eepromBytes = rec.EepromBytes();
    f.pic24fj = f.name.find("24FJ") != std::string::npos;
    // At least one configuration word, even when the database count is zero or negative.
    f.configWords = static_cast<uint32_t>(std::max(1, db.ConfigWordCount(rec)));
    f.deviceId = rec.DeviceId();
    f.protection = DspicProtectionOf(f.name);
    // Algorithms 39 and 40 give access codes 65 and 66; every other algorithm gives 64.
    switch (rec.Algorithm()) {
    case 39:
        f.accessCode = 65;
        break;
    case 40:
        f.accessCode = 66;
        break;
    default:
        f.accessCode = 64;
        break;
    }
    return std::make_shared<DspicChip>(std::move(f));
}

DspicChip::DspicChip(DspicChipFacts facts) : facts_(std::move(facts)) {
    // On 24FJ parts the last two program words serve as configuration, so at least two exist and
    // config_ stays empty.
    if (facts_.pic24fj && facts_.programWords < 2) facts_.programWords = 2;
    program_.assign(facts_.programWords, kBlankWord);
    config_.assign(facts_.pic24fj ? 0 : facts_.configWords, kBlankWord);
    executive_.assign(kExecutiveWords, kBlankWord);
    eeprom_.assign(facts_.eepromBytes, 0xFF);
}

uint32_t* DspicChip::CellLocked(uint32_t pc) {
    // Program counters step by 2 per word, so pc 0x100 is program_[0x80]; program memory is
    // checked first, then the configuration and executive areas.
    const uint32_t index = pc / 2;
    if (index < program_.size()) return &program_[index];
    if (pc >= kConfigAddress && (pc - kConfigAddress) / 2 < config_.size())
        return &config_[(pc - kConfigAddress) / 2];
    if (pc >= kExecutiveAddress && (pc - kExecutiveAddress) / 2 < executive_.size())
        return &executive_[(pc - kExecutiveAddress) / 2];
    return nullptr;
}

uint32_t* DspicChip::ProtectionWordLocked(uint32_t& bits) {
    // bits receives the mask within the chosen word; the word is null when its area is too short.
    switch (facts_.protection) {
    case DspicProtection::kFgsGcp:
        bits = 0x000002;
        return config_.size() > 5 ? &config_[5] : nullptr;
    case DspicProtection::kFgsGss:
        bits = 0x000006;
        return config_.size() > 2 ? &config_[2] : nullptr;
    case DspicProtection::kCw1Gcp:
        bits = 0x002000;
        return program_.empty() ? nullptr : &program_.back();
    case DspicProtection::kNotModelled:
        break;
    }
    bits = 0;
    return nullptr;
}

bool DspicChip::CodeProtectedLocked() {
    uint32_t bits = 0;
    const uint32_t* word = ProtectionWordLocked(bits);
    // Protected when any masked bit is cleared: with bits 0x000006, a word 0xFFFFFD gives 4, not
    // 6, so it counts as protected.
    return word && (*word & bits) != bits;
}

uint32_t DspicChip::ReadWordLocked(uint32_t pc) {
    // The device ID answers at its address pair before any memory or protection check.
    if (pc / 2 == kDeviceIdAddress / 2) return facts_.deviceId & 0xFFFFFF;
    const uint32_t index = pc / 2;
    if (index < program_.size() && CodeProtectedLocked()) {
        // On 24FJ parts the last two program words stay readable under protection.
        const bool fjConfig = facts_.pic24fj && index + 2 >= program_.size();
        if (!fjConfig) return 0;
    }
    const uint32_t* cell = CellLocked(pc);
    return cell ? *cell : 0;
}

qel::Bytes DspicChip::ReadRom(uint32_t address, uint32_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    qel::Bytes out(count, 0);
    if (!Talks()) return out;
    for (uint32_t k = 0; k < count; ++k) {
        // Byte k comes from word k / 3 at bit 8 * (k % 3): bytes 0..2 come from the word at
        // address, and byte 3 starts the word at address + 2. The low bit of address is dropped.
        const uint32_t word = ReadWordLocked((address & ~1u) + 2 * (k / 3));
        out[k] = static_cast<uint8_t>(word >> (8 * (k % 3)));
    }
    return out;
}

void DspicChip::WriteRom(uint32_t address, const qel::Bytes& data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Talks()) return;
    // Protection is judged once before any byte lands, so a write that clears the protection bits
    // still cannot change program memory in the same call.
    const bool codeProtected = CodeProtectedLocked();
    uint32_t bits = 0;
    uint32_t* protection = ProtectionWordLocked(bits);
    const uint32_t protectionBefore = protection ? *protection : 0;
    for (size_t k = 0; k < data.size(); ++k) {
        const uint32_t pc = (address & ~1u) + 2 * static_cast<uint32_t>(k / 3);
        uint32_t* cell = CellLocked(pc);
        if (!cell) continue;
        // Cells outside every area are skipped; under protection program words are skipped as
        // well, while the other areas still take the bytes.
        if (codeProtected && pc / 2 < program_.size()) continue;
        const unsigned shift = 8 * static_cast<unsigned>(k % 3);
        *cell = (*cell & ~(0xFFu << shift)) | (static_cast<uint32_t>(data[k]) << shift);
    }
    // Protection bits once cleared stay cleared until a bulk erase.
    if (codeProtected && protection) *protection &= ~bits | protectionBefore;
}

qel::Bytes DspicChip::ReadEeprom(uint32_t address, uint32_t count) {
    std::lock_guard<std::mutex> lock(mu_);
    qel::Bytes out(count, 0);
    if (!Talks() || eeprom_.empty()) return out;
    // Addresses wrap modulo the EEPROM size.
    for (uint32_t i = 0; i < count; ++i) out[i] = eeprom_[(address + i) % eeprom_.size()];
    return out;
}

void DspicChip::WriteEeprom(uint32_t address, const qel::Bytes& data) {
    std::lock_guard<std::mutex> lock(mu_);
    if (!Talks() || eeprom_.empty()) return;
    for (size_t i = 0; i < data.size(); ++i) eeprom_[(address + i) % eeprom_.size()] = data[i];
}

void DspicChip::Erase(int kind) {
    std::lock_guard<std::mutex> lock(mu_);
    // Every erase is logged, even when the chip does not answer or protection blocks it.
    erases_.push_back(kind);
    if (!Talks()) return;
    // Under protection only kind 2 erases; kind 0 clears program memory, kind 1 the EEPROM and
    // kind 2 all three areas.
    if (kind != 2 && CodeProtectedLocked()) return;
    if (kind == 0 || kind == 2) std::fill(program_.begin(), program_.end(), kBlankWord);
    if (kind == 1 || kind == 2) std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
    if (kind == 2) std::fill(config_.begin(), config_.end(), kBlankWord);
}

void DspicChip::SetAccessCode(int code) {
    std::lock_guard<std::mutex> lock(mu_);
    accessCode_ = code;
}

uint32_t DspicChip::Word(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    return index < program_.size() ? program_[index] : 0;
}

void DspicChip::SetWord(uint32_t index, uint32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    // Stored values are cut to 24 bits.
    if (index < program_.size()) program_[index] = value & 0xFFFFFF;
}

uint32_t DspicChip::Config(size_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    // For 24FJ parts, configuration indexes 0 and 1 are the second-last and last program words.
    if (facts_.pic24fj) return index < 2 ? program_[program_.size() - 2 + index] : 0;
    return index < config_.size() ? config_[index] : 0;
}

void DspicChip::SetConfig(size_t index, uint32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (facts_.pic24fj) {
        if (index < 2) program_[program_.size() - 2 + index] = value & 0xFFFFFF;
    } else if (index < config_.size()) {
        config_[index] = value & 0xFFFFFF;
    }
}

uint32_t DspicChip::ExecutiveWord(uint32_t index) const {
    std::lock_guard<std::mutex> lock(mu_);
    return index < executive_.size() ? executive_[index] : 0;
}

void DspicChip::SetExecutiveWord(uint32_t index, uint32_t value) {
    std::lock_guard<std::mutex> lock(mu_);
    if (index < executive_.size()) executive_[index] = value & 0xFFFFFF;
}

uint8_t DspicChip::EepromByte(uint32_t offset) const {
    std::lock_guard<std::mutex> lock(mu_);
    return offset < eeprom_.size() ? eeprom_[offset] : 0;
}

bool DspicChip::CodeProtected() {
    std::lock_guard<std::mutex> lock(mu_);
    return CodeProtectedLocked();
}

std::vector<int> DspicChip::Erases() const {
    std::lock_guard<std::mutex> lock(mu_);
    return erases_;
}

} // namespace qelsim
