// Settings files with Windows profile-file semantics: section and key names compare without regard
// to case, the first match wins, values are taken raw (backslashes kept, blanks around them dropped,
// one pair of enclosing quotes removed), and a write changes only the one line it concerns, keeping
// every other line, comment, order and line ending.
#pragma once

#include <string>
#include <vector>

namespace qel {

class TIniFile {
public:
    // Reads the file now (a missing file reads as empty).
    explicit TIniFile(std::string path);

    const std::string& Path() const { return path_; }
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Integers as Windows reads them: leading decimal digits (with sign), default when there are none.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;

    // Changes or adds the key and writes the file back at once. Throws std::runtime_error with the
    // path when the file cannot be written.
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);

private:
    struct Line {
        std::string text;  // without line ending
        std::string eol;   // "\r\n", "\n" or "" (last line without ending)
    };
    int FindSection(const std::string& section) const;  // index of the header line, or -1
    int FindKey(int sectionLine, const std::string& key) const;
    void Save() const;
    std::string DefaultEol() const;

    std::string path_;
    std::vector<Line> lines_;
};

} // namespace qel
