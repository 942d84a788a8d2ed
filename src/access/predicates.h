// Shape and value predicates that the host and extension code use to
// validate arguments. They change nothing and do not test for NULL. Shape and
// class tests come first, so a wrong shape or class costs no pass over the
// data; element scans stop at the first failing element.
#pragma once
#include "core/array.h"
#include "ry/access.h"

namespace matrix::detail::noninlined::ry_array_api {
bool ryIsVector(const ryArray_tag* a);
bool ryIsVector2D(const ryArray_tag* a);
bool ryIsScalar(const ryArray_tag* a);
bool ryIsCharVector(const ryArray_tag* a);
bool ryIsNumericInfOrNaNVector(const ryArray_tag* a);
bool ryIsRealInfOrNaNVector(const ryArray_tag* a);
bool ryIsRealOrInfVector(const ryArray_tag* a);
bool ryIsRealVector(const ryArray_tag* a);
bool ryIsComplexVector(const ryArray_tag* a);
bool ryIsSingleVector(const ryArray_tag* a);
bool ryIsIntVector(const ryArray_tag* a);
bool ryIsIntOrUIntVector(const ryArray_tag* a);
bool ryIsRealScalar(const ryArray_tag* a);
bool ryIsRealOrInfScalar(const ryArray_tag* a);
bool ryIsIntScalar(const ryArray_tag* a);
bool ryIsReal2dMatrix(const ryArray_tag* a);
bool ryIsDouble2dMatrix(const ryArray_tag* a);
bool ryIsComplex2dMatrix(const ryArray_tag* a);
bool ryIsSingle2dMatrix(const ryArray_tag* a);
bool ryIsFiniteNumericVector(const ryArray_tag* a);
bool ryIsFiniteNumeric2dNonComplexMatrix(const ryArray_tag* a);
bool ryIsFiniteNumeric2dMatrix(const ryArray_tag* a);
bool ryIsFiniteDoubleArray(const ryArray_tag* a);
bool ryIsFiniteSingleArray(const ryArray_tag* a);
bool ryIsFiniteNumericArray(const ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_api
