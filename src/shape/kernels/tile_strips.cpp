/*
 * Selects the 16-byte or 32-byte kernel table by processor and caches the choice in one atomic
 * pointer.
 */
#include "shape/kernels/tile_strips.h"

#include <atomic>

#include "shape/kernels/tile_strips_impl.h"

namespace tgk_permute {

const TileStrips narrow_tile_strips = strips_of<NarrowTile>();

namespace {

std::atomic<const TileStrips*> chosen{nullptr};

const TileStrips* widest() noexcept
{
    return __builtin_cpu_supports("avx2") ? &wide_tile_strips : &narrow_tile_strips;
}

}  // namespace

const TileStrips& tile_strips() noexcept
{
    const TileStrips* t = chosen.load(std::memory_order_relaxed);
    if (t == nullptr) {
        // Threads racing through the first call find the same constant table, so relaxed order
        // suffices.
        t = widest();
        chosen.store(t, std::memory_order_relaxed);
    }
    return *t;
}

void use_wide_tiles(bool wide) noexcept
{
    // References handed out earlier still name the previous table.
    chosen.store(wide ? widest() : &narrow_tile_strips, std::memory_order_relaxed);
}

}  // namespace tgk_permute
