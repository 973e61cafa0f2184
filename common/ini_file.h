// Settings files with Windows profile-file semantics: section and key names compare without regard
// to case, the first match wins, values are taken raw (backslashes kept, blanks around them dropped,
// one pair of enclosing quotes removed), and a write changes only the one line it concerns, keeping
// every other line, comment, order and line ending.
//
// The file may be shared with other programs (the IDE writes it too): every change re-reads the file
// first, applies the one change to what is on disk now, and writes the result to a temporary file in
// the same directory that then replaces the file by rename, so a reader never sees half a file.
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

    // Reads the file again (a missing file reads as empty).
    void Reload();

    // Changes or adds the key and writes the file back at once. Throws std::runtime_error with the
    // path when the file cannot be written (also when it exists but is read-only).
    void WriteString(const std::string& section, const std::string& key, const std::string& value);
    void WriteInteger(const std::string& section, const std::string& key, int value);
    void WriteBool(const std::string& section, const std::string& key, bool value);
    // Removes the section (its header and every line up to the next section) and writes the file
    // back; nothing happens when there is no such section.
    void EraseSection(const std::string& section);
    // The key names of a section in file order (the first of equal names only once).
    std::vector<std::string> ReadSectionKeys(const std::string& section) const;

private:
    struct Line {
        std::string text; // without line ending
        std::string eol;  // "\r\n", "\n" or "" (last line without ending)
    };
    int FindSection(const std::string& section) const; // index of the header line, or -1
    int FindKey(int sectionLine, const std::string& key) const;
    void Save() const;
    void Parse(const std::string& data);
    std::string DefaultEol() const;

    std::string path_;
    std::vector<Line> lines_;
};

} // namespace qel
