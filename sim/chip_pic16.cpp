/*
 * Builds a Pic16Chip from a database record and answers the unit's word reads, writes and erases
 * by mapping each word address to a region through RegionOf, which the readers, writers and test
 * setters all share. StoredLocked gives the raw word, and ReadWordLocked then applies code
 * protection and stuck bits. Program, ID and backup-calibration writes replace or AND depending on
 * the access code last given by SetAccessCode, so that call should come before writes. Public
 * methods take mu_, and the Locked helpers assume it is already held.
 */
#include "sim/chip_pic16.h"

#include <algorithm>

#include "common/chip_record.h"

namespace qelsim {

namespace {

// Only 14-bit chips with a nonzero deviceId answer at this word (see RegionOf).
constexpr uint32_t kDeviceIdWord = 0x2006;

// Chips whose configuration word holds the bandgap calibration in bits 13-12.
bool BandgapChip(const std::string& name) {
    // Exact full-name match, so any other spelling or variant name gets no bandgap bits.
    return name == "PIC12F629" || name == "PIC12F675" || name == "PIC16F630" || name == "PIC16F676";
}

} // namespace

// Codes not listed, including the initial -1, make program and ID writes AND with the stored word
// instead of replacing it.
bool Pic16Chip::IsProgramEraseCode(int code) {
    switch (code) {
    case 4:  // PIC16F81x
    case 15: // PIC16F913/4
    case 16: // PIC16
    case 18: // PIC16A
    case 21: // PIC16F62x
    case 24: // PIC16F83/84
    case 25: // PIC16F84A
    case 30: // PIC16F916/7
        return true;
    default:
        return false;
    }
}

// Returns false without touching f when the record is missing, of another kind or of another
// family. Otherwise f is reset first, so nothing from an earlier call survives.
bool Pic16Chip::FactsFromDatabase(const qel::DeviceDatabase& db, const std::string& name, Pic16ChipFacts& f) {
    qel::ChipRecord rec;
    if (!db.FindChipByName(name, rec) || rec.Kind() != qel::kChipRecordKind) return false;
    const uint8_t family = rec.Family();
    if (family != qel::kFamily12Bit && family != qel::kFamily14Bit && family != qel::kFamily14BitVariant)
        return false;
    f = Pic16ChipFacts{};
    f.name = rec.Name();
    f.twelveBit = family == qel::kFamily12Bit;
    f.programWords = rec.ProgramWords();
    // 12-bit chips get no EEPROM whatever the record says.
    f.eepromBytes = f.twelveBit ? 0 : rec.EepromBytes();
    f.idAddress = f.twelveBit ? f.programWords : rec.IdLocationAddress();
    // The ID locations fall back to just past program memory on 12-bit chips (512 words gives IDs
    // at 0x200-0x203) or to 0x2000 on 14-bit chips when the record gives 0.
    if (f.idAddress == 0) f.idAddress = f.twelveBit ? f.programWords : 0x2000;

    const qel::FuseNameTable names = db.FuseNames();
    const auto fuses = qel::ChipFuses(rec, names);
    // The number of configuration words is the highest word number any fuse names, at least 1;
    // fuses in words 1 and 2 give two words.
    int words = 1;
    for (const auto& e : fuses) words = std::max<int>(words, e.wordNumber);
    const uint16_t width = f.twelveBit ? 0x0FFF : 0x3FFF;
    f.configImplemented.assign(static_cast<size_t>(words), 0);
    // Set by a RESERVED setting in any word, even one skipped below for having word number 0.
    bool reserved = false;
    for (const auto& e : fuses) {
        const std::string& n = names.Name(e.nameNumber);
        if (n == "RESERVED") reserved = true;
        if (e.wordNumber < 1) continue;
        // Implemented bits are the OR of every setting's mask in that word, clipped to the word
        // width.
        f.configImplemented[e.wordNumber - 1u] |= static_cast<uint16_t>(e.mask & width);
        // The CP_OFF setting of word 1 supplies the protection mask and off value; without it
        // cpMask stays 0 and the chip is never code protected.
        if (e.wordNumber == 1 && n == "CP_OFF") {
            f.cpMask = e.mask;
            f.cpOffValue = e.value;
        }
        if (e.wordNumber == 1 && n == "CPD_OFF") {
            f.cpdMask = e.mask;
            f.cpdOffValue = e.value;
        }
    }
    // Chips with reserved configuration bits read their unimplemented bits as 0.
    f.unimplementedReadsAs = reserved ? 0 : 1;
    // Addresses run on consecutively: 14-bit chips with two words get 0x2007 and 0x2008, while
    // 12-bit chips count from the record's configuration address.
    for (int i = 0; i < words; ++i)
        f.configAddresses.push_back(f.twelveBit ? rec.ConfigWordAddress() + static_cast<uint32_t>(i)
                                                : 0x2007u + static_cast<uint32_t>(i));
    // 12-bit chips keep deviceId 0, so they have no device ID region.
    if (!f.twelveBit) f.deviceId = static_cast<uint16_t>(rec.DeviceId() & rec.DeviceIdMask());
    f.oscCal = rec.OscCalRegister() != 0;
    // The backup word sits right after the four IDs; IDs at 0x200 put it at 0x204.
    if (f.twelveBit && f.oscCal) f.backupOscCal = f.idAddress + 4;
    f.bandgap = !f.twelveBit && BandgapChip(f.name);
    // Counting the bandgap bits as implemented makes a blank word read them as 1 and lets writes
    // clear them.
    if (f.bandgap) f.configImplemented[0] |= 0x3000;
    return true;
}

std::shared_ptr<Pic16Chip> Pic16Chip::FromDatabase(const qel::DeviceDatabase& db, const std::string& name) {
    Pic16ChipFacts facts;
    if (!FactsFromDatabase(db, name, facts)) return nullptr;
    return std::make_shared<Pic16Chip>(std::move(facts));
}

// Facts given directly with no configuration get one word at the family default, and missing
// implemented masks are padded with the full word mask. This has to happen before config_ is
// filled, because BlankConfig indexes configImplemented.
Pic16Chip::Pic16Chip(Pic16ChipFacts facts) : facts_(std::move(facts)) {
    if (facts_.configAddresses.empty()) facts_.configAddresses.push_back(facts_.twelveBit ? 0xFFF : 0x2007);
    facts_.configImplemented.resize(facts_.configAddresses.size(), WordMask());
    program_.assign(facts_.programWords, WordMask());
    for (auto& id : ids_) id = WordMask();
    config_.resize(facts_.configAddresses.size());
    for (size_t i = 0; i < config_.size(); ++i) config_[i] = BlankConfig(i);
    eeprom_.assign(facts_.eepromBytes, 0xFF);
    backupOscCal_ = WordMask();
    // Factory calibration.
    const uint16_t cal = facts_.twelveBit ? kFactoryOscCal12 : kFactoryOscCal14;
    // The oscillator calibration occupies the last program word.
    if (facts_.oscCal && !program_.empty()) program_.back() = cal;
    if (facts_.backupOscCal != 0) backupOscCal_ = cal;
    // Bits 13-12 of the first configuration word are forced to the factory value 10.
    if (facts_.bandgap) config_[0] = static_cast<uint16_t>((config_[0] & ~0x3000) | kFactoryBandgap);
}

// Implemented bits erase to 1, and unimplemented bits follow unimplementedReadsAs. With
// implemented 0x0FFF on a 14-bit chip, reads-as 1 gives 0x3FFF and reads-as 0 gives 0x0FFF.
uint16_t Pic16Chip::BlankConfig(size_t index) const {
    const uint16_t implemented = facts_.configImplemented[index];
    const uint16_t unimplemented =
        facts_.unimplementedReadsAs ? static_cast<uint16_t>(WordMask() & ~implemented) : 0;
    return static_cast<uint16_t>(implemented | unimplemented);
}

// Configuration addresses are matched first, so they win over any other region they overlap. After
// that come program, IDs, backup calibration and device ID, and anything else is None.
Pic16Chip::Region Pic16Chip::RegionOf(uint32_t address, size_t* configIndex) const {
    for (size_t i = 0; i < facts_.configAddresses.size(); ++i)
        if (facts_.configAddresses[i] == address) {
            if (configIndex) *configIndex = i;
            return Region::Config;
        }
    if (address < facts_.programWords) return Region::Program;
    if (address >= facts_.idAddress && address < facts_.idAddress + 4) return Region::Id;
    if (facts_.backupOscCal != 0 && address == facts_.backupOscCal) return Region::BackupOscCal;
    if (!facts_.twelveBit && facts_.deviceId != 0 && address == kDeviceIdWord) return Region::DeviceId;
    return Region::None;
}

uint16_t Pic16Chip::StoredLocked(uint32_t address) const {
    size_t ci = 0;
    switch (RegionOf(address, &ci)) {
    case Region::Program:
        return program_[address];
    case Region::Id:
        return ids_[address - facts_.idAddress];
    case Region::Config:
        return config_[ci];
    case Region::DeviceId:
        return facts_.deviceId;
    case Region::BackupOscCal:
        return backupOscCal_;
    case Region::None:
        break;
    }
    return 0;
}

bool Pic16Chip::CodeProtectedLocked() const {
    // With mask 0x2000 and off value 0x2000, a first configuration word of 0x1FFF counts as
    // protected.
    return facts_.cpMask != 0 && (config_[0] & facts_.cpMask) != facts_.cpOffValue;
}

bool Pic16Chip::DataProtectedLocked() const {
    return facts_.cpdMask != 0 && (config_[0] & facts_.cpdMask) != facts_.cpdOffValue;
}

uint16_t Pic16Chip::ReadWordLocked(uint32_t address) const {
    uint16_t w = StoredLocked(address);
    // Only program words are hidden by protection. Stuck bits are applied last, so they show even
    // on protected words and on addresses in no region.
    if (RegionOf(address) == Region::Program && CodeProtectedLocked()) w = 0;
    if (auto it = stuck_.find(address); it != stuck_.end())
        w = static_cast<uint16_t>((w & ~it->second.first) | it->second.second);
    return w;
}

qel::Bytes Pic16Chip::ReadRom(uint32_t address, uint32_t count) {
    std::lock_guard<std::mutex> g(mu_);
    qel::Bytes out;
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        // Byte i belongs to word i/2, low byte first, and the address wraps at 24 bits. Address
        // 0x10 with count 3 reads the low and high bytes of 0x10, then the low byte of 0x11.
        const uint16_t w = ReadWordLocked((address + i / 2) & 0xFFFFFF);
        out.push_back(static_cast<uint8_t>((i & 1) ? w >> 8 : w & 0xFF));
    }
    return out;
}

