// Indexed element transfer: the gather of subscripted reference and the
// scatter of subscripted assignment, driven by a SubscriptIndexList.
//
// The walkers fold every slot that selects one position into a base offset,
// hand the first slot that selects more to the kernel as its run (one
// indirect call moves the whole run), and count the remaining slots with an
// odometer whose partial offsets are updated incrementally. Kernels are
// chosen once per operation from IndexedElementTransferTable by class and
// complexity; plain kernels exist per element width and move bit patterns.
// All arrays are full; the callers convert sparse operands first.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "indexing/index_list.h"

namespace matrix::indexing {

// (count, positions or NULL, stride in elements, base, destination cursor,
// destination array, mode): reads count selected elements from base and
// writes them one after another at the cursor, which it advances.
using GatherKernel = bool (*)(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride,
                              const void* base, void** cursor, ryArray_tag* dest, std::int32_t mode);
// (count, positions or NULL, stride, destination base, source step (1, or 0
// for a scalar source), source cursor, destination array, mode): writes the
// source elements to the selected positions and advances the cursor by
// count * step. A NULL base does nothing.
using ScatterKernel = bool (*)(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                               std::uint64_t step, const void** cursor, ryArray_tag* dest, std::int32_t mode);

struct IndexedTransferRow {
    GatherKernel gather;               // 0: from a real or non-numeric array
    ScatterKernel scatter;             // 1: into a real or non-numeric array
    GatherKernel gather_complex;       // 2
    ScatterKernel scatter_complex;     // 3: complex source into complex array
    ScatterKernel scatter_widen;       // 4: real source into complex array
};
extern const std::array<IndexedTransferRow, matrix::detail::class_count> IndexedElementTransferTable;

GatherKernel selectGatherKernel(const ryArray_tag* a);
ScatterKernel selectScatterKernel(const ryArray_tag* dest, const ryArray_tag* source);

struct GatherCursor {
    void* dest;          // where the next gathered element goes
    GatherKernel kernel;
    ryArray_tag* destArray;
};

// Gathers every selected element of source, the first slot fastest. extents
// has one extent per slot (only the first n-1 are read). Every slot selects
// at least one position inside its extent; the destination holds the
// product of the counts. False when a container kernel failed (what was
// gathered stays; the caller destroys the destination). Sets the list's
// firstSlot and info.base to 0.
bool gatherIndexedBlock(const ryArray_tag* source, const std::uint64_t* extents, SubscriptIndexList& list,
                        GatherCursor& cursor);
// Stores source's elements (or its one element at every position when
// scalar_source) at the selected positions of dest, which already has its
// final dimensions and private data (complex when source is). A source that
// shares dest's data block is copied first, so it is never overwritten while
// it is read. False when a container store failed.
bool scatterIndexedAssign(ryArray_tag* dest, const ryArray_tag* source, const std::uint64_t* extents,
                          SubscriptIndexList& list, bool scalar_source);

}  // namespace matrix::indexing
