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
RY_EXPORT ryClassID ryGetArrayType(const ryArray_tag* a);
RY_EXPORT ryVariableScope ryGetArrayScopeField(const ryArray_tag* a);
RY_EXPORT bool ryIsClassUnknown(const ryArray_tag* a);
RY_EXPORT bool ryIsContainer(const ryArray_tag* a);
RY_EXPORT bool ryIsColonObj(const ryArray_tag* a);
RY_EXPORT bool ryIsIndexingOpaque(const ryArray_tag* a);
RY_EXPORT bool ryIsEmptySqrBrktArray(const ryArray_tag* a);
RY_EXPORT void rySetEmptySqrBrktFlag(ryArray_tag* a);
RY_EXPORT void ryClearEmptySqrBrktFlag(ryArray_tag* a);
// The header is referenced more than once, or its data has other sharers.
RY_EXPORT bool ryIsSharedArray(const ryArray_tag* a);
// Class test by name, "numeric" for any numeric class; opaque arrays ask
// their subsystem, then match its name or "opaque".
RY_EXPORT bool ryIsA(const ryArray_tag* a, const char* text);
// A 1-element char array holding ':'.
RY_EXPORT bool ryIsColonIndex(const ryArray_tag* a);
// Class double with exactly one element.
RY_EXPORT bool ryIsFullScalarDouble(const ryArray_tag* a);
// Sparse: the stored entries (last column end); otherwise the element count.
RY_EXPORT ztIndex ryGetNumNonZeroEl(const ryArray_tag* a);

// Object class record (created zeroed on first use; may throw std::bad_alloc).
RY_EXPORT const char* ryGetObjectClassName(ryArray_tag* a);
RY_EXPORT void rySetObjectClassName(ryArray_tag* a, const char* name);
RY_EXPORT int ryGetObjectTagIndex(ryArray_tag* a);
RY_EXPORT void rySetObjectTagIndex(ryArray_tag* a, int tag);
RY_EXPORT std::uint32_t ryGetObjectCheckSum(ryArray_tag* a);
RY_EXPORT void rySetObjectCheckSum(ryArray_tag* a, std::uint32_t sum);
// The 32-bit tag index of an opaque array (second class word).
RY_EXPORT int ryGetOpaqueObjectTagIndex(const ryArray_tag* a);
RY_EXPORT void rySetOpaqueObjectTagIndex(ryArray_tag* a, int tag);
// The data word as the opaque giblet; no ownership change.
RY_EXPORT void* ryGetOpaqueGiblet(const ryArray_tag* a);
RY_EXPORT void rySetOpaqueGiblet(ryArray_tag* a, void* giblet);
// The first class word.
RY_EXPORT void* ryGetInfo(const ryArray_tag* a);

// Header byte offsets for generated code.
RY_EXPORT std::size_t ryGetPdataOffset();
RY_EXPORT std::size_t ryGetControlBlockOffset();
RY_EXPORT std::size_t ryGetScopeOffset();
RY_EXPORT std::size_t ryGetReferenceCountOffset();
RY_EXPORT std::size_t ryGetDimMOffset();
RY_EXPORT std::size_t ryGetDimNOffset();

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::dko_access {

// What the host's execution engine needs to read and test headers in
// generated code: eleven byte offsets, then sixteen flag masks. The values
// never change (the header layout is pinned in core/array.h).
struct RY_EXPORT RyArrayOffsets {
    RyArrayOffsets();

    std::uint64_t pdata;
    std::uint64_t controlBlock;
    std::uint64_t scope;
    std::uint64_t refCount;
    std::uint64_t internalRefCount;
    std::uint64_t flags;
    std::uint64_t rootRecord;
    std::uint64_t dimM;
    std::uint64_t dimN;
    std::uint64_t dims;
    std::uint64_t numDims;

    std::uint32_t scalarDoubleMask;
    std::uint32_t shareDataPrivateMask;
    std::uint32_t emptySqrBrktMask;
    std::uint32_t fromGlobalWSMask;
    std::uint32_t sparseMask;
    std::uint32_t colonObjectMask;
    std::uint32_t dataPrivateMask;
    std::uint32_t numericMask;
    std::uint32_t opaqueDimsIncompleteMask;
    std::uint32_t reusableMask;
    std::uint32_t growableMask;
    std::uint32_t complexMask;
    std::uint32_t attachedToControlBlockMask;
    std::uint32_t fromCacheMask;
    std::uint32_t dimsInlineMask;
    std::uint32_t singleThreadedSharingMask;
};
static_assert(sizeof(RyArrayOffsets) == 11 * 8 + 16 * 4);

// False for NULL; true when the header is referenced more than once or is
// attached to a control block.
RY_EXPORT bool mightBeShared(const ryArray_tag* a);

// The bits handed to root-record creation; bit 0 says whether the array can
// contain a cyclic reference.
class RY_EXPORT RootRecordInfo {
public:
    RootRecordInfo();
    // Bit 0 := false for an empty array; otherwise true for a function
    // handle and for an opaque array of the subsystems "HVR" or "java" or
    // of subclass "handle"; false for any other class.
    void setFromArray(const ryArray_tag* a);
    bool canContainCyclicReference() const { return (bits_ & 1) != 0; }
    std::uint8_t bits() const { return bits_; }
    // The process-wide mask of the bit, fixed at load.
    static std::uint8_t getCanContainCyclicReferenceBitMask();

private:
    std::uint8_t bits_;
};

}  // namespace matrix::dko_access
