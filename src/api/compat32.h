// The 32-bit interface: int sizes, dimensions and indices converted to the
// 64-bit values of ry_array_api (a value that does not fit, either way,
// raises "NUMORA:legacy_two_part:p64bitsize" before anything changes), then
// the 64-bit operation.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include <boost/container/small_vector.hpp>

#include "ry.h"

struct ryArray_tag;
struct qoItem;
struct qoStreamRec_tag;

namespace matrix::detail {
// Raises "NUMORA:legacy_two_part:p64bitsize".
[[noreturn]] void raise_p64bitsize();
// A negative value raises "NUMORA:legacy_two_part:p64bitsize".
inline std::uint64_t to_size_or_raise(int v)
{
    if (v < 0) [[unlikely]] {
        raise_p64bitsize();
    }
    return static_cast<std::uint64_t>(v);
}
// Above 2147483647 raises "NUMORA:legacy_two_part:p64bitsize".
inline int to_int_or_raise(std::uint64_t v)
{
    if (v > 2147483647u) [[unlikely]] {
        raise_p64bitsize();
    }
    return static_cast<int>(v);
}
// count entries of dims, each through to_size_or_raise, in a list held by a
// shared owner (released also when a conversion fails). A negative count
// raises "NUMORA:legacy_two_part:p64bitsize" (nothing is allocated).
std::shared_ptr<std::uint64_t[]> widen_int_dims(int count, const int* dims);

// The int copy of an array's dimensions, hung off the header's last field on
// first use and released with the header.
struct IntDimsCache {
    boost::container::small_vector<std::int32_t, 4> dims;
};
// The dimensions as ints, in the header's cache. Valid until the next read
// through the cache or the header's end (the cache moves to the heap beyond
// four dimensions, so a pointer kept over a shape change dangles). Nothing
// changes when a dimension does not fit.
const int* get_int_dimensions(const ryArray_tag* a);
struct ClassOperations;
// Fills the registry's slot that releases the cache in the header's teardown.
void register_int_dims_cache(ClassOperations& ops) noexcept;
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
ryArray_tag* ryCreateStringFromNChars(const char* text, int n);

// Element, field and property access at an int index (no bound checks: the
// published entries check first).
ryArray_tag* ryGetCell(const ryArray_tag* a, int i);
void rySetCell(ryArray_tag* a, int i, ryArray_tag* value);
ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, int i, int k);
void rySetFieldByNumber(ryArray_tag* a, int i, int k, ryArray_tag* value);
ryArray_tag* ryGetField(const ryArray_tag* a, int i, const char* name);
void rySetField(ryArray_tag* a, int i, const char* name, ryArray_tag* value);
ryArray_tag* ryGetProperty(const ryArray_tag* a, int i, const char* name);
// The value's separate-complex views are written back first.
void rySetProperty(ryArray_tag* a, int i, const char* name, const ryArray_tag* value);
int ryGetNChars(const ryArray_tag* a, char* buffer, int n);
int ryGetString(const ryArray_tag* a, char* buffer, int n);

// Shape. The separate-complex view is made current first.
void rySetM(ryArray_tag* a, int m);
void rySetN(ryArray_tag* a, int n);
void rySetNzmax(ryArray_tag* a, int nzmax);
// 0, or 1 for any failure (a negative dimension included); never raises.
int rySetDimensions(ryArray_tag* a, const int* dims, int count);
// The int form of the host's ryGetReshapeDims: a list from ryMallocEx (the
// caller releases it with ryFreeEx); on a dimension that does not fit
// nothing is handed out.
int* ryGetReshapeDims(bool size_vector_form, const ryArray_tag* const* args, int nargs, const ryArray_tag* source,
                      int* count);

// Sizes as ints.
int ryGetNumberOfDimensions(const ryArray_tag* a);
int ryGetNzmax(const ryArray_tag* a);
const int* ryGetDimensions(const ryArray_tag* a);
// 0 for a count below 1 or a NULL list.
int ryCalcSingleSubscript(const ryArray_tag* a, int count, const int* subs);
// m or n of -1: not known yet; both are written back when the answer is 1.
int ryMatch2DIndicesForIndexedAssignment(int* m, int* n, int p, int q);

// 32-bit sparse index lists are not offered: each raises
// "NUMORA:legacy_two_part:err_sparse_64bit_obsolete" with its name.
int* ryGetIr(const ryArray_tag* a);
int* ryGetJc(const ryArray_tag* a);
void rySetIr(ryArray_tag* a, int* ir);
void rySetJc(ryArray_tag* a, int* jc);

// An offset of all ones writes at the current offset.
int qoPutItemAtOffsetWrapper(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset);
// An offset of all ones reads the array header at the current offset; the
// status is the 64-bit reader's.
int qoGetMatrixHeader(qoStreamRec_tag* stream, qoItem* item, std::uint64_t offset, int flag);

// The int forms of the resize and subscript-count operations. A negative
// count or position raises "NUMORA:legacy_two_part:p64bitsize" before
// anything changes; rySubsCount gives -1 where the 64-bit form answers false.
void ryResizeArray(ryArray_tag* a, int count, const int* dims);
int rySubsCount(const ryArray_tag* a, const ryArray_tag* s, int p, int q);
}  // namespace matrix::detail::noninlined::ry_array_compat_32_api
