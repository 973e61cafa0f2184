// The access-code table is constexpr data in the header; this unit checks it at compile time.
#include "library/link/command_codes.h"

namespace qel {

static_assert(AccessCodeForAlgorithm(0) == 17 && AccessCodeForAlgorithm(32) == 0 &&
              AccessCodeForAlgorithm(34) == 64 && AccessCodeForAlgorithm(52) == 52 &&
              AccessCodeForAlgorithm(54) == 14 && AccessCodeForAlgorithm(55) == -1 &&
              AccessCodeForAlgorithm(-1) == -1);

} // namespace qel
