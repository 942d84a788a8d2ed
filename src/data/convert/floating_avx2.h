// AVX2 loops of the floating-to-integer conversions (double or single into
// every integer class): the same operations as the two-lane loops of
// convert.cpp on four or eight lanes at once, so every value they write is
// the same bit for bit. Only called where the CPU has AVX2 (convert.cpp
// decides that once).
#pragma once
#include <cstddef>

namespace matrix::detail {

// Converts the longest prefix of n values of src_class (double or single)
// at src that the vector blocks cover into dst_class (an integer class) at
// dst, and returns its length; the caller converts the rest. Returns 0 for
// any other pair. With stream set (dst then aligned to 32 bytes) the
// stores bypass the cache, and are fenced before the return.
std::size_t floating_to_integer_avx2(void* dst, int dst_class, const void* src, int src_class, std::size_t n,
                                     bool stream);

}  // namespace matrix::detail
