// The five most recently downloaded files, most recent first, kept in the settings file.
#pragma once

#include <string>
#include <vector>

namespace qel {
class TIniFile;
}

namespace tyx {

class TMRUList {
public:
    static constexpr int kMaxEntries = 5;
    void Add(const std::string& path);
    int Count() const { return int(items_.size()); }
    const std::string& Item(int index) const { return items_.at(size_t(index)); }
    // Reads "Count" and "Item0".."ItemN-1". An absent or non-numeric "Count" leaves the list as it is;
    // at most five entries are read (missing items read as empty entries).
    void Load(const qel::TIniFile& ini, const std::string& section);
    // Replaces the section with "Count" and the items.
    void Save(qel::TIniFile& ini, const std::string& section) const;

private:
    std::vector<std::string> items_;
};

} // namespace tyx
