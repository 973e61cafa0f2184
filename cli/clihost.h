// The library as tyxcli sees it: a shared library loaded by path, exports bound by name.
#pragma once

#include <stdexcept>
#include <string>

#include "include/qeltyx/dbg.h"

namespace tyxcli {

// Exit codes (documented in the README).
enum ExitCode : int {
    kExitOk = 0,
    kExitFailure = 1,       // any other failure
    kExitUsage = 2,         // bad command line
    kExitNoUnit = 3,        // no unit answered / could not connect
    kExitNoTarget = 4,      // no target chip detected
    kExitFile = 5,          // file could not be read or written, or has a bad format
    kExitMismatch = 6,      // verification found differences
};

struct CliError : std::runtime_error {
    CliError(int code, const std::string& message) : std::runtime_error(message), exitCode(code) {}
    int exitCode;
};

class Library {
public:
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    void* Symbol(const char* name) const;
    template <class F>
    F Fn(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
    void* handle_ = nullptr;
};

#define TYX_FN(lib, name) (lib).Fn<decltype(&name)>(#name)

// Length-prefixed texts.
struct Text {
    explicit Text(const std::string& s);
    const uint8_t* get() const { return bytes; }
    uint8_t bytes[256] = {};
};
struct Buffer {
    uint8_t bytes[256] = {};
    std::string str() const { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }
};

} // namespace tyxcli
