// The burn log: one line per serial number burned, appended to the file the directive names.
#pragma once

#include <ctime>
#include <string>

namespace tyx {

class TBurnLog {
public:
    void SetFileName(const std::string& path) { fileName_ = path; }
    const std::string& FileName() const { return fileName_; }
    // Appends one entry (the file is created when missing); false when it could not be written.
    bool AddEntry(const std::string& value, const std::string& hexFile,
                  std::time_t when = std::time(nullptr));

    // The line of an entry, without its line end: date and time (the locale's short date and time),
    // a tab, the HEX file's full path, a tab, "ID value: " and the value.
    static std::string FormatEntry(std::time_t when, const std::string& hexFile, const std::string& value);

private:
    std::string fileName_;
};

} // namespace tyx
