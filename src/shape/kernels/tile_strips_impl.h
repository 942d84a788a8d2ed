// The tiles and the strip loop over one tile kind, included by
// tile_strips.cpp (16-byte registers) and tile_strips_avx2.cpp (32-byte
// registers where they pay).
#pragma once
#include <cstddef>

#include "shape/kernels/register_squares.h"

namespace tgk_permute {
namespace {

// One L x L tile as bands of K source rows, each band a row of Square moves
// along the source's columns (Square::columns columns each), so that the
// destination lines of that band are completed by consecutive moves.
template <class Square, std::size_t E>
struct SquaresTile {
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        constexpr std::size_t L = 64 / E;
        for (std::size_t a = 0; a < L; a += Square::K) {
            for (std::size_t b = 0; b < L; b += Square::columns) {
                Square::move(s + a * E + b * ls, ls, d + b * E + a * ld, ld);
            }
        }
    }
};

// Squares of K x K through 16-byte registers.
template <std::size_t E>
using NarrowTile = SquaresTile<NarrowSquare<E>, E>;

#ifdef RY_TILES_AVX2
// Pairs of squares through 32-byte registers: bytes and 16-bit elements, and
// 4-byte elements where no stride aliases.
template <std::size_t E>
using PairedTile = SquaresTile<PairedSquares<E>, E>;

// Whole tiles in 32-byte registers where those pay, paired squares for bytes
// and 16-bit elements.
template <std::size_t E, bool wide = (E >= 4)>
struct WidestTileOf {
    using type = PairedTile<E>;
};
template <std::size_t E>
struct WidestTileOf<E, true> {
    using type = WideTile<E>;
};
template <std::size_t E>
using WidestTile = typename WidestTileOf<E>::type;
#endif

template <class Tile, std::size_t E>
void strip(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd, std::size_t tiles,
           std::size_t src_step, std::size_t dst_step)
{
    for (std::size_t t = 0; t < tiles; ++t) {
        Tile::move(src + t * src_step, lds, dst + t * dst_step, ldd);
    }
}

// Tile4 moves 4-byte elements where no stride aliases (the e4_short_sets strip).
template <template <std::size_t> class Tile, class Tile4 = Tile<4>>
constexpr TileStrips strips_of()
{
    return {strip<Tile<1>, 1>, strip<Tile<2>, 2>, strip<Tile<4>, 4>, strip<Tile<8>, 8>, strip<Tile<16>, 16>,
            strip<Tile4, 4>};
}

}  // namespace
}  // namespace tgk_permute
