/*
 * Reads and writes Intel HEX images. THEXLoader reads a file through a 64 KiB buffer, or one text
 * held in memory, and NextRecord hands out records one at a time, applying the last extended
 * linear address and picking up switch-code settings from ';' comment lines on the way. THEXWriter
 * collects memory blocks, splits them into records and writes the text through
 * ReplaceFileContents. LoadHexImage and SaveImageAsHex join these to the chip's image, and Restart
 * resets the per-file reader state on every Open or OpenText.
 */
#include "library/files/hex_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "library/device/virtual_chip.h"
#include "library/files/file_replace.h"

namespace qel {

namespace {

constexpr size_t kBufferSize = 64 * 1024;

// Value of a hexadecimal digit (either case), or -1.
constexpr std::array<int8_t, 256> MakeDigitTable() {
    std::array<int8_t, 256> t{};
    for (auto& v : t) v = -1;
    for (int i = 0; i < 10; ++i) t['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        t['A' + i] = static_cast<int8_t>(10 + i);
        t['a' + i] = static_cast<int8_t>(10 + i);
    }
    return t;
}
constexpr auto kDigit = MakeDigitTable();

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The value of a switch-code comment after its "=": blanks, an optional "0x", hexadecimal digits,
// trailing blanks. Anything else is not a value.
bool ParseSwitchValue(std::string_view s, uint32_t& value) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    // "0x" is skipped only when something follows it, but a value still needs a digit: " 0x1F00 "
    // gives 0x1F00, while "0x" and "12 34" are rejected.
    if (i + 1 < s.size() && s[i] == '0' && (s[i + 1] == 'x' || s[i + 1] == 'X')) i += 2;
    uint64_t v = 0;
    size_t digits = 0;
    for (; i < s.size() && kDigit[static_cast<uint8_t>(s[i])] >= 0; ++i, ++digits) {
        v = v * 16 + static_cast<uint64_t>(kDigit[static_cast<uint8_t>(s[i])]);
        // Checked after every digit, so nine digits such as "100000000" fail before the value can
        // wrap.
        if (v > 0xFFFFFFFFu) return false;
    }
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (digits == 0 || i != s.size()) return false;
    value = static_cast<uint32_t>(v);
    return true;
}

// Blanks and control characters at both ends removed.
std::string_view Trim(std::string_view s) {
    while (!s.empty() && static_cast<uint8_t>(s.front()) <= ' ') s.remove_prefix(1);
    while (!s.empty() && static_cast<uint8_t>(s.back()) <= ' ') s.remove_suffix(1);
    return s;
}

std::string FileNameWithoutDirectory(const std::string& fileName) {
    const auto cut = fileName.find_last_of("/\\");
    return cut == std::string::npos ? fileName : fileName.substr(cut + 1);
}

const char kHexDigits[] = "0123456789ABCDEF";

void AppendByte(std::string& out, uint8_t b) {
    out += kHexDigits[b >> 4];
    out += kHexDigits[b & 0x0F];
}

void AppendRecord(std::string& out, uint8_t type, uint16_t address, const uint8_t* data, size_t count) {
    // The checksum is the two's complement of the byte sum. Example: an extended address record
    // with count 2, address 0, type 4 and data 00 00 sums to 6 and gets FA, giving
    // ":020000040000FA".
    uint8_t sum = static_cast<uint8_t>(count + (address >> 8) + (address & 0xFF) + type);
    out += ':';
    AppendByte(out, static_cast<uint8_t>(count));
    AppendByte(out, static_cast<uint8_t>(address >> 8));
    AppendByte(out, static_cast<uint8_t>(address & 0xFF));
    AppendByte(out, type);
    for (size_t i = 0; i < count; ++i) {
        AppendByte(out, data[i]);
        sum = static_cast<uint8_t>(sum + data[i]);
    }
    AppendByte(out, static_cast<uint8_t>(-sum));
    out += "\r\n";
}

// Reads a whole file; false when it cannot be opened or read.
bool ReadWholeFile(const std::string& fileName, std::string& text) {
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    text.clear();
    char chunk[kBufferSize];
    while (ok) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        text.append(chunk, static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
}

} // namespace

// ---- THEXLoader ----

THEXLoader::THEXLoader() = default;

THEXLoader::~THEXLoader() {
    Close();
}

void THEXLoader::Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    pos_ = end_ = 0;
    // With atEnd_ set, Get returns -1 until Open or OpenText starts again.
    atEnd_ = true;
}

