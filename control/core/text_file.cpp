/*
 * Reads a text file as lines that keep their own line ends and writes a whole new contents in
 * place of a file. ReadTextLines and JoinTextLines are inverses: joining the lines read gives back
 * the file's bytes unchanged. ReplaceFileContents writes to a temporary file beside the target and
 * renames it over the target only after every step has succeeded.
 */
#include "control/core/text_file.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

namespace tyx {

// An empty file gives no lines and true. A lone "\r", a lone "\n" or a "\r\n" ends a line.
// Example: "a\r\nb\rc" gives {"a","\r\n"}, {"b","\r"}, {"c",""}.
bool ReadTextLines(const std::string& path, std::vector<TTextLine>& lines) {
    lines.clear();
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) return false;
    size_t pos = 0;
    while (pos < data.size()) {
        size_t end = data.find_first_of("\r\n", pos);
        TTextLine line;
        if (end == std::string::npos) {
            line.text = data.substr(pos);
            pos = data.size();
        } else {
            line.text = data.substr(pos, end - pos);
            // A "\r" at the very end of the data has no "\n" after it to pair with, so it is a
            // one-character end.
            size_t eolLength = (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n') ? 2 : 1;
            line.eol = data.substr(end, eolLength);
            pos = end + eolLength;
        }
        lines.push_back(std::move(line));
    }
    return true;
}

std::string JoinTextLines(const std::vector<TTextLine>& lines) {
    std::string out;
    for (const TTextLine& l : lines) out += l.text + l.eol;
    return out;
}

bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target = path;
    // A symlink is resolved so that the rename replaces the file it points to and the link itself
    // stays.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    // 0644 is used when the file does not exist yet, so its bits cannot be read.
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) mode = st.st_mode & 07777;
    const fs::path dir = target.parent_path().empty() ? fs::path(".") : target.parent_path();
    // The temporary file sits in the target's directory so that the rename stays on one file
    // system.
    std::string tmpl = (dir / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    bool ok = true;
    while (ok && done < contents.size()) {
        ssize_t n = ::write(fd, contents.data() + done, contents.size() - done);
        // A write interrupted by a signal is retried; any other failure, or a write of zero bytes,
        // stops the loop.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    int err = ok ? 0 : errno;
    // mkstemp creates the file with its own permission bits, so the target's bits are set here;
    // fsync puts the data on disk before the rename makes it visible.
    if (ok && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) ok = false, err = errno;
    if (::close(fd) != 0 && ok) ok = false, err = errno;
    if (ok && ::rename(tmpl.c_str(), target.c_str()) != 0) ok = false, err = errno;
    if (!ok) {
        ::unlink(tmpl.c_str());
        // EIO is reported when no errno value was left.
        error = std::strerror(err ? err : EIO);
    }
    return ok;
}

} // namespace tyx
