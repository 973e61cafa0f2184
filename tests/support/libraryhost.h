// Loads a built shared library the way a host does (dlopen by path, RTLD_LOCAL) and binds exports by
// name. Each LibraryHost loads its own copy, so tests get a freshly started library.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>

#include "include/qeltyx/dbg.h"

namespace qeltest {

inline std::string LibraryPath(bool usb = false) {
    return std::string(QEL_ROOT_DIR) + (usb ? "/dll/libqeltyxu.so" : "/dll/libqeltyx.so");
}

class LibraryHost {
public:
    explicit LibraryHost(bool usb = false) {
        handle_ = dlopen(LibraryPath(usb).c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_) throw std::runtime_error(std::string("dlopen: ") + dlerror());
    }
    ~LibraryHost() {
        if (handle_) dlclose(handle_);
    }
    LibraryHost(const LibraryHost&) = delete;
    LibraryHost& operator=(const LibraryHost&) = delete;

    void* Symbol(const char* name) const {
        void* p = dlsym(handle_, name);
        if (!p) throw std::runtime_error(std::string("missing export ") + name);
        return p;
    }
    // Binds an export by name to the given function type: host.Fn<decltype(&DBG_NAME)>("DBG_NAME").
    template <class F>
    F Fn(const char* name) const {
        return reinterpret_cast<F>(Symbol(name));
    }

private:
    void* handle_ = nullptr;
};

#define QEL_BIND(host, name) (host).Fn<decltype(&name)>(#name)

// Length-prefixed texts for calls.
struct Text {
    explicit Text(const std::string& s) {
        bytes[0] = uint8_t(s.size() > 255 ? 255 : s.size());
        s.copy(reinterpret_cast<char*>(bytes + 1), bytes[0]);
    }
    const uint8_t* get() const { return bytes; }
    uint8_t bytes[256] = {};
};

struct ErrorBuffer {
    uint8_t bytes[256] = {};
    std::string str() const { return std::string(reinterpret_cast<const char*>(bytes + 1), bytes[0]); }
};

inline std::string Str(const uint8_t* text) {
    return text ? std::string(reinterpret_cast<const char*>(text + 1), text[0]) : std::string();
}

} // namespace qeltest
