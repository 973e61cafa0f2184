/*
 * Replaces a file's contents by writing a temporary file beside it, flushing it and renaming it
 * into place. The temporary must sit in the same directory so the rename stays on one file system.
 * Symbolic links are resolved first, and anything that exists but is not a regular file is
 * truncated and written directly instead.
 */
#include "library/files/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "library/link/library_errors.h"

namespace qel {

namespace {

// The process's file-creation mask, read without changing it (umask() would race with other threads).
mode_t CurrentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

bool WriteAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of zero bytes would loop forever, so it is reported as EIO to give strerror
            // a reason.
            if (n == 0) errno = EIO;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void ReplaceFileContents(const std::string& fileName, const std::string& text) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(fileName);
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        // If resolving fails, the link path itself is kept, and the rename below then replaces the
        // link.
        if (!ec) target = resolved;
    }
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    if (exists && !S_ISREG(old.st_mode)) {
        // A device or a pipe is written in place: renaming over it would replace the node itself.
        const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) throw ETYXException("Could not create file: " + fileName);
        const bool written = WriteAll(fd, text);
        // Saved before close, which may overwrite errno.
        const int reason = errno;
        const bool closed = ::close(fd) == 0;
        if (!written || !closed)
            throw ETYXException("Could not write file: " + fileName + ": " +
                                std::strerror(written ? errno : reason));
        return;
    }
    const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::string pattern = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) throw ETYXException("Could not create file: " + fileName);

    const mode_t mode = exists ? (old.st_mode & 07777) : (0666 & ~CurrentUmask());
    // An EPERM from fchmod does not stop the write; the temporary then keeps the mode mkstemp gave
    // it.
    bool ok = ::fchmod(fd, mode) == 0 || errno == EPERM;
    ok = ok && WriteAll(fd, text) && ::fsync(fd) == 0;
    const int error = errno;
    const bool closed = ::close(fd) == 0;
    if (ok && closed && ::rename(pattern.c_str(), target.c_str()) == 0) return;
    // When the write succeeded, errno comes from close or rename; otherwise the saved write error
    // is used.
    const int reason = ok ? errno : error;
    ::unlink(pattern.c_str());
    throw ETYXException("Could not write file: " + fileName + ": " + std::strerror(reason));
}

} // namespace qel