void THEXLoader::Restart() {
    // The extended address and the switch-code values belong to one file and must not carry over
    // to the next.
    upperAddress_ = 0;
    switchCodeStart_ = 0;
    switchCodeLength_ = 0;
}

bool THEXLoader::Open(const std::string& fileName) {
    Close();
    const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        ::close(fd);
        return false;
    }
    fd_ = fd;
    fileName_ = fileName;
    Restart();
    // pos_ and end_ are still 0 from Close, so the first Get triggers a read.
    buffer_.resize(kBufferSize);
    atEnd_ = false;
    return true;
}

void THEXLoader::OpenText(std::string_view text) {
    Close();
    fileName_.clear();
    Restart();
    buffer_.assign(text.begin(), text.end());
    // fd_ stays -1, so once the text is used up Refill reports the end instead of reading.
    end_ = buffer_.size();
    atEnd_ = false;
}

bool THEXLoader::Refill() {
    if (atEnd_ || fd_ < 0) {
        atEnd_ = true;
        return false;
    }
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n < 0 && errno == EINTR) continue;
        // A read failure gets its own exception type so LoadHexImage can report it apart from
        // format errors.
        if (n < 0) throw EHexFileUnreadable("Could not read file: " + fileName_);
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        pos_ = 0;
        end_ = static_cast<size_t>(n);
        return true;
    }
}

inline int THEXLoader::Get() {
    if (pos_ < end_) return buffer_[pos_++];
    if (!Refill()) return -1;
    return buffer_[pos_++];
}

void THEXLoader::FormatError() const {
    throw ETYXException("Bad record format");
}

inline uint8_t THEXLoader::FieldByte() {
    const int c1 = Get();
    const int c2 = Get();
    // A byte past the end (-1) is no digit either: a record cut short is malformed.
    const int v1 = c1 < 0 ? -1 : kDigit[static_cast<uint8_t>(c1)];
    const int v2 = c2 < 0 ? -1 : kDigit[static_cast<uint8_t>(c2)];
    // The OR is negative when either digit is invalid.
    if ((v1 | v2) < 0) FormatError();
    return static_cast<uint8_t>(v1 * 16 + v2);
}

void THEXLoader::Comment() {
    commentLine_.clear();
    // The comment runs from after the ';' to the line end. The keys may appear anywhere in it, and
    // the value is whatever follows the first '='.
    for (int c = Get(); c >= 0 && c != '\r' && c != '\n'; c = Get()) commentLine_ += static_cast<char>(c);
    const auto eq = commentLine_.find('=');
    if (eq == std::string::npos) return;
    const std::string_view value = std::string_view(commentLine_).substr(eq + 1);
    // A comment without '=' is ignored, but a key with an unparsable value is a format error.
    if (commentLine_.find("SWITCH_CODE_START") != std::string::npos &&
        !ParseSwitchValue(value, switchCodeStart_))
        FormatError();
    if (commentLine_.find("SWITCH_CODE_LENGTH") != std::string::npos &&
        !ParseSwitchValue(value, switchCodeLength_))
        FormatError();
}

