// The strip loop over one tile kind, included by tile_strips.cpp (16-byte
// squares) and tile_strips_avx2.cpp (32-byte squares where they pay).
#pragma once
#include <cstddef>

#include "shape/kernels/register_squares.h"

namespace tgk_permute {
namespace {

// One L x L tile as (L / K)^2 squares of K x K. For each band of K source
// rows the squares go along the source's columns, so that the destination
// lines of that band are completed by consecutive squares.
template <class Square, std::size_t E>
inline void tile(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
{
    constexpr std::size_t L = 64 / E;
    constexpr std::size_t K = Square::K;
    for (std::size_t a = 0; a < L; a += K) {
        for (std::size_t b = 0; b < L; b += K) {
            Square::move(s + a * E + b * ls, ls, d + b * E + a * ld, ld);
        }
    }
}

template <class Square, std::size_t E>
void strip(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd, std::size_t tiles)
{
    constexpr std::size_t L = 64 / E;
    for (std::size_t t = 0; t < tiles; ++t) {
        tile<Square, E>(src + t * 64, lds, dst + t * L * ldd, ldd);
    }
}

template <template <std::size_t> class Square>
constexpr TileStrips strips_of()
{
    return {strip<Square<1>, 1>, strip<Square<2>, 2>, strip<Square<4>, 4>, strip<Square<8>, 8>,
            strip<Square<16>, 16>};
}

}  // namespace
}  // namespace tgk_permute
