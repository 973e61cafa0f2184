/*
 * Shared TFPIC behaviour: full programming, verifying and uploading, single reads and writes,
 * patch staging, and oscillator-calibration restore, all built on virtual steps (Erase, Begin*,
 * Write*Block, Read*, Verify*Block) that families override. Program erases, cuts the image into
 * blocks sized from the link's packet size, applies staged patches, writes the EEPROM, then
 * program memory, then the EEPROM again, and verifies if the family asks for it. cutSize_ holds
 * the transfer block size only while patch splicing and verification run, and is reset to 0 on
 * every way out, exceptions included. Progress and cancelling go through Cancelled; a write or
 * upload cancel turns the programming voltage off and throws.
 */
#include "library/device/target_family.h"

#include <algorithm>
#include <cmath>

#include "library/files/hex_file.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

namespace {

// Program-memory reads are made in pieces of this many bytes.
constexpr uint32_t kReadPiece = 16;        // single reads and uploads of program memory
constexpr uint32_t kEepromUploadPiece = 8; // EEPROM uploads
constexpr uint32_t kDefaultBlockSize = 64;

// Counts data bytes over every block in the list.
uint64_t TotalBytes(const StoredMemList& blocks) {
    uint64_t n = 0;
    for (const auto& b : blocks) n += b.data.size();
    return n;
}

bool IsMcp250xx(const std::string& chip) {
    return chip == "MCP250XX";
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Progress and cancelling

bool TFPIC::Cancelled(const ProgressCallback& callback, double position, uint8_t cancelAllowed,
                      const std::string& text) const {
    // Without a callback nothing is ever cancelled.
    if (!callback) return false;
    // The position is rounded and clamped to 0..100; for example, 100.6 becomes 100.
    const int32_t pos = static_cast<int32_t>(std::clamp(std::lround(position), 0L, 100L));
    const std::string shown = text.size() > 255 ? text.substr(0, 255) : text;
    // A false return cancels only when cancelAllowed is nonzero.
    return !callback(pos, cancelAllowed, shown) && cancelAllowed != 0;
}

void TFPIC::CancelWrite() {
    // The programming voltage is turned off before the cancel is thrown.
    EndProgramming();
    throw ETYXMemoryWriteFailed(kCanceledByUser);
}

// ---------------------------------------------------------------------------------------------
// Image preparation

uint32_t TFPIC::BlockSizeForPacket(uint8_t packetSize) {
    // Packets below 10 bytes fall back to 64-byte blocks. Otherwise the block is the packet size
    // minus 4, rounded down to a multiple of 6; for example, 64 gives 60 and 30 gives 24.
    if (packetSize < 10) return kDefaultBlockSize;
    const uint32_t p = packetSize - 4u;
    return p - p % 6;
}

uint32_t TFPIC::BlockSize() {
    return BlockSizeForPacket(GetMaxPacketSize(QelLink()));
}

void TFPIC::CutBlocks(uint32_t size) {
    // Blocks already prepared by WriteProgramBytes or WriteEepromBytes, or a size of 0, leave the
    // lists as they are.
    if (BlocksPrepared || size == 0) return;
    const bool pic18 = ChipRecordValid() && Record().Family() == kFamilyPic18;

    auto cut = [&](const StoredMemList& old, bool program) {
        StoredMemList out;
        int64_t running = 0;
        bool open = false;
        for (const auto& block : old) {
            // running is the next expected address. A block that does not continue it starts a new
            // output block.
            if (!open || block.address != running) {
                open = false;
                running = block.address;
            }
            for (size_t i = 0; i < block.data.size(); ++i) {
                if (!open || out.back().data.size() >= size) {
                    StoredMem fresh{static_cast<int32_t>(running), {}};
                    // PIC18 program blocks must start on an even address, so an odd start is moved
                    // back one and padded with 0xFF. For example, size 4 and bytes a–f at 5 give
                    // {4: FF a b c} and {8: d e f}.
                    if (program && pic18 && (running & 1) != 0) {
                        fresh.address = static_cast<int32_t>(running - 1);
                        fresh.data.push_back(0xFF);
                    }
                    out.push_back(std::move(fresh));
                    open = true;
                }
                out.back().data.push_back(block.data[i]);
                running += 1;
                // On packed-word targets every third byte moves the address one extra, so three
                // bytes span four address units.
                if (program && PackedWords && i % 3 == 2) running += 1;
            }
        }
        return out;
    };
    ProgramBlocks = cut(ProgramBlocks, true);
    EepromBlocks = cut(EepromBlocks, false);
}

void TFPIC::SplicePatch(StoredMemList& blocks, const StoredMem& patch, uint32_t unitBytes,
                        uint32_t maxBlock) {
    // An empty patch changes nothing.
    if (patch.data.empty()) return;
    std::vector<bool> covered(patch.data.size(), false);
    // Block and patch addresses are scaled by unitBytes so that positions are compared in bytes.
    const int64_t patchStart = static_cast<int64_t>(patch.address) * unitBytes; // in bytes
    for (auto& block : blocks) {
        const int64_t start = static_cast<int64_t>(block.address) * unitBytes;
        const int64_t end = start + static_cast<int64_t>(block.data.size());
        for (size_t i = 0; i < patch.data.size(); ++i) {
            const int64_t at = patchStart + static_cast<int64_t>(i);
            // Every block that overlaps a patch byte is overwritten, so bytes that appear in two
            // blocks are patched in both.
            if (at >= start && at < end) {
                block.data[static_cast<size_t>(at - start)] = patch.data[i];
                covered[i] = true;
            }
        }
    }
    // Bytes no block holds become blocks of their own, starting on whole address units.
    size_t i = 0;
    while (i < patch.data.size()) {
        if (covered[i]) {
            ++i;
            continue;
        }
        // The new block is moved back to a whole address unit. The bytes between that boundary and
        // i are taken even though a block already holds them.
        size_t first = i - (static_cast<size_t>(patchStart + static_cast<int64_t>(i)) % unitBytes);
        if (first > i) first = i; // cannot happen with whole-unit patches
        StoredMem fresh{static_cast<int32_t>((patchStart + static_cast<int64_t>(first)) / unitBytes), {}};
        size_t j = first;
        // A new block stops at the next covered byte or at maxBlock bytes (at least 1). For
        // example, a 4-byte patch at 0x10 over a block ending at 0x12 adds a 2-byte block at 0x12.
        while (j < patch.data.size() && (j < i || !covered[j]) &&
               fresh.data.size() < std::max<uint32_t>(maxBlock, 1)) {
            fresh.data.push_back(patch.data[j]);
            ++j;
        }
        blocks.push_back(std::move(fresh));
        i = j;
    }
}

void TFPIC::ApplyEepromPatch(uint32_t size) {
    if (!Burns(kBurnEeprom) || PendingEepromPatch.data.empty()) return;
    SplicePatch(EepromBlocks, PendingEepromPatch, 1, size);
    PendingEepromPatch = StoredMem{};
}

uint16_t TFPIC::ImageChecksum() const {
    // A 16-bit sum of little-endian word pairs, wrapping at 65536. An odd last byte in any block
    // is left out.
    uint16_t sum = 0;
    auto add = [&sum](const Bytes& data) {
        for (size_t i = 0; i + 1 < data.size(); i += 2)
            sum = static_cast<uint16_t>(sum + (data[i] | (data[i + 1] << 8)));
    };
    for (const auto& block : ProgramBlocks) add(block.data);
    add(ConfigImage.data);
    return sum;
}

// ---------------------------------------------------------------------------------------------
// Base behaviour of the family operations

void TFPIC::ReadConfig() {
    // The base family has no configuration to read, so the image stays empty.
    ConfigImage.data.clear();
}

void TFPIC::RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) {
    (void)expected;
    (void)read;
    (void)region;
}

bool TFPIC::VerifyEepromBlock(const memdata& block, memdata& read) {
    // Any difference in content or length counts as a mismatch.
    read = ReadEeprom(block.address, static_cast<uint32_t>(block.data.size()));
    return read.data == block.data;
}

bool TFPIC::VerifyProgramBlock(const memdata& block, memdata& read) {
    read = ReadProgram(block.address, static_cast<uint32_t>(block.data.size()));
    return read.data == block.data;
}

bool TFPIC::VerifyMasked(const memdata& block, memdata& read, uint16_t mask) {
    (void)mask;
    return VerifyProgramBlock(block, read);
}

bool TFPIC::VerifyPackedConfig(const memdata& block, memdata& read) {
    return VerifyProgramBlock(block, read);
}

// ---------------------------------------------------------------------------------------------
// Programming

void TFPIC::EepromPass(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, uint64_t& done,
                       double factor, int programStart, const std::string& text) {
    // done is shared with the other pass and the program write, so progress keeps rising across
    // all three.
    if (!Burns(kBurnEeprom) || EepromBlocks.empty()) return;
    BeginEepromWrite(static_cast<uint32_t>(EepromBlocks.front().address), erase);
    SelectAlgorithm();
    for (const auto& block : EepromBlocks) {
        WriteEepromBlock(block.ToMemData());
        done += block.data.size();
        if (Cancelled(callback, programStart + done * factor, cancelAllowed, text)) CancelWrite();
    }
    EndEepromWrite();
}

void TFPIC::Program(const ProgressCallback& callback, uint8_t cancelAllowed, bool erase, int verifyEnd,
                    int verifyStart, int programEnd, int programStart, uint8_t verifyCancelAllowed) {
    PrepareProgram();
    // MCP250XX chips are programmed without an erase.
    if (ChipName() != "MCP250XX") Erase(erase);

    const uint32_t size = BlockSize();
    // Blocks are cut in file addresses and then converted to device addresses.
    CutBlocks(size);
    ConvertAddresses();
    // cutSize_ holds the block size only while the program patch is applied, and is cleared again
    // even when that throws.
    cutSize_ = size;
    try {
        ApplyProgramPatch();
    } catch (...) {
        cutSize_ = 0;
        throw;
    }
    cutSize_ = 0;
    ApplyEepromPatch(size);

    // The EEPROM is written before and after program memory; both passes count, so positions stay
    // within programStart..programEnd.
    const uint64_t eeprom = (Burns(kBurnEeprom) && !EepromBlocks.empty()) ? TotalBytes(EepromBlocks) : 0;
    const uint64_t program = Burns(kBurnProgram) ? TotalBytes(ProgramBlocks) : 0;
    // EEPROM bytes count twice because the EEPROM is written twice. For example, with 64 EEPROM
    // bytes, 1000 program bytes and a range of 0..100, progress reaches about 5.7, then 94.3, then
    // 100.
    const uint64_t total = 2 * eeprom + program;
    const double factor =
        total == 0 ? 0.0 : static_cast<double>(programEnd - programStart) / static_cast<double>(total);
    uint64_t done = 0;
    const std::string text = kWriteDataText + ImageName;

    EepromPass(callback, cancelAllowed, erase, done, factor, programStart, text);

    if (Burns(kBurnProgram) && !ProgramBlocks.empty()) {
        // A cancel is checked once before the first program block as well.
        if (Cancelled(callback, programStart + done * factor, cancelAllowed, text)) CancelWrite();
        BeginProgramWrite(static_cast<uint32_t>(ProgramBlocks.front().address), erase);
        const bool pic18 = ChipRecordValid() && Record().Family() == kFamilyPic18;
        for (const auto& block : ProgramBlocks) {
            memdata m = block.ToMemData();
            // Odd-length PIC18 blocks are padded with 0xFF only in the copy that is sent; progress
            // counts the unpadded length.
            if (pic18 && (m.data.size() & 1) != 0) m.data.push_back(0xFF);
            WriteProgramBlock(m);
            done += block.data.size();
            if (Cancelled(callback, programStart + done * factor, cancelAllowed, text)) CancelWrite();
        }
    }

    EepromPass(callback, cancelAllowed, erase, done, factor, programStart, text);

    if (VerifiesAfterProgram()) {
        // Verification reads back in the pieces that were written.
        cutSize_ = size;
        try {
            Verify(callback, verifyCancelAllowed, false, false, verifyEnd, verifyStart);
        } catch (...) {
            cutSize_ = 0;
            throw;
        }
        cutSize_ = 0;
    }
}

void TFPIC::Download(const ProgressCallback& callback, uint8_t cancelAllowed, uint8_t verifyCancelAllowed,
                     bool erase) {
    // Both writing and verifying report over the full range of 0 to 100.
    Program(callback, cancelAllowed, erase, 100, 0, 100, 0, verifyCancelAllowed);
}

void TFPIC::ProgramConfig() {
    if (!Burns(kBurnConfig)) return;
    if (!ConfigImage.data.empty()) {
        // BeginConfigWrite may change ConfigImage, and AfterConfigWrite restores it before the
        // second write.
        BeginConfigWrite();
        WriteProgramBlock(ConfigImage);
        AfterConfigWrite();
        const uint8_t algorithm = ChipRecordValid() ? Record().Algorithm() : 0;
        // A second write runs for algorithms 14 and 15, or when BeginConfigWrite asked for it, and
        // then uses the restored bytes.
        if ((ChipRecordValid() && (algorithm == 14 || algorithm == 15)) || ConfigWriteTwice)
            WriteProgramBlock(ConfigImage);
        BeforeConfigVerify();
        VerifyConfig();
    }
    // EndConfigWrite runs even when there is no configuration image.
    EndConfigWrite();
}

void TFPIC::VerifyConfig() {
    if (!Burns(kBurnConfig) || ConfigImage.data.empty()) return;
    memdata read;
    bool same;
    // MCP250XX compares with mask 7 and dsPIC with the packed form; every other chip compares byte
    // for byte.
    if (IsMcp250xx(ChipName()))
        same = VerifyMasked(ConfigImage, read, 7);
    else if (ChipRecordValid() && Record().Family() == kFamilyDsPic)
        same = VerifyPackedConfig(ConfigImage, read);
    else
        same = VerifyProgramBlock(ConfigImage, read);
    if (same) return;
    // A short read throws. A read of the right length that differs only records mismatches under
    // region 2 and does not throw.
    if (read.data.size() != ConfigImage.data.size()) throw ETYXMemoryVerifyFailed(kShortReadText);
    RecordMismatches(ConfigImage, read, 2);
}

// ---------------------------------------------------------------------------------------------
// Verifying

uint32_t TFPIC::VerifyPieceSize() {
    // A size set by Program or by an outer call takes precedence.
    if (cutSize_ != 0) return cutSize_;
    // Blocks of loaded files (16 bytes a HEX record) and of uploads are read as they are; a longer
    // block (a COFF section) is read back in transfer blocks.
    auto longest = [](const StoredMemList& list) {
        size_t n = 0;
        for (const auto& b : list) n = std::max(n, b.data.size());
        return n;
    };
    const size_t n = std::max(Burns(kBurnProgram) ? longest(ProgramBlocks) : 0,
                              Burns(kBurnEeprom) ? longest(EepromBlocks) : 0);
    if (n <= kReadPiece) return kReadPiece;
    // The computed block size is kept in cutSize_; Verify puts back the caller's value right
    // after.
    cutSize_ = BlockSize();
    return cutSize_;
}

void TFPIC::Verify(const ProgressCallback& callback, uint8_t cancelAllowed, bool setStartAddress,
                   bool verifyConfig, int endPosition, int startPosition) {
    // cutSize_ is saved so that Verify leaves it as it found it.
    const uint32_t outerCut = cutSize_;
    ConvertAddresses();
    ApplyReservedMask();
    KeepCalibrationBits();

    if (setStartAddress && !ProgramBlocks.empty())
        BeginProgramRead(static_cast<uint32_t>(ProgramBlocks.front().address));

    const uint64_t eeprom = Burns(kBurnEeprom) ? TotalBytes(EepromBlocks) : 0;
    const uint64_t program = Burns(kBurnProgram) ? TotalBytes(ProgramBlocks) : 0;
    const uint64_t total = eeprom + program;
    const double factor =
        total == 0 ? 0.0 : static_cast<double>(endPosition - startPosition) / static_cast<double>(total);
    const std::string text = kVerifyDataText + ImageName;
    uint64_t done = 0;

    // A cancel at the start returns without reading anything.
    if (Cancelled(callback, startPosition, cancelAllowed, text)) return;
    const uint32_t piece = (program + eeprom) > 0 ? VerifyPieceSize() : kReadPiece;
    cutSize_ = outerCut;

    // Reads back one region block by block (blocks longer than a piece in pieces); false on cancel.
    auto region = [&](const StoredMemList& blocks, uint8_t regionCode, uint32_t unitBytes,
                      bool eepromRegion) {
        for (const auto& block : blocks) {
            for (size_t offset = 0; offset < block.data.size(); offset += piece) {
                const size_t n = std::min<size_t>(piece, block.data.size() - offset);
                const uint32_t units = eepromRegion ? static_cast<uint32_t>(offset / unitBytes)
                                                    : ProgramUnitsOf(static_cast<uint32_t>(offset));
                memdata expected{static_cast<uint32_t>(block.address + units),
                                 Bytes(block.data.begin() + static_cast<ptrdiff_t>(offset),
                                       block.data.begin() + static_cast<ptrdiff_t>(offset + n)),
                                 0};
                memdata read;
                const bool same =
                    eepromRegion ? VerifyEepromBlock(expected, read) : VerifyProgramBlock(expected, read);
                // A short read throws. A differing read is recorded, and checking goes on.
                if (!same) {
                    if (read.data.size() != expected.data.size())
                        throw ETYXMemoryVerifyFailed(kShortReadText);
                    RecordMismatches(expected, read, regionCode);
                }
                done += n;
                // A cancel during verification returns without an error, unlike a cancelled write.
                if (Cancelled(callback, startPosition + done * factor, cancelAllowed, text)) return false;
            }
        }
        return true;
    };

    const uint32_t programUnit = ProgramUnitBytes();
    // Regions are checked in this order: program, then EEPROM, then configuration. A cancel in one
    // skips the rest.
    if (Burns(kBurnProgram) && !region(ProgramBlocks, 1, programUnit, false)) return;
    if (setStartAddress && !EepromBlocks.empty())
        BeginEepromRead(static_cast<uint32_t>(EepromBlocks.front().address));
    if (Burns(kBurnEeprom) && !region(EepromBlocks, 0, 1, true)) return;
    if (verifyConfig && Burns(kBurnConfig)) VerifyConfig();
}

// ---------------------------------------------------------------------------------------------
// Uploading

void TFPIC::Upload(const ProgressCallback& callback, uint8_t cancelAllowed, bool readEeprom) {
    // The old image is dropped, so the upload is all that the image holds.
    ClearImage();
    const std::string chip = ChipName();
    const bool mcp = IsMcp250xx(chip);
    const uint8_t family = ChipRecordValid() ? Record().Family() : 0xFF;
    // MCP250XX reads start at device address 32, and stored addresses are moved back by 32.
    uint32_t address = mcp ? 32 : 0;
    uint64_t count = 0;
    if (ChipRecordValid() && Burns(kBurnProgram)) {
        count = ToFileAddress(Record().ProgramWords());
        // PIC18 and dsPIC counts are doubled, with two bytes per word.
        if (family == kFamilyPic18 || family == kFamilyDsPic) count *= 2;
    }
    const uint64_t eepromBytes =
        (readEeprom && Burns(kBurnEeprom) && ChipRecordValid()) ? uint64_t{16} * Record().EepromUnits() : 0;
    const uint64_t total = count + eepromBytes;
    // With nothing to read the factor is 1.0, and no progress is reported.
    const double factor = total == 0 ? 1.0 : 100.0 / static_cast<double>(total);
    const std::string text = kReadDataText + ImageName;
    uint64_t done = 0;

    auto cancelRead = [this]() {
        EndProgramming();
        throw ETYXMemoryReadFailed(kCanceledByUser);
    };

    if (Burns(kBurnProgram)) {
        BeginProgramRead(address);
        while (count > 0) {
            if (Cancelled(callback, done * factor, cancelAllowed, text)) cancelRead();
            const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(count, kReadPiece));
            memdata block = ReadProgramFileForm(address, n);
            // A reply shorter than requested throws; longer replies are kept as they are.
            if (block.data.size() < n) throw ETYXMemoryReadFailed(kShortReadText);
            block.address = mcp ? address - 32 : address;
            block.kind = 0;
            AddUploadedData(block);
            address += n;
            count -= n;
            done += n;
        }
        if (!PackedWords && !mcp && ChipRecordValid()) {
            uint32_t idAddress = 0;
            bool haveIds = true;
            // The 8 ID bytes are not counted in progress. They go through AddLoadedData, so the
            // family decides where they are stored; PIC18 keeps them in program memory.
            if (family == kFamily12Bit || family == kFamily14Bit || family == kFamily14BitVariant)
                idAddress = 2 * Record().IdLocationAddress();
            else if (family == kFamilyPic18)
                idAddress = 0x200000;
            else
                haveIds = false;
            if (haveIds) {
                memdata ids = ReadProgram(ToDeviceAddress(idAddress), 8);
                if (ids.data.size() < 8) throw ETYXMemoryReadFailed(kShortReadText);
                ids.address = idAddress;
                ids.kind = 0;
                AddLoadedData(ids, nullptr);
            }
        }
    }

