// tyxcli commands that need no unit: checking a program file and listing the supported chips.
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <fnmatch.h>
#include <iostream>

#include "cli/cli_context.h"
#include "common/chip_record.h"
#include "common/install_dirs.h"
#include "common/target_check.h"

namespace tyxcli {

namespace {

// The pattern is raised to upper case before it is matched against the database's chip names; the
// cast to unsigned char keeps toupper defined for bytes above 127.
std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

// Both 14-bit family codes print the same label, and any code not listed prints "other" rather
// than failing.
const char* FamilyName(uint8_t family) {
    switch (family) {
    case qel::kFamily12Bit:
        return "12-bit";
    case qel::kFamily14Bit:
    case qel::kFamily14BitVariant:
        return "14-bit";
    case qel::kFamilyPic18:
        return "PIC18";
    case qel::kFamilyDsPic:
        return "dsPIC/PIC24";
    default:
        return "other";
    }
}

} // namespace

// Finds this executable's own path through /proc/self/exe and hands it to the database selection.
// readlink does not terminate its result, hence the byte kept free in the buffer and the 0 written
// at n; when the link cannot be read, nothing is selected here.
void SelectDatabase() {
    char exe[4096];
    const ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0) return;
    exe[n] = 0;
    qel::SelectDeviceDatabase(exe);
}

// Needs no unit: the file's facts come from the same code that checks a file before programming.
// The JSON result is filled before the verbosity test, so --quiet --json still reports format,
// chip, size and checksum.
int CmdCheck(CliContext& c) {
    const std::string& file = c.opt.args[0];
    qel::ProgramFileFacts facts;
    try {
        facts = qel::ReadProgramFileFacts(file);
    } catch (const qel::TargetCheckError& e) {
        throw CliError(kExitFile, e.what());
    }
    c.result.Set("format", facts.format);
    c.result.Set("chip", facts.chip);
    c.result.Set("bytes", double(facts.dataBytes));
    char sum[8];
    std::snprintf(sum, sizeof sum, "%04X", unsigned(facts.checksum));
    c.result.Set("checksum", std::string(sum));
    // With --json standard output carries only the result object, so the readable text goes to
    // standard error.
    std::ostream& out = c.opt.json ? std::cerr : std::cout;
    if (c.opt.verbosity < 1) return kExitOk;
    out << "File:     " << file << " (" << facts.format << ")\n"
        << "Chip:     "
        << (facts.chip.empty() ? "not named" + (facts.chipNote.empty() ? "" : " (" + facts.chipNote + ")")
                               : facts.chip)
        << "\n"
        << "Data:     " << facts.dataBytes << " bytes\n";
    for (const qel::ImageRange& r : facts.ranges) {
        char line[64];
        // Range ends are exclusive, so the last address shown is end - 1: a range {0x0, 0x800}
        // prints 0x000000-0x0007FF (2048 bytes).
        std::snprintf(line, sizeof line, "          0x%06X-0x%06X (%u byte%s)\n", r.first, r.end - 1,
                      r.end - r.first, r.end - r.first == 1 ? "" : "s");
        out << line;
    }
    out << "Checksum: " << sum << " (16-bit sum of the data bytes)\n";
    // Against the file's own chip, when the database knows it.
    qel::ChipRecord chip;
    // A file that names no chip, or a chip the database lacks, passes on its facts alone;
    // otherwise each problem is printed as a warning and any problem ends the command with exit 5.
    if (!facts.chip.empty() && qel::ChipDatabase().FindChipByName(facts.chip, chip)) {
        const auto problems = qel::ImageProblems(facts, chip, qel::ChipDatabase().ConfigWordCount(chip));
        for (const std::string& p : problems) std::cerr << "tyxcli: warning: " << p << '\n';
        if (!problems.empty()) throw CliError(kExitFile, file + " does not fit " + facts.chip);
    }
    return kExitOk;
}

int CmdChips(CliContext& c) {
    // Without an argument every chip matches. A pattern holding *, ? or [ is a wildcard, wrapped
    // in * so it may match anywhere in the name (16F8? becomes *16F8?*); any other text is a plain
    // substring search.
    const std::string pattern = c.opt.args.empty() ? "*" : Upper(c.opt.args[0]);
    const bool glob = pattern.find_first_of("*?[") != std::string::npos;
    int found = 0;
    std::ostream& out = c.opt.json ? std::cerr : std::cout;
    qel::ChipDatabase().ForEachChip(
        [&](const qel::ChipRecord& chip) {
            const std::string name = chip.Name();
            const bool match = glob ? fnmatch(("*" + pattern + "*").c_str(), name.c_str(), 0) == 0
                                    : name.find(pattern) != std::string::npos;
            // Chips whose algorithm is 0 are left out, the same set SimilarChips in tyxcli leaves
            // out.
            if (!match || chip.Algorithm() == 0) return true;
            ++found;
            char line[128];
            std::snprintf(line, sizeof line, "%-16s %-12s %7u program words %6u EEPROM bytes\n", name.c_str(),
                          FamilyName(chip.Family()), chip.ProgramWords(), chip.EepromBytes());
            out << line;
            return true;
        },
        0xFF);
    c.result.Set("chips", double(found));
    // The count is recorded before the error, so a JSON result shows chips 0 next to the message.
    if (!found) throw CliError(kExitFailure, "no supported chip matches " + pattern);
    return kExitOk;
}

} // namespace tyxcli
