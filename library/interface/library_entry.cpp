// Library load and unload of a shared build.
#include "library/interface/library_frame.h"

namespace {
__attribute__((constructor)) void QelLibraryLoad() { qel::LibraryStart(); }
__attribute__((destructor)) void QelLibraryUnload() { qel::LibraryStop(); }
} // namespace
