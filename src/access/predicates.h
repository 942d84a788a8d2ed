// Shape and value predicates that the host and extension code use to
// validate arguments. They change nothing and do not test for NULL. Shape and
// class tests come first, so a wrong shape or class costs no pass over the
// data; element scans stop at the first failing element.
#pragma once
#include "core/array.h"

namespace matrix::detail::noninlined::ry_array_api {
RY_EXPORT bool ryIsVector(const ryArray_tag* a);
RY_EXPORT bool ryIsVector2D(const ryArray_tag* a);
RY_EXPORT bool ryIsScalar(const ryArray_tag* a);
RY_EXPORT bool ryIsCharVector(const ryArray_tag* a);
RY_EXPORT bool ryIsNumericInfOrNaNVector(const ryArray_tag* a);
RY_EXPORT bool ryIsRealInfOrNaNVector(const ryArray_tag* a);
RY_EXPORT bool ryIsRealOrInfVector(const ryArray_tag* a);
RY_EXPORT bool ryIsRealVector(const ryArray_tag* a);
RY_EXPORT bool ryIsComplexVector(const ryArray_tag* a);
RY_EXPORT bool ryIsSingleVector(const ryArray_tag* a);
RY_EXPORT bool ryIsIntVector(const ryArray_tag* a);
RY_EXPORT bool ryIsIntOrUIntVector(const ryArray_tag* a);
RY_EXPORT bool ryIsRealScalar(const ryArray_tag* a);
RY_EXPORT bool ryIsRealOrInfScalar(const ryArray_tag* a);
RY_EXPORT bool ryIsIntScalar(const ryArray_tag* a);
RY_EXPORT bool ryIsReal2dMatrix(const ryArray_tag* a);
RY_EXPORT bool ryIsDouble2dMatrix(const ryArray_tag* a);
RY_EXPORT bool ryIsComplex2dMatrix(const ryArray_tag* a);
RY_EXPORT bool ryIsSingle2dMatrix(const ryArray_tag* a);
RY_EXPORT bool ryIsFiniteNumericVector(const ryArray_tag* a);
RY_EXPORT bool ryIsFiniteNumeric2dNonComplexMatrix(const ryArray_tag* a);
RY_EXPORT bool ryIsFiniteNumeric2dMatrix(const ryArray_tag* a);
RY_EXPORT bool ryIsFiniteDoubleArray(const ryArray_tag* a);
RY_EXPORT bool ryIsFiniteSingleArray(const ryArray_tag* a);
RY_EXPORT bool ryIsFiniteNumericArray(const ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_api