void Pic16Chip::WriteRom(uint32_t address, const qel::Bytes& data) {
    std::lock_guard<std::mutex> g(mu_);
    const bool replace = IsProgramEraseCode(accessCode_);
    // Bytes are taken in pairs, so a trailing odd byte is dropped.
    for (size_t i = 0; i + 1 < data.size(); i += 2) {
        const uint32_t a = (address + static_cast<uint32_t>(i / 2)) & 0xFFFFFF;
        const uint16_t value = static_cast<uint16_t>((data[i] | (data[i + 1] << 8)) & WordMask());
        size_t ci = 0;
        switch (RegionOf(a, &ci)) {
        case Region::Program:
            // Protection is checked for each word against the configuration as it stands at that
            // moment.
            if (CodeProtectedLocked()) break;
            // AND example: old 0x3FFF with data 0x1234 gives 0x1234, and writing 0x0F0F over that
            // leaves 0x0204.
            program_[a] = replace ? value : static_cast<uint16_t>(program_[a] & value);
            break;
        case Region::Id: {
            uint16_t& w = ids_[a - facts_.idAddress];
            w = replace ? value : static_cast<uint16_t>(w & value);
            break;
        }
        case Region::BackupOscCal:
            backupOscCal_ = replace ? value : static_cast<uint16_t>(backupOscCal_ & value);
            break;
        case Region::Config: {
            // Only implemented bits take a value; unimplemented ones keep what they read as.
            const uint16_t implemented = facts_.configImplemented[ci];
            // Configuration words always AND, whatever the access code, and ORing ~implemented
            // keeps unimplemented bits as they were. With implemented 0x0FFF, stored 0x3FFF and
            // data 0 the result is 0x3000.
            config_[ci] = static_cast<uint16_t>(config_[ci] & (value | ~implemented));
            break;
        }
        // The device ID is read-only, and writes to no region are dropped.
        case Region::DeviceId:
        case Region::None:
            break;
        }
    }
}

