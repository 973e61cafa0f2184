/*
 * Returns the part after the last "/" or "\", or the whole name when neither occurs.
 */
#include "library/files/file_loader_base.h"

namespace qel {

std::string TFileLoaderBase::FileNameWithoutDirectory() const {
    const auto cut = fileName_.find_last_of("/\\");
    return cut == std::string::npos ? fileName_ : fileName_.substr(cut + 1);
}

} // namespace qel