    if (Burns(kBurnConfig)) {
        ReadConfig();
        // For a 12-bit chip, a configuration read from ConfigWordAddress is filed under 0xFFF.
        if (family == kFamily12Bit && ConfigImage.address == Record().ConfigWordAddress())
            ConfigImage.address = 0xFFF;
        if (PackedWords) ConfigToFileForm();
    }
    EndRead();

    if (readEeprom && Burns(kBurnEeprom) && !PackedWords && eepromBytes > 0) {
        BeginEepromRead(0);
        // EEPROM is read in 8-byte pieces. Longer replies are cut to the size requested, and
        // blocks are stored by offset.
        for (uint32_t offset = 0; offset < eepromBytes;) {
            if (Cancelled(callback, done * factor, cancelAllowed, text)) cancelRead();
            const uint32_t n =
                static_cast<uint32_t>(std::min<uint64_t>(eepromBytes - offset, kEepromUploadPiece));
            memdata piece = ReadEeprom(offset, n);
            if (piece.data.size() < n) throw ETYXMemoryReadFailed(kShortReadText);
            piece.data.resize(n);
            EepromBlocks.push_back(StoredMem{static_cast<int32_t>(offset), piece.data});
            offset += n;
            done += n;
        }
        EndEepromRead();
    }

    if (PackedWords && Burns(kBurnProgram)) UploadPackedExtras();
    EndProgramming();
}

