#include "library/device/alias_list.h"

#include <algorithm>

namespace qel {

void TAliasList::AddAlias(uint32_t visible, uint32_t real, uint32_t length) {
    aliases_.push_back({visible, real, length});
}

void TAliasList::AddDependency(uint32_t visible, uint32_t source, uint32_t length) {
    dependencies_.push_back({visible, source, length});
}

void TAliasList::AddUnimplemented(uint32_t start, uint32_t length) {
    unimplemented_.push_back({start, start, length});
}

void TAliasList::AddSpecial(uint32_t start, uint32_t length) {
    special_.push_back({start, start, length});
}

void TAliasList::Clear() {
    aliases_.clear();
    dependencies_.clear();
    unimplemented_.clear();
    special_.clear();
}

// For each address of the dependency's source, the first entry that covers it gives the mirrored
// entry. An entry that covers several addresses in a row is mirrored as one entry, cut where the
// source entry ends, so a mirror never reaches past the range it mirrors.
void TAliasList::ResolveInto(std::vector<TAliasEntry>& list, const TDependancyEntry& d) {
    uint32_t i = 0;
    while (i < d.length) {
        const uint32_t s = d.source + i;
        size_t found = list.size();
        for (size_t k = 0; k < list.size(); ++k) {
            if (list[k].ContainsVisible(s)) {
                found = k;
                break;
            }
        }
        if (found == list.size()) {
            ++i;
            continue;
        }
        const TAliasEntry e = list[found]; // copy: the list grows below
        const uint32_t offset = s - e.start;
        const uint32_t length = std::min(d.length - i, e.length - offset);
        list.push_back({d.start + i, e.real + offset, length});
        i += length;
    }
}

void TAliasList::ResolveDependencies() {
    for (const TDependancyEntry& d : dependencies_) {
        ResolveInto(aliases_, d);
        ResolveInto(unimplemented_, d);
        ResolveInto(special_, d);
    }
    dependencies_.clear();
}

bool TAliasList::Covers(const std::vector<TAliasEntry>& list, uint32_t address) {
    for (const TAliasEntry& e : list)
        if (e.ContainsVisible(address)) return true;
    return false;
}

bool TAliasList::IsUnimplemented(uint32_t address) const {
    return Covers(unimplemented_, address);
}

bool TAliasList::IsSpecial(uint32_t address) const {
    return Covers(special_, address);
}

bool TAliasList::VisibleToReal(uint32_t address, uint32_t& real) const {
    for (const TAliasEntry& e : aliases_) {
        if (e.ContainsVisible(address)) {
            real = address - e.start + e.real;
            return true;
        }
    }
    return false;
}

int TAliasList::RealToVisible(uint32_t real, int from, uint32_t& visible) const {
    for (size_t k = from < 0 ? 0 : size_t(from); k < aliases_.size(); ++k) {
        if (aliases_[k].ContainsReal(real)) {
            visible = real - aliases_[k].real + aliases_[k].start;
            return int(k + 1);
        }
    }
    return -1;
}

void TAliasList::LoadFromInfoRecord(const DebugInfoRecord& record) {
    Clear();
    for (int i = 1; i <= kRamMapEntries; ++i) {
        const size_t at = kRamMapOffset + 4 * size_t(i);
        const uint32_t address = record.U16(at);
        const uint32_t parameter = record.U8(at + 2);
        const uint8_t type = record.U8(at + 3);
        if (address == 0xFFFF) continue;
        switch (type) {
        case kRamMapAlias:
            AddAlias(address, address, parameter);
            break;
        case kRamMapMirror128:
            AddDependency(address, address - 128, parameter);
            break;
        case kRamMapMirror256:
            AddDependency(address, address - 256, parameter);
            break;
        case kRamMapUnimplemented:
            AddUnimplemented(address, parameter);
            break;
        case kRamMapSpecial:
            AddSpecial(address, parameter);
            break;
        case kRamMapAliasElsewhere:
            // The real address is the next entry's address field; that entry is used up. A last entry
            // of this kind has no partner and adds nothing.
            if (i < kRamMapEntries) {
                AddAlias(address, record.U16(at + 4), parameter);
                ++i;
            }
            break;
        default: // 0 and unknown kinds: nothing
            break;
        }
    }
    ResolveDependencies();
}

} // namespace qel
