/*
 * Implements the PIC18 family target: chip-record algorithm numbers are mapped to the unit's
 * algorithm indexes, loaded HEX data is sorted into program, EEPROM and configuration stores by
 * address, and erase, block transfers and a two-pass configuration write are driven through
 * link-layer commands. Loading stores configuration pieces in ConfigPieces, and FinishLoad lays
 * them over the configuration read from the chip, so every block must pass through AddLoadedData
 * before FinishLoad runs. BeginConfigWrite changes ConfigImage bytes 1 and 11 and keeps their old
 * values in member fields, and AfterConfigWrite puts them back, so the two calls form a pair. The
 * J-series choice comes from a hook, and it moves the configuration to the last bytes of program
 * memory.
 */
#include "library/device/pic18_family.h"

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

// Byte address of the configuration on non-J parts; HEX files place it at the same address.
constexpr uint32_t kConfigBase = 0x300000;
constexpr uint32_t kProcessorModeByte = 0x300004; // CONFIG3L
constexpr uint32_t kProtectionWord = 0x300008;    // CONFIG5L, CONFIG5H
// HEX files hold EEPROM data at this base plus the offset, while the image keeps only the offset.
constexpr uint32_t kEepromFileBase = 0xF00000;
// On J parts the configuration takes this many bytes at the end of program memory.
constexpr uint32_t kJConfigBytes = 8;
// BlankProgram fills program memory in blocks of this many bytes.
constexpr uint32_t kBlankBlock = 16;

