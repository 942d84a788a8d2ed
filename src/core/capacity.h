// The capacity rule of growable arrays: how many elements a block made for
// n elements has room for. Creation (reuse of growable blocks) and the shape
// operations that grow arrays in place both follow it.
#pragma once
#include <cstdint>

#include "ry.h"
#include "ry/shape.h"

namespace matrix::detail::noninlined::ry_array_api {
// Elements that a growable array of n elements has room for: n up to 256 and
// from 2^48 - 1 on; the next power of two below 2^27; a multiple of 2^27
// above. Pure; never fails.
std::uint64_t ryGetCapacity(std::uint64_t n) noexcept;
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {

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
