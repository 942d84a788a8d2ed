// What the host's execution engine is given to read and test headers in
// generated code: the header offsets and flag masks, the root-record
// creation bits and the address of the current error mode.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ry/array.h"
#include "ry/export.h"
#include "ry/module.h"

namespace matrix::dko_access {

// What the host's execution engine needs to read and test headers in
// generated code: eleven byte offsets, then sixteen flag masks. The values
// never change (the header layout is pinned in core/array.h).
struct RY_HOST_API RyArrayOffsets {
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
RY_HOST_API bool mightBeShared(const ryArray_tag* a);

// The bits handed to root-record creation; bit 0 says whether the array can
// contain a cyclic reference.
class RY_HOST_API RootRecordInfo {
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

// Address of the current instance's error mode (NULL when the store refuses
// the lookup).
RY_HOST_API ErrorMode* getCurrentErrorModePtr();

}  // namespace matrix::dko_access

namespace matrix::detail::noninlined::ry_array_api {
// Byte offsets in the header of the data pointer, control block, scope,
// reference count, M and N (fixed by the pinned layout).
RY_HOST_API std::size_t ryGetPdataOffset();
RY_HOST_API std::size_t ryGetControlBlockOffset();
RY_HOST_API std::size_t ryGetScopeOffset();
RY_HOST_API std::size_t ryGetReferenceCountOffset();
RY_HOST_API std::size_t ryGetDimMOffset();
RY_HOST_API std::size_t ryGetDimNOffset();
}  // namespace matrix::detail::noninlined::ry_array_api
