// The host program's executable path and the idle hook every wait calls.
#pragma once

#include <string>

#include "common/clock.h"

namespace qel {

class TApplicationInfo {
public:
    static TApplicationInfo& Instance();
    static void Release();

    // Full path of the host executable: $QELTYX_HOST_EXE when set, else /proc/self/exe.
    const std::string& HostExePath() const { return hostExePath_; }
    // Directory of HostExePath with a trailing '/'.
    std::string HostDirectory() const;

    void SetIdleHook(IdleHookFn hook) { qel::SetIdleHook(hook); }
    IdleHookFn IdleHook() const { return GetIdleHook(); }

private:
    TApplicationInfo();
    std::string hostExePath_;
};

} // namespace qel
