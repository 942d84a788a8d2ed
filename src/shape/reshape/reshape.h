// Reshape sizes and resize. ryGetReshapeDims turns reshape size arguments (one
// size vector, or one argument per dimension with at most one left empty to be
// computed) into a dimension list after the size checks; matrix::resize and
// ryResize give an array those dimensions as a new header sharing its data
// (O(1) in the element count). Sizes are real, non-negative integers of at
// most 2^48 - 1; colon-object size arguments are counted and expanded, never
// read as their stored range record.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "memory/destroy.h"
#include "ry.h"
#include "ry/shape.h"

struct ryArray_tag;

namespace matrix::detail {
// The element-count check of a sparse source over the first two sizes, in
// 128-bit arithmetic; with unknown_present the size that unknown_index names
// (0: first, else second) is computed and stored.
void checkReshapeNumel(const ryArray_tag* source, std::size_t* first, std::size_t* second, bool unknown_present,
                       std::uint64_t unknown_index);
}  // namespace matrix::detail


