// Reading and changing one array from the host: class and flag tests,
// dimensions and counts, data pointers, container elements, properties, the
// first element as a scalar, the IEEE values, and the shape and value
// predicates of argument checking.
//
// Unless a line says otherwise nothing here tests its array for NULL: the
// caller passes a valid array (the published:: forms accept NULL). Nothing
// here allocates except where a line says so; the setters leave what they
// replace with the caller unless their line says otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ry.h"
#include "ry/array.h"
#include "ry/export.h"

namespace matrix::detail::noninlined::ry_array_api {

// --- class predicates --------------------------------------------------------------------
RY_HOST_API bool ryIsNumeric(const ryArray_tag* a);  // a numeric class
RY_HOST_API bool ryIsCell(const ryArray_tag* a);  // class cell
RY_HOST_API bool ryIsStruct(const ryArray_tag* a);  // class struct
RY_HOST_API bool ryIsStructClass(const ryArray_tag* a);  // struct or object (has fields)
RY_HOST_API bool ryIsLogical(const ryArray_tag* a);  // class logical
RY_HOST_API bool ryIsChar(const ryArray_tag* a);  // class char
RY_HOST_API bool ryIsDouble(const ryArray_tag* a);  // class double
RY_HOST_API bool ryIsSingle(const ryArray_tag* a);  // class single
RY_HOST_API bool ryIsFloat(const ryArray_tag* a);  // double or single
RY_HOST_API bool ryIsInt8(const ryArray_tag* a);  // class int8
RY_HOST_API bool ryIsUint8(const ryArray_tag* a);  // class uint8
RY_HOST_API bool ryIsInt16(const ryArray_tag* a);  // class int16
RY_HOST_API bool ryIsUint16(const ryArray_tag* a);  // class uint16
RY_HOST_API bool ryIsInt32(const ryArray_tag* a);  // class int32
RY_HOST_API bool ryIsUint32(const ryArray_tag* a);  // class uint32
RY_HOST_API bool ryIsInt64(const ryArray_tag* a);  // class int64
RY_HOST_API bool ryIsUint64(const ryArray_tag* a);  // class uint64
RY_HOST_API bool ryIsInteger(const ryArray_tag* a);  // an integer class
// The class of ztIndex values.
RY_HOST_API bool ryIsIndex(const ryArray_tag* a);
RY_HOST_API bool ryIsFunctionHandle(const ryArray_tag* a);  // class function handle
RY_HOST_API bool ryIsOpaque(const ryArray_tag* a);  // class opaque
RY_HOST_API bool ryIsObject(const ryArray_tag* a);  // class object
RY_HOST_API bool ryIsComplex(const ryArray_tag* a);  // complex numeric
RY_HOST_API bool ryIsSparse(const ryArray_tag* a);  // sparse storage
RY_HOST_API bool ryIsFromGlobalWS(const ryArray_tag* a);  // from-global-workspace flag
RY_HOST_API bool ryIsScalarDoubleFlagSet(const ryArray_tag* a);  // scalar-double flag
RY_HOST_API bool ryIsDataPrivate(const ryArray_tag* a);  // data-private flag
RY_HOST_API bool ryIsShareDataPrivate(const ryArray_tag* a);  // share-data-private flag

// --- header flag and field setters -------------------------------------------------------
RY_HOST_API void ryMarkImagData(ryArray_tag* a);  // marks it complex (the data holds both parts)
RY_HOST_API void rySetFromGlobalWS(ryArray_tag* a, bool on);  // sets or clears the flag
RY_HOST_API std::uint8_t ryGetUserBits(const ryArray_tag* a);  // the 8 user bits of the flags
RY_HOST_API void rySetUserBits(ryArray_tag* a, int bits);  // stores the low 8 bits
RY_HOST_API void rySetScalarDoubleFlag(ryArray_tag* a);  // sets the flag
RY_HOST_API void ryClearScalarDoubleFlag(ryArray_tag* a);  // clears the flag
// true: from-cache cleared, then data-private set; false: data-private cleared.
RY_HOST_API void rySetDataPrivateFlag(ryArray_tag* a, bool on);
// true: from-cache cleared, data-private and share-data-private set, and the
// array's data sharing confined to one thread; false: both flags cleared.
RY_HOST_API void rySetShareDataPrivateFlag(ryArray_tag* a, bool on);
// The capacity field only.
RY_HOST_API void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax);
// Stores the list as row indices (column starts), taking it off the alloc
// list unless the data is private. The previous list stays with the caller.
RY_HOST_API void rySetIr(ryArray_tag* a, ztIndex* ir);
RY_HOST_API void rySetJc(ryArray_tag* a, ztIndex* jc);  // the same for column starts
// Installs block as the data with the given custom deleter (NULL: the array
// takes the block over).
RY_HOST_API void rySetData(ryArray_tag* a, void* block, ryArray_tag::custom_deleter_t deleter);

