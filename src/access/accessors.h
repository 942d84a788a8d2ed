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

#include "access/header_queries.h"
#include "core/array.h"
#include "core/checked_math.h"
#include "core/class_ops.h"
#include "memory/destroy.h"
#include "ry.h"
#include "ry/access.h"

namespace matrix::detail {

// The slots of a container after completing its dimensions: the count
// (n for a cell, n x field count capped at 2^48 - 1 otherwise) and the data
// pointer.
ryArray_tag** get_element_slots(ryArray_tag* a, std::uint64_t* count);

// The cap of every byte-size sum and product.
inline constexpr std::uint64_t byte_size_cap = checked::byte_size_cap;

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// --- class predicates --------------------------------------------------------------------
bool ryIsNumeric(const ryArray_tag* a);
bool ryIsCell(const ryArray_tag* a);
bool ryIsStruct(const ryArray_tag* a);
bool ryIsStructClass(const ryArray_tag* a);
bool ryIsLogical(const ryArray_tag* a);
bool ryIsChar(const ryArray_tag* a);
bool ryIsDouble(const ryArray_tag* a);
bool ryIsSingle(const ryArray_tag* a);
bool ryIsFloat(const ryArray_tag* a);
bool ryIsInt8(const ryArray_tag* a);
bool ryIsUint8(const ryArray_tag* a);
bool ryIsInt16(const ryArray_tag* a);
bool ryIsUint16(const ryArray_tag* a);
bool ryIsInt32(const ryArray_tag* a);
bool ryIsUint32(const ryArray_tag* a);
bool ryIsInt64(const ryArray_tag* a);
bool ryIsUint64(const ryArray_tag* a);
bool ryIsInteger(const ryArray_tag* a);
// The class of ztIndex values.
bool ryIsIndex(const ryArray_tag* a);
bool ryIsFunctionHandle(const ryArray_tag* a);
bool ryIsOpaque(const ryArray_tag* a);
bool ryIsObject(const ryArray_tag* a);
bool ryIsComplex(const ryArray_tag* a);
bool ryIsSparse(const ryArray_tag* a);
bool ryIsFromGlobalWS(const ryArray_tag* a);
bool ryIsScalarDoubleFlagSet(const ryArray_tag* a);
bool ryIsDataPrivate(const ryArray_tag* a);
bool ryIsShareDataPrivate(const ryArray_tag* a);

// --- header flag and field setters -------------------------------------------------------
void ryMarkImagData(ryArray_tag* a);
void rySetFromGlobalWS(ryArray_tag* a, bool on);
std::uint8_t ryGetUserBits(const ryArray_tag* a);
void rySetUserBits(ryArray_tag* a, int bits);
void rySetScalarDoubleFlag(ryArray_tag* a);
void ryClearScalarDoubleFlag(ryArray_tag* a);
// true: from-cache cleared, then data-private set; false: data-private cleared.
void rySetDataPrivateFlag(ryArray_tag* a, bool on);
// true: from-cache cleared, data-private and share-data-private set, and the
// array's data sharing confined to one thread; false: both flags cleared.
void rySetShareDataPrivateFlag(ryArray_tag* a, bool on);
// The capacity field only.
void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax);
// Stores the list as row indices (column starts), taking it off the alloc
// list unless the data is private. The previous list stays with the caller.
void rySetIr(ryArray_tag* a, ztIndex* ir);
void rySetJc(ryArray_tag* a, ztIndex* jc);
// Installs block as the data with the given custom deleter (NULL: the array
// takes the block over).
void rySetData(ryArray_tag* a, void* block, ryArray_tag::custom_deleter_t deleter);

// --- dimensions and counts ----------------------------------------------------------------
// 2 for inline dimensions, else the stored count (no completion).
std::size_t ryGetNumberOfDimensions(const ryArray_tag* a);
const std::uint64_t* ryGetDimensions(const ryArray_tag* a);
std::size_t ryGetNumberOfElements(const ryArray_tag* a);
std::size_t ryGetM(const ryArray_tag* a);
std::size_t ryGetN(const ryArray_tag* a);
// Replaces the first dimension; the data block is the caller's business.
void rySetM(ryArray_tag* a, std::size_t m);
// A colon object without elements, or any dimension 0.
bool ryIsEmpty(const ryArray_tag* a);
// 0 while an opaque array's dimensions are incomplete.
std::size_t ryGetElementSize(const ryArray_tag* a);
// Sum of subscript d times the product of the dimensions before d, over the
// first min(count, number of dimensions) subscripts; no bound checks.
ztIndex ryCalcSingleSubscript(const ryArray_tag* a, std::size_t count, const ztIndex* subs);
// Bytes held by the array and, for containers, everything it holds; sums and
// products saturate at 2^48 - 1, and a container that holds itself is
// counted once. False for NULL arguments or an opaque top level that cannot
// say.
bool ryGetNumberOfBytes(const ryArray_tag* a, std::uint64_t* result);

// --- data and sparse fields ---------------------------------------------------------------
void* ryGetData(const ryArray_tag* a);
ryChar* ryGetChars(const ryArray_tag* a);
// The array must be real (a complex array is a fatal diagnostic when
// diagnostics are on).
double* ryGetPr(const ryArray_tag* a);
void rySetPr(ryArray_tag* a, double* block);
ztIndex* ryGetIr(const ryArray_tag* a);
ztIndex* ryGetJc(const ryArray_tag* a);
std::size_t ryGetNzmax(const ryArray_tag* a);

