/*
 * Turns port names into device paths: a COM name is parsed to its number and looked up as an entry
 * in the ports directory, with a /dev/ttyS device as the fallback.
 */
#include "library/transport/ports_directory.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>

namespace qel {

std::string PortsDirectory() {
    if (const char* d = std::getenv("TYX_PORTS_DIR"); d && *d) return d;
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.config/tyx/ports";
}

int ComNumberOfName(const std::string& name) {
    std::string s = name;
    if (s.rfind("\\\\.\\", 0) == 0) s.erase(0, 4);
    // The prefix is gone by now, so four to six characters cover COM1 through COM999 before the
    // range check.
    if (s.size() < 4 || s.size() > 6) return 0;
    for (int i = 0; i < 3; ++i) {
        if (std::toupper(static_cast<unsigned char>(s[i])) != "COM"[i]) return 0;
    }
    int n = 0;
    for (size_t i = 3; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
        n = n * 10 + (s[i] - '0');
    }
    // A leading zero such as COM01 is refused, so each port has one spelling.
    if (s[3] == '0' || n < 1 || n > kMaxComNumber) return 0;
    return n;
}

std::string ResolvePortDevice(const std::string& name) {
    if (!name.empty() && name[0] == '/') return name;
    const int n = ComNumberOfName(name);
    if (n == 0) return "";
    const std::string entry = PortsDirectory() + "/COM" + std::to_string(n);
    struct stat st {};
    // lstat rather than stat, so a dangling symlink entry still wins over the fallback; COM3
    // without an entry gives /dev/ttyS2.
    if (::lstat(entry.c_str(), &st) == 0) return entry;
    return "/dev/ttyS" + std::to_string(n - 1);
}

} // namespace qel
