/*
 * Hands each byte the target prints to the output procedure; without one, the byte is dropped.
 */
#include "library/link/userstream.h"

namespace qel {

void TUserStream::Put(uint8_t b) {
    if (output_) output_(b);
}

} // namespace qel
