// Shape operations a host calls: permute and resize (reshape), in the
// function form and in the gateway form of an extension call.
#pragma once
#include <cstddef>
#include <cstdint>
#if __cplusplus >= 202002L
#include <span>
#endif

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

// The N x M transpose of the M x N array a (sparse, cell, struct and object
// arrays too), in temporary scope; more than two dimensions raise
// "NUMORA:transpose:notImplemented". Errors pass to the caller.
RY_HOST_API ryArray_tag* ryTranspose(const ryArray_tag* a);
// Writes the n x m transpose of the m x n elements of a's class from source
// to destination (distinct blocks).
RY_HOST_API void ryTransposeArray(const ryArray_tag* a, const void* source, void* destination, std::size_t m,
                                  std::size_t n);
// Transposes the square m x m block of a's elements in data in place (n is not used).
RY_HOST_API void ryInPlaceBlockTranspose(const ryArray_tag* a, void* data, std::size_t m, std::size_t n);
// Elements a growable array of n elements has room for: n up to 256 and from
// 2^48 - 1 on, the next power of two below 2^27, a multiple of 2^27 above.
RY_HOST_API std::uint64_t ryGetCapacity(std::uint64_t n) noexcept;
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
// Raise the argument-count errors of the gateway forms (the two-part
// identifiers maxlhs, minrhs and maxrhs).
[[noreturn]] RY_HOST_API void error_maxlhs();
[[noreturn]] RY_HOST_API void error_minrhs();
[[noreturn]] RY_HOST_API void error_maxrhs();
}  // namespace matrix::detail

namespace matrix {
// source with the dimensions sizes (one double per dimension), sharing its
// data. A sparse source gets compressed-column storage built for its new
// shape; a colon object is expanded.
RY_HOST_API unique_ryarray_ptr resize(const ryArray_tag* source, const double* sizes, std::size_t count);
#if __cplusplus >= 202002L
inline unique_ryarray_ptr resize(const ryArray_tag* source, std::span<const double> sizes)
{
    return resize(source, sizes.data(), sizes.size());
}
#endif
// args[0] is the source and args[1 .. nargs-1] the size arguments of
// ryGetReshapeDims.
RY_HOST_API unique_ryarray_ptr resize(int nargs, const ryArray_tag* const* args);
}  // namespace matrix