// Timeout handed to WriteTargetROM for program blocks: 8000 in program mode 1 and 5000 in every
// other mode.
uint32_t WriteTimeout(uint8_t programMode) {
    return programMode == 1 ? 8000 : 5000;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Algorithm

int TFPIC18::AlgorithmIndex(uint8_t algorithmNumber, uint8_t programMode) {
    // Each row holds a chip-record algorithm number and its unit index for program mode 0 and mode
    // 1; -1 means the unit has no routine in that mode.
    static const struct {
        uint8_t number;
        int8_t mode0, mode1;
    } kTable[] = {
        {3, 7, 14},   {4, 8, 15},   {5, 9, 16},   {14, 22, 23}, {15, 24, 25}, {17, 26, 27},
        {22, 38, -1}, {23, 39, -1}, {30, 28, 29}, {31, 30, 31}, {33, 49, -1}, {36, 52, -1},
    };
    // This check runs before the table lookup, so mode 2 or higher gives -1 even for a listed
    // number. For example, (14, 1) gives 23 and (22, 1) gives -1.
    if (programMode > 1) return -1;
    for (const auto& row : kTable)
        if (row.number == algorithmNumber) return programMode == 0 ? row.mode0 : row.mode1;
    return -1;
}

void TFPIC18::SelectAlgorithm() {
    TQelLink& link = QelLink();
    // The programming voltage is set first unless the bootloader was seen or the J series is
    // selected.
    if (!link.KeldoBootloaderSeen && !JSeries()) SelectProgrammingVoltage(link, HardwareRevision(link), true);
    // Without a valid chip record, or with index -1, no algorithm is sent to the unit.
    if (!ChipRecordValid()) return;
    const int index = AlgorithmIndex(Record().Algorithm(), ProgramMode);
    if (index >= 0) SetTargetROMAccess(link, index);
}

uint32_t TFPIC18::ConfigAddress() const {
    // When program memory is under 8 bytes, including the case of no valid record where
    // ProgramBytes is 0, the result is clamped to 0. For example, 0x10000 program bytes give
    // 0xFFF8.
    if (JSeries()) return ProgramBytes() >= kJConfigBytes ? ProgramBytes() - kJConfigBytes : 0;
    return kConfigBase;
}

uint32_t TFPIC18::ConfigBytes() const {
    // Two bytes per configuration word, and at least one word, so a count of 0 or less still gives
    // 2. For example, 7 words give 14 bytes.
    return 2 * static_cast<uint32_t>(std::max(1, ConfigWordCount()));
}

// ---------------------------------------------------------------------------------------------
// Debug fuse

bool TFPIC18::IsDebugEnabled() {
    const size_t n = ConfigImage.data.size();
    // An image shorter than the expected configuration, for example one never read, counts as
    // debug off.
    if (n < ConfigBytes()) return false;
    // Debug counts as on when bit 7 of byte 6 is clear. It also counts as on when the image has
    // fewer than 7 bytes, which only happens when ConfigBytes is below 7.
    return n < 7 || (ConfigImage.data[6] & 0x80) == 0;
}

void TFPIC18::DisableDebug() {
    // Only the image is changed: bit 7 of byte 0 on J parts, or of byte 6 on other parts. An image
    // too short for that byte is left as it is.
    if (!Burns(kBurnConfig)) return;
    Bytes& config = ConfigImage.data;
    if (JSeries()) {
        if (!config.empty()) config[0] |= 0x80;
    } else if (config.size() > 6) {
        config[6] |= 0x80;
    }
}

// ---------------------------------------------------------------------------------------------
// Erasing

void TFPIC18::WarnAboutProcessorMode() {
    // Byte 4 of the image is CONFIG3L (base + 4); without it there is no mode to check.
    if (ConfigImage.data.size() <= 4) return;
    const uint8_t mode = ConfigImage.data[4] & 0x03;
    // Low bits 2 select the microprocessor text and 1 the boot-block text; any other value raises
    // no warning.
    const char* text = mode == 2 ? kMicroprocessorModeText : mode == 1 ? kBootBlockModeText : nullptr;
    if (text == nullptr) return;
    // Without a warning hook the answer is 0, so the operation goes on.
    const uint8_t answer = hooks_.warning ? hooks_.warning(text, kTyxWarningCaption) : 0;
    // Nothing has been erased or written yet; a stop leaves the image as it was.
    if (answer == 1) throw ETYXException(kCanceledByUser);
    // The program of a microprocessor-mode file runs from external memory.
    if (mode == 2) ClearProgram();
}

void TFPIC18::Erase(bool eraseRequested) {
    if (!ChipRecordValid()) return;
    TQelLink& link = QelLink();
    const bool jSeries = JSeries();
    // On non-J parts that have a processor mode, the warning comes first and CONFIG3L is written
    // before the protection read and the erase.
    if (Record().HasProcessorMode() && !jSeries) {
        WarnAboutProcessorMode();
        PrepareWrite();
        // CONFIG3L with microcontroller mode, so that the whole internal memory can be reached.
        WriteTargetROM(link, memdata{kProcessorModeByte, Bytes{0x83}, 0}, ProgramMode != 0 ? 5000 : 8000);
    }
    // The algorithm is selected before the protection word is read and again after it.
    SelectAlgorithm();
    uint16_t protection = 0;
    if (!jSeries) {
        const memdata w = ReadTargetROM(link, kProtectionWord, 2);
        // CONFIG5L is the low byte and CONFIG5H the high byte.
        protection = static_cast<uint16_t>(w.data[0] | (w.data[1] << 8));
    }
    SelectAlgorithm();
    // Fully protected: every code-protection bit of CONFIG5L and the EEPROM protection bit of CONFIG5H.
    const bool protectedChip = (protection & 0x80FF) == 0;
    // EraseMode 0 erases the regions up front. In other modes they are erased here only for a
    // protected chip; with EraseMode 1, BeginProgramWrite and BeginEepromWrite erase each region
    // just before it is written.
    if (eraseRequested && (EraseMode == 0 || protectedChip)) EraseRegions(link, BurnMode, false);
}

void TFPIC18::BeginProgramWrite(uint32_t address, bool erase) {
    (void)address;
    // With EraseMode 1 the program region is erased right before its first block, and only when
    // there are program blocks and erasing was requested.
    if (EraseMode == 1 && !ProgramBlocks.empty() && erase && Burns(kBurnProgram))
        EraseProgramUnlessKept(QelLink(), false);
}

void TFPIC18::BeginEepromWrite(uint32_t address, bool erase) {
    (void)address;
    // Same rule as BeginProgramWrite, applied to the EEPROM region.
    if (EraseMode == 1 && erase && !EepromBlocks.empty() && Burns(kBurnEeprom))
        EraseEEPROMUnlessKept(QelLink(), false);
}

void TFPIC18::BeginProgramRead(uint32_t address) {
    (void)address;
    // The address is not used; reads only need the algorithm selected.
    SelectAlgorithm();
}

void TFPIC18::BeginEepromRead(uint32_t address) {
    (void)address;
    SelectAlgorithm();
}

// ---------------------------------------------------------------------------------------------
// Transfers

void TFPIC18::WriteProgramBlock(const memdata& block) {
    WriteTargetROM(QelLink(), block, WriteTimeout(ProgramMode));
}

void TFPIC18::WriteEepromBlock(const memdata& block) {
    WriteTargetEEPROM(QelLink(), block);
}

memdata TFPIC18::ReadProgram(uint32_t address, uint32_t count) {
    // The count is capped at 255 because it is passed as an 8-bit value, so a larger request
    // returns at most 255 bytes.
    return ReadTargetROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

memdata TFPIC18::ReadEeprom(uint32_t address, uint32_t count) {
    return ReadTargetEEPROM(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

void TFPIC18::WriteStackBlock(const memdata& block) {
    DebugWriteStack(QelLink(), block);
}

memdata TFPIC18::ReadStack(uint32_t address, uint32_t count) {
    return DebugReadStack(QelLink(), address, static_cast<uint8_t>(std::min<uint32_t>(count, 255)));
}

void TFPIC18::EndProgramming() {
    ProgrammingVoltageOff(QelLink());
}

// ---------------------------------------------------------------------------------------------
// Loading

bool TFPIC18::AddLoadedData(const memdata& block, THEXLoader* reader) {
    (void)reader;
    // Only kind 0 blocks are taken; any other kind is refused with false.
    if (block.kind != 0) return false;
    // Without a chip record the EEPROM range is empty, so data at 0xF00000 ends up in program
    // memory.
    const uint32_t eepromBytes = ChipRecordValid() ? Record().EepromBytes() : 0;
    const bool jSeries = JSeries();
    const uint32_t configStart = ConfigAddress();
    // On J parts the configuration ends with program memory; on other parts it ends ConfigBytes
    // past 0x300000.
    const uint32_t configEnd = jSeries ? ProgramBytes() : kConfigBase + ConfigBytes();
    // A block that straddles two regions (gpasm joins the last program bytes of a J part and its
    // configuration in one record) goes in pieces, each by its own address.
    const std::vector<memdata> pieces = SplitAtBoundaries(
        block, {configStart, configEnd, kEepromFileBase, kEepromFileBase + eepromBytes}, false);
    if (pieces.size() > 1) {
        // For example, on a J part with 0x10000 program bytes, a 16-byte record at 0xFFF0 splits
        // at 0xFFF8: the first 8 bytes go to program memory and the last 8 to ConfigPieces.
        for (const auto& piece : pieces) AddLoadedData(piece, reader);
        return true;
    }
    const uint32_t a = block.address;
    if (jSeries) {
        // This equals ConfigAddress for J parts.
        const uint32_t start = configEnd >= kJConfigBytes ? configEnd - kJConfigBytes : 0;
        if (a >= start && a < configEnd)
            ConfigPieces.push_back(StoredMem::From(block));
        else
            ProgramBlocks.push_back(StoredMem::From(block));
        return true;
    }
    if (a >= kConfigBase && a < configEnd) {
        ConfigPieces.push_back(StoredMem::From(block));
        return true;
    }
    // The EEPROM range ends before 0xF00000 + EEPROM size: a byte there is not in the EEPROM.
    if (a >= kEepromFileBase && a < kEepromFileBase + eepromBytes) {
        // EEPROM blocks keep their offset from 0xF00000, not the file address.
        EepromBlocks.push_back(StoredMem{static_cast<int32_t>(a - kEepromFileBase), block.data});
        return true;
    }
    // Everything else goes to program memory, including the ID locations at 0x200000 and data
    // above the configuration.
    ProgramBlocks.push_back(StoredMem::From(block));
    return true;
}

void TFPIC18::ReadConfig() {
    const uint32_t address = ConfigAddress();
    // The chip's configuration is read first, so any byte the file does not set keeps the chip's
    // value.
    ConfigImage = ReadProgram(address, ConfigBytes());
    ConfigImage.address = address;
    ConfigImage.kind = 0;
    ConfigAddressConverted = true;
}

void TFPIC18::FinishLoad() {
    if (!Burns(kBurnConfig)) return;
    ReadConfig();
    for (const auto& piece : ConfigPieces) {
        const int64_t offset =
            static_cast<int64_t>(piece.address) - static_cast<int64_t>(ConfigImage.address);
        // A piece that starts outside the image throws. A piece that starts inside but runs past
        // the end is cut off; for example, a 4-byte piece at offset 12 of a 14-byte image copies 2
        // bytes.
        if (offset < 0 || offset >= static_cast<int64_t>(ConfigImage.data.size()))
            throw ETYXQELInvalidCheckSum("Bad HEX file config bits");
        // Bytes past the configuration are dropped.
        const size_t n = std::min(piece.data.size(), ConfigImage.data.size() - static_cast<size_t>(offset));
        std::copy_n(piece.data.begin(), n, ConfigImage.data.begin() + offset);
    }
}

// ---------------------------------------------------------------------------------------------
// Configuration write

void TFPIC18::BeginConfigWrite() {
    Bytes& config = ConfigImage.data;
    oscillatorSaved_ = false;
    // For algorithms 14 and 15, byte 1 is saved. When its low nibble is 6 or 12, the first write
    // uses 0x2F in its place.
    if (Burns(kBurnConfig) && ChipRecordValid() && config.size() > 1 &&
        (Record().Algorithm() == 14 || Record().Algorithm() == 15)) {
        savedByte1_ = config[1];
        oscillatorSaved_ = true;
        const uint8_t low = config[1] & 0x0F;
        if (low == 6 || low == 12) config[1] = 0x2F;
    }
    ConfigWriteTwice = false;
    // Bit 5 of byte 11 is set only for the first write. ConfigWriteTwice makes ProgramConfig write
    // again after AfterConfigWrite restores the byte.
    if (config.size() >= 12 && (config[11] & 0x20) == 0) {
        savedByte11_ = config[11];
        config[11] |= 0x20; // configuration writes stay open until the second write
        ConfigWriteTwice = true;
    }
}

void TFPIC18::AfterConfigWrite() {
    Bytes& config = ConfigImage.data;
    // The conditions are checked again, so byte 1 is restored only if BeginConfigWrite saved it
    // and it still applies.
    if (oscillatorSaved_ && Burns(kBurnConfig) && ChipRecordValid() && config.size() > 1 &&
        (Record().Algorithm() == 14 || Record().Algorithm() == 15))
        config[1] = savedByte1_;
    oscillatorSaved_ = false;
    // Byte 11 is restored only if BeginConfigWrite changed it.
    if (ConfigWriteTwice && config.size() > 11) config[11] = savedByte11_;
}

// ---------------------------------------------------------------------------------------------
// Patches, blank images, results, file form

void TFPIC18::ApplyProgramPatch() {
    if (!Burns(kBurnProgram) || PendingProgramPatch.data.empty()) return;
    // Addresses are in bytes (unit 1), and new blocks are capped at CurrentBlockSize. The patch is
    // cleared afterwards, so it is applied only once.
    SplicePatch(ProgramBlocks, PendingProgramPatch, 1, CurrentBlockSize());
    PendingProgramPatch = StoredMem{};
}

void TFPIC18::BlankProgram() {
    if (!Burns(kBurnProgram) || !ChipRecordValid()) return;
    const uint32_t bytes = ProgramBytes();
    // Blocks go through AddLoadedData, so on J parts the 0xFF bytes at the end of program memory
    // go to ConfigPieces. The last block is shortened to what remains.
    for (uint32_t a = 0; a < bytes; a += kBlankBlock)
        AddLoadedData(memdata{a, Bytes(std::min(kBlankBlock, bytes - a), 0xFF), 0}, nullptr);
}

// The flags choose program and EEPROM; the text becomes the image name.
void TFPIC18::MakeBlankImage() { MakeBlank8Bit(true, true, "Blank"); }
void TFPIC18::MakeBlankProgram() { MakeBlank8Bit(true, false, "Blank Program"); }
void TFPIC18::MakeBlankEeprom() { MakeBlank8Bit(false, true, "Blank EEPROM"); }

void TFPIC18::RecordMismatches(const memdata& expected, const memdata& read, uint8_t region) {
    RecordByteMismatches(*this, expected, read, region);
}

memdata TFPIC18::EepromToFileForm(const memdata& block) {
    // For example, offset 0x10 becomes 0xF00010. The OR acts as an add for any offset below
    // 0x100000.
    return memdata{block.address | kEepromFileBase, block.data, block.kind};
}

// ---------------------------------------------------------------------------------------------

void RegisterPic18Targets(Pic18Hooks hooks) {
    // The lambda holds its own copy of the hooks and passes it to each target it creates.
    RegisterTargetFamily(3, [hooks] { return std::make_unique<TFPIC18>(hooks); });
}

} // namespace qel