// --- dimensions and counts ----------------------------------------------------------------
// 2 for inline dimensions, else the stored count (no completion).
RY_HOST_API std::size_t ryGetNumberOfDimensions(const ryArray_tag* a);
RY_HOST_API const std::uint64_t* ryGetDimensions(const ryArray_tag* a);  // inline pair or stored list; the array's
RY_HOST_API std::size_t ryGetNumberOfElements(const ryArray_tag* a);  // element count (1 for no dimensions)
RY_HOST_API std::size_t ryGetM(const ryArray_tag* a);  // first dimension
RY_HOST_API std::size_t ryGetN(const ryArray_tag* a);  // product of the other dimensions
// Replaces the first dimension; the data block is the caller's business.
RY_HOST_API void rySetM(ryArray_tag* a, std::size_t m);
// A colon object without elements, or any dimension 0.
RY_HOST_API bool ryIsEmpty(const ryArray_tag* a);
// 0 while an opaque array's dimensions are incomplete.
RY_HOST_API std::size_t ryGetElementSize(const ryArray_tag* a);
// Sum of subscript d times the product of the dimensions before d, over the
// first min(count, number of dimensions) subscripts; no bound checks.
RY_HOST_API ztIndex ryCalcSingleSubscript(const ryArray_tag* a, std::size_t count, const ztIndex* subs);
// Bytes held by the array and, for containers, everything it holds; sums and
// products saturate at 2^48 - 1, and a container that holds itself is
// counted once. False for NULL arguments or an opaque top level that cannot
// say.
RY_HOST_API bool ryGetNumberOfBytes(const ryArray_tag* a, std::uint64_t* result);

// --- data and sparse fields ---------------------------------------------------------------
RY_HOST_API void* ryGetData(const ryArray_tag* a);  // the data block (NULL: none); the array's
RY_HOST_API ryChar* ryGetChars(const ryArray_tag* a);  // the char data; the array's
// The array must be real (a complex array is a fatal diagnostic when
// diagnostics are on).
RY_HOST_API double* ryGetPr(const ryArray_tag* a);
RY_HOST_API void rySetPr(ryArray_tag* a, double* block);  // the previous block stays with the caller
RY_HOST_API ztIndex* ryGetIr(const ryArray_tag* a);  // sparse row indices; the array's
RY_HOST_API ztIndex* ryGetJc(const ryArray_tag* a);  // sparse column starts; the array's
RY_HOST_API std::size_t ryGetNzmax(const ryArray_tag* a);  // sparse capacity

// --- class name and id --------------------------------------------------------------------
RY_HOST_API ryClassID ryGetClassID(const ryArray_tag* a);  // class id (opaque, object: as recorded)
// Never throws (a failure ends the process).
RY_HOST_API const char* ryGetClassName(const ryArray_tag* a) noexcept;
RY_HOST_API bool ryIsClass(const ryArray_tag* a, const char* name);  // class name equals name

// --- struct fields ------------------------------------------------------------------------
RY_HOST_API int ryGetNumberOfFields(const ryArray_tag* a);  // field count (0: other classes)
RY_HOST_API const char* const* ryGetFieldNames(const ryArray_tag* a);  // the array's (NULL: no fields)
RY_HOST_API const char* ryGetFieldNameByNumber(const ryArray_tag* a, int k);  // NULL out of range
RY_HOST_API int ryGetFieldNumber(const ryArray_tag* a, const char* name);  // -1 when absent

// --- container elements (no bound checks) -------------------------------------------------
RY_HOST_API ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i);  // the cell's (NULL: empty slot)
RY_HOST_API ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k);  // the struct's (NULL: empty)
RY_HOST_API ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name);  // NULL when empty or absent
// Stores value (member scope, linked to a); the previous element stays with
// the caller.
RY_HOST_API void rySetCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
RY_HOST_API void rySetFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value);  // the same by number
// An absent name stores nothing; the value stays with the caller.
RY_HOST_API void rySetField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value);
// Stores value and releases one reference of the previous element.
RY_HOST_API void ryReplaceCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
RY_HOST_API void ryReplaceFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value);  // the same by number
RY_HOST_API void ryReplaceField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value);  // the same by name

// --- properties (served by opaque arrays) -------------------------------------------------
// Raise "NUMORA:legacy_two_part:invalidInput" for an array that cannot serve them.
RY_HOST_API ryArray_tag* ryGetPropertyShared(const ryArray_tag* a, ztIndex i, const char* name);
// stores value shared, no copy
RY_HOST_API void rySetPropertyShared(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);
// A private copy of the property, or NULL when it cannot be had; only the
// host's interrupt passes.
RY_HOST_API ryArray_tag* ryGetProperty(const ryArray_tag* a, ztIndex i, const char* name);
// Stores a deep copy of value. Only the host's interrupt passes; any other
// failure is recorded as the instance's last error and logged on
// "matrix::property" (severity 16).
RY_HOST_API void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);

