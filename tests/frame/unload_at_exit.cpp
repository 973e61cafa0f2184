// A host that unloads the library from its own exit handler, after the C++ runtime has run the
// destructors of everything constructed later (the library's objects included). Exits 0 when the
// unload is clean; the sanitizer build turns any use of a destroyed object into a failure.
#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "include/qeltyx/dbg.h"

namespace {

void* g_library = nullptr;

// Constructed before the library is loaded, so destroyed after the library's own objects.
struct UnloadAtExit {
    ~UnloadAtExit() {
        if (g_library) dlclose(g_library);
    }
} g_unloader;

} // namespace

int main() {
    const std::string path = std::string(QEL_ROOT_DIR) + "/dll/libqeltyx.so";
    g_library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!g_library) {
        std::fprintf(stderr, "dlopen: %s\n", dlerror());
        return 1;
    }
    // Leave the library with state that owns memory: a long busy-command name and settings path,
    // and a forced chip name.
    auto establish = reinterpret_cast<decltype(&DBG_ESTABLISH_COMMUNICATION)>(
        dlsym(g_library, "DBG_ESTABLISH_COMMUNICATION"));
    if (!establish) return 1;
    std::string settings = "/nonexistent-directory-for-the-unload-test/settings-file.ini";
    uint8_t text[256] = {uint8_t(settings.size())};
    settings.copy(reinterpret_cast<char*>(text + 1), settings.size());
    uint8_t error[256] = {};
    establish(text, error, 255);
    return 0;
}
