// Intel HEX files: the record reader, the file writer, the chip-name comment the library puts at the
// end of the files it writes, and saving a target's memory image as a HEX file.
//
// Record line: ':' count(2) address(4) type(2) data(2 each) checksum(2), hexadecimal. The checksum is
// the two's complement of the sum of the count, both address bytes, the type and the kept data bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/bytes.h"
#include "library/link/library_errors.h"
#include "library/link/memdata.h"

namespace qel {

class TVirtualChip;

// A HEX file that was opened but could not be read; the message names the file.
class EHexFileUnreadable : public ETYXException {
public:
    using ETYXException::ETYXException;
};

enum HexRecordType : uint8_t {
    kHexData = 0,
    kHexEndOfFile = 1,
    kHexExtendedSegment = 2,
    kHexStartSegment = 3,
    kHexExtendedLinear = 4,
    kHexStartLinear = 5,
};

// Reads the records of a HEX file one after another. Malformed records (bad checksum, characters
// that are not hexadecimal digits, a record cut short, an extended-address record without its two
// bytes, a record form 24-bit mode cannot hold) raise ETYXException; a record is never read past its
// own characters. A file that cannot be read raises ETYXException naming the file.
class THEXLoader {
public:
    THEXLoader();
    ~THEXLoader();
    THEXLoader(const THEXLoader&) = delete;
    THEXLoader& operator=(const THEXLoader&) = delete;

    // Closes any previous file and opens fileName; false when it cannot be opened (also for a
    // directory). A newly opened file starts with UpperAddress and the switch-code values at 0.
    bool Open(const std::string& fileName);
    // Reads from a copy of text instead of a file.
    void OpenText(std::string_view text);
    void Close();

    // Reads the next record into block: address = UpperAddress * 65536 + record address, data = the
    // kept data bytes, kind = record type. Extended linear address records (type 04) set
    // UpperAddress and are never handed out. packed24 (24-bit program words): data records keep three
    // bytes of every four, and only data, extended linear address and end-of-file records are valid.
    // Returns false at the end of the file, leaving block as it was.
    bool NextRecord(bool packed24, memdata& block);

    uint16_t UpperAddress() const { return upperAddress_; }
    // Values of the "SWITCH_CODE_START = 0x..." and "SWITCH_CODE_LENGTH = 0x..." comment lines seen
    // so far.
    uint32_t SwitchCodeStart() const { return switchCodeStart_; }
    uint32_t SwitchCodeLength() const { return switchCodeLength_; }
    const std::string& FileName() const { return fileName_; }

    // The chip-name comment at the end of a HEX file (last line "; NAME"), empty when the file cannot
    // be opened or has none.
    static std::string TrailingComment(const std::string& fileName);
    static bool HasTrailingComment(const std::string& fileName);
    // The same rule over file contents.
    static bool TrailingCommentOfText(std::string_view text, std::string& comment);

private:
    int Get(); // next byte or -1 at the end
    bool Refill();
    void Restart();
    uint8_t FieldByte();
    void Comment();
    [[noreturn]] void FormatError() const;

    int fd_ = -1;
    std::string fileName_;
    std::vector<uint8_t> buffer_;
    size_t pos_ = 0;
    size_t end_ = 0;
    bool atEnd_ = true;
    uint16_t upperAddress_ = 0;
    uint32_t switchCodeStart_ = 0;
    uint32_t switchCodeLength_ = 0;
    std::string commentLine_;
};

// Collects blocks and writes them as a HEX file.
class THEXWriter {
public:
    // Appends a copy of the block.
    void Add(const memdata& block) { blocks_.push_back(block); }
    size_t Count() const { return blocks_.size(); }

    // Writes the file: an optional leading extended-address record (04, data 00 00), for each block
    // an extended-address record when its upper 16 address bits change, then its data records (a
    // block longer than 255 bytes or crossing a 64 KiB boundary is split; empty blocks are left
    // out), ":00000001FF" without a line end and, when trailer is not empty, CRLF and the trailer.
    // Returns true; failures to create or write the file raise ETYXException and leave a file that was
    // there before as it was (the text goes to a temporary file renamed over it). The block list is
    // emptied in every case.
    bool WriteFile(const std::string& fileName, const std::string& trailer, bool leadingExtendedAddress);
    // The text WriteFile writes, leaving the list as it is.
    std::string Text(const std::string& trailer, bool leadingExtendedAddress) const;

private:
    std::vector<memdata> blocks_;
};

// Writes the target's image as a HEX file (program blocks, EEPROM in file form, the configuration
// image at its file address, ";" + chip name as trailer) and sets its ImageName. Returns true;
// failures to write raise ETYXException.
bool SaveImageAsHex(TVirtualChip& target, const std::string& fileName);

// Loads a HEX file into the target's image: ClearImage, then every record (24-bit mode when the target
// has PackedWords) through AdjustLoadAddress and AddLoadedData until a block with no data, ImageName
// = the file name without directory, FinishLoad. errorText: "Could not open file: NAME", or "Bad file
// format or checksum" for a malformed record, "Could not read file: NAME" when reading fails; on a
// failure the image is cleared again, so nothing is left half-loaded.
void LoadHexImage(TVirtualChip& target, const std::string& fileName, std::string& errorText);
// The same with the reading mode chosen by the caller (byte-wise for the unit's own firmware images).
void LoadHexImage(TVirtualChip& target, const std::string& fileName, bool packed24, std::string& errorText);

} // namespace qel
