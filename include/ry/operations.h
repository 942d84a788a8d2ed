// The operations of the ry family that a host calls on arrays directly:
// class names and sizes, scopes, equality and moves between headers. They
// live in the implementation namespace of the published C interface, beside
// the C entries' own implementations (which stay inside the library).
#pragma once
#include <cstddef>
#include <cstdint>

#include "ry.h"
#include "ry/array.h"
#include "ry/export.h"

namespace matrix {

// The NaN rule of value equality. Every value other than NansEqual acts as
// NansUnequal.
enum class NanHandling : std::int32_t {
    NansEqual = 0,    // NaN equals NaN; operands sharing one data block may be taken as equal unread
    NansUnequal = 1,  // NaN is unequal to everything, itself included
};

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {
using matrix::NanHandling;

// ---- class names and element sizes
// The class name of ids 0..31 ("" for 5, 19..31 and anything outside).
RY_HOST_API const char* ryArrayClassIDName(ryClassID id);
// The first class whose name equals name exactly (case and length); 0 for
// NULL, "" or a text that names no class.
RY_HOST_API ryClassID ryClassIDFromClassName(const char* name);
// Bytes per element of the class, real or complex; 0 where there is none.
RY_HOST_API std::size_t ryGetElementSizeofClassID(ryClassID id, bool complex);
// Whether the type code (class id, plus 32 when complex) is numeric.
RY_HOST_API bool ryIsNumericArrayType(int type_code);

// ---- scopes
// Changes the scope, keeping the array list in step: a temporary is on the
// current array-list context, any other scope is not. A failed removal from
// the list is a fatal diagnostic when diagnostics are on.
RY_HOST_API void rySetArrayScope(ryArray_tag* a, ryVariableScope s);
RY_HOST_API ryVariableScope ryGetArrayScope(const ryArray_tag* a);
RY_HOST_API bool ryIsLocal(const ryArray_tag* a);
RY_HOST_API bool ryIsGlobal(const ryArray_tag* a);
RY_HOST_API bool ryIsTemp(const ryArray_tag* a);

// ---- equality
// True when a and b hold equal values under nan. Either may be NULL: NULL
// equals NULL and any empty numeric, char or logical array.
RY_HOST_API bool ryAreMatricesEqualNanOptional(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan);
// ryAreMatricesEqualNanOptional with NaN unequal to everything.
RY_HOST_API bool ryAreMatricesEqual(const ryArray_tag* a, const ryArray_tag* b);
// True when a and b are the same value down to class, complexity, storage
// form, field order, object class and data bytes. Either may be NULL.
RY_HOST_API bool ryIsIdentical(const ryArray_tag* a, const ryArray_tag* b);
// True when a and b have the same storage form and size (sparse: M, N and
// stored-entry count). Neither may be NULL.
RY_HOST_API bool ryIsSameSize(const ryArray_tag* a, const ryArray_tag* b);

// ---- moves between headers (the move assignment is ryArray_tag::operator=)
// h takes s's contents and s loses one reference; when s is held more than
// once, h gets a shared-data copy instead and s keeps its contents. Only
// the shared-data copy can throw, before anything changes.
RY_HOST_API void ryMoveArrayOntoHeader(ryArray_tag* h, ryArray_tag* s);
// h becomes a shared-data copy of s; s ends with the reference count it had.
RY_HOST_API void ryMoveCopyOntoHeader(ryArray_tag* h, ryArray_tag* s);
// A shared-data copy in temporary scope. When a was reusable, the copy
// claims its data (and its private-data flags) and a is left an empty,
// reusable array of class 0. NULL when the copy cannot be made.
RY_HOST_API ryArray_tag* ryCreateClaimedDataCopy(ryArray_tag* a);

}  // namespace matrix::detail::noninlined::ry_array_api