qel::Bytes Pic16Chip::ReadEeprom(uint32_t address, uint32_t count) {
    std::lock_guard<std::mutex> g(mu_);
    qel::Bytes out;
    // Data protection is sampled once per call, and bytes past the EEPROM read 0.
    const bool protectedData = DataProtectedLocked();
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t a = address + i;
        out.push_back(a < eeprom_.size() && !protectedData ? eeprom_[a] : 0);
    }
    return out;
}

void Pic16Chip::WriteEeprom(uint32_t address, const qel::Bytes& data) {
    std::lock_guard<std::mutex> g(mu_);
    // Bytes past the end are dropped; the address does not wrap.
    if (DataProtectedLocked()) return;
    for (size_t i = 0; i < data.size(); ++i)
        if (address + i < eeprom_.size()) eeprom_[address + i] = data[i];
}

void Pic16Chip::EraseProgramLocked() {
    // The last word, which may hold the oscillator calibration, is blanked too, and its factory
    // value is not restored.
    std::fill(program_.begin(), program_.end(), WordMask());
}

void Pic16Chip::Erase(int kind) {
    std::lock_guard<std::mutex> g(mu_);
    // Every call is recorded, and any kind other than 1 or 2, negative ones included, erases
    // program memory. The access code is not checked.
    erases_.push_back(kind);
    switch (kind) {
    case 1:
        std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
        break;
    case 2:
        EraseProgramLocked();
        for (auto& id : ids_) id = WordMask();
        // The bandgap bits go back to blank (1s), not to their factory value.
        for (size_t i = 0; i < config_.size(); ++i) config_[i] = BlankConfig(i);
        backupOscCal_ = WordMask();
        std::fill(eeprom_.begin(), eeprom_.end(), 0xFF);
        break;
    default:
        EraseProgramLocked();
        break;
    }
}