bool TFPIC::SaveImageAsHex(const std::string& fileName) {
    return qel::SaveImageAsHex(*this, fileName);
}

void TFPIC::LoadHexFile(const std::string& fileName, std::string& comment, std::string& errorText) {
    comment.clear();
    LoadHexImage(*this, fileName, false, errorText);
    // The trailing comment is read only when loading raised no error.
    if (errorText.empty()) comment = THEXLoader::TrailingComment(fileName);
}

// ---------------------------------------------------------------------------------------------
// Single reads and writes

void TFPIC::ReadProgramBytes(uint32_t address, uint32_t count, uint8_t* buffer) {
    // The buffer must hold count bytes; nothing is read when program memory is not burned.
    if (count == 0 || !Burns(kBurnProgram)) return;
    const Bytes bytes = ReadProgramRaw(address, count);
    std::copy(bytes.begin(), bytes.end(), buffer);
}

Bytes TFPIC::ReadProgramRaw(uint32_t address, uint32_t count) {
    Bytes out;
    BeginProgramRead(address);
    // Packed-word targets read 15 bytes at a time, which is five 3-byte words.
    const uint32_t piece = PackedWords ? 15 : kReadPiece; // whole 24-bit words on packed-word targets
    while (out.size() < count) {
        const uint32_t n = std::min<uint32_t>(count - static_cast<uint32_t>(out.size()), piece);
        // The address moves forward by the address units of the bytes read so far, and reply bytes
        // beyond n are dropped.
        const memdata reply = ReadProgram(address + ProgramUnitsOf(static_cast<uint32_t>(out.size())), n);
        if (reply.data.size() < n) throw ETYXMemoryReadFailed(kShortReadText);
        out.insert(out.end(), reply.data.begin(), reply.data.begin() + n);
    }
    EndRead();
    return out;
}

