/*
 * Builds the target chip's memory model from a device database. The chip's record is looked up by
 * name, its family number picks the PIC16, PIC18 or dsPIC model, and a debug model wrapping that
 * chip is returned instead when DebugModel::FromDatabase yields one. A chip missing from the
 * database, or a PIC16 or unknown family without a model, gives nullptr with a message in error.
 */
#include "sim/chipmodels.h"

#include <filesystem>

#include "common/chip_record.h"
#include "sim/chip_dspic.h"
#include "sim/chip_pic16.h"
#include "sim/chip_pic18.h"
#include "sim/chipids.h"
#include "sim/debugmodel.h"

namespace qelsim {

std::shared_ptr<TargetMemory> CreateChipModel(const std::string& name, const std::string& databaseFile,
                                              std::string& error) {
    qel::DeviceDatabase db(databaseFile);
    qel::ChipRecord record;
    if (!db.FindChipByName(name, record)) {
        error = "chip " + name + " is not in the device database " + databaseFile;
        return nullptr;
    }
    // Family numbers 0, 1 and 7 take the PIC16 model, 3 the PIC18 model and 6 the dsPIC model; any
    // other family fails.
    switch (record.Family()) {
    case 0:
    case 1:
    case 7:
        if (auto chip = Pic16Chip::FromDatabase(db, record.Name())) {
            // A chip with a debug-information record carries the debug executive model as well.
            if (auto debug = DebugModel::FromDatabase(db, record.Name(), chip)) return debug;
            return chip;
        }
        error = "no memory model for " + record.Name();
        return nullptr;
    case 3:
    case 6: {
        std::shared_ptr<TargetMemory> chip;
        if (record.Family() == 3)
            chip = Pic18Chip::FromDatabase(db, record.Name());
        else
            chip = DspicChip::FromDatabase(db, record.Name());
        if (!chip) return chip;
        // A chip with a debug-information record carries the debug executive model as well.
        if (auto debug = DebugModel::FromDatabase(db, record.Name(), chip)) return debug;
        return chip;
    }
    default:
        error = "no model for the family of " + record.Name();
        return nullptr;
    }
}

std::string DefaultDatabaseFile() {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    // The program's directory comes from /proc/self/exe; when that link cannot be read, exe is
    // empty and the result is the relative path utils/devices4.dat.
    return (exe.parent_path() / "utils" / "devices4.dat").string();
}

} // namespace qelsim