void Pic16Chip::SetAccessCode(int code) {
    std::lock_guard<std::mutex> g(mu_);
    accessCode_ = code;
}

// ---- inspection and set-up ----

uint16_t Pic16Chip::Word(uint32_t address) const {
    std::lock_guard<std::mutex> g(mu_);
    // Raw stored word, with neither protection nor stuck bits applied.
    return StoredLocked(address);
}

void Pic16Chip::SetWord(uint32_t address, uint16_t value) {
    std::lock_guard<std::mutex> g(mu_);
    size_t ci = 0;
    value &= WordMask();
    switch (RegionOf(address, &ci)) {
    case Region::Program:
        program_[address] = value;
        break;
    case Region::Id:
        ids_[address - facts_.idAddress] = value;
        break;
    case Region::Config: {
        const uint16_t implemented = facts_.configImplemented[ci];
        // Implemented bits come from value and unimplemented bits from the blank word, so this
        // setter can set bits that a unit write could only clear.
        config_[ci] = static_cast<uint16_t>((value & implemented) | (BlankConfig(ci) & ~implemented));
        break;
    }
    case Region::BackupOscCal:
        backupOscCal_ = value;
        break;
    case Region::DeviceId:
    case Region::None:
        break;
    }
}

uint8_t Pic16Chip::EepromByte(uint32_t offset) const {
    std::lock_guard<std::mutex> g(mu_);
    return offset < eeprom_.size() ? eeprom_[offset] : 0;
}

void Pic16Chip::SetEepromByte(uint32_t offset, uint8_t value) {
    std::lock_guard<std::mutex> g(mu_);
    if (offset < eeprom_.size()) eeprom_[offset] = value;
}

std::vector<uint16_t> Pic16Chip::ProgramWords() const {
    std::lock_guard<std::mutex> g(mu_);
    return program_;
}

qel::Bytes Pic16Chip::Eeprom() const {
    std::lock_guard<std::mutex> g(mu_);
    return eeprom_;
}

uint16_t Pic16Chip::Config(size_t index) const {
    std::lock_guard<std::mutex> g(mu_);
    // An index past the configuration words reads 0.
    return index < config_.size() ? config_[index] : 0;
}

int Pic16Chip::AccessCode() const {
    std::lock_guard<std::mutex> g(mu_);
    return accessCode_;
}

std::vector<int> Pic16Chip::Erases() const {
    std::lock_guard<std::mutex> g(mu_);
    return erases_;
}

bool Pic16Chip::CodeProtected() const {
    std::lock_guard<std::mutex> g(mu_);
    return CodeProtectedLocked();
}

// Masks accumulate per address, and ReadWordLocked applies them as (w & ~mask) | value. Bit 3
// stuck at 1 and bit 5 stuck at 0 give mask 0x28 and value 0x08. bit is expected to be in 0-15.
void Pic16Chip::AddStuckBit(uint32_t address, int bit, bool value) {
    std::lock_guard<std::mutex> g(mu_);
    auto& [mask, val] = stuck_[address];
    const uint16_t b = static_cast<uint16_t>(1u << bit);
    mask |= b;
    val = static_cast<uint16_t>(value ? (val | b) : (val & ~b));
}

void Pic16Chip::ClearStuckBits() {
    std::lock_guard<std::mutex> g(mu_);
    // Removes every stuck bit at every address.
    stuck_.clear();
}

} // namespace qelsim