void TFPIC::ReadEepromBytes(uint32_t address, uint32_t count, uint8_t* buffer) {
    if (count == 0 || !Burns(kBurnEeprom)) return;
    BeginEepromRead(address);
    uint32_t offset = 0;
    while (offset < count) {
        const uint32_t n = std::min<uint32_t>(count - offset, kReadPiece);
        const memdata reply = ReadEeprom(address + offset, n);
        if (reply.data.size() < n) throw ETYXMemoryReadFailed(kShortReadText);
        // The buffer must hold count bytes; each reply is copied at its offset.
        std::copy(reply.data.begin(), reply.data.begin() + n, buffer + offset);
        offset += n;
    }
    EndRead();
    EndProgramming();
}

void TFPIC::WriteProgramRaw(uint32_t address, const Bytes& bytes) {
    PrepareWrite();
    AfterPrepareWrite();
    BeginProgramModify(address);
    // A single block with no erase and no progress report; BeginProgramModify decides where
    // writing starts.
    WriteProgramBlock(memdata{address, bytes, 0});
}

uint32_t TFPIC::WriteProgramBytes(const ProgressCallback& callback, const std::string& text,
                                  const uint8_t* buffer, uint32_t count, uint32_t address) {
    // BlocksPrepared keeps a later CutBlocks from cutting this block.
    BlocksPrepared = true;
    // When the region is not burned, count is returned without writing anything.
    if (!Burns(kBurnProgram)) return count;
    ProgramBlocks.assign(1, StoredMem{static_cast<int32_t>(address), Bytes(buffer, buffer + count)});
    PrepareWrite();
    AfterPrepareWrite();
    BeginProgramModify(address);
    uint64_t written = 0;
    const uint64_t total = count;
    for (const auto& block : ProgramBlocks) {
        // There is only one block, so the cancel is checked once, before the write.
        if (Cancelled(callback, total == 0 ? 0.0 : written * 100.0 / total, 1, text)) CancelWrite();
        WriteProgramBlock(block.ToMemData());
        written += block.data.size();
    }
    return count;
}

