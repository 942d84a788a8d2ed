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
#include "core/destroy.h"
#include "ry.h"
#include "ry/engine.h"

namespace matrix::detail {

// The number of fields of a struct or object array: 0 for every other class
// and for a struct without a field-name table. The one field count of the
// library; per-element slot counts elsewhere carry names of their own.
int field_count(const ryArray_tag* a);

// Seams to the function table of an opaque array's subsystem, installed at
// load by the opaque registry. A NULL entry is a table without that slot.
struct OpaqueSeams {
    // A header copy of a giblet adds its reference to the giblet.
    void (*share_giblet)(ryArray_tag* source) = nullptr;
    // Copies one element of source's block for the copy header h into *dst.
    void (*copy_element)(ryArray_tag* h, void* source_element, void** dst) = nullptr;
    // The class name, is-class and is-a tests, and the class id.
    const char* (*class_name)(const ryArray_tag* a) = nullptr;
    bool (*is_class)(const ryArray_tag* a, const char* name) = nullptr;
    bool (*is_a)(const ryArray_tag* a, const char* text) = nullptr;
    int (*class_id)(const ryArray_tag* a) = nullptr;
    // Byte size of the foreign value; false when the subsystem cannot say.
    bool (*byte_size)(const ryArray_tag* a, std::uint64_t* bytes) = nullptr;
    // The subsystem's name and the array's subclass (NULL when none).
    const char* (*subsystem_name)(const ryArray_tag* a) = nullptr;
    const char* (*subclass)(const ryArray_tag* a) = nullptr;
    // The property slots; NULL where the subsystem's table has none.
    ryArray_tag* (*get_property)(ryArray_tag* a, ztIndex i, const char* name) = nullptr;
    void (*set_property)(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value) = nullptr;
    // True when the subsystem's table has a get-property (set-property) slot.
    bool (*has_get_property)(const ryArray_tag* a) = nullptr;
    bool (*has_set_property)(const ryArray_tag* a) = nullptr;
    // A new, empty giblet of source's subsystem (an empty copy of a giblet).
    unique_ryarray_ptr (*create_giblet)(const ryArray_tag* source) = nullptr;
};
OpaqueSeams& opaque_seams();

// The class record of an object (or struct) array, made zeroed when the
// third class word is NULL. Throws std::bad_alloc.
ObjectClassRecord& object_class_record(ryArray_tag* a);

// An element read as a double by class (logical, uint8, char, uint16 as
// unsigned; the signed and unsigned integers by their width; uint64 rounded
// correctly; single and double as they are). 0.0 for NULL, for any other
// class and whenever empty is true.
double element_to_double(const void* p, int class_id, bool empty);

// Completes an opaque array's dimensions through a const pointer: completion
// fills the dimensions without changing the value.
inline ryArray_tag* completed(const ryArray_tag* a)
{
    auto* m = const_cast<ryArray_tag*>(a);
    complete_opaque_dimensions(m);
    return m;
}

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
