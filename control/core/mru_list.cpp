/*
 * Keeps a capped, most-recent-first list of paths and stores it in an INI section as a count plus
 * numbered items.
 */
#include "control/core/mru_list.h"

#include <algorithm>
#include <cctype>

#include "common/ini_file.h"

namespace tyx {

namespace {
bool SameText(const std::string& a, const std::string& b) {
    // Paths compare without regard to letter case, so 'A.HEX' and 'a.hex' are the same entry.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}
} // namespace

void TMRUList::Add(const std::string& path) {
    // An earlier copy is removed before the path goes to the front, so adding it again moves it up
    // instead of duplicating it; entries beyond five drop off the end.
    items_.erase(
        std::remove_if(items_.begin(), items_.end(), [&](const std::string& s) { return SameText(s, path); }),
        items_.end());
    items_.insert(items_.begin(), path);
    if (items_.size() > size_t(kMaxEntries)) items_.resize(kMaxEntries);
}

void TMRUList::Load(const qel::TIniFile& ini, const std::string& section) {
    const std::string count = ini.ReadString(section, "Count", "");
    if (count.empty()) return;
    // A corrupt count counts as absent.
    if (!std::all_of(count.begin(), count.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return;
    // More than three digits is clamped without calling stoi, so a huge count cannot overflow;
    // e.g. '7' reads 5 items and '0' empties the list.
    const int n = count.size() > 3 ? kMaxEntries : std::min(std::stoi(count), kMaxEntries);
    items_.clear();
    for (int i = 0; i < n; ++i) items_.push_back(ini.ReadString(section, "Item" + std::to_string(i), ""));
}

void TMRUList::Save(qel::TIniFile& ini, const std::string& section) const {
    // Erasing first drops items left over from a longer list.
    ini.EraseSection(section);
    ini.WriteInteger(section, "Count", Count());
    for (int i = 0; i < Count(); ++i) ini.WriteString(section, "Item" + std::to_string(i), items_[size_t(i)]);
}

} // namespace tyx
