/*
 * Turns the program's arguments, one by one and in order, into a CommandLine. Each argument is
 * first checked for being an absolute path whose first component exists in the root directory and,
 * if so, is kept as unknown. Otherwise switches are matched on its upper-cased text. A later file
 * switch replaces the operation, file and target type of an earlier one.
 */
#include "control/core/command_line.h"

#include <cctype>
#include <filesystem>

namespace tyx {

namespace {
std::string Upper(std::string s) {
    for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
    return s;
}
bool StartsWith(const std::string& s, const char* prefix) {
    return s.rfind(prefix, 0) == 0;
}

// The leading decimal number of a text ("12abc" -> 12); 0 when there is none.
int LeadingNumber(const std::string& s) {
    size_t i = 0;
    long n = 0;
    bool neg = false;
    // Despite the comment above, the whole text must be the number: "12abc" gives 0, "-7" gives
    // -7, and a lone sign gives 0.
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
    size_t start = i;
    // Reading stops once the value reaches 100000, so "1234567" stops after six digits, leaves i
    // short of the end and yields 0, while "123456" still converts.
    while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i])) && n < 100000)
        n = n * 10 + (s[i++] - '0');
    // A text that is not a whole number does not convert.
    if (i == start || i != s.size()) return 0;
    return int(neg ? -n : n);
}
} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args,
                             const std::function<bool(const std::string&)>& rootEntryExists) {
    auto exists = [&](const std::string& name) {
        if (rootEntryExists) return rootEntryExists(name);
        std::error_code ec;
        return std::filesystem::exists(std::filesystem::path("/") / name, ec);
    };
    auto isPlainPath = [&](const std::string& a) {
        // "/" alone or text not starting with "/" is never a path; for "/tmp/x.hex" the component
        // asked about is "tmp", for "/RAx.hex" it is "RAx.hex".
        if (a.size() < 2 || a[0] != '/') return false;
        const size_t slash = a.find('/', 1);
        return exists(a.substr(1, slash == std::string::npos ? std::string::npos : slash - 1));
    };

    CommandLine cl;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        const std::string u = Upper(a);
        auto fileSwitch = [&](CommandLine::FileOperation op, size_t prefix) {
            cl.fileOperation = op;
            cl.file = a.substr(prefix);
            // The following argument is still visited in its own iteration, where it is usually
            // kept as unknown.
            if (args.size() > 1 && i + 1 < args.size()) cl.targetType = Upper(args[i + 1]);
        };
        if (isPlainPath(a)) {
            cl.unknown.push_back(a);
        } else if (StartsWith(u, "/RA") && u.size() >= 4) {
            fileSwitch(CommandLine::FileOperation::ReadAll, 3);
        } else if (StartsWith(u, "/RD") && u.size() >= 4) {
            fileSwitch(CommandLine::FileOperation::ReadData, 3);
        } else if ((StartsWith(u, "-T") || StartsWith(u, "/T") || StartsWith(u, "\\T")) && u.size() >= 3) {
            fileSwitch(CommandLine::FileOperation::Download, 2);
        } else if (u == "+DEBUGLOG") {
            cl.debugLog = true;
        } else if (u == "+NODEBUGLOAD") {
        } else if (u == "+S") {
            cl.serial = true;
        } else if (u == "+U") {
            cl.usb = true;
        } else if (u == "+T") {
            cl.troubleshooter = true;
        } else if (u == "+L") {
            cl.errorFileMode = true;
        } else if (u == "+F") {
            cl.firmwareUpdate = true;
        } else if (StartsWith(u, "+SERIALCHECK")) {
            // The number is taken from the original-case text after the 12 characters of the
            // prefix: "+serialcheck3" gives 3, a non-number gives 0.
            cl.serialCheckPort = LeadingNumber(a.substr(12));
        } else {
            cl.unknown.push_back(a);
        }
    }
    return cl;
}

} // namespace tyx
