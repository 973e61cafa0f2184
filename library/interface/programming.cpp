#include "library/interface/programming.h"

#include "library/device/debug_target.h"
#include "library/link/library_errors.h"

namespace qel {

void DownloadDebugExecutive(TDebugCapable& target, const ProgressCallback& progress) {
    // Writing cannot be cancelled (position 99); the verification can (position 100).
    target.DownloadDebugger(progress, 0, 100, 100, 99, 99, 1);
}

} // namespace qel
