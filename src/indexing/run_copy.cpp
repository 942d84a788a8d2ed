// Element run copies. Plain kernels exist once per element width: they move
// bit patterns, so one serves every class of that width.
#include "indexing/run_copy.h"

#include <boost/container/small_vector.hpp>

#include <cstring>
#include <stdexcept>

#include "access/accessors.h"
#include "core/class_ops.h"
#include "data/function_handle/payload.h"
#include "memory/destroy.h"
#include "indexing/class_rows.h"
#include "memory/containment.h"
#include "memory/copies.h"
#include "memory/scope.h"
#include "memory/sharing.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;

namespace {
// Raised when the class table holds no hook for function handles, so that a payload is never
// duplicated or dropped without its owner's part in it.
[[noreturn]] void refuse_function_handles()
{
    throw std::logic_error("function-handle elements cannot be transferred: no function-handle subsystem");
}
[[noreturn]] void refuse_opaque()
{
    throw std::logic_error("opaque elements cannot be transferred: no opaque subsystem");
}
}  // namespace

void function_handle_copied(void* payload, ryArray_tag* holder)
{
    // The hook is looked up at each call and may be absent. payload is passed on as it is, which
    // lets resizeArrayData call this with NULL just to trigger the refusal.
    const auto copied = matrix::detail::class_ops(ryFUNCTION_CLASS).copy_payload;
    if (copied == nullptr) {
        refuse_function_handles();
    }
    copied(payload, holder);
}

void function_handle_released(void* payload, ryArray_tag* holder)
{
    const auto released = matrix::detail::class_ops(ryFUNCTION_CLASS).release_payload;
    if (released == nullptr) {
        refuse_function_handles();
    }
    released(payload, holder);
}

OpaqueCopyFn opaque_copy_for_indexing()
{
    // Returns the hook instead of calling it, so that a caller can settle whether it exists before
    // changing any slot and then use it in a loop.
    const OpaqueCopyFn copy = matrix::detail::opaque_seams().copy_element_for_indexing;
    if (copy == nullptr) {
        refuse_opaque();
    }
    return copy;
}

OpaqueReleaseFn opaque_release()
{
    const OpaqueReleaseFn release = matrix::detail::opaque_seams().release_element;
    if (release == nullptr) {
        refuse_opaque();
    }
    return release;
}

