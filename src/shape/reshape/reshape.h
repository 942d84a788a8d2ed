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

struct ryArray_tag;

namespace matrix::detail {
// The element-count check of a sparse source over the first two sizes, in
// 128-bit arithmetic; with unknown_present the size that unknown_index names
// (0: first, else second) is computed and stored.
void checkReshapeNumel(const ryArray_tag* source, std::size_t* first, std::size_t* second, bool unknown_present,
                       std::uint64_t unknown_index);
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
// The dimensions that the nargs size arguments give for source; *count
// receives their number (before the sizes are checked). The list comes from
// ryCalloc and belongs to the caller (ryFree). Raises the
// "NUMORA:getReshapeDims" and size identifiers; nothing is kept on failure.
RY_EXPORT std::size_t* ryGetReshapeDims(bool size_vector_form, const ryArray_tag* const* args, int nargs,
                                        const ryArray_tag* source, std::size_t* count);
// Gateway form of resize: inputs[0] is the source, the rest are size
// arguments; outputs[0] receives the result in temporary scope.
RY_EXPORT void ryResize(int output_count, ryArray_tag** outputs, int input_count, const ryArray_tag** inputs);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {
// source with the dimensions sizes (one double per dimension), sharing its
// data. A sparse source gets compressed-column storage built for its new
// shape; a colon object is expanded.
RY_EXPORT unique_ryarray_ptr resize(const ryArray_tag* source, std::span<const double> sizes);
// args[0] is the source and args[1 .. nargs-1] the size arguments of
// ryGetReshapeDims.
RY_EXPORT unique_ryarray_ptr resize(int nargs, const ryArray_tag* const* args);
}  // namespace matrix
