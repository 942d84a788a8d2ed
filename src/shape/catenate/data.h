// The catenation data engine: given the result dimensions, it makes the
// result and copies every full input into it as a block at its offset along
// the joining dimension.
//
// Growth in place: when the host marks the first input reusable, the result
// may take over its data block. A growable first input whose spare room
// (the capacity rule) holds the result lends it outright and only the later
// inputs are written, into the spare room; otherwise the result gets a block
// with spare room of its own and is growable, so that a loop of appends
// copies the accumulated elements only when that room is used up. The
// block is lent only while the first input is its only holder, and lending
// clears the input's reusable mark: two joins that start from one array
// never write the same spare room.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "ry/array_ptr.h"

namespace matrix::detail {

// The n inputs (all present; every input that is not an empty double has
// the lead's class, opaque inputs one subsystem, and those with elements
// agree with dims off d and add up to dims[d]) joined along d (from 0) into
// an array of the ndims extents dims. dims is work space: its contents are
// unspecified afterwards. Returns none when storage cannot be had outside
// library mode or an element copy fails (nothing made is kept); a real 0x0
// array of class 0 when dims is absent or empty, or when an opaque subsystem
// refuses the inputs. Exceptions of creation and element copies pass on.
unique_ryarray_ptr catenateData(int d, int n, const ryArray_tag* const* inputs, std::size_t ndims,
                                std::uint64_t* dims);

// An uninitialised array of the dimensions and of class cls (complex when
// cx is 1) that takes over the block of a suitable reusable candidate (see
// do_create_uninit_with_reuse). Exceptions pass on in library mode; in any
// other mode the result is none.
unique_ryarray_ptr createNumericReusingStorage(std::size_t ndims, const std::uint64_t* dims, ryClassID cls,
                                               ryComplexity cx, int count, ryArray_tag* const* candidates);

}  // namespace matrix::detail
