// Small text files the control program reads and rewrites in place (serial-number counters and
// lists, HEX files whose comment carries the next number): read as lines that keep their own line
// ends, and replaced whole through a temporary file and a rename, so a crash leaves either the old
// or the new file, never a half-written one.
#pragma once

#include <string>
#include <vector>

namespace tyx {

struct TTextLine {
    std::string text; // without its line end
    std::string eol;  // "\r\n", "\n", "\r" or "" for a last line without one
};

// False when the file cannot be opened or read.
bool ReadTextLines(const std::string& path, std::vector<TTextLine>& lines);

// Replaces the file's contents atomically (temporary file in the same directory, flushed to disk,
// renamed over the file; the file's permission bits are kept). On failure the file is untouched and
// error holds the reason.
bool ReplaceFileContents(const std::string& path, const std::string& contents, std::string& error);

std::string JoinTextLines(const std::vector<TTextLine>& lines);

} // namespace tyx
