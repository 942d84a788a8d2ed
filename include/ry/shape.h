// Shape operations a host calls: permute and resize (reshape), in the
// function form and in the gateway form of an extension call.
#pragma once
#include <cstddef>
#include <span>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix::detail::noninlined::ry_array_api {
// The array whose dimension k is dimension order(k) of a, in temporary scope;
// a is not changed. Errors pass to the caller.
RY_HOST_API ryArray_tag* ryPermuteFcn(const ryArray_tag* a, const ryArray_tag* order);
// Gateway form: at most one output, exactly two inputs; outputs[0] receives
// the result (also for an output count of 0).
RY_HOST_API void ryPermuteFcn(int output_count, ryArray_tag** outputs, int input_count, const ryArray_tag** inputs);
// More than one input raises maxrhs, any count other than 1 minrhs.
RY_HOST_API void ryCheckOneArg(int input_count);

// The dimensions that the nargs size arguments give for source; *count
// receives their number (before the sizes are checked). The list comes from
// ryCalloc and belongs to the caller (ryFree). Raises the
// "NUMORA:getReshapeDims" and size identifiers; nothing is kept on failure.
RY_HOST_API std::size_t* ryGetReshapeDims(bool size_vector_form, const ryArray_tag* const* args, int nargs,
                                          const ryArray_tag* source, std::size_t* count);
// Gateway form of resize: inputs[0] is the source, the rest are size
// arguments; outputs[0] receives the result in temporary scope.
RY_HOST_API void ryResize(int output_count, ryArray_tag** outputs, int input_count, const ryArray_tag** inputs);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {
// source with the dimensions sizes (one double per dimension), sharing its
// data. A sparse source gets compressed-column storage built for its new
// shape; a colon object is expanded.
RY_HOST_API unique_ryarray_ptr resize(const ryArray_tag* source, std::span<const double> sizes);
// args[0] is the source and args[1 .. nargs-1] the size arguments of
// ryGetReshapeDims.
RY_HOST_API unique_ryarray_ptr resize(int nargs, const ryArray_tag* const* args);
}  // namespace matrix
