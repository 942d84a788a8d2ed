// Queries and small setters of single header fields and class words: class
// and flag tests, the class record of object arrays, the tag index and giblet
// of opaque arrays, the effective class id of opaque and object arrays, and
// what the host's execution engine is told to read headers directly in
// generated code (matrix::dko_access). None of the ry_array_api functions
// here tests its array for NULL.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "core/class_ops.h"
#include "memory/destroy.h"
#include "ry.h"
#include "ry/engine.h"

namespace matrix::detail {

// The class record of an object (or struct) array, made zeroed when the
// third class word is NULL. Throws std::bad_alloc.
ObjectClassRecord& object_class_record(ryArray_tag* a);

// An element read as a double by class (logical, uint8, char, uint16 as
// unsigned; the signed and unsigned integers by their width; uint64 rounded
// correctly; single and double as they are). 0.0 for NULL, for any other
// class and whenever empty is true.
double element_to_double(const void* p, int class_id, bool empty);

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// The stored class id and scope (no resolution of opaque or object classes).
ryClassID ryGetArrayType(const ryArray_tag* a);
ryVariableScope ryGetArrayScopeField(const ryArray_tag* a);
bool ryIsClassUnknown(const ryArray_tag* a);
bool ryIsContainer(const ryArray_tag* a);
bool ryIsColonObj(const ryArray_tag* a);
bool ryIsIndexingOpaque(const ryArray_tag* a);
bool ryIsEmptySqrBrktArray(const ryArray_tag* a);
void rySetEmptySqrBrktFlag(ryArray_tag* a);
void ryClearEmptySqrBrktFlag(ryArray_tag* a);
// The header is referenced more than once, or its data has other sharers.
bool ryIsSharedArray(const ryArray_tag* a);
// Class test by name, "numeric" for any numeric class; opaque arrays ask
// their subsystem, then match its name or "opaque".
bool ryIsA(const ryArray_tag* a, const char* text);
// A 1-element char array holding ':'.
bool ryIsColonIndex(const ryArray_tag* a);
// Class double with exactly one element.
bool ryIsFullScalarDouble(const ryArray_tag* a);
// Sparse: the stored entries (last column end); otherwise the element count.
ztIndex ryGetNumNonZeroEl(const ryArray_tag* a);

// Object class record (created zeroed on first use; may throw std::bad_alloc).
const char* ryGetObjectClassName(ryArray_tag* a);
void rySetObjectClassName(ryArray_tag* a, const char* name);
int ryGetObjectTagIndex(ryArray_tag* a);
void rySetObjectTagIndex(ryArray_tag* a, int tag);
std::uint32_t ryGetObjectCheckSum(ryArray_tag* a);
void rySetObjectCheckSum(ryArray_tag* a, std::uint32_t sum);
// The 32-bit tag index of an opaque array (second class word).
int ryGetOpaqueObjectTagIndex(const ryArray_tag* a);
void rySetOpaqueObjectTagIndex(ryArray_tag* a, int tag);
// The data word as the opaque giblet; no ownership change.
void* ryGetOpaqueGiblet(const ryArray_tag* a);
void rySetOpaqueGiblet(ryArray_tag* a, void* giblet);
// The first class word.
void* ryGetInfo(const ryArray_tag* a);

// Header byte offsets for generated code.
std::size_t ryGetPdataOffset();
std::size_t ryGetControlBlockOffset();
std::size_t ryGetScopeOffset();
std::size_t ryGetReferenceCountOffset();
std::size_t ryGetDimMOffset();
std::size_t ryGetDimNOffset();

}  // namespace matrix::detail::noninlined::ry_array_api