namespace {

template <std::size_t W>
bool copyElementRun(const void** cursor, void* dest, std::size_t stride, std::size_t count, ryArray_tag*)
{
    const auto* src = static_cast<const unsigned char*>(*cursor);
    auto* d = static_cast<unsigned char*>(dest);
    // The source is packed, and stride counts destination elements: with W 8 and stride 3 the
    // elements land at bytes 0, 24 and 48. A stride of 1 makes both sides contiguous, and memmove
    // also allows them to overlap.
    if (stride == 1) {
        std::memmove(d, src, count * W);
    } else {
        for (std::size_t k = 0; k < count; ++k) {
            std::memcpy(d + k * stride * W, src + k * W, W);
        }
    }
    *cursor = src + count * W;
    return true;
}

// A real element of W bytes becomes the real half of a 2W-byte element; the
// imaginary half is all-zero bits (+0.0, or integer 0).
template <std::size_t W>
bool widenElementRun(const void** cursor, void* dest, std::size_t stride, std::size_t count, ryArray_tag*)
{
    const auto* src = static_cast<const unsigned char*>(*cursor);
    auto* d = static_cast<unsigned char*>(dest);
    for (std::size_t k = 0; k < count; ++k) {
        // Destination steps are 2W bytes while the source advances by W. For W 8 and stride 1,
        // element 1 is read at byte 8 and written at byte 16, with its zero half at byte 24.
        unsigned char* e = d + k * stride * 2 * W;
        std::memcpy(e, src + k * W, W);
        std::memset(e + W, 0, W);
    }
    *cursor = src + count * W;
    return true;
}

bool copyFunctionHandleRun(const void** cursor, void* dest, std::size_t stride, std::size_t count,
                           ryArray_tag* dest_array)
{
    using matrix::detail::function_handle_tag;
    const auto* src = static_cast<const function_handle_tag*>(*cursor);
    auto* d = static_cast<function_handle_tag*>(dest);
    for (std::size_t k = 0; k < count; ++k) {
        function_handle_tag* target = d + k * stride;
        // The old payload has to be released while its bits are still there; the memcpy below
        // overwrites them.
        function_handle_released(target, dest_array);
        function_handle_copied(const_cast<function_handle_tag*>(&src[k]), dest_array);
        std::memcpy(target, &src[k], sizeof(function_handle_tag));
    }
    *cursor = src + count;
    return true;
}

bool copyOpaqueRun(const void** cursor, void* dest, std::size_t stride, std::size_t count, ryArray_tag* dest_array)
{
    // Both hooks are fetched before the loop, so a missing one throws while the destination is
    // still untouched.
    const OpaqueReleaseFn release = opaque_release();
    const OpaqueCopyFn store = opaque_copy_for_indexing();
    auto* const* src = static_cast<void* const*>(*cursor);
    auto** d = static_cast<void**>(dest);
    for (std::size_t k = 0; k < count; ++k) {
        void** slot = d + k * stride;
        // The slot is emptied before the old value is released, so it never points at a released
        // value, even if the release or the store that follows throws.
        void* old = *slot;
        *slot = nullptr;
        if (old != nullptr) {
            release(old, dest_array);
        }
        store(dest_array, src[k], slot);
    }
    *cursor = src + count;
    return true;
}

bool copyArrayPointerRun(const void** cursor, void* dest, std::size_t stride, std::size_t count,
                         ryArray_tag* dest_array)
{
    auto* const* src = static_cast<ryArray_tag* const*>(*cursor);
    auto** d = static_cast<ryArray_tag**>(dest);
    for (std::size_t k = 0; k < count; ++k) {
        // On failure the slots stored so far are emptied, not restored, since their former
        // elements were already destroyed by the stores. The cursor then stays at the start of the
        // run.
        if (!storeContainerElement(src[k], d + k * stride, dest_array)) {
            // What this call stored goes again; the failing slot keeps what
            // the store left there.
            for (std::size_t j = 0; j < k; ++j) {
                ryArray_tag*& slot = d[j * stride];
                ryArray_tag* e = slot;
                slot = nullptr;
                matrix::destroyArray(e);
            }
            return false;
        }
    }
    *cursor = src + count;
    return true;
}

std::uint64_t slot_count_of(ryArray_tag* a)
{
    // Struct and object arrays have one slot per field and element, so 3 elements with 2 fields
    // give 6. Without a data block the count is 0, which keeps the release loops from reading it.
    std::uint64_t n = a->get_number_of_elements();
    if (a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS) {
        n *= static_cast<std::uint64_t>(a->get_number_of_struct_fields());
    }
    return a->pdata_ != nullptr ? n : 0;
}

void releaseArrayPointerRun(ryArray_tag* a)
{
    const std::uint64_t n = slot_count_of(a);
    auto** d = static_cast<ryArray_tag**>(a->pdata_);
    for (std::uint64_t k = 0; k < n; ++k) {
        ryArray_tag* e = d[k];
        // Each slot is cleared before its element is destroyed, so the array holds no pointer to
        // an element that is being torn down. The block itself is not freed here.
        d[k] = nullptr;
        matrix::destroyArray(e);
    }
}

void releaseFunctionHandleRun(ryArray_tag* a)
{
    const std::uint64_t n = slot_count_of(a);
    auto* d = static_cast<matrix::detail::function_handle_tag*>(a->pdata_);
    for (std::uint64_t k = 0; k < n; ++k) {
        function_handle_released(d + k, a);
    }
}

void releaseOpaqueRun(ryArray_tag* a)
{
    const std::uint64_t n = slot_count_of(a);
    // An empty array returns before the hook is looked up, since opaque_release throws when there
    // is none and nothing needs releasing.
    if (n == 0) {
        return;
    }
    const OpaqueReleaseFn release = opaque_release();
    auto** d = static_cast<void**>(a->pdata_);
    for (std::uint64_t k = 0; k < n; ++k) {
        void* v = d[k];
        d[k] = nullptr;
        if (v != nullptr) {
            release(v, a);
        }
    }
}

constexpr ElementRunCopyRow none{nullptr, nullptr, nullptr, nullptr};
// Slots own references, so this row needs a release function as well as a copy; pointer arrays
// have no complex form.
constexpr ElementRunCopyRow pointers{&copyArrayPointerRun, nullptr, nullptr, &releaseArrayPointerRun};
// W is the width of a real element. A complex one keeps its two halves side by side and is copied
// as a unit of 2W bytes: for W 8 the kernels copy 8 or 16 bytes, or widen 8 to 16.
template <std::size_t W>
constexpr ElementRunCopyRow numeric{&copyElementRun<W>, &copyElementRun<2 * W>, &widenElementRun<W>, nullptr};
template <std::size_t W>
constexpr ElementRunCopyRow plain{&copyElementRun<W>, nullptr, nullptr, nullptr};

}  // namespace

// Indexed directly by class_id_. A NULL entry means that the class has no such operation, so a
// caller must know that the entry it picks exists.
const std::array<ElementRunCopyRow, matrix::detail::class_count> ElementRunCopyTable = rows_by_class<ElementRunCopyRow>({
    .none = none,
    .pointers = pointers,
    .logical = plain<1>,
    .chars = plain<2>,
    .numeric1 = numeric<1>,
    .numeric2 = numeric<2>,
    .numeric4 = numeric<4>,
    .numeric8 = numeric<8>,
    .function_handle = {&copyFunctionHandleRun, nullptr, nullptr, &releaseFunctionHandleRun},
    .opaque = {&copyOpaqueRun, nullptr, nullptr, &releaseOpaqueRun},
});

