/*
 * Keeps an INI file as its raw lines, each with its own line ending, so rewriting changes only the
 * lines touched. Lookups scan those lines with case-insensitive section and key names, and the
 * first match wins. Every write first reloads the file from disk and then edits the lines. It then
 * saves through a temporary file that is renamed over the target. Reads use the lines loaded at
 * construction or by the last reload.
 */
#include "common/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qel {

namespace {

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
    while (e > b && std::isspace(static_cast<unsigned char>(s[e - 1]))) --e;
    return s.substr(b, e - b);
}

// ASCII case-insensitive comparison of whole strings.
bool SameName(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// "[name]" -> name; anything else -> false.
bool SectionName(const std::string& line, std::string& name) {
    std::string t = Trim(line);
    // Text after the closing bracket is ignored, so "[a] x" names section a.
    if (t.size() < 2 || t.front() != '[') return false;
    size_t close = t.find(']');
    if (close == std::string::npos) return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

bool KeyValue(const std::string& line, std::string& key, std::string& value) {
    std::string t = Trim(line);
    // Blank lines and lines starting with ';' are never key lines; neither is a line without '='.
    if (t.empty() || t[0] == ';') return false;
    size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    // A value wrapped in matching quotes loses them: "\"a b\"" gives a b, while a lone quote
    // character is kept.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
        value = value.substr(1, value.size() - 2);
    return true;
}

} // namespace

TIniFile::TIniFile(std::string path) : path_(std::move(path)) {
    Reload();
}

void TIniFile::Reload() {
    lines_.clear();
    std::ifstream in(path_, std::ios::binary);
    // A missing or unreadable file leaves no lines, so every read returns its default.
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    Parse(ss.str());
}

void TIniFile::Parse(const std::string& data) {
    size_t pos = 0;
    while (pos < data.size()) {
        size_t nl = data.find('\n', pos);
        Line l;
        if (nl == std::string::npos) {
            l.text = data.substr(pos);
            pos = data.size();
        } else {
            l.text = data.substr(pos, nl - pos);
            l.eol = "\n";
            pos = nl + 1;
        }
        // A CRLF file keeps "\r\n" per line; "a\r\nb" gives {a, "\r\n"} and {b, ""}, the final
        // line having no ending.
        if (!l.text.empty() && l.text.back() == '\r') {
            l.text.pop_back();
            l.eol = "\r" + l.eol;
        }
        lines_.push_back(std::move(l));
    }
}

int TIniFile::FindSection(const std::string& section) const {
    std::string name;
    for (size_t i = 0; i < lines_.size(); ++i)
        if (SectionName(lines_[i].text, name) && SameName(name, section)) return int(i);
    return -1;
}

int TIniFile::FindKey(int sectionLine, const std::string& key) const {
    std::string name, k, v;
    // The search stops at the next section header, so a key never matches in a later section.
    for (size_t i = size_t(sectionLine) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i].text, name)) break;
        if (KeyValue(lines_[i].text, k, v) && SameName(k, key)) return int(i);
    }
    return -1;
}

bool TIniFile::SectionExists(const std::string& section) const {
    return FindSection(section) >= 0;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& key) const {
    int s = FindSection(section);
    return s >= 0 && FindKey(s, key) >= 0;
}

std::string TIniFile::ReadString(const std::string& section, const std::string& key,
                                 const std::string& def) const {
    int s = FindSection(section);
    if (s < 0) return def;
    int k = FindKey(s, key);
    if (k < 0) return def;
    std::string name, value;
    KeyValue(lines_[size_t(k)].text, name, value);
    return value;
}

int TIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    std::string v = ReadString(section, key, "");
    if (v.empty()) return def;
    char* end = nullptr;
    long n = std::strtol(v.c_str(), &end, 10);
    // strtol takes leading digits only: "12abc" gives 12, while "abc" returns the default.
    if (end == v.c_str()) return def;
    return int(n);
}

bool TIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    // Any nonzero integer is true; a non-numeric value such as "yes" falls back to def.
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

std::string TIniFile::DefaultEol() const {
    for (const Line& l : lines_)
        if (!l.eol.empty()) return l.eol;
    // A file with no line ending at all, such as an empty or one-line file, gets CRLF.
    return "\r\n";
}

