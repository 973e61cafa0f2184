// The readable chip list (data/chips.txt and the test fixtures; format in data/SCHEMA.md) and its
// conversion into device database records through the one record writer (DeviceDatabaseWriter).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "common/bytes.h"
#include "common/chip_record.h"

namespace qel {

struct ChipListFuse {
    uint8_t word = 0;
    uint16_t mask = 0;
    uint16_t value = 0;
    std::string name;
};

struct ChipListEntry {
    bool info = false; // a debug-information record ("info" block) instead of a chip
    std::string name;
    std::string where; // file:line of the block, for messages
    char kind = kChipRecordKind;
    uint8_t family = 0;
    uint32_t programWords = 0;
    uint32_t eepromBytes = 0;
    std::vector<uint32_t> configWords; // configuration word addresses (documentation)
    uint16_t configAddress = 0;
    uint32_t idLocation = 0;
    uint16_t deviceId = 0;
    uint16_t idMask = 0;
    uint8_t algorithm = 0;
    bool inferred = false;
    uint16_t coffType = 0;
    uint8_t osccal = 0;
    bool processorMode = false;
    bool programMode1 = false;
    uint8_t debugKey = 0;
    bool debugIgnoresFuse = false;
    uint8_t hwBreakpoint = 0;
    uint8_t infoKey = 0;
    std::vector<ChipListFuse> fuses;
    std::vector<std::pair<size_t, Bytes>> rawBytes; // "bytes OFFSET HEX": opaque record bytes
};

class ChipListError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Parses a chip list; throws ChipListError naming file and line.
std::vector<ChipListEntry> ParseChipList(std::istream& in, const std::string& fileName);
std::vector<ChipListEntry> ReadChipList(const std::string& fileName);

// The record of one entry (fuse names interned in writer). Throws ChipListError or the writer's
// std::length_error / std::invalid_argument when the entry does not fit the record format.
DeviceRecord MakeRecord(const ChipListEntry& e, DeviceDatabaseWriter& writer);
// All entries, in list order, after the header record.
void AddChipList(const std::vector<ChipListEntry>& entries, DeviceDatabaseWriter& writer);

} // namespace qel
