// The processing the debugger library does while it waits for the unit: it lets the windows paint,
// but only when the wait happens on the user-interface thread; a call from a worker thread (the
// signal threads) returns at once.
#pragma once

namespace tyx {

void PumpEventsOnGuiThread();

} // namespace tyx
