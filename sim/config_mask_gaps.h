// PIC18 chips whose record in the generated device database holds no usable configuration read mask.
//
// The simulated chip takes the bits a configuration byte implements from the fuse settings of the
// chip's record (the OR of their masks). That is the chip's real mask only when the record kept every
// setting of its source and the source's mask covers the byte's erased value; for the chips below it
// does not, so the simulated chip keeps every configuration bit as written for them:
//  - settings left out: the database format's limits (fuse-name table, 150 entries) dropped whole
//    settings, so the record's mask lacks implemented bits;
//  - defaults outside the mask: the erased value the chip's description gives sets bits that none of
//    its settings name (settings missing from the description, or bits fixed at 1), so the record
//    cannot tell which bits read back and how;
//  - configuration not at 0x300000: J parts without the J-series algorithm keep their configuration at
//    the top of flash, where the record's word numbers count from, not where the model puts it.
// Chips without fuse entries and J parts (their configuration lives in program flash) are found from
// the record itself.
#pragma once

#include <set>
#include <string>

namespace qelsim {

const std::set<std::string>& Pic18SettingsLeftOut();
const std::set<std::string>& Pic18DefaultsOutsideMask();
const std::set<std::string>& Pic18ConfigNotAt300000();

} // namespace qelsim
