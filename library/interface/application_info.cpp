/*
 * Keeps one TApplicationInfo in a slot that is never destroyed at program exit. Instance creates
 * it on first use and Release deletes it, so the next Instance builds a fresh one and reads the
 * host path again.
 */
#include "library/interface/application_info.h"

#include "common/immortal.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace qel {

namespace {
std::unique_ptr<TApplicationInfo>& Slot() {
    static Immortal<std::unique_ptr<TApplicationInfo>> p;
    return p.get();
}
} // namespace

TApplicationInfo::TApplicationInfo() {
    if (const char* env = std::getenv("QELTYX_HOST_EXE"); env && *env) {
        hostExePath_ = env;
    } else {
        std::error_code ec;
        // With the error_code overload, a failed read gives an empty path instead of throwing, so
        // HostExePath can be empty.
        hostExePath_ = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    }
}

TApplicationInfo& TApplicationInfo::Instance() {
    auto& p = Slot();
    if (!p) p.reset(new TApplicationInfo());
    return *p;
}

void TApplicationInfo::Release() { Slot().reset(); }

std::string TApplicationInfo::HostDirectory() const {
    std::string dir = std::filesystem::path(hostExePath_).parent_path().string();
    // The slash is added only when missing. "/opt/app/tool" gives "/opt/app/", "/tool" stays "/",
    // and an empty path gives "/".
    if (dir.empty() || dir.back() != '/') dir += '/';
    return dir;
}

} // namespace qel