uint32_t TFPIC::WriteEepromBytes(const ProgressCallback& callback, const std::string& text,
                                 const uint8_t* buffer, uint32_t count, uint32_t address) {
    BlocksPrepared = true;
    if (!Burns(kBurnEeprom)) return count;
    // Unlike the program path, no BeginProgramModify-style step runs before the write.
    EepromBlocks.assign(1, StoredMem{static_cast<int32_t>(address), Bytes(buffer, buffer + count)});
    PrepareWrite();
    AfterPrepareWrite();
    uint64_t written = 0;
    const uint64_t total = count;
    for (const auto& block : EepromBlocks) {
        if (Cancelled(callback, total == 0 ? 0.0 : written * 100.0 / total, 1, text)) CancelWrite();
        WriteEepromBlock(block.ToMemData());
        written += block.data.size();
    }
    return count;
}

namespace {
// A staged patch replaces the pending one unless it starts exactly where the pending one ends (in the
// address units of its memory); then its bytes are appended.
uint32_t StagePatch(StoredMem& pending, uint32_t pendingUnits, uint32_t address, uint32_t count,
                    const uint8_t* bytes) {
    // For example, a pending patch at 0x100 holding 4 units gets bytes staged at 0x104 appended,
    // while a patch at 0x108 replaces it. An empty pending patch is always replaced.
    const uint64_t end = static_cast<uint64_t>(static_cast<uint32_t>(pending.address)) + pendingUnits;
    const bool continues = !pending.data.empty() && end == address;
    if (!continues) pending = StoredMem{static_cast<int32_t>(address), {}};
    // A count of 0 at a new address leaves an empty pending patch at that address.
    if (count) pending.data.insert(pending.data.end(), bytes, bytes + count);
    return static_cast<uint32_t>(pending.data.size());
}
} // namespace

