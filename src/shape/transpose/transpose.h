// Transpose of two-dimensional arrays: sparse through the counting-sort
// kernel, vectors as a shared-data copy with the dimensions swapped, full
// matrices through the tiled kernel into a new array, or in place when a
// reusable square operand lends its block. Cell, struct and object matrices
// are transposed element-aware (the result holds new references).
#pragma once
#include <cstddef>

#include "memory/destroy.h"
#include "ry.h"
#include "ry/shape.h"

struct ryArray_tag;

namespace matrix::detail {
// The transpose as an owning handle in local scope. Arrays of more than two
// dimensions raise "NUMORA:transpose:notImplemented"; creation failures pass.
unique_ryarray_ptr transpose_array(const ryArray_tag* a);
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
// The N by M transpose of the M by N array a, in temporary scope. Only a
// square operand marked reusable, referenced once and sharing its data with
// no other header, lends its block; the result then shares that block,
// transposed in place, and a itself reads transposed.
ryArray_tag* ryTranspose(const ryArray_tag* a);
// destination receives the N by M transpose of the M by N block source, in
// elements of a's element size (nothing for size 0). No overlap allowed.
void ryTransposeArray(const ryArray_tag* a, const void* source, void* destination, std::size_t m,
                                std::size_t n);
// The square M by M block is transposed in place (n is not used).
void ryInPlaceBlockTranspose(const ryArray_tag* a, void* data, std::size_t m, std::size_t n);
}  // namespace matrix::detail::noninlined::ry_array_api
