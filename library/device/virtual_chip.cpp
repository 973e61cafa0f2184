/*
 * Implements the image operations shared by all targets: clearing parts of the image, the debug
 * and reserved-bit edits of the first configuration word, the one-time conversion to device
 * addresses, and the cutting of loaded blocks at region boundaries. Fuse queries reach the chip
 * database only while a chip record is set. Without a record, the debug and mask edits change
 * nothing.
 */
#include "library/device/virtual_chip.h"

#include <algorithm>

#include "library/files/file_loader_base.h"

namespace qel {

bool TVirtualChip::IsDebugEnabled() {
    if (ConfigImage.data.size() < 2) return false;
    const auto noDebug = NoDebugBits();
    if (!noDebug) return false;
    // Example: no-debug bits 0x0800 give the high-byte mask 0x08. A byte 1 of 0x37 has that bit
    // clear, so debug counts as enabled.
    return (ConfigImage.data[1] & (*noDebug >> 8)) == 0;
}

void TVirtualChip::DisableDebug() {
    if (ConfigImage.data.size() <= 1 || !Burns(kBurnConfig)) return;
    const auto noDebug = NoDebugBits();
    if (!noDebug) return;
    ConfigImage.data[1] |= static_cast<uint8_t>(*noDebug >> 8);
}

void TVirtualChip::ClearEeprom() {
    EepromBlocks.clear();
}

void TVirtualChip::ClearProgram() {
    ProgramBlocks.clear();
    BreakpointShadow.clear();
}

void TVirtualChip::ClearImage() {
    ClearEeprom();
    ClearProgram();
    BlocksPrepared = false;
    ConfigAddressConverted = false;
    ConfigPieces.clear();
    DebuggerBlocks.clear();
    StackBlocks.clear();
}

void TVirtualChip::ApplyReservedMask() {
    if (ConfigImage.data.size() <= 1) return;
    const auto mask = ReservedMask();
    if (!mask) return;
    // Only the first word is masked: chips with two configuration words keep the second one.
    ConfigImage.data[0] &= static_cast<uint8_t>(*mask & 0xFF);
    // A mask of 0x3FFF leaves byte 0 as it is and clears the top two bits of byte 1.
    ConfigImage.data[1] &= static_cast<uint8_t>(*mask >> 8);
}

void TVirtualChip::ConvertAddresses() {
    if (BlocksPrepared) return;
    for (auto& block : ProgramBlocks)
        block.address = static_cast<int32_t>(ToDeviceAddress(static_cast<uint32_t>(block.address)));
    // This has its own guard so that an address already in device units is not converted again.
    // Where ToDeviceAddress halves addresses, 0x400E becomes 0x2007, and a second pass would give
    // 0x1003.
    if (!ConfigAddressConverted) ConfigImage.address = ToDeviceAddress(ConfigImage.address);
    BlocksPrepared = true;
    ConfigAddressConverted = true;
}

void TVirtualChip::LoadFile(IFileLoader* loader, std::string& errorText) {
    if (loader == nullptr) {
        errorText = "Internal error in TVirtualChip.LoadFile";
        return;
    }
    // Cleared first, so an empty text after the loader returns means success.
    errorText.clear();
    loader->Load(*this, errorText);
}

std::vector<memdata> SplitAtBoundaries(const memdata& block, const std::vector<uint32_t>& boundaries,
                                       bool packed) {
    // File bytes the block covers.
    const uint64_t start = block.address;
    const uint64_t fileLength =
        packed ? block.data.size() / 3 * 4 + block.data.size() % 3 : block.data.size();
    const uint64_t end = start + fileLength;
    std::vector<uint64_t> cuts;
    for (uint32_t b : boundaries)
        if (b > start && b < end) cuts.push_back(b);
    if (cuts.empty()) return {block};
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    cuts.push_back(end);
    auto dataOffset = [&](uint64_t fileOffset) {
        // Maps a file offset back to a data index, limited to the data size. In a packed block,
        // file offset 8 is data index 6. Twelve packed bytes at address 0 with a boundary at 8
        // therefore split into data 0..6 at address 0 and data 6..12 at address 8.
        const uint64_t at = packed ? fileOffset / 4 * 3 + std::min<uint64_t>(fileOffset % 4, 3) : fileOffset;
        return static_cast<size_t>(std::min<uint64_t>(at, block.data.size()));
    };
    std::vector<memdata> pieces;
    uint64_t from = start;
    for (uint64_t to : cuts) {
        const size_t a = dataOffset(from - start);
        const size_t b = dataOffset(to - start);
        // A piece that would hold no data bytes is skipped.
        if (b > a)
            pieces.push_back(memdata{static_cast<uint32_t>(from),
                                     Bytes(block.data.begin() + static_cast<ptrdiff_t>(a),
                                           block.data.begin() + static_cast<ptrdiff_t>(b)),
                                     block.kind});
        from = to;
    }
    return pieces;
}

void TVirtualChip::SetChipRecord(const ChipRecord& record) {
    chipRecord_ = record;
    chipRecordValid_ = true;
    // The cached word count is dropped so that the next query reads the new record's fuse table.
    configWordCount_.reset();
}

void TVirtualChip::SetInfoRecord(const DebugInfoRecord& record) {
    infoRecord_ = record;
    infoRecordValid_ = true;
}

int TVirtualChip::ConfigWordCount() const {
    if (!chipRecordValid_) return 1;
    // Answered from the database's fuse table, which is read from the file: once per chip record.
    if (!configWordCount_) configWordCount_ = ChipDatabase().ConfigWordCount(chipRecord_);
    return *configWordCount_;
}

std::optional<uint16_t> TVirtualChip::ReservedMask() const {
    if (!chipRecordValid_) return std::nullopt;
    return ChipDatabase().ReservedMask(chipRecord_);
}

std::optional<uint16_t> TVirtualChip::NoDebugBits() const {
    if (!chipRecordValid_) return std::nullopt;
    return ChipDatabase().NoDebugBits(chipRecord_);
}

} // namespace qel