bool THEXLoader::NextRecord(bool packed24, memdata& block) {
    for (;;) {
        int c = Get();
        // Characters before a ':' are skipped, with ';' starting a comment; running out of input
        // means no more records.
        while (c != ':') {
            if (c < 0) return false;
            if (c == ';') Comment();
            c = Get();
        }
        const uint8_t count = FieldByte();
        const uint8_t addressHigh = FieldByte();
        const uint8_t addressLow = FieldByte();
        const uint8_t type = FieldByte();
        uint8_t sum = static_cast<uint8_t>(count + addressHigh + addressLow + type);

        Bytes data;
        // Unpacked, any record type is read with all its bytes. Packed, a data record's count must
        // be a multiple of 4 (16 bytes give 12), an extended address needs an even count, an empty
        // end-of-file record is the only other type allowed, and every other type is an error.
        if (!packed24) {
            data.resize(count);
        } else if (type == kHexData) {
            // Three bytes of every four are kept; the fourth of each 24-bit word is not part of it.
            if (count % 4 != 0) FormatError();
            data.resize(count / 4 * 3);
        } else if (type == kHexExtendedLinear) {
            if (count % 2 != 0) FormatError();
            data.resize(count);
        } else if (type != kHexEndOfFile || count != 0) {
            FormatError();
        }
        if (packed24 && type == kHexData) {
            for (size_t i = 0; i < data.size(); i += 3) {
                for (size_t k = 0; k < 3; ++k) {
                    data[i + k] = FieldByte();
                    sum = static_cast<uint8_t>(sum + data[i + k]);
                }
                // The fourth byte of each word is read and thrown away.
                FieldByte();
            }
        } else {
            for (auto& b : data) {
                b = FieldByte();
                sum = static_cast<uint8_t>(sum + b);
            }
        }
        const uint8_t checksum = FieldByte();
        // The checksum plus the sum of all other bytes must give 0 modulo 256.
        if (static_cast<uint8_t>(sum + checksum) != 0) throw ETYXException("Bad checksum");

        if (type == kHexExtendedLinear) {
            // An extended address record with fewer than two bytes has no upper address to take.
            // The record only changes the base for later records and is never returned.
            if (data.size() < 2) FormatError();
            upperAddress_ = static_cast<uint16_t>(data[0] << 8 | data[1]);
            continue;
        }
        // Example: after an extended address of 0x0001, a record at 0x2000 loads at 0x12000.
        block.address = (static_cast<uint32_t>(upperAddress_) << 16) | (addressHigh << 8) | addressLow;
        block.data = std::move(data);
        // The end-of-file record is returned too, with empty data; LoadHexImage stops at the first
        // record without data.
        block.kind = type;
        return true;
    }
}

bool THEXLoader::TrailingCommentOfText(std::string_view text, std::string& comment) {
    // The last line of the text; a line end at the very end does not start another line.
    std::string_view last;
    size_t start = 0;
    // Example: for the lines "a" and ";PIC", each ended by CR LF, the last line is ";PIC", because
    // CR LF counts as one line end.
    while (start < text.size()) {
        size_t stop = text.find_first_of("\r\n", start);
        if (stop == std::string_view::npos) stop = text.size();
        last = text.substr(start, stop - start);
        if (stop < text.size() && text[stop] == '\r' && stop + 1 < text.size() && text[stop + 1] == '\n')
            ++stop;
        start = stop + 1;
    }
    const std::string_view line = Trim(last);
    comment.clear();
    if (line.empty() || line.front() != ';') return false;
    std::string without;
    // Every ';' in the line is removed, not only the first: ";;PIC18F" gives "PIC18F", and a line
    // of only ';' gives false.
    for (char c : line)
        if (c != ';') without += c;
    comment = std::string(Trim(without));
    return !comment.empty();
}

std::string THEXLoader::TrailingComment(const std::string& fileName) {
    std::string text;
    std::string comment;
    // An unreadable file reads as having no comment.
    if (!ReadWholeFile(fileName, text)) return {};
    TrailingCommentOfText(text, comment);
    return comment;
}

bool THEXLoader::HasTrailingComment(const std::string& fileName) {
    return !TrailingComment(fileName).empty();
}

// ---- THEXWriter ----

std::string THEXWriter::Text(const std::string& trailer, bool leadingExtendedAddress) const {
    std::string out;
    size_t total = 0;
    for (const auto& b : blocks_) total += b.data.size();
    out.reserve(total * 2 + total / 8 + 64 + trailer.size());

    static const uint8_t kZeroUpper[2] = {0, 0};
    // With this leading record the file states upper address 0 explicitly. Without it, upper
    // starts at 0 and addresses below 0x10000 need no extended record.
    if (leadingExtendedAddress) AppendRecord(out, kHexExtendedLinear, 0, kZeroUpper, 2);
    uint16_t upper = 0;
    for (const auto& block : blocks_) {
        size_t offset = 0;
        while (offset < block.data.size()) {
            const uint32_t address = block.address + static_cast<uint32_t>(offset);
            const auto high = static_cast<uint16_t>(address >> 16);
            if (high != upper) {
                const uint8_t bytes[2] = {static_cast<uint8_t>(high >> 8), static_cast<uint8_t>(high & 0xFF)};
                AppendRecord(out, kHexExtendedLinear, 0, bytes, 2);
                upper = high;
            }
            // One record holds at most 255 bytes and stays within its 64 KiB page.
            const size_t room = 0x10000 - (address & 0xFFFF);
            const size_t n = std::min({block.data.size() - offset, size_t{255}, room});
            AppendRecord(out, kHexData, static_cast<uint16_t>(address & 0xFFFF), block.data.data() + offset,
                         n);
            offset += n;
        }
    }
    // The end-of-file record gets no line end of its own unless a trailer follows, and the trailer
    // ends the text without one.
    out += ":00000001FF";
    if (!trailer.empty()) {
        out += "\r\n";
        out += trailer;
    }
    return out;
}