uint32_t TFPIC::StageProgramPatch(uint32_t address, uint32_t count, const uint8_t* bytes) {
    if (!Burns(kBurnProgram)) return static_cast<uint32_t>(PendingProgramPatch.data.size());
    // The pending patch's length in bytes is converted to program address units before comparing
    // addresses.
    const uint32_t units = ProgramUnitsOf(static_cast<uint32_t>(PendingProgramPatch.data.size()));
    return StagePatch(PendingProgramPatch, units, address, count, bytes);
}

uint32_t TFPIC::StageEepromPatch(uint32_t address, uint32_t count, const uint8_t* bytes) {
    if (!Burns(kBurnEeprom)) return static_cast<uint32_t>(PendingEepromPatch.data.size());
    return StagePatch(PendingEepromPatch, static_cast<uint32_t>(PendingEepromPatch.data.size()), address,
                      count, bytes);
}

uint32_t TFPIC::WriteStack(uint32_t address, uint32_t count, const uint8_t* bytes) {
    // The stack image is replaced, not merged.
    StackBlocks.assign(1, StoredMem{static_cast<int32_t>(address), Bytes(bytes, bytes + count)});
    WriteStackBlock(StackBlocks.front().ToMemData());
    return count;
}

void TFPIC::ReadStack(uint32_t address, uint32_t count, uint8_t* buffer) {
    if (count == 0) return;
    const memdata reply = ReadStack(address, count);
    // At most the bytes returned are copied; the rest of the buffer is left untouched.
    std::copy_n(reply.data.begin(), std::min<size_t>(count, reply.data.size()), buffer);
}

