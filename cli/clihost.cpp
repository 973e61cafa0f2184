/*
 * Loads the library with dlopen and resolves its exports by name, turning each failure into a
 * CliError with an exit code; Text builds a length-prefixed string.
 */
#include "cli/clihost.h"

#include <dlfcn.h>

namespace tyxcli {

Library::Library(const std::string& path) : path_(path) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw CliError(kExitFailure, std::string("Cannot load the library: ") + dlerror());
}

Library::~Library() {
    if (handle_) dlclose(handle_);
}

void* Library::Symbol(const char* name) const {
    void* p = dlsym(handle_, name);
    if (!p) throw CliError(kExitFailure, "The library " + path_ + " has no export " + name);
    return p;
}

Text::Text(const std::string& s) {
    // One length byte limits a text to 255 characters, so longer ones are rejected as a usage
    // error.
    if (s.size() > 255) throw CliError(kExitUsage, "Text longer than 255 characters: " + s.substr(0, 40) + "...");
    bytes[0] = uint8_t(s.size());
    s.copy(reinterpret_cast<char*>(bytes + 1), s.size());
}

} // namespace tyxcli
