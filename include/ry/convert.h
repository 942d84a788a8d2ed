// Conversion a host asks for when an operation needs its input in one
// storage form or one class (the input itself when it has it already), the
// size and index arguments read as the environment reads them, and struct
// arrays built from cells.
//
// The host forms come in three kinds: a plain pointer (the result holds one
// reference of its own), a Boost intrusive pointer, and an owning handle
// taken by rvalue reference: it is moved into the result only when it is
// already in the wanted form, and otherwise stays with the caller.
#pragma once
#include <cstddef>

#include <boost/intrusive_ptr.hpp>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix {

using ryarray_intrusive_ptr = boost::intrusive_ptr<ryArray_tag>;

// a in full storage: a itself with one more reference, or a new full array.
// Outside library mode a conversion that runs out of memory gives NULL.
RY_HOST_API ryarray_intrusive_ptr convert_to_full_if_needed(const ryArray_tag* a);
RY_HOST_API ryarray_intrusive_ptr convert_to_full_if_needed(const ryarray_intrusive_ptr& a);
// A full a is moved into the result; otherwise the new full array, or an
// empty handle when the conversion gives nothing (a is never lost).
RY_HOST_API unique_ryarray_ptr convert_to_full_if_needed(unique_ryarray_ptr&& a);
// The same for sparse storage. A full array of a class other than logical,
// double or single raises "NUMORA:legacy_two_part:unimplementedSparseType".
RY_HOST_API ryarray_intrusive_ptr convert_to_sparse_if_needed(const ryArray_tag* a);
RY_HOST_API ryarray_intrusive_ptr convert_to_sparse_if_needed(const ryarray_intrusive_ptr& a);
RY_HOST_API unique_ryarray_ptr convert_to_sparse_if_needed(unique_ryarray_ptr&& a);
// a in class c: a itself when it has that class, else the converted copy; a
// pair that does not convert raises "NUMORA:legacy_two_part:invalidConversion"
// (target, source class), complex to logical or char their own errors.
// Outside library mode running out of memory gives NULL (an empty handle).
RY_HOST_API ryarray_intrusive_ptr convert_if_needed(const ryArray_tag* a, ryClassID c);
RY_HOST_API ryarray_intrusive_ptr convert_if_needed(const ryarray_intrusive_ptr& a, ryClassID c);
RY_HOST_API unique_ryarray_ptr convert_if_needed(unique_ryarray_ptr&& a, ryClassID c);

// The struct of the name and value pairs args[0..nargs) (a trailing name
// without value is ignored): a cell value of other than one element gives
// the struct its shape and its elements, every other value goes to every
// element. One overload per argument pointer type (overloads, not a
// template: an exported instantiation's name would begin with its std::
// return type, which the version script keeps inside). Raises the name
// errors of ryCell2Struct and "NUMORA:struct:cellSizeMismatch" for shaping
// cells of unequal counts.
RY_HOST_API unique_ryarray_ptr struct_conversion_fcn(int nargs, ryArray_tag* const* args);
RY_HOST_API unique_ryarray_ptr struct_conversion_fcn(int nargs, const ryArray_tag* const* args);
RY_HOST_API unique_ryarray_ptr struct_conversion_fcn(int nargs, const unique_ryarray_ptr* args);

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// a when it is full, else a new full copy in temporary scope; NULL when the
// conversion gives nothing outside library mode.
RY_HOST_API ryArray_tag* ryMustBeFull(const ryArray_tag* a);
// a when it is sparse, else a new sparse copy in temporary scope (the class
// rule and the mode rule of convert_to_sparse_if_needed).
RY_HOST_API ryArray_tag* ryMustBeSparse(const ryArray_tag* a);
// a when its class is c, else the converted copy in temporary scope (the
// errors of convert_if_needed in every mode).
RY_HOST_API ryArray_tag* ryMustBe(const ryArray_tag* a, ryClassID c);
// a as full double; an intermediate copy made on the way is destroyed.
// NULL when a conversion gives nothing outside library mode.
RY_HOST_API ryArray_tag* ryMustBeFullDouble(const ryArray_tag* a);
// A complex array (temporary scope) of real part prhs[0] and imaginary part
// prhs[1] (0 when nrhs is 1); raises the "NUMORA:complex" errors.
RY_HOST_API ryArray_tag* ryMustBeComplex(int nrhs, const ryArray_tag* const* prhs);

// d as an index: 0 below 0, truncated otherwise; NaN and +Inf raise
// "NUMORA:legacy_two_part:nonaninf", above 2^48 - 1 "...:pmaxsize".
RY_HOST_API std::size_t ryCheckIndex(double d);
// The n index values of a full double a into out; an empty a gives n zeros.
// Any other class or a sparse a raises "NUMORA:indices:notFullDouble".
RY_HOST_API void ryArgMustBeIndices(const ryArray_tag* a, std::size_t n, std::size_t* out);
// The dimensions that the size arguments of a creation call give, into dims
// (room for max(nargs, 2) values, or for the elements of one size vector),
// their count into *ndims; returns their product.
RY_HOST_API std::size_t ryGetDims(std::size_t nargs, const ryArray_tag* const* args, std::size_t* dims,
                                  std::size_t* ndims);
// The last index of subscript position k (1-based) of n subscripts into a.
// k of 0 raises "NUMORA:indices:badPosition".
RY_HOST_API double ryGetEnd(const ryArray_tag* a, std::size_t k, std::size_t n);

// struct_conversion_fcn into *out, in temporary scope. Outside library mode
// a failure stores NULL.
RY_HOST_API void ryStructureConversionFcn(ryArray_tag** out, int nargs, const ryArray_tag* const* args);
// The struct whose fields, named by names (a char matrix, one name per row,
// or a cell of char rows), run along dimension dim (1-based) of cell;
// temporary scope. Outside library mode a failure gives NULL.
RY_HOST_API ryArray_tag* ryCell2Struct(const ryArray_tag* cell, const ryArray_tag* names, std::size_t dim);
// A struct or object array as the cell of its field values (fields by
// elements, sharing them); NULL for other classes.
RY_HOST_API ryArray_tag* ryStruct2Cell(const ryArray_tag* a);

}  // namespace matrix::detail::noninlined::ry_array_api
