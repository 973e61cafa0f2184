/*
 * Implements the dsPIC and PIC24 target family: it picks the unit's ROM-access algorithm, converts
 * device addresses and three-byte packed words to the HEX file's four-byte form, reads and clears
 * the debug fuse in the configuration image, and moves program, EEPROM and stack data over the
 * link. Loaded HEX blocks are sorted by file address into ProgramBlocks, EepromBlocks and
 * ConfigPieces. FinishLoad then reads the configuration from the chip and lays the pieces over it,
 * so it needs the target connected and must follow loading. Blank images go through the same
 * sorting, and RegisterDspicTargets makes the family available as number 6.
 */
#include "library/device/dspic_family.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "library/device/chip_selector.h"
#include "library/link/library_errors.h"
#include "library/link/command_set.h"
#include "library/link/link_layer.h"

namespace qel {

// From verification_results.h, whose region names clash with the erase-region names of command_set.h.
void RecordByteMismatches(const TVirtualChip& target, const memdata& expected, const memdata& read,
                          uint8_t region);

namespace {

constexpr uint32_t kConfigFileBase = 0x1F00000;
constexpr uint32_t kConfigDevice = 0xF80000;
constexpr uint32_t kEepromFileFirst = 0xFFE000;
constexpr uint32_t kEepromFileEnd = 0x1000000;     // exclusive: the last word is at 0xFFFFFC
constexpr uint32_t kExtrasFileAddress = 0x1000000; // device 0x800000
constexpr uint32_t kExtrasFileBytes = 2944;
constexpr uint32_t kFileStep = 16; // file bytes per upload read and per blank block (4 words)

// An index past the data counts as set, so a short configuration image reads as debug disabled.
bool BitClear(const Bytes& data, size_t index, uint8_t mask) {
    return index < data.size() && (data[index] & mask) == 0;
}

} // namespace

int Tfdspic::AlgorithmIndex(uint8_t algorithmNumber, uint8_t programMode) {
    // Only program mode 0 has an algorithm; any other mode, or a number not listed, gives -1, and
    // SelectAlgorithm then sends nothing.
    if (programMode != 0) return -1;
    switch (algorithmNumber) {
    case 20:
        return 34;
    case 39:
        return 35;
    case 40:
        return 36;
    default:
        return -1;
    }
}

void Tfdspic::SelectAlgorithm() {
    TQelLink& link = QelLink();
    // The programming voltage is chosen unless the bootloader was seen, even when no chip record
    // is set.
    if (!link.KeldoBootloaderSeen) SelectProgrammingVoltage(link, HardwareRevision(link), true);
    if (!ChipRecordValid()) return;
    const int index = AlgorithmIndex(Record().Algorithm(), ProgramMode);
    if (index >= 0) SetTargetROMAccess(link, index);
}

uint32_t Tfdspic::ToFileAddress(uint32_t deviceAddress) {
    // Addresses below 0x18000 or above 0xF7FFFF are doubled (0x100 becomes 0x200, configuration
    // 0xF80000 becomes kConfigFileBase 0x1F00000); those in between are kept.
    return (deviceAddress < 0x18000 || deviceAddress > 0xF7FFFF) ? 2 * deviceAddress : deviceAddress;
}

Bytes Tfdspic::ToFileForm(const Bytes& packed) {
    Bytes out;
    out.reserve(packed.size() / 3 * 4 + 4);
    for (size_t i = 0; i < packed.size(); ++i) {
        out.push_back(packed[i]);
        // A zero follows every third byte: a b c d e f becomes a b c 0 d e f 0; a trailing partial
        // word gets no zero.
        if (i % 3 == 2) out.push_back(0);
    }
    return out;
}

// ---------------------------------------------------------------------------------------------
// Debug fuse

bool Tfdspic::IsDebugEnabled() {
    const Bytes& config = ConfigImage.data;
    // An image shorter than two bytes a configuration word reads as disabled; otherwise the fuse
    // is enabled when its bit is 0.
    if (config.size() < 2 * static_cast<size_t>(std::max(1, ConfigWordCount()))) return false;
    // The name checks come first, so a name with HJ or DSPIC33F uses byte 21 bit 7 even if it
    // would also count as PIC24FJ.
    if (NameHas("HJ") || NameHas("DSPIC33F")) return BitClear(config, 21, 0x80);
    if (Pic24FJ()) return BitClear(config, 1, 0x08);
    return BitClear(config, 19, 0x80);
}

void Tfdspic::DisableDebug() {
    Bytes& config = ConfigImage.data;
    // Setting the bit turns debugging off; it is set only when the image has exactly the size for
    // that name (21, 24 or 6 bytes), otherwise nothing changes.
    if (NameHas("30F")) {
        if (config.size() == 21) config[19] |= 0x80;
    } else if (NameHas("33F") || NameHas("HJ")) {
        if (config.size() == 24) config[21] |= 0x80;
    } else if (NameHas("FJ")) {
        if (config.size() == 6) config[1] |= 0x08;
    }
}

// ---------------------------------------------------------------------------------------------
// Erasing and transfers

void Tfdspic::Erase(bool eraseRequested) {
    if (!ChipRecordValid()) return;
    SelectAlgorithm();
    const uint8_t all = kBurnProgram | kBurnEeprom | kBurnConfig;
    // A bulk erase is sent only in erase mode 0, when requested and when program, EEPROM and
    // configuration are all burned; otherwise nothing is erased, though SelectAlgorithm has still
    // run.
    if (EraseMode == 0 && eraseRequested && (BurnMode & all) == all) EraseTarget(QelLink(), kEraseBulk);
}

void Tfdspic::BeginProgramRead(uint32_t address) {
    (void)address;
    SelectAlgorithm();
}

void Tfdspic::BeginEepromRead(uint32_t address) {
    (void)address;
    SelectAlgorithm();
}

void Tfdspic::WriteProgramBlock(const memdata& block) {
    // The last argument is 8000 in program mode 1 and 5000 otherwise.
    WriteTargetROM(QelLink(), block, ProgramMode == 1 ? 8000 : 5000);
}

void Tfdspic::WriteEepromBlock(const memdata& block) {
    WriteTargetEEPROM(QelLink(), block);
}

memdata Tfdspic::ReadProgram(uint32_t address, uint32_t count) {
    // The count is capped at 255 before the cast to uint8_t, so 300 asks for 255 bytes instead of
    // wrapping to 44.
    return ReadTargetROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

memdata Tfdspic::ReadEeprom(uint32_t address, uint32_t count) {
    return ReadTargetEEPROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

void Tfdspic::WriteStackBlock(const memdata& block) {
    DebugWriteStack(QelLink(), block);
}

memdata Tfdspic::ReadStack(uint32_t address, uint32_t count) {
    return DebugReadStack(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

void Tfdspic::EndProgramming() {
    ProgrammingVoltageOff(QelLink());
}

// ---------------------------------------------------------------------------------------------
// Loading

bool Tfdspic::AddLoadedData(const memdata& block, THEXLoader* reader) {
    (void)reader;
    // Only kind 0 blocks are taken; any other kind returns false.
    if (block.kind != 0) return false;
    const uint32_t end = ProgramFileBytes();
    // On PIC24FJ the last 8 file bytes (two words) hold the configuration; with fewer than 8 bytes
    // the boundary is 0.
    const uint32_t fjConfig = end >= 8 ? end - 8 : 0;
    // Four file bytes a configuration word: 3 words give configEnd 0x1F0000C.
    const uint32_t configEnd = kConfigFileBase + 4 * static_cast<uint32_t>(std::max(1, ConfigWordCount()));
    // A block that straddles two regions goes in pieces, each by its own address (whole words).
    const std::vector<memdata> pieces =
        Pic24FJ()
            ? SplitAtBoundaries(block, {fjConfig, end}, true)
            : SplitAtBoundaries(block, {kConfigFileBase, configEnd, kEepromFileFirst, kEepromFileEnd}, true);
    if (pieces.size() > 1) {
        // Each piece comes back through here on its own and is sorted by its own address.
        for (const auto& piece : pieces) AddLoadedData(piece, reader);
        return true;
    }
    const uint32_t a = block.address;
    if (Pic24FJ()) {
        // Anything outside the last 8 bytes, including addresses past the program, goes to
        // ProgramBlocks.
        if (a < fjConfig || a >= end)
            ProgramBlocks.push_back(StoredMem::From(block));
        else
            ConfigPieces.push_back(StoredMem::From(block));
        return true;
    }
    if (a >= kConfigFileBase && a < configEnd) {
        ConfigPieces.push_back(StoredMem::From(block));
    } else if (a >= kEepromFileFirst && a < kEepromFileEnd) {
        // Two data bytes of every three: the third is the upper byte of the 24-bit word.
        Bytes data;
        for (size_t i = 0; i < block.data.size(); ++i)
            if (i % 3 != 2) data.push_back(block.data[i]);
        // The EEPROM address is halved and kept to 16 bits: 0xFFE000 becomes 0x7FF000, then
        // 0xF000.
        EepromBlocks.push_back(StoredMem{static_cast<int32_t>((a / 2) & 0xFFFF), std::move(data)});
    } else {
        ProgramBlocks.push_back(StoredMem::From(block));
    }
    return true;
}

void Tfdspic::ReadConfig() {
    const uint32_t address =
        Pic24FJ() ? (ChipRecordValid() ? 2 * Record().ProgramWords() - 4 : 0) : kConfigDevice;
    ConfigImage = ReadProgram(address, 3 * static_cast<uint32_t>(std::max(1, ConfigWordCount())));
    ConfigImage.address = address;
    ConfigImage.kind = 0;
    ConfigAddressConverted = true;
}

void Tfdspic::FinishLoad() {
    ReadConfig();
    // The chip's configuration is the base, moved to its file address; the HEX pieces are laid
    // over it next.
    ConfigImage.address = ToFileAddress(ConfigImage.address);
    ConfigAddressConverted = false;
    for (const auto& piece : ConfigPieces) {
        const int64_t f = static_cast<int64_t>(piece.address) - static_cast<int64_t>(ConfigImage.address);
        // Four file bytes a word become three image bytes: a piece 8 bytes past the base lands at
        // index 6.
        const int64_t index = f / 4 * 3;
        // A piece before the configuration, or at or past its end, raises the checksum error and
        // stops the load.
        if (f < 0 || index >= static_cast<int64_t>(ConfigImage.data.size()))
            throw ETYXQELInvalidCheckSum("Bad HEX file config bits");
        // Bytes past the configuration words are dropped.
        const size_t n = std::min(piece.data.size(), ConfigImage.data.size() - static_cast<size_t>(index));
        std::copy_n(piece.data.begin(), n, ConfigImage.data.begin() + index);
    }
}

// ---------------------------------------------------------------------------------------------
// Uploading

memdata Tfdspic::ReadProgramFileForm(uint32_t fileAddress, uint32_t n) {
    // n file bytes are n / 4 * 3 device bytes: 16 gives 12, which ToFileForm turns back into 16.
    const uint32_t packed = n / 4 * 3;
    memdata reply = ReadProgram(ToDeviceAddress(fileAddress), packed);
    // A short reply stays short, so that the caller's length check sees it.
    if (reply.data.size() < packed) return memdata{fileAddress, reply.data, 0};
    reply.data.resize(packed);
    return memdata{fileAddress, ToFileForm(reply.data), 0};
}

void Tfdspic::UploadPackedExtras() {
    // 2944 bytes in 16-byte steps make 184 reads, each of which must return all its bytes.
    for (uint32_t done = 0; done < kExtrasFileBytes;) {
        const uint32_t n = std::min(kFileStep, kExtrasFileBytes - done);
        memdata block = ReadProgramFileForm(kExtrasFileAddress + done, n);
        if (block.data.size() < n)
            throw ETYXMemoryReadFailed("The TYX did not return the request amount of data");
        AddUploadedData(block);
        done += n;
    }
}

void Tfdspic::ConfigToFileForm() {
    // The packed image of three bytes a word becomes four bytes a word.
    ConfigImage.data = ToFileForm(ConfigImage.data);
}

// ---------------------------------------------------------------------------------------------
// Patches, blank images, results, file form

void Tfdspic::ApplyProgramPatch() {
    // Nothing happens unless program memory is burned and a patch is pending; the patch is cleared
    // afterwards, so it is applied once.
    if (!Burns(kBurnProgram) || PendingProgramPatch.data.empty()) return;
    // Blocks and patch are at program-counter addresses (two a word, three bytes a word): spliced by
    // word index, three bytes a unit, and moved back.
    for (auto& block : ProgramBlocks) block.address /= 2;
    StoredMem patch = PendingProgramPatch;
    patch.address /= 2;
    SplicePatch(ProgramBlocks, patch, 3, CurrentBlockSize());
    for (auto& block : ProgramBlocks) block.address *= 2;
    PendingProgramPatch = StoredMem{};
}

void Tfdspic::BlankProgram() {
    if (!ChipRecordValid()) return;
    // Every 16 file bytes are four words, three image bytes each.
    const uint32_t bytes = ProgramFileBytes();
    for (uint32_t a = 0; a < bytes; a += kFileStep)
        AddLoadedData(memdata{a, Bytes(std::min(kFileStep, bytes - a) / 4 * 3, 0xFF), 0}, nullptr);
}

void Tfdspic::BlankEeprom() {
    if (!ChipRecordValid()) return;
    const uint32_t bytes = Record().EepromBytes();
    // EEPROM blanks go straight to EepromBlocks at addresses from 0 in 16-byte blocks, without the
    // halving that AddLoadedData applies.
    for (uint32_t a = 0; a < bytes; a += 16)
        EepromBlocks.push_back(
            StoredMem{static_cast<int32_t>(a), Bytes(std::min<uint32_t>(16, bytes - a), 0xFF)});
}

void Tfdspic::MakeBlankImage() {
    ClearImage();
    BlankProgram();
    BlankEeprom();
    // The configuration image is emptied, so IsDebugEnabled reports false until the configuration
    // is read again.
    ConfigImage.data.clear();
    ImageName = "Blank";
}

void Tfdspic::MakeBlankProgram() {
    ClearImage();
    BlankProgram();
    ConfigImage.data.clear();
    ImageName = "Blank Program";
}

void Tfdspic::MakeBlankEeprom() {
    ClearImage();
    BlankEeprom();
    ConfigImage.data.clear();
    ImageName = "Blank EEPROM";
}

void Tfdspic::RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) {
    RecordByteMismatches(*this, expected, read, region);
}

memdata Tfdspic::EepromToFileForm(const memdata& block) {
    // The file address gets bits 20 to 23 set: 0xF000 becomes 0xF0F000.
    return memdata{block.address | 0xF00000, block.data, block.kind};
}

// ---------------------------------------------------------------------------------------------

void RegisterDspicTargets() {
    // Family number 6 gets a factory that makes a new Tfdspic on each call.
    RegisterTargetFamily(6, [] { return std::make_unique<Tfdspic>(); });
}

} // namespace qel