// --- scalars and text ---------------------------------------------------------------------
// The first element as a double (0.0 for classes without a numeric value and
// for a sparse array without stored entries).
RY_HOST_API double ryGetScalar(const ryArray_tag* a);
// The one element as an int; raises the ScalInt, NonNumInt, IntVal and
// IntTooBig identifiers. Every range test precedes the conversion.
RY_HOST_API int ryGetScalarInt(const ryArray_tag* a);
// strcmp of a char array's text with text; other classes raise
// "NUMORA:legacy_two_part:string".
RY_HOST_API int ryTxtCmp(const ryArray_tag* a, const char* text);

// --- IEEE values --------------------------------------------------------------------------
RY_HOST_API double ryGetEps();  // machine epsilon of double
RY_HOST_API double ryGetInf();  // +infinity
RY_HOST_API double ryGetNaN();  // a quiet NaN
RY_HOST_API bool ryIsFinite(double v);  // neither infinite nor NaN
RY_HOST_API bool ryIsInf(double v);  // an infinity
RY_HOST_API bool ryIsNaN(double v);  // a NaN


// --- shape and value predicates of argument checking (no NULL test; shape and
// class tests come before any pass over the data) ---------------------------------------
RY_HOST_API bool ryIsVector(const ryArray_tag* a);
RY_HOST_API bool ryIsVector2D(const ryArray_tag* a);
RY_HOST_API bool ryIsScalar(const ryArray_tag* a);
RY_HOST_API bool ryIsCharVector(const ryArray_tag* a);
RY_HOST_API bool ryIsNumericInfOrNaNVector(const ryArray_tag* a);
RY_HOST_API bool ryIsRealInfOrNaNVector(const ryArray_tag* a);
RY_HOST_API bool ryIsRealOrInfVector(const ryArray_tag* a);
RY_HOST_API bool ryIsRealVector(const ryArray_tag* a);
RY_HOST_API bool ryIsComplexVector(const ryArray_tag* a);
RY_HOST_API bool ryIsSingleVector(const ryArray_tag* a);
RY_HOST_API bool ryIsIntVector(const ryArray_tag* a);
RY_HOST_API bool ryIsIntOrUIntVector(const ryArray_tag* a);
RY_HOST_API bool ryIsRealScalar(const ryArray_tag* a);
RY_HOST_API bool ryIsRealOrInfScalar(const ryArray_tag* a);
RY_HOST_API bool ryIsIntScalar(const ryArray_tag* a);
RY_HOST_API bool ryIsReal2dMatrix(const ryArray_tag* a);
RY_HOST_API bool ryIsDouble2dMatrix(const ryArray_tag* a);
RY_HOST_API bool ryIsComplex2dMatrix(const ryArray_tag* a);
RY_HOST_API bool ryIsSingle2dMatrix(const ryArray_tag* a);
RY_HOST_API bool ryIsFiniteNumericVector(const ryArray_tag* a);
RY_HOST_API bool ryIsFiniteNumeric2dNonComplexMatrix(const ryArray_tag* a);
RY_HOST_API bool ryIsFiniteNumeric2dMatrix(const ryArray_tag* a);
RY_HOST_API bool ryIsFiniteDoubleArray(const ryArray_tag* a);
RY_HOST_API bool ryIsFiniteSingleArray(const ryArray_tag* a);
RY_HOST_API bool ryIsFiniteNumericArray(const ryArray_tag* a);

// The object create and destroy hooks (NULL: none).
RY_HOST_API void rySetObjectCreateDestroyFn(void (*create)(ryArray_tag*), void (*destroy)(ryArray_tag*));

}  // namespace matrix::detail::noninlined::ry_array_api

// The published forms that accept NULL (and, for the real-data accessors,
// refuse complex arrays with "NUMORA:matrix:illegalComplexArray").
namespace matrix::detail::noninlined::ry_array_api::published {
RY_HOST_API std::size_t ryGetElementSize(const ryArray_tag* a);
RY_HOST_API void* ryGetData(const ryArray_tag* a);  // the data block (NULL: none); the array's
RY_HOST_API void rySetData(ryArray_tag* a, void* block);
RY_HOST_API double* ryGetPr(const ryArray_tag* a);
RY_HOST_API void rySetPr(ryArray_tag* a, double* block);  // the previous block stays with the caller

}  // namespace matrix::detail::noninlined::ry_array_api::published
