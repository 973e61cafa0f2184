// Library start and stop, and the pieces of the frame that other exports share.
#pragma once

namespace qel {

// Library load: application record, idle hook, log object, loader registry, initial state.
void LibraryStart();
// Library unload: closes and releases the connection, releases what the library holds.
void LibraryStop();

} // namespace qel
