// The decoded communication log.
#include "library/link/debuglog.h"

namespace qel {

void LogSent(const Bytes&) {}
void LogReceived(const Bytes&) {}
void LogNote(const std::string&) {}

void StartLog(const std::string&) {}
void FinishLog() {}
void FlushLog() {}
bool LogActive() { return false; }

} // namespace qel
