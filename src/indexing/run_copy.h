// Copying runs of elements from a contiguous source into a possibly strided
// destination, one kernel call per run, chosen once per operation from a
// per-class table: single-element assignment, catenation's block copies and
// the release of every element of an array share it.
//
// Kernel arguments: the source cursor (address of the pointer to the next
// source element, advanced past the count elements read), the first
// destination element, the destination stride in elements, the count, and
// the array that owns the destination. Only the array-pointer kernels can
// fail (false); the others always return true.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "core/array.h"

namespace matrix::indexing {

using RunCopyKernel = bool (*)(const void** cursor, void* dest, std::size_t stride, std::size_t count,
                               ryArray_tag* dest_array);
using ReleaseAllKernel = void (*)(ryArray_tag* a);

struct ElementRunCopyRow {
    RunCopyKernel copy;           // 0: real or non-numeric destination
    RunCopyKernel copy_complex;   // 1: complex source into complex destination
    RunCopyKernel widen;          // 2: real source into complex destination
    ReleaseAllKernel release_all; // 3: release every element (containers, handles, opaque)
};
extern const std::array<ElementRunCopyRow, matrix::detail::class_count> ElementRunCopyTable;

// Stores e (or none) into *slot of container: a plain array is shared by
// header (one more reference, reusable cleared), a cell, struct, function
// handle, opaque or object array by a new shared-data copy linked to the
// container. The new reference is taken before the slot's old element is
// released, so storing an element over itself is safe. False when the copy
// cannot be made (the slot keeps its old element) or the container refuses
// the child (the copy stays in the slot).
bool storeContainerElement(ryArray_tag* e, ryArray_tag** slot, ryArray_tag* container);

// Copies all of a source array's elements, in column-major order, into the
// n-d block of the destination that starts at dest and has block extents
// (every one at least 1); dest_extents are the destination's dimensions
// (the first n-1 are read). Source and destination have one class and
// complexity. Stops at the first failing run (earlier runs stay); no heap
// for up to ten dimensions.
bool copyArrayIntoBlock(const void* source, const std::uint64_t* block_extents, void* dest,
                        const std::uint64_t* dest_extents, std::size_t n, ryArray_tag* dest_array);

// The element services of function handles and opaque values, as their
// subsystems register them (the class operations' payload and opaque
// element slots). Such elements need their owner's bookkeeping, so while a
// slot is empty these refuse (std::logic_error) instead of moving bytes.
void function_handle_copied(void* payload, ryArray_tag* holder);
void function_handle_released(void* payload, ryArray_tag* holder);
using OpaqueCopyFn = void (*)(ryArray_tag* dest, void* value, void** dest_slot);
using OpaqueReleaseFn = void (*)(void* value, ryArray_tag* a);
OpaqueCopyFn opaque_copy_for_indexing();
OpaqueReleaseFn opaque_release();

}  // namespace matrix::indexing
