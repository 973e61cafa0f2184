/*
 * Makes members of tar firmware archives usable as ordinary files. A reference "archive|member" is
 * resolved by scanning the archive for a regular entry of that name and copying its bytes into a
 * new mkstemp file. The record "archive|member|tempfile" is then kept in entries_, the shared
 * state that Find, Release, ArchiveOfFile and ReferenceOfFile search, so a member is extracted
 * once until Release or ReleaseAll deletes its file and drops the record. Every listing or
 * extraction opens its own libarchive reader and reads the archive from the start.
 */
#include "control/core/firmware_archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace tyx {

namespace {

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

std::string Upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// True when the text from the last dot on equals ".HEX", ignoring case: "a.Hex" passes, while
// "a.hex.bak" and a name without a dot do not.
bool HasHexExtension(const std::string& name) {
    const auto dot = name.rfind('.');
    return dot != std::string::npos && Upper(name.substr(dot)) == ".HEX";
}

struct ReaderDeleter {
    void operator()(archive* a) const { archive_read_free(a); }
};
using Reader = std::unique_ptr<archive, ReaderDeleter>;

// A reader of the archive, fixed to the tar format whatever the file's content looks like.
Reader OpenTar(const std::string& path) {
    // Only the tar and GNU tar formats are enabled; 16384 is the block size libarchive reads with.
    Reader reader(archive_read_new());
    if (!reader) throw FirmwareArchiveError("Out of memory reading the firmware archive " + path);
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_gnutar(reader.get());
    if (archive_read_open_filename(reader.get(), path.c_str(), 16384) != ARCHIVE_OK)
        throw FirmwareArchiveError("Cannot open the firmware archive " + path + ": " +
                                   archive_error_string(reader.get()));
    return reader;
}

// archive_error_string can return null when libarchive recorded no message, so a fixed text stands
// in to keep the concatenation valid.
[[noreturn]] void ReadFailed(archive* a, const std::string& path) {
    const char* text = archive_error_string(a);
    throw FirmwareArchiveError("Cannot read the firmware archive " + path + ": " +
                               (text ? text : "not a tar archive"));
}

// Closes the descriptor and removes the file unless kept.
class TemporaryFile {
public:
    // mkstemp replaces the six X's in place and creates and opens the file, so the name is unique.
    // directory must already end in '/', which TemporaryDirectory ensures.
    explicit TemporaryFile(const std::string& directory) {
        std::string pattern = directory + "tyxXXXXXX";
        fd_ = mkstemp(pattern.data());
        if (fd_ < 0) throw FirmwareArchiveError("Internal error on getting temp file name");
        path_ = pattern;
    }
    // Unless Keep was called, the file is unlinked here, so an extraction that throws before Keep
    // leaves no partial file behind.
    ~TemporaryFile() {
        if (fd_ >= 0) close(fd_);
        if (!kept_) unlink(path_.c_str());
    }
    int Descriptor() const { return fd_; }
    const std::string& Path() const { return path_; }
    // fd_ is cleared before closing so the destructor does not close the descriptor again; the
    // result tells whether the final close, and so the write, succeeded.
    bool Close() {
        const int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }
    void Keep() { kept_ = true; }

private:
    int fd_ = -1;
    std::string path_;
    bool kept_ = false;
};

} // namespace

std::string ArchivePart(const std::string& reference) {
    return reference.substr(0, reference.find('|'));
}

// Example: "a.fw|x.hex|/tmp/tyx1" and "a.fw|x.hex" both give "x.hex", so a record and the
// reference it came from name the same member.
std::string MemberPart(const std::string& reference) {
    const auto first = reference.find('|');
    if (first == std::string::npos) return reference;
    const auto second = reference.find('|', first + 1);
    return reference.substr(first + 1, second == std::string::npos ? std::string::npos : second - first - 1);
}

std::string LastPart(const std::string& reference) {
    const auto last = reference.rfind('|');
    return last == std::string::npos ? reference : reference.substr(last + 1);
}

bool IsArchiveMember(const std::string& reference) {
    return reference.find('|') != std::string::npos;
}

TFWArchiveAccess::TFWArchiveAccess(std::string temporaryDirectory)
    : temporaryDirectory_(std::move(temporaryDirectory)) {}

TFWArchiveAccess::~TFWArchiveAccess() {
    ReleaseAll();
}

// A function-local static, so its destructor, and with it ReleaseAll, runs at normal program exit.
TFWArchiveAccess& TFWArchiveAccess::Instance() {
    static TFWArchiveAccess instance;
    return instance;
}

