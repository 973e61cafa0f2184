// The headers of a COFF file: file header, optional header, and the chip the file was built for
// (its processor type looked up in the device database). The control program uses this class
// alone to learn a file's chip; the library's reader (TCoff) builds on it to read the whole file.
#pragma once

#include <cstdint>
#include <exception>
#include <fstream>
#include <string>
#include <vector>

#include "common/bytes.h"
#include "common/chip_record.h"
#include "common/coff_format.h"

namespace qel {

// Every read failure and format error of the COFF reader.
class TCoffError : public std::exception {
public:
    explicit TCoffError(std::string message) : message_(std::move(message)) {}
    const char* what() const noexcept override { return message_.c_str(); }
    const std::string& Message() const noexcept { return message_; }

private:
    std::string message_;
};

// Little-endian field access on a byte buffer (callers check the bounds).
inline uint16_t CoffU16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t CoffU32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// A read-only file of known size. Every read is checked against the size before anything is
// allocated, so a damaged count or offset can never ask for more than the file holds.
class TCoffInput {
public:
    bool Open(const std::string& fileName);
    uint64_t Size() const { return size_; }
    // Reads count bytes at offset into out; false (out untouched) when the file has fewer.
    bool ReadAt(uint64_t offset, uint64_t count, Bytes& out);
    void Close() { file_.close(); }

private:
    std::ifstream file_;
    uint64_t size_ = 0;
};

// A 40-byte section header (the same in both formats).
TCoffSectionHeader DecodeCoffSectionHeader(const uint8_t* p);

class TCoffBase {
public:
    TCoffBase();
    virtual ~TCoffBase() = default;
    TCoffBase(const TCoffBase&) = delete;
    TCoffBase& operator=(const TCoffBase&) = delete;

    // Reads the file and looks up its chip. Returns the file position after what ReadFile read.
    // A TCoffError from reading leaves the reader not loaded and propagates.
    virtual uint32_t Open(const std::string& fileName);

    bool IsLoaded() const { return loaded_; }
    bool ChipFound() const { return chipFound_; }
    bool ChipFound(ChipRecord& chip) const {
        if (chipFound_) chip = chip_;
        return chipFound_;
    }
    const ChipRecord& Chip() const { return chip_; }

    const std::string& FileName() const { return fileName_; }
    uint64_t FileSize() const { return fileSize_; }
    const TCoffFileHeader& FileHeader() const { return fileHeader_; }
    const TCoffOptHeader& OptHeader() const { return optHeader_; }
    // The newer format (magic 0x1240).
    bool NewFormat() const { return fileHeader_.f_magic == kCoffMagicV2; }
    // Size of a symbol-table entry (and of an auxiliary entry) in this file.
    uint32_t SymbolSize() const { return NewFormat() ? kCoffSymbolSizeV2 : kCoffSymbolSize; }
    // The section headers of the loaded file, read again from it; raises TCoffError when the file
    // no longer holds them.
    std::vector<TCoffSectionHeader> ReadSectionHeaders() const;

protected:
    // Reads the file and the optional header; returns the position after them.
    virtual uint32_t ReadFile();
    // Raises TCoffError "Coff file '<name>'<what>".
    [[noreturn]] void Fail(const char* what) const;
    // Forgets the headers, the chip and the loaded flag.
    void ResetBase();

    std::string fileName_;
    uint64_t fileSize_ = 0;
    TCoffFileHeader fileHeader_;
    TCoffOptHeader optHeader_;

private:
    void FindChip();

    ChipRecord chip_;
    bool chipFound_ = false;
    bool loaded_ = false;
};

} // namespace qel
