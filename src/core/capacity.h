// The capacity rule of growable blocks, shared by the shape code (element
// blocks) and the struct field-name table (name slots).
#pragma once
#include <cstdint>

namespace matrix::detail {

// Elements that a growable block of n elements has room for: n up to 256 and
// from 2^48 - 1 on; the next power of two below 2^27; a multiple of 2^27
// above. Pure; never fails.
constexpr std::uint64_t capacity_rule(std::uint64_t n) noexcept
{
    // One wrapping comparison covers both "below 257" and "above 2^48 - 2".
    if (n - 257 > 281474976710397ull) {
        return n;
    }
    if (n > 134217727ull) {
        return ((n - 134217729ull) & ~((std::uint64_t{1} << 27) - 1)) + (std::uint64_t{1} << 28);
    }
    n -= 1;
    n |= n >> 1;
    n |= n >> 2;
    n |= n >> 4;
    n |= n >> 8;
    n |= n >> 16;
    return n + 1;
}

}  // namespace matrix::detail
