/*
 * Passes each byte the target prints to the output procedure, if one is set.
 */
#include "library/link/user_stream.h"

namespace qel {

void TUserStream::Put(uint8_t b) {
    if (output_) output_(b);
}

} // namespace qel