// Puts e into a slot and disposes of what was there. Root-tracked classes are stored as a
// shared-data copy that is linked to the container; other elements are stored as the same array
// with one more reference. A NULL e just empties the slot.
bool storeContainerElement(ryArray_tag* e, ryArray_tag** slot, ryArray_tag* container)
{
    const auto& refs = matrix::detail::object_ref_count_seams();
    // The new reference first: e may be the very element being replaced.
    ryArray_tag* incoming = nullptr;
    const bool tracked = e != nullptr && matrix::detail::is_root_tracked_class(e->class_id_);
    if (tracked) {
        incoming = api::ryCreateSharedDataCopy(e);
        // Failing here leaves the slot and its old element as they were, because nothing has been
        // replaced yet.
        if (incoming == nullptr) {
            return false;
        }
    } else if (e != nullptr) {
        api::ryCreateReference(e);
        incoming = e;
    }
    const bool internal = api::ryShouldArrayContainInternalReference(container);
    bool flag;
    // The flag has to be read from the old element before it is destroyed. An empty slot has no
    // element to ask, so the container supplies the answer.
    if (ryArray_tag* old = *slot) {
        flag = api::ryGetIsReferencedByOldSystem(old);
        if (api::ryHasCycleDetectionContents(old) && internal && refs.remove_reference != nullptr) {
            refs.remove_reference(old);
        }
        *slot = nullptr;
        matrix::destroyArray(old);
    } else {
        flag = matrix::detail::holdsTrackedReferences(container);
    }
    if (!tracked) {
        *slot = incoming;
        return true;
    }
    *slot = incoming;
    // From here on the slot already holds the new element, so a false result reports a failed link
    // and not an empty slot.
    if (api::ryHasCycleDetectionContents(incoming) && internal) {
        if (refs.add_reference != nullptr) {
            refs.add_reference(incoming, flag);
        }
        const bool linked = matrix::detail::parentArrayToContainer(incoming, container);
        api::rySetArrayScope(incoming, ryMEMBER_SCOPE);
        return linked;
    }
    // The slot takes the pointer that prepareElementForContainment returns, so later code must
    // read the slot and not rely on incoming.
    const bool linked = matrix::detail::parentArrayToContainer(incoming, container);
    *slot = matrix::detail::prepareElementForContainment(incoming);
    return linked;
}

bool copyArrayIntoBlock(const void* source, const std::uint64_t* block_extents, void* dest,
                        const std::uint64_t* dest_extents, std::size_t n, ryArray_tag* dest_array)
{
    const ElementRunCopyRow& row = ElementRunCopyTable[dest_array->class_id_];
    // The source must already have the destination's width and complexity; widening a real source
    // is not done here.
    const RunCopyKernel kernel = dest_array->is_complex() ? row.copy_complex : row.copy;
    const std::size_t w = api::ryGetElementSize(dest_array);
    const void* cursor = source;

    std::size_t first = 0;
    while (first < n && block_extents[first] == 1) {
        ++first;
    }
    // A block of extents that are all 1, or of no extents, is a single element and needs no
    // strides.
    if (first == n) {
        return kernel(&cursor, dest, 1, 1, dest_array);
    }
    boost::container::small_vector<std::uint64_t, 10> stride(n);
    stride[0] = 1;
    // Strides follow the destination's shape, not the block's: a 4 x 5 x 6 destination gives 1, 4
    // and 20.
    for (std::size_t k = 1; k < n; ++k) {
        stride[k] = stride[k - 1] * dest_extents[k - 1];
    }
    // The dimensions that are not singleton: the first is the run, the rest
    // are counted by an odometer.
    boost::container::small_vector<std::uint64_t, 10> ext, str, counter;
    // Dropping singleton extents makes the runs as long as possible. A 1 x 3 x 2 block in a 4 x 5
    // x 6 destination leaves extents {3, 2} with strides {4, 20}, so the runs write elements 0, 4,
    // 8 and then 20, 24, 28.
    for (std::size_t k = first; k < n; ++k) {
        if (block_extents[k] != 1) {
            ext.push_back(block_extents[k]);
            str.push_back(stride[k]);
            counter.push_back(0);
        }
    }
    const std::size_t m = ext.size();
    auto* base = static_cast<unsigned char*>(dest);
    std::uint64_t offset = 0;  // elements, from the outer counters
    for (;;) {
        // The kernel advances cursor itself, so successive runs read the packed source in order.
        // If it fails, the runs before this one stay in the destination.
        if (!kernel(&cursor, base + offset * w, str[0], ext[0], dest_array)) {
            return false;
        }
        // Counter 0 belongs to the run, so counting starts at 1. A full counter takes its whole
        // span back from offset and carries on: in the example above offset goes from 20 to 40 and
        // back to 0.
        std::size_t j = 1;
        for (; j < m; ++j) {
            offset += str[j];
            if (++counter[j] < ext[j]) {
                break;
            }
            offset -= str[j] * ext[j];
            counter[j] = 0;
        }
        // Every outer counter has wrapped, so the block is complete; with a single non-singleton
        // extent this holds right after the first run.
        if (j >= m) {
            return true;
        }
    }
}

}  // namespace matrix::indexing
