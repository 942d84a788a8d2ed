// Accessors and predicates of one array: class and flag tests, dimensions
// and counts, data pointers, byte size, linear index, the first element as a
// scalar, container elements with their fields, properties, ryTxtCmp and the
// IEEE values.
//
// Unless a comment says otherwise nothing here tests its array for NULL: the
// caller passes a valid array, and the published entry points that accept
// NULL use the published:: forms or the guarded helpers at the end. The class
// predicates and flag accessors are single loads and tests on the header and
// make no calls (the published entries are their hottest paths): a load and
// a test each. Dimension completion happens only when an opaque array's
// dimensions are still incomplete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "core/array.h"
#include "core/class_ops.h"
#include "memory/destroy.h"
#include "access/header_queries.h"
#include "ry.h"

namespace matrix::detail {

// The slots of a container after completing its dimensions: the count
// (n for a cell, n x field count capped at 2^48 - 1 otherwise) and the data
// pointer.
ryArray_tag** get_element_slots(ryArray_tag* a, std::uint64_t* count);

// The cap of every byte-size sum and product.
inline constexpr std::uint64_t byte_size_cap = (std::uint64_t{1} << 48) - 1;

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// --- class predicates --------------------------------------------------------------------
RY_EXPORT bool ryIsNumeric(const ryArray_tag* a);
RY_EXPORT bool ryIsCell(const ryArray_tag* a);
RY_EXPORT bool ryIsStruct(const ryArray_tag* a);
RY_EXPORT bool ryIsStructClass(const ryArray_tag* a);
RY_EXPORT bool ryIsLogical(const ryArray_tag* a);
RY_EXPORT bool ryIsChar(const ryArray_tag* a);
RY_EXPORT bool ryIsDouble(const ryArray_tag* a);
RY_EXPORT bool ryIsSingle(const ryArray_tag* a);
RY_EXPORT bool ryIsFloat(const ryArray_tag* a);
RY_EXPORT bool ryIsInt8(const ryArray_tag* a);
RY_EXPORT bool ryIsUint8(const ryArray_tag* a);
RY_EXPORT bool ryIsInt16(const ryArray_tag* a);
RY_EXPORT bool ryIsUint16(const ryArray_tag* a);
RY_EXPORT bool ryIsInt32(const ryArray_tag* a);
RY_EXPORT bool ryIsUint32(const ryArray_tag* a);
RY_EXPORT bool ryIsInt64(const ryArray_tag* a);
RY_EXPORT bool ryIsUint64(const ryArray_tag* a);
RY_EXPORT bool ryIsInteger(const ryArray_tag* a);
// The class of ztIndex values.
RY_EXPORT bool ryIsIndex(const ryArray_tag* a);
RY_EXPORT bool ryIsFunctionHandle(const ryArray_tag* a);
RY_EXPORT bool ryIsOpaque(const ryArray_tag* a);
RY_EXPORT bool ryIsObject(const ryArray_tag* a);
RY_EXPORT bool ryIsComplex(const ryArray_tag* a);
RY_EXPORT bool ryIsSparse(const ryArray_tag* a);
RY_EXPORT bool ryIsFromGlobalWS(const ryArray_tag* a);
RY_EXPORT bool ryIsScalarDoubleFlagSet(const ryArray_tag* a);
RY_EXPORT bool ryIsDataPrivate(const ryArray_tag* a);
RY_EXPORT bool ryIsShareDataPrivate(const ryArray_tag* a);

// --- header flag and field setters -------------------------------------------------------
RY_EXPORT void ryMarkImagData(ryArray_tag* a);
RY_EXPORT void rySetFromGlobalWS(ryArray_tag* a, bool on);
RY_EXPORT std::uint8_t ryGetUserBits(const ryArray_tag* a);
RY_EXPORT void rySetUserBits(ryArray_tag* a, int bits);
RY_EXPORT void rySetScalarDoubleFlag(ryArray_tag* a);
RY_EXPORT void ryClearScalarDoubleFlag(ryArray_tag* a);
// true: from-cache cleared, then data-private set; false: data-private cleared.
RY_EXPORT void rySetDataPrivateFlag(ryArray_tag* a, bool on);
// true: from-cache cleared, data-private and share-data-private set, and the
// array's data sharing confined to one thread; false: both flags cleared.
RY_EXPORT void rySetShareDataPrivateFlag(ryArray_tag* a, bool on);
// The capacity field only.
RY_EXPORT void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax);
// Stores the list as row indices (column starts), taking it off the alloc
// list unless the data is private. The previous list stays with the caller.
RY_EXPORT void rySetIr(ryArray_tag* a, ztIndex* ir);
RY_EXPORT void rySetJc(ryArray_tag* a, ztIndex* jc);
// Installs block as the data with the given custom deleter (NULL: the array
// takes the block over).
RY_EXPORT void rySetData(ryArray_tag* a, void* block, ryArray_tag::custom_deleter_t deleter);

