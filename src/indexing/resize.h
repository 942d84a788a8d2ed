// The resize engine: grows an array in place so that every element keeps its
// subscripts and every new position gets the fill element or zero. It is the
// growth step of indexed assignment and the body of ryResizeArray.
//
// Growth reuses spare capacity: a growable array (flag 0x400) owns a block
// with room for ryGetCapacity(numel) elements, so a run of small growths
// moves or allocates only now and then; growth of the trailing extent alone
// never moves an element. The engine never shrinks an extent.
#pragma once
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>

#include "core/array.h"

namespace matrix::indexing {

// Extent lists of ordinary rank stay inline.
using Extents = boost::container::small_vector<std::uint64_t, 8>;

// The dimensions of a seen through k >= 1 subscripts: the first k - 1 as
// they are, the last one spanning every remaining dimension, 1 beyond the
// array's count. Completes an opaque array's dimensions first.
void foldDimensions(std::uint64_t* out, const ryArray_tag* a, std::size_t k);
Extents foldDimensions(const ryArray_tag* a, std::size_t k);

// Whether growing from the old to the new layout (n extents each) moves
// elements: false when only the last extent changes or the array is a vector
// along the first extent that changes.
bool dataNeedsBlockMove(const std::uint64_t* oldLayout, const std::uint64_t* newLayout, std::size_t n);

// The final dimension update of a resize. One extent: an array with exactly
// one extent other than 1 keeps its orientation (unless forceRow), every
// other array becomes 1 x L. Fewer extents than the array has: the trailing
// dimensions stay and only the first n - 1 change. Otherwise the n extents.
void setResizedDimensions(ryArray_tag* a, const std::uint64_t* dims, std::size_t n, bool forceRow);

// A write through subscripts never reaches another header that shares a's
// data: a takes its own copy first (a container its own element list, each
// element gaining a reference), and the sharers keep what they had. Out of
// memory raises "nomem" in every mode, with nothing changed.
void own_data_before_write(ryArray_tag* a);

// Frees oldBlock, installs newBlock, clears the from-cache flag.
void replaceArrayData(ryArray_tag* a, void* oldBlock, void* newBlock) noexcept;

// Grows a from the old layout to the new one (n extents, each new one at
// least the old) and sets the dimensions. New positions get the first
// element of fill (a cell element or function handle: its own reference or
// copy per position), or zero without one; struct and object storage grows
// with empty fields. Raises, before anything changes:
// "NUMORA:legacy_two_part:err_non_scalar_function_handles" for a function
// handle array grown past 1 x 1, the size-limit errors, out-of-memory (also
// outside library mode: the array is never left without its data). A request
// that shrinks an extent raises "NUMORA:index:resizeWouldShrink".
void resizeArrayData(ryArray_tag* a, std::size_t n, const std::uint64_t* oldLayout, const std::uint64_t* newLayout,
                     bool forceRow, const ryArray_tag* fill);

// The element-pointer branch (cell, struct, object): counts and layouts in
// slots (struct layouts lead with the field count). Sets the growable flag
// and the data pointer, not the dimensions. fillElement is stored, with its
// own reference, at every new slot when not NULL.
void resizeContainerData(bool growable, const std::uint64_t* oldLayout, std::uint64_t oldCount, void* data,
                         std::size_t n, const std::uint64_t* newLayout, std::uint64_t newCount, ryArray_tag* a,
                         ryArray_tag* fillElement);

// The slot storage of a (8-byte slots) grown from layout oldL to newL (n
// extents); new slots are NULL. keepElements: existing slots keep their
// subscripts; otherwise they stay at their linear positions within the same
// block, and a new block holds no old slot (the caller keeps them). Sets the
// growable flag and the data pointer, not the dimensions or the class.
void growPointerSlots(ryArray_tag* a, const std::uint64_t* oldL, std::uint64_t oldCount, std::size_t n,
                      const std::uint64_t* newL, std::uint64_t newCount, bool keepElements);

}  // namespace matrix::indexing