// An empty configured directory falls back to TMPDIR, then to "/tmp". The result always ends in
// '/' because TemporaryFile appends its name pattern directly.
std::string TFWArchiveAccess::TemporaryDirectory() const {
    std::string dir = temporaryDirectory_;
    if (dir.empty()) {
        const char* tmp = std::getenv("TMPDIR");
        dir = tmp && *tmp ? tmp : "/tmp";
    }
    if (dir.back() != '/') dir += '/';
    return dir;
}

// Appends to list without clearing it. Statuses below ARCHIVE_WARN throw, while warnings are
// tolerated. Non-regular entries are skipped.
void TFWArchiveAccess::ListMembers(const std::string& archivePath, std::vector<std::string>& list,
                                   bool hexOnly) {
    Reader reader = OpenTar(archivePath);
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) ReadFailed(reader.get(), archivePath);
        if (archive_entry_filetype(entry) != AE_IFREG) continue;
        const char* name = archive_entry_pathname(entry);
        if (!name || (hexOnly && !HasHexExtension(name))) continue;
        list.emplace_back(name);
    }
}

std::vector<std::string>::const_iterator TFWArchiveAccess::Find(const std::string& archivePath,
                                                                const std::string& member) const {
    // Matching ignores case. The key "archive|member|" must prefix the record, and no further '|'
    // may follow it, so only a record whose archive and member parts both equal the requested ones
    // is found.
    const std::string key = Lower(archivePath + "|" + member + "|");
    return std::find_if(entries_.begin(), entries_.end(), [&](const std::string& entry) {
        return Lower(entry.substr(0, key.size())) == key && entry.find('|', key.size()) == std::string::npos;
    });
}

std::string TFWArchiveAccess::Extract(const std::string& archivePath, const std::string& member) {
    // A recorded extraction is reused without opening the archive again.
    if (const auto it = Find(archivePath, member); it != entries_.end()) return LastPart(*it);
    Reader reader = OpenTar(archivePath);
    archive_entry* entry = nullptr;
    for (;;) {
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF)
            throw FirmwareArchiveError("The firmware archive " + archivePath + " holds no member " + member);
        if (status < ARCHIVE_WARN) ReadFailed(reader.get(), archivePath);
        const char* name = archive_entry_pathname(entry);
        // This comparison is case-sensitive, unlike Find's, and the first matching regular entry
        // wins; reaching the end without one throws.
        if (archive_entry_filetype(entry) == AE_IFREG && name && member == name) break;
    }
    // The member's bytes go to a fresh file of our own; nothing of the member's name reaches a path.
    TemporaryFile file(TemporaryDirectory());
    // The reader is positioned on the matched entry, so this copies only that member's data.
    if (archive_read_data_into_fd(reader.get(), file.Descriptor()) != ARCHIVE_OK)
        ReadFailed(reader.get(), archivePath);
    if (!file.Close())
        throw FirmwareArchiveError("Cannot write " + file.Path() + ": " + std::strerror(errno));
    // Only after a successful write and close is the file kept and recorded; any throw above lets
    // TemporaryFile delete it.
    file.Keep();
    entries_.push_back(archivePath + "|" + member + "|" + file.Path());
    return file.Path();
}

std::string TFWArchiveAccess::Resolve(const std::string& reference) {
    if (!IsArchiveMember(reference)) return reference;
    return Extract(ArchivePart(reference), MemberPart(reference));
}

// Non-member references and members with no record are ignored, so a second release does nothing.
void TFWArchiveAccess::Release(const std::string& reference) {
    if (!IsArchiveMember(reference)) return;
    const auto it = Find(ArchivePart(reference), MemberPart(reference));
    if (it == entries_.end()) return;
    unlink(LastPart(*it).c_str());
    entries_.erase(it);
}

void TFWArchiveAccess::ReleaseAll() {
    for (const std::string& entry : entries_) unlink(LastPart(entry).c_str());
    entries_.clear();
}

// Example: for "/tmp/tyx1", recorded as "a.fw|x.hex|/tmp/tyx1", this returns "a.fw"; an unrecorded
// path comes back unchanged.
std::string TFWArchiveAccess::ArchiveOfFile(const std::string& file) const {
    const std::string reference = ReferenceOfFile(file);
    return reference == file ? file : ArchivePart(reference);
}

std::string TFWArchiveAccess::ReferenceOfFile(const std::string& file) const {
    // Temporary paths are our own and compared exactly (file names on this system keep their case).
    for (const std::string& entry : entries_)
        if (LastPart(entry) == file) return entry;
    return file;
}

} // namespace tyx