// --- dimensions and counts ----------------------------------------------------------------
// 2 for inline dimensions, else the stored count (no completion).
RY_EXPORT std::size_t ryGetNumberOfDimensions(const ryArray_tag* a);
RY_EXPORT const std::uint64_t* ryGetDimensions(const ryArray_tag* a);
RY_EXPORT std::size_t ryGetNumberOfElements(const ryArray_tag* a);
RY_EXPORT std::size_t ryGetM(const ryArray_tag* a);
RY_EXPORT std::size_t ryGetN(const ryArray_tag* a);
// Replaces the first dimension; the data block is the caller's business.
RY_EXPORT void rySetM(ryArray_tag* a, std::size_t m);
// A colon object without elements, or any dimension 0.
RY_EXPORT bool ryIsEmpty(const ryArray_tag* a);
// 0 while an opaque array's dimensions are incomplete.
RY_EXPORT std::size_t ryGetElementSize(const ryArray_tag* a);
// Sum of subscript d times the product of the dimensions before d, over the
// first min(count, number of dimensions) subscripts; no bound checks.
RY_EXPORT ztIndex ryCalcSingleSubscript(const ryArray_tag* a, std::size_t count, const ztIndex* subs);
// Bytes held by the array and, for containers, everything it holds; sums and
// products saturate at 2^48 - 1, and a container that holds itself is
// counted once. False for NULL arguments or an opaque top level that cannot
// say.
RY_EXPORT bool ryGetNumberOfBytes(const ryArray_tag* a, std::uint64_t* result);

// --- data and sparse fields ---------------------------------------------------------------
RY_EXPORT void* ryGetData(const ryArray_tag* a);
RY_EXPORT ryChar* ryGetChars(const ryArray_tag* a);
// The array must be real (a complex array is a fatal diagnostic when
// diagnostics are on).
RY_EXPORT double* ryGetPr(const ryArray_tag* a);
RY_EXPORT void rySetPr(ryArray_tag* a, double* block);
RY_EXPORT ztIndex* ryGetIr(const ryArray_tag* a);
RY_EXPORT ztIndex* ryGetJc(const ryArray_tag* a);
RY_EXPORT std::size_t ryGetNzmax(const ryArray_tag* a);

// --- class name and id --------------------------------------------------------------------
RY_EXPORT ryClassID ryGetClassID(const ryArray_tag* a);
// Never throws (a failure ends the process).
RY_EXPORT const char* ryGetClassName(const ryArray_tag* a) noexcept;
RY_EXPORT bool ryIsClass(const ryArray_tag* a, const char* name);

// --- struct fields ------------------------------------------------------------------------
RY_EXPORT int ryGetNumberOfFields(const ryArray_tag* a);
RY_EXPORT const char* const* ryGetFieldNames(const ryArray_tag* a);
RY_EXPORT const char* ryGetFieldNameByNumber(const ryArray_tag* a, int k);
RY_EXPORT int ryGetFieldNumber(const ryArray_tag* a, const char* name);

// --- container elements (no bound checks) -------------------------------------------------
RY_EXPORT ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i);
RY_EXPORT ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k);
RY_EXPORT ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name);
// Stores value (member scope, linked to a); the previous element stays with
// the caller.
RY_EXPORT void rySetCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
RY_EXPORT void rySetFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value);
// An absent name stores nothing; the value stays with the caller.
RY_EXPORT void rySetField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value);
// Stores value and releases one reference of the previous element.
RY_EXPORT void ryReplaceCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
RY_EXPORT void ryReplaceFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value);
RY_EXPORT void ryReplaceField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value);

