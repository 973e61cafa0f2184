// The decoded communication log. The link layer hands it every byte group that crosses the link;
// the calls cost nothing while the log is off.
#pragma once

#include <string>

#include "common/bytes.h"

namespace qel {

void LogSent(const Bytes& bytes);
void LogReceived(const Bytes& bytes);
void LogNote(const std::string& text);

} // namespace qel

namespace qel {

// Starts logging into the file at path (created anew with the log header). Raises ETYXException
// with a clear message when the file cannot be written.
void StartLog(const std::string& path);
// Writes the footer and closes the file; does nothing when the log is off.
void FinishLog();
// Writes what is buffered to the file (the export frame calls this at the end of every export).
void FlushLog();
bool LogActive();

} // namespace qel
