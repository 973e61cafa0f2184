#include "control/core/burn_log.h"

#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <locale>
#include <sstream>
#include <unistd.h>

namespace tyx {

std::string TBurnLog::FormatEntry(std::time_t when, const std::string& hexFile, const std::string& value) {
    std::tm tm{};
    localtime_r(&when, &tm);
    std::ostringstream out;
    try {
        out.imbue(std::locale(""));
    } catch (const std::exception&) {
        // An unknown locale in the environment: the classic one.
    }
    out << std::put_time(&tm, "%x %X");
    std::error_code ec;
    std::filesystem::path full = std::filesystem::absolute(hexFile, ec);
    return out.str() + "\t" + (ec ? hexFile : full.lexically_normal().string()) + "\tID value: " + value;
}

bool TBurnLog::AddEntry(const std::string& value, const std::string& hexFile, std::time_t when) {
    if (fileName_.empty()) return false;
    const std::string line = FormatEntry(when, hexFile, value) + "\n";
    // One write of the whole line in append mode, so entries of concurrent runs never interleave.
    int fd = ::open(fileName_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ssize_t n;
    do n = ::write(fd, line.data(), line.size());
    while (n < 0 && errno == EINTR);
    bool ok = n == ssize_t(line.size());
    ok = ::close(fd) == 0 && ok;
    return ok;
}

} // namespace tyx
