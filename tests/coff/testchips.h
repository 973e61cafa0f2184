// A small device database for the file tests: the chips of the gputils fixtures (with their COFF
// processor types and a few fuses) and a dsPIC, written to devices4.dat in a fresh temporary
// directory and made the library's database.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "common/chip_record.h"

namespace qeltest {

struct TestChip {
    const char* name;
    uint8_t family;
    uint16_t coffType;
};

inline constexpr TestChip kPic16F877A{"PIC16F877A", 1, 0x877a};
inline constexpr TestChip kPic18F452{"PIC18F452", 3, 0x452f};
inline constexpr TestChip kPic12F508{"PIC12F508", 0, 0xf508};
inline constexpr TestChip kDsPic30F2010{"DSPIC30F2010", 6, 0x2010};

inline std::string MakeTempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "qelcoffXXXXXX").string();
    if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    return tmpl;
}

inline qel::ChipRecord MakeChip(const TestChip& c, qel::DeviceDatabaseWriter& w) {
    qel::ChipRecord r;
    r.SetName(c.name);
    r.SetKind(qel::kChipRecordKind);
    r.SetFamily(c.family);
    r.SetCoffType(c.coffType);
    r.SetAlgorithm(1);
    r.SetProgramWords(0x2000);
    r.SetEepromUnits(16);
    if (c.family == 1) {
        // Word 1 of a PIC16F877A: oscillator, watchdog, low-voltage programming.
        w.SetFuses(r, {{0x0003, 0x0002, "HS", 1},
                       {0x0003, 0x0001, "XT", 1},
                       {0x0004, 0x0000, "WDT_OFF", 1},
                       {0x0004, 0x0004, "WDT_ON", 1},
                       {0x0080, 0x0000, "LVP_OFF", 1},
                       {0x0080, 0x0080, "LVP_ON", 1},
                       {0x0000, 0x0000, "NOMASK", 1},
                       {0x0800, 0x0800, "NODEBUG", 1}});
    } else if (c.family == 6) {
        w.SetFuses(r,
                   {{0x0007, 0x0001, "FRC", 1}, {0x0080, 0x0080, "WDTEN", 2}, {0x0080, 0x0000, "WDTDIS", 2}});
    } else {
        w.SetFuses(r, {{0x0001, 0x0001, "ON", 1}});
    }
    return r;
}

// Writes the database and points ChipDatabase() at it; returns the directory.
inline std::string InstallTestChips() {
    const std::string dir = MakeTempDir();
    qel::DeviceDatabaseWriter w;
    for (const TestChip& c : {kPic16F877A, kPic18F452, kPic12F508, kDsPic30F2010}) w.Add(MakeChip(c, w));
    const auto file = std::filesystem::path(dir) / "devices4.dat";
    w.WriteFile(file);
    qel::ChipDatabase().SetPath(file);
    return dir;
}

inline qel::ChipRecord TestChipRecord(const TestChip& c) {
    qel::ChipRecord r;
    qel::ChipDatabase().FindChipByName(c.name, r);
    return r;
}

} // namespace qeltest
