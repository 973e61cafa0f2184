// A PIC18 chip behind the simulated unit, modelled from the chip's side: byte-addressed program flash,
// 8 ID-location bytes at 0x200000, configuration bytes from 0x300000 (J series: the last 8 bytes of
// program flash), the device ID at 0x3FFFFE, data EEPROM, code protection and configuration write
// protection, and the programming routines (access codes) the chip answers to.
//
// Rules:
//  - the chip talks only under a PIC18 routine of its kind: the J-series routine (52) for a J part,
//    the other PIC18 routines for the rest. Under any other routine the chip does not answer: reads
//    give 0 (no device ID of any family) and writes and erases do nothing;
//  - program flash and ID locations: a write can only clear bits (new = old AND data); only an erase
//    sets them again. A write of one whole aligned 64-byte row (the debug executive's row write)
//    erases that row first;
//  - configuration bytes are replaced by a write, unless the configuration is write-protected
//    (CONFIG6H bit 5 clear) when the write command starts;
//  - configuration bytes keep only the bits the chip implements (the read mask, when the chip has
//    one): the others read back 0 and do not count as set for protection and write protection;
//  - data EEPROM bytes are replaced;
//  - code protection (any of CONFIG5L bits 3-0 clear) makes program flash read 0 and ignore writes;
//    data protection (CONFIG5H bit 7 clear) does the same for the EEPROM;
//  - erase kinds: 0 program flash and ID locations (J series: the configuration too), 1 data EEPROM,
//    2 bulk: everything, configuration and protection included.
// Addresses outside the chip's memories read 0.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sim/simunit.h"

namespace qel {
class DeviceDatabase;
}

namespace qelsim {

struct Pic18ChipFacts {
    std::string name;
    bool jSeries = false;
    uint32_t programBytes = 0;
    uint32_t eepromBytes = 0;
    uint32_t configBytes = 14; // from 0x300000 (J series: 8, at the end of program flash)
    uint16_t deviceId = 0;
    // Implemented bits of each configuration byte from 0x300000 (not J series); empty: every bit.
    std::vector<uint8_t> configReadMask;
};

// Why a chip's record gives the simulated chip no configuration read mask; empty when it gives one.
std::string Pic18ConfigMaskGap(const qel::DeviceDatabase& db, const std::string& name);

class Pic18Chip : public TargetMemory {
public:
    explicit Pic18Chip(Pic18ChipFacts facts);

    // The chip of that name in the device database (family 3); nullptr for other chips. The J series
    // is the chips with the J-series algorithm (36). Factory state: everything erased.
    // The configuration read mask is the OR of the masks of the record's fuse settings, byte by byte,
    // where the record holds a usable one (Pic18ConfigMaskGap).
    static std::shared_ptr<Pic18Chip> FromDatabase(const qel::DeviceDatabase& db, const std::string& name);

    qel::Bytes ReadRom(uint32_t address, uint32_t count) override;
    void WriteRom(uint32_t address, const qel::Bytes& data) override;
    qel::Bytes ReadEeprom(uint32_t address, uint32_t count) override;
    void WriteEeprom(uint32_t address, const qel::Bytes& data) override;
    void Erase(int kind) override;
    void SetAccessCode(int code) override;

    // The routines of the unit that can talk to a standard PIC18 and to a J-series part.
    static const std::set<int>& StandardCodes();
    static constexpr int kJSeriesCode = 52;
    static constexpr uint32_t kIdAddress = 0x200000;
    static constexpr uint32_t kConfigAddress = 0x300000;
    static constexpr uint32_t kDeviceIdAddress = 0x3FFFFE;

    // ---- Inspection and set-up (tests) ----
    const Pic18ChipFacts& Facts() const { return facts_; }
    uint8_t ProgramByte(uint32_t address) const;
    void SetProgramByte(uint32_t address, uint8_t value);
    uint8_t IdByte(uint32_t index) const;
    // Configuration byte i (J series: of the last 8 program bytes).
    uint8_t Config(size_t index) const;
    void SetConfig(size_t index, uint8_t value);
    uint8_t EepromByte(uint32_t offset) const;
    void SetEepromByte(uint32_t offset, uint8_t value);
    int AccessCode() const;
    std::vector<int> Erases() const;
    // Configuration writes that the write protection refused.
    int RefusedConfigWrites() const;

private:
    bool TalksLocked() const;
    bool CodeProtectedLocked() const;
    bool DataProtectedLocked() const;
    bool ConfigWriteProtectedLocked() const;
    uint8_t ReadByteLocked(uint32_t address) const;
    uint8_t ConfigMaskLocked(size_t index) const;
    // Some of the implemented bits of bits in configuration byte index are clear.
    bool ConfigBitsClearLocked(size_t index, uint8_t bits) const;
    uint32_t JConfigStart() const { return facts_.programBytes - 8; }

    mutable std::mutex mu_;
    Pic18ChipFacts facts_;
    qel::Bytes program_;
    qel::Bytes ids_;
    qel::Bytes config_; // non-J chips
    qel::Bytes eeprom_;
    int accessCode_ = -1;
    std::vector<int> erases_;
    int refusedConfigWrites_ = 0;
};

} // namespace qelsim
