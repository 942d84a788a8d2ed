// The tile strips built for AVX2. Only tile_strips() hands them out, and only
// on a processor that has it; this file is compiled for AVX2 as a whole, and
// everything it defines but the table has internal linkage. CMakeLists.txt
// builds it with -mavx2.
#define RY_TILES_AVX2 1

#include "shape/kernels/tile_strips.h"
#include "shape/kernels/tile_strips_impl.h"

namespace tgk_permute {

const TileStrips wide_tile_strips = strips_of<WidestTile, PairedTile<4>>();

}  // namespace tgk_permute
