// The target chip behind the simulated unit, chosen by name from a device database: a full memory
// model for PIC10/12/16, PIC18 and dsPIC/PIC24 chips.
#pragma once

#include <memory>
#include <string>

#include "sim/simunit.h"

namespace qelsim {

// The model of chip `name` (record-number forms allowed) from the database file; nullptr with a
// message in error when the chip is not in the database.
std::shared_ptr<TargetMemory> CreateChipModel(const std::string& name, const std::string& databaseFile,
                                              std::string& error);

// The database beside a program: <program dir>/utils/devices4.dat.
std::string DefaultDatabaseFile();

} // namespace qelsim
