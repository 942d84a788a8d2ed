// The catenation dispatch behind ryCatenateDispatch (ry/catenate.h): which
// inputs take part and as what, the result dimensions, the sparse, struct,
// opaque and full routes, and the mismatch errors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/array.h"
#include "ry/array_ptr.h"
#include "ry/catenate.h"

namespace Tarnwheel::dko {
// The extents as the text of a message argument: "2x3", "0x0x4" ("0x0" for
// no extents).
std::u16string CreateDimensionString(std::size_t ndims, const std::uint64_t* dims);
}  // namespace Tarnwheel::dko

namespace matrix::detail {

// Raises "NUMORA:catenate:incompatibleType" unless every present, non-empty
// array has the info word of the first such array.
void checkCatenateInfoMatch(int n, const ryArray_tag* const* arrays);

// Struct or object arrays (others and field-less 0x0 ones are passed over)
// joined along d through their cell forms, fields matched by name to the
// first struct's order; the result has the length extents dims. Raises
// "NUMORA:catenate:structFieldBadNumber", "...:structFieldBadNames",
// "...:cellDimensionMismatch" and out-of-memory.
unique_ryarray_ptr catenateStructArrays(int n, const ryArray_tag* const* arrays, int d, std::size_t length,
                                        const std::uint64_t* dims);

// Sparse arrays of two dimensions joined vertically (d = 0) or horizontally
// (d = 1) into an M x N sparse result; the class follows the first input
// with elements (logical, double, otherwise single).
unique_ryarray_ptr catenateSparse(int d, int n, const ryArray_tag* const* arrays, std::uint64_t m,
                                  std::uint64_t ncols);

// A full double, single or logical matrix as a new sparse array; other
// classes raise "NUMORA:legacy_two_part:unimplementedSparseType".
unique_ryarray_ptr sparse_copy_of(const ryArray_tag* a);

}  // namespace matrix::detail