bool THEXWriter::WriteFile(const std::string& fileName, const std::string& trailer,
                           bool leadingExtendedAddress) {
    std::vector<memdata> blocks;
    blocks.swap(blocks_); // the list is emptied whatever happens below
    THEXWriter all;
    all.blocks_ = std::move(blocks);
    const std::string text = all.Text(trailer, leadingExtendedAddress);

    // Failures reach the caller as ETYXException from ReplaceFileContents, so the function only
    // ever returns true.
    ReplaceFileContents(fileName, text);
    return true;
}

// ---- Images ----

bool SaveImageAsHex(TVirtualChip& target, const std::string& fileName) {
    // The image name becomes the full path here, while loading keeps only the file name.
    target.ImageName = fileName;
    THEXWriter writer;
    if (target.Burns(kBurnProgram))
        for (const auto& block : target.ProgramBlocks) writer.Add(block.ToMemData());
    if (target.Burns(kBurnEeprom))
        for (const auto& block : target.EepromBlocks) writer.Add(target.EepromToFileForm(block.ToMemData()));
    if (target.Burns(kBurnConfig)) {
        const Bytes& config = target.ConfigImage.data;
        const uint32_t address = target.ToFileAddress(target.ConfigImage.address);
        if (target.PackedWords) {
            // File form, four bytes a word: the whole expanded configuration, in records of at most
            // 16 bytes (four words).
            for (size_t at = 0; at < config.size(); at += 16) {
                // Example: 40 configuration bytes go out as records of 16, 16 and 8 bytes at
                // address, address + 16 and address + 32.
                const size_t n = std::min<size_t>(16, config.size() - at);
                writer.Add(memdata{address + static_cast<uint32_t>(at),
                                   Bytes(config.begin() + static_cast<ptrdiff_t>(at),
                                         config.begin() + static_cast<ptrdiff_t>(at + n)),
                                   0});
            }
        } else if (!config.empty()) {
            writer.Add(memdata{address, config, 0});
        }
    }
    const std::string chip = target.ChipName();
    // The trailer is the chip name after ';', which TrailingComment reads back. Chips whose names
    // start with PIC18, and packed-word targets, also get a leading extended address record.
    return writer.WriteFile(fileName, ";" + chip, chip.rfind("PIC18", 0) == 0 || target.PackedWords);
}

void LoadHexImage(TVirtualChip& target, const std::string& fileName, std::string& errorText) {
    LoadHexImage(target, fileName, target.PackedWords, errorText);
}

void LoadHexImage(TVirtualChip& target, const std::string& fileName, bool packed24, std::string& errorText) {
    errorText.clear();
    THEXLoader reader;
    // A file that cannot be opened leaves the current image untouched, since ClearImage comes
    // after this check.
    if (!reader.Open(fileName)) {
        errorText = "Could not open file: " + fileName;
        return;
    }
    target.ClearImage();
    try {
        memdata block;
        while (reader.NextRecord(packed24, block) && !block.data.empty()) {
            target.AdjustLoadAddress(block.address);
            target.AddLoadedData(block, &reader);
        }
    } catch (const EHexFileUnreadable& e) {
        errorText = e.Message();
    } catch (const std::exception&) {
        errorText = "Bad file format or checksum";
    }
    // On any error the partly loaded image is cleared and FinishLoad is skipped.
    if (!errorText.empty()) {
        target.ClearImage();
        return;
    }
    target.ImageName = FileNameWithoutDirectory(fileName);
    target.FinishLoad();
}

} // namespace qel