// --- class name and id --------------------------------------------------------------------
ryClassID ryGetClassID(const ryArray_tag* a);
// Never throws (a failure ends the process).
const char* ryGetClassName(const ryArray_tag* a) noexcept;
bool ryIsClass(const ryArray_tag* a, const char* name);

// --- struct fields ------------------------------------------------------------------------
int ryGetNumberOfFields(const ryArray_tag* a);
const char* const* ryGetFieldNames(const ryArray_tag* a);
const char* ryGetFieldNameByNumber(const ryArray_tag* a, int k);
int ryGetFieldNumber(const ryArray_tag* a, const char* name);

// --- container elements (no bound checks) -------------------------------------------------
ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i);
ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k);
ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name);
// Stores value (member scope, linked to a); the previous element stays with
// the caller.
void rySetCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
void rySetFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value);
// An absent name stores nothing; the value stays with the caller.
void rySetField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value);
// Stores value and releases one reference of the previous element.
void ryReplaceCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
void ryReplaceFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value);
void ryReplaceField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value);

// --- properties (served by opaque arrays) -------------------------------------------------
// Raise "NUMORA:legacy_two_part:invalidInput" for an array that cannot serve them.
ryArray_tag* ryGetPropertyShared(const ryArray_tag* a, ztIndex i, const char* name);
void rySetPropertyShared(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);
// A private copy of the property, or NULL when it cannot be had; only the
// host's interrupt passes.
ryArray_tag* ryGetProperty(const ryArray_tag* a, ztIndex i, const char* name);
// Stores a deep copy of value. Only the host's interrupt passes; any other
// failure is recorded as the instance's last error and logged on
// "matrix::property" (severity 16).
void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);

// --- scalars and text ---------------------------------------------------------------------
// The first element as a double (0.0 for classes without a numeric value and
// for a sparse array without stored entries).
double ryGetScalar(const ryArray_tag* a);
// The one element as an int; raises the ScalInt, NonNumInt, IntVal and
// IntTooBig identifiers. Every range test precedes the conversion.
int ryGetScalarInt(const ryArray_tag* a);
// strcmp of a char array's text with text; other classes raise
// "NUMORA:legacy_two_part:string".
int ryTxtCmp(const ryArray_tag* a, const char* text);

// --- IEEE values --------------------------------------------------------------------------
double ryGetEps();
double ryGetInf();
double ryGetNaN();
bool ryIsFinite(double v);
bool ryIsInf(double v);
bool ryIsNaN(double v);

}  // namespace matrix::detail::noninlined::ry_array_api

// The published forms that accept NULL (and, for the real-data accessors,
// refuse complex arrays with "NUMORA:matrix:illegalComplexArray").
namespace matrix::detail::noninlined::ry_array_api::published {
std::size_t ryGetElementSize(const ryArray_tag* a);
void* ryGetData(const ryArray_tag* a);
void rySetData(ryArray_tag* a, void* block);
double* ryGetPr(const ryArray_tag* a);
void rySetPr(ryArray_tag* a, double* block);

// The typed data accessors of the interleaved interface: a getter gives the
// data pointer when the array is of the class and complexity it names (else
// NULL); a setter makes the same tests and installs the block as the array's
// own data (1), or changes nothing (0). Neither looks at sparsity or size.
#define RY_DECLARE_TYPED(NAME, T, CLS)                            \
    T* ryGet##NAME(const ryArray_tag* a);                     \
    T* ryGetComplex##NAME(const ryArray_tag* a);              \
    int rySet##NAME(ryArray_tag* a, T* block);                \
    int rySetComplex##NAME(ryArray_tag* a, T* block);
// One set per numeric class of core/classes.def.
#define RY_NUMERIC_CLASS(CLS, T, STEM, C_TYPE, C_COMPLEX_TYPE) RY_DECLARE_TYPED(STEM##s, T, CLS)
#include "core/classes.def"
#undef RY_DECLARE_TYPED

// The guarded cell and field getters: NULL for a NULL array, a class that
// has no slots, a field number out of range or an index beyond the slots.
ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i);
ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k);
ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name);
}  // namespace matrix::detail::noninlined::ry_array_api::published

// Separate-complex forms of the accessors (the rest of that interface is in
// data/complex/sc_view.h).
namespace matrix::detail::noninlined::ry_array_compat_sc_api {
// The first element: read from the real plane of a valid view when there is one.
double ryGetScalar(const ryArray_tag* a);
// The size of one plane element (the published size halved for complex).
std::size_t ryGetElementSize(const ryArray_tag* a);
// The view made current first, then the interleaved setter.
void rySetM(ryArray_tag* a, std::size_t m);
void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax);
void rySetN(ryArray_tag* a, std::uint64_t n);
int rySetDimensions(ryArray_tag* a, const std::uint64_t* dims, std::size_t ndim);
// The value's views written back first, then the interleaved setter.
void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value);
}  // namespace matrix::detail::noninlined::ry_array_compat_sc_api