// --- properties (served by opaque arrays) -------------------------------------------------
// Raise "NUMORA:legacy_two_part:invalidInput" for an array that cannot serve them.
RY_EXPORT ryArray_tag* ryGetPropertyShared(const ryArray_tag* a, ztIndex i, const char* name);
RY_EXPORT void rySetPropertyShared(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);
// A private copy of the property, or NULL when it cannot be had; only the
// host's interrupt passes.
RY_EXPORT ryArray_tag* ryGetProperty(const ryArray_tag* a, ztIndex i, const char* name);
// Stores a deep copy of value. Only the host's interrupt passes; any other
// failure is recorded as the instance's last error and logged on
// "matrix::property" (severity 16).
RY_EXPORT void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);

// --- scalars and text ---------------------------------------------------------------------
// The first element as a double (0.0 for classes without a numeric value and
// for a sparse array without stored entries).
RY_EXPORT double ryGetScalar(const ryArray_tag* a);
// The one element as an int; raises the ScalInt, NonNumInt, IntVal and
// IntTooBig identifiers. Every range test precedes the conversion.
RY_EXPORT int ryGetScalarInt(const ryArray_tag* a);
// strcmp of a char array's text with text; other classes raise
// "NUMORA:legacy_two_part:string".
RY_EXPORT int ryTxtCmp(const ryArray_tag* a, const char* text);

// --- IEEE values --------------------------------------------------------------------------
RY_EXPORT double ryGetEps();
RY_EXPORT double ryGetInf();
RY_EXPORT double ryGetNaN();
RY_EXPORT bool ryIsFinite(double v);
RY_EXPORT bool ryIsInf(double v);
RY_EXPORT bool ryIsNaN(double v);

}  // namespace matrix::detail::noninlined::ry_array_api

// The published forms that accept NULL (and, for the real-data accessors,
// refuse complex arrays with "NUMORA:matrix:illegalComplexArray").
namespace matrix::detail::noninlined::ry_array_api::published {
RY_EXPORT std::size_t ryGetElementSize(const ryArray_tag* a);
RY_EXPORT void* ryGetData(const ryArray_tag* a);
RY_EXPORT void rySetData(ryArray_tag* a, void* block);
RY_EXPORT double* ryGetPr(const ryArray_tag* a);
RY_EXPORT void rySetPr(ryArray_tag* a, double* block);

// The typed data accessors of the interleaved interface: a getter gives the
// data pointer when the array is of the class and complexity it names (else
// NULL); a setter makes the same tests and installs the block as the array's
// own data (1), or changes nothing (0). Neither looks at sparsity or size.
#define RY_DECLARE_TYPED(NAME, T, CLS)                            \
    RY_EXPORT T* ryGet##NAME(const ryArray_tag* a);                     \
    RY_EXPORT T* ryGetComplex##NAME(const ryArray_tag* a);              \
    RY_EXPORT int rySet##NAME(ryArray_tag* a, T* block);                \
    RY_EXPORT int rySetComplex##NAME(ryArray_tag* a, T* block);
// One set per numeric class of core/classes.def.
#define RY_NUMERIC_CLASS(CLS, T, STEM, C_TYPE, C_COMPLEX_TYPE) RY_DECLARE_TYPED(STEM##s, T, CLS)
#include "core/classes.def"
#undef RY_DECLARE_TYPED

// The guarded cell and field getters: NULL for a NULL array, a class that
// has no slots, a field number out of range or an index beyond the slots.
RY_EXPORT ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i);
RY_EXPORT ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k);
RY_EXPORT ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name);
}  // namespace matrix::detail::noninlined::ry_array_api::published

// Separate-complex forms of the accessors (the rest of that interface is in
// data/complex/sc_view.h).
namespace matrix::detail::noninlined::ry_array_compat_sc_api {
// The first element: read from the real plane of a valid view when there is one.
RY_EXPORT double ryGetScalar(const ryArray_tag* a);
// The size of one plane element (the published size halved for complex).
RY_EXPORT std::size_t ryGetElementSize(const ryArray_tag* a);
// The view made current first, then the interleaved setter.
RY_EXPORT void rySetM(ryArray_tag* a, std::size_t m);
RY_EXPORT void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax);
// The value's views written back first, then the interleaved setter.
RY_EXPORT void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);
}  // namespace matrix::detail::noninlined::ry_array_compat_sc_api
