// Writing a whole file so that a failure part-way never damages the file that was there before.
#pragma once

#include <string>

namespace qel {

// Writes text as the new contents of fileName: into a temporary file in the same directory, flushed to
// the disk, then renamed over fileName. A failure (full disk, size limit, no permission) removes the
// temporary file, leaves an existing fileName as it was and raises ETYXException:
// "Could not create file: NAME" when no file can be made there, else "Could not write file: NAME: reason".
// A new file gets the permissions a plain create would give it; an existing one keeps its own. A
// symbolic link is followed, so the file it points to is replaced and the link stays. A device or a
// pipe (/dev/null, a FIFO) is written in place.
void ReplaceFileContents(const std::string& fileName, const std::string& text);

} // namespace qel
