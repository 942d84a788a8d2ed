// Conversion if needed: the storage converters between full and sparse and
// the class-conversion step that decides which pairs convert and which
// error comes first. The host and published forms (ry/convert.h) sit on
// these.
//
// Every array is read as M by N, M its first dimension and N the product of
// the rest (opaque dimensions completed first); a sparse result is always
// two-dimensional.
#pragma once
#include "memory/destroy.h"
#include "ry.h"
#include "ry/convert.h"

namespace matrix::detail {

// The full array of sparse logical, double or single s, zero-filled and then
// scattered, in local scope; other classes give an empty pointer without an
// error. Creation failures are rethrown in library mode and give an empty
// pointer otherwise.
unique_ryarray_ptr sparse_to_full(const ryArray_tag* s);
// The sparse array of full f in local scope: every element that compares
// unequal to zero is stored (NaN is, -0 is not; a complex element when
// either part is), capacity the count or 1. Classes other than logical,
// double and single raise "NUMORA:legacy_two_part:unimplementedSparseType"
// in every mode; creation failures follow the mode rule of sparse_to_full.
unique_ryarray_ptr full_to_sparse(const ryArray_tag* f);

// a converted to class c, or an empty pointer when a has class c already
// (no new array). A pair that does not convert raises
// "NUMORA:legacy_two_part:invalidConversion" (target class name, a's class
// name), complex to logical "...:nologicalcomplex", complex to char
// "...:noConversionComplexToChar"; exceptions of the conversion pass.
unique_ryarray_ptr convert_if_needed_impl(const ryArray_tag* a, ryClassID c);

}  // namespace matrix::detail
