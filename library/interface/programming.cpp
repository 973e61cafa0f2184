#include "library/interface/programming.h"

#include "library/device/debugcapable.h"
#include "library/interface/tyxexceptions.h"

namespace qel {

namespace {
template <class Target>
void WriteExecutive(Target& target, const ProgressCallback& progress) {
    if constexpr (requires { target.DownloadDebugger(progress, uint8_t(0), 100, 100, 99, 99, uint8_t(1)); })
        target.DownloadDebugger(progress, 0, 100, 100, 99, 99, 1);
    else
        throw ETYXException("This library cannot download the debug executive");
}
} // namespace

void DownloadDebugExecutive(TDebugCapable& target, const ProgressCallback& progress) {
    WriteExecutive(target, progress);
}

bool MicrochipDownload(const std::string&, uint8_t&, const ProgressCallback&) {
    throw ETYXException("Units running the Microchip debugger firmware are not supported by this library");
}

} // namespace qel
