// The 32-bit interface's creators: int sizes and dimensions converted to the
// 64-bit values of ry_array_api (a value that does not fit raises
// "NUMORA:legacy_two_part:p64bitsize"), then the 64-bit creator.
#pragma once
#include <cstdint>
#include <memory>

#include "ry.h"

struct ryArray_tag;

namespace matrix::detail {
// A negative value raises "NUMORA:legacy_two_part:p64bitsize".
std::uint64_t to_size_or_raise(int v);
// count entries of dims, each through to_size_or_raise, in a list held by a
// shared owner (released also when a conversion fails). A negative count
// cannot be allocated: std::bad_alloc.
std::shared_ptr<std::uint64_t[]> widen_int_dims(int count, const int* dims);
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_compat_32_api {
// Matrix, sparse and char-matrix creators: a conversion failure is raised
// before the creator runs, so it reaches the caller in every mode.
ryArray_tag* ryCreateCellMatrix(int m, int n);
ryArray_tag* ryCreateDoubleMatrix(int m, int n, ryComplexity cx);
ryArray_tag* ryCreateStructMatrix(int m, int n, int nfields, const char** names);
ryArray_tag* ryCreateNumericMatrix(int m, int n, ryClassID cls, ryComplexity cx);
ryArray_tag* ryCreateSparse(int m, int n, int nzmax, ryComplexity cx);
ryArray_tag* ryCreateSparseLogicalMatrix(int m, int n, int nzmax);
ryArray_tag* ryCreateLogicalMatrix(unsigned m, unsigned n);
ryArray_tag* ryCreateCharMatrixFromStrings(int count, const char** strings);
// Array creators: conversion and creation together follow the library-mode
// rule (NULL outside library mode). A NULL list or a zero count stands for
// no dimensions.
ryArray_tag* ryCreateCellArray(int count, const int* dims);
ryArray_tag* ryCreateCharArray(int count, const int* dims);
ryArray_tag* ryCreateLogicalArray(int count, const int* dims);
ryArray_tag* ryCreateStructArray(int count, const int* dims, int nfields, const char** names);
ryArray_tag* ryCreateNumericArray(int count, const int* dims, ryClassID cls, ryComplexity cx);
}  // namespace matrix::detail::noninlined::ry_array_compat_32_api