// ---------------------------------------------------------------------------------------------
// Oscillator calibration

void TFPIC::SaveCalibration() {
    // 0 means nothing is saved, so a calibration word of 0 is never restored.
    SavedCalibration = 0;
    if (!ChipRecordValid() || Record().OscCalRegister() == 0 || Record().ProgramWords() == 0) return;
    // The last program word is read at address ProgramWords - 1 as two bytes, low byte first.
    const Bytes word = ReadProgramRaw(Record().ProgramWords() - 1, 2);
    SavedCalibration = static_cast<int16_t>(word[0] | (word[1] << 8));
}

void TFPIC::RestoreCalibration() {
    if (SavedCalibration == 0 || !ChipRecordValid() || Record().OscCalRegister() == 0) return;
    // A location counts as blank when it reads 0x0FFF on 12-bit chips or 0x3FFF on others.
    const uint16_t erased = Record().Family() == kFamily12Bit ? 0x0FFF : 0x3FFF;
    const uint16_t value = static_cast<uint16_t>(SavedCalibration);
    const Bytes bytes{static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
    auto restoreAt = [&](uint32_t address, uint16_t blank) {
        const Bytes word = ReadProgramRaw(address, 2);
        // The saved word is written only over a blank location, so a value already there stays.
        if ((word[0] | (word[1] << 8)) == blank) WriteProgramRaw(address, bytes);
    };
    restoreAt(Record().ProgramWords() - 1, erased);

    // Baseline chips keep a backup of the calibration word after their ID locations.
    static const struct {
        const char* chip;
        uint32_t address;
    } kBackups[] = {
        {"PIC10F200", 0x104}, {"PIC10F204", 0x104}, {"PIC10F220", 0x104}, {"PIC10F202", 0x204},
        {"PIC10F206", 0x204}, {"PIC10F222", 0x204}, {"PIC12F508", 0x204}, {"PIC12F509", 0x404},
        {"PIC12F510", 0x404}, {"PIC16F505", 0x404}, {"PIC16F506", 0x404},
    };
    const std::string chip = ChipName();
    // Each backup location is restored only when it reads 0x0FFF.
    for (const auto& backup : kBackups)
        if (chip == backup.chip) restoreAt(backup.address, 0x0FFF);
}

void TFPIC::MakeBlank8Bit(bool program, bool eeprom, const char* imageName) {
    ClearImage();
    if (program) BlankProgram();
    if (eeprom && Burns(kBurnEeprom) && ChipRecordValid()) {
        const uint32_t bytes = Record().EepromBytes();
        // EEPROM is filled with 0xFF in 16-byte blocks stored by offset, and the last block is
        // shortened.
        for (uint32_t a = 0; a < bytes; a += 16)
            EepromBlocks.push_back(
                StoredMem{static_cast<int32_t>(a), Bytes(std::min<uint32_t>(16, bytes - a), 0xFF)});
    }
    // The configuration is cleared rather than blanked.
    if (Burns(kBurnConfig)) ConfigImage.data.clear();
    ImageName = imageName;
}

} // namespace qel
