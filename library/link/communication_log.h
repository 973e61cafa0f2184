// The decoded communication log. The link layer hands it every byte group that crosses the link;
// the calls cost nothing while the log is off.
//
// File layout: a header, one entry per byte group or note, a footer. An entry is the time since the
// start ("mm:ss:zzz"), ":\t", then either the note text or "Device: PC\t" / "Device: TYX\t" and the
// decoded bytes, and a line break. In a decoded frame the fields follow the command or response
// name, each on a line of its own; after the fields comes a tab and, when the checksum is wrong,
// "*** BAD CS *** " with the raw bytes below it.
//
// Entries are collected in memory and written by FlushLog (at the end of every export, when the
// buffer grows large or a second has passed, and on finish), so logging does not slow down the
// traffic it records. A write error later on never disturbs an operation: the log stops, and the error is
// reported once by the next FinishLog.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "common/bytes.h"

namespace qel {

void LogSent(const Bytes& bytes);
void LogReceived(const Bytes& bytes);
void LogNote(const std::string& text);

} // namespace qel

namespace qel {

// Starts logging into the file at path (created anew with the log header). Raises ETYXException
// with a clear message when the file cannot be written.
void StartLog(const std::string& path);
// Writes the footer and closes the file; does nothing when the log is off. Raises ETYXException
// when the footer cannot be written or an earlier write error stopped the log.
void FinishLog();
// Writes what is buffered to the file (the export frame calls this at the end of every export).
void FlushLog();
bool LogActive();

// The writer behind the functions above (one instance for the library).
class TDebugLog {
public:
    static TDebugLog& Instance();

    void Start(const std::string& path);
    void Finish();
    // Finish for the paths that must not fail (a new start, library unload): errors are dropped.
    void FinishQuietly() noexcept;
    void Flush() noexcept;
    bool Active() const { return active_; }

    void Sent(const Bytes& bytes) {
        if (active_ && !bytes.empty()) Entry(true, bytes.data(), bytes.size());
    }
    void Received(const Bytes& bytes) {
        if (active_ && !bytes.empty()) Entry(false, bytes.data(), bytes.size());
    }
    void Note(const std::string& text);

    // The source of the date and time texts of the header and the footer (local short date and
    // long time by default). Tests install a fixed one; an empty function restores the default.
    using DateSource = std::function<std::string()>;
    void SetDateSource(DateSource source) { dateSource_ = std::move(source); }

    // Buffered text above this size is written out at once.
    static constexpr size_t kFlushThreshold = 64 * 1024;
    // Buffered text is written out with the first entry after this much time.
    static constexpr uint64_t kFlushIntervalMs = 1000;

    ~TDebugLog();

private:
    TDebugLog() = default;
    void Entry(bool sent, const uint8_t* b, size_t n);
    void TimePrefix();
    void WriteOut();
    std::string DateText() const;

    bool active_ = false;
    int fd_ = -1;
    uint64_t startMs_ = 0;
    uint64_t lastWriteMs_ = 0;
    std::string buffer_;
    std::string pendingError_; // a write error not yet reported
    DateSource dateSource_;
};

// Appends the decoded form of one byte group (what follows "Device: PC\t" / "Device: TYX\t",
// without the entry's closing line break). sent selects the PC's command table, else the unit's.
void DecodeLogBytes(std::string& out, bool sent, const uint8_t* b, size_t n);
inline std::string DecodeLogBytes(bool sent, const Bytes& b) {
    std::string out;
    DecodeLogBytes(out, sent, b.data(), b.size());
    return out;
}

// The name of the unit's programming routine with the given access code ("Unknown access" for a
// code without one).
const char* AccessName(unsigned code);

} // namespace qel