void TIniFile::WriteString(const std::string& section, const std::string& key, const std::string& value) {
    // Reloading first keeps changes other writers made to the file since it was last read.
    Reload();
    const std::string eol = DefaultEol();
    int s = FindSection(section);
    if (s < 0) {
        // The last line may lack an ending; giving it one keeps the new header from joining it.
        if (!lines_.empty() && lines_.back().eol.empty()) lines_.back().eol = eol;
        lines_.push_back({"[" + section + "]", eol});
        lines_.push_back({key + "=" + value, eol});
    } else if (int k = FindKey(s, key); k >= 0) {
        // The line's ending is kept, and the key is written in the spelling the caller gave.
        lines_[size_t(k)].text = key + "=" + value;
    } else {
        // After the section's last key (before trailing blank lines and the next section).
        size_t at = size_t(s) + 1;
        std::string name, kk, vv;
        for (size_t i = at; i < lines_.size(); ++i) {
            if (SectionName(lines_[i].text, name)) break;
            // at ends up after the last non-blank line, so in "[s]", "a=1", "" the new key lands
            // between a=1 and the blank line.
            if (!Trim(lines_[i].text).empty()) at = i + 1;
        }
        if (at > 0 && lines_[at - 1].eol.empty()) lines_[at - 1].eol = eol;
        lines_.insert(lines_.begin() + long(at), Line{key + "=" + value, eol});
    }
    Save();
}

void TIniFile::WriteInteger(const std::string& section, const std::string& key, int value) {
    WriteString(section, key, std::to_string(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& key, bool value) {
    WriteString(section, key, value ? "1" : "0");
}

void TIniFile::EraseSection(const std::string& section) {
    Reload();
    int s = FindSection(section);
    if (s < 0) return;
    size_t end = size_t(s) + 1;
    std::string name;
    while (end < lines_.size() && !SectionName(lines_[end].text, name)) ++end;
    // Removes the header and everything up to the next section, blank lines and comments included.
    lines_.erase(lines_.begin() + s, lines_.begin() + long(end));
    Save();
}

std::vector<std::string> TIniFile::ReadSectionKeys(const std::string& section) const {
    std::vector<std::string> keys;
    int s = FindSection(section);
    if (s < 0) return keys;
    std::string name, k, v;
    for (size_t i = size_t(s) + 1; i < lines_.size(); ++i) {
        if (SectionName(lines_[i].text, name)) break;
        if (!KeyValue(lines_[i].text, k, v)) continue;
        bool seen = false;
        // Keys differing only in case are listed once, in the spelling first seen.
        for (const std::string& have : keys) seen = seen || SameName(have, k);
        if (!seen) keys.push_back(k);
    }
    return keys;
}

// Writes through a temporary file in the same directory and renames it over the file, so the file
// is either the old or the new one. A symbolic link is followed (the link stays), and the file keeps
// its permission bits; a read-only file is refused rather than replaced.
void TIniFile::Save() const {
    namespace fs = std::filesystem;
    const std::string failure = "Cannot write the settings file " + path_;
    std::error_code ec;
    fs::path target = path_;
    // Resolving the link makes the rename replace the file it points to rather than the link
    // itself.
    if (fs::is_symlink(target, ec)) {
        fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec) target = resolved;
    }
    mode_t mode = 0644;
    struct stat st {};
    if (::stat(target.c_str(), &st) == 0) {
        // An existing file the process cannot write is refused here, before any temporary file is
        // made.
        if (::access(target.c_str(), W_OK) != 0)
            throw std::runtime_error(failure + ": " + std::strerror(errno));
        // The existing file's permission bits are copied to the temporary file; a new file gets
        // 0644.
        mode = st.st_mode & 07777;
    }
    std::string out;
    for (const Line& l : lines_) out += l.text + l.eol;

    fs::path dir = target.parent_path();
    // The temporary file sits in the target's own directory because rename can only replace a file
    // on the same filesystem.
    std::string tmpl =
        ((dir.empty() ? fs::path(".") : dir) / ("." + target.filename().string() + ".XXXXXX")).string();
    int fd = ::mkstemp(tmpl.data());
    if (fd < 0) throw std::runtime_error(failure + ": " + std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    while (ok && done < out.size()) {
        ssize_t n = ::write(fd, out.data() + done, out.size() - done);
        // A write interrupted by a signal is retried; a zero-byte write counts as failure.
        if (n < 0 && errno == EINTR) continue;
        ok = n > 0;
        if (ok) done += size_t(n);
    }
    ok = ok && ::fchmod(fd, mode) == 0 && ::fsync(fd) == 0;
    // close runs even after an earlier failure, so the descriptor is never leaked.
    ok = (::close(fd) == 0) && ok;
    if (!ok || ::rename(tmpl.c_str(), target.c_str()) != 0) {
        // errno is saved before unlink, which could overwrite it.
        int err = errno;
        ::unlink(tmpl.c_str());
        throw std::runtime_error(failure + ": " + std::strerror(err));
    }
}

} // namespace qel
