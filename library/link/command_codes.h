// The unit's programming routines: which access code the unit understands for each programming
// algorithm index of a chip record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qel {

inline constexpr int kAlgorithmCount = 55;

// Access code of each algorithm index 0..54.
inline constexpr std::array<uint8_t, kAlgorithmCount> kAccessCodes = {
    17, 16, 19, 18, 20, 22, 21, 40, 41, 42, 23, // 0..10
    29, 27, 4,  43, 44, 45, 24, 26, 25, 28, 31, // 11..21
    32, 46, 33, 47, 34, 48, 37, 49, 38, 50, 0,  // 22..32
    1,  64, 65, 66, 2,  36, 35, 3,  7,  5,  6,  // 33..43
    8,  15, 9,  30, 10, 39, 11, 12, 52, 13, 14, // 44..54
};

// The access code for an algorithm index, or -1 when the index is outside 0..54.
constexpr int AccessCodeForAlgorithm(int index) {
    return index >= 0 && index < kAlgorithmCount ? kAccessCodes[static_cast<size_t>(index)] : -1;
}

} // namespace qel
