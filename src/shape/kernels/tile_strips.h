// Strips of register-transposed tiles for the dense 2-d transpose. A tile
// is L x L elements, L = 64 / E: one cache line in each direction, so every
// source and destination line it touches is read or written whole. A strip
// is `tiles` tiles in a row, one below the other in the source or one beside
// the other, moved straight between the strided source and destination
// through registers, without a buffer between them.
#pragma once
#include <cstddef>

namespace tgk_permute {

// Moves `tiles` L x L tiles: tile t takes the source columns starting at
// src + t * src_step (pitch lds bytes) to the destination columns starting
// at dst + t * dst_step (pitch ldd bytes).
using TileStrip = void (*)(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd,
                           std::size_t tiles, std::size_t src_step, std::size_t dst_step);

// One strip per element width with a register kernel: 1, 2, 4, 8, 16 bytes;
// and for 4-byte elements a second one for strides that do not alias in the
// first-level cache (permute_kernels.cpp chooses).
struct TileStrips {
    TileStrip e1, e2, e4, e8, e16;
    TileStrip e4_short_sets;
};

// The 16-byte register kernels (any x86-64) and the 32-byte ones (AVX2).
extern const TileStrips narrow_tile_strips;
extern const TileStrips wide_tile_strips;

// The widest kernels this processor runs, chosen at first use.
const TileStrips& tile_strips() noexcept;

// Test control: false keeps the 16-byte kernels even where AVX2 is there,
// so that tests reach both; true goes back to the widest.
void use_wide_tiles(bool wide) noexcept;

}  // namespace tgk_permute
