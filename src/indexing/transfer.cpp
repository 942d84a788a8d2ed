// Indexed element transfer: kernels, table and walkers.
#include "indexing/transfer.h"

#include <boost/container/small_vector.hpp>

#include <cstring>
#include <stdexcept>

#include "access/accessors.h"
#include "data/function_handle/payload.h"
#include "memory/destroy.h"
#include "indexing/class_rows.h"
#include "indexing/run_copy.h"
#include "memory/containment.h"
#include "memory/copies.h"
#include "memory/scope.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

// The machine type that moves one element of W bytes.
template <std::size_t W>
struct Elem;
template <>
struct Elem<1> { using type = std::uint8_t; };
template <>
struct Elem<2> { using type = std::uint16_t; };
template <>
struct Elem<4> { using type = std::uint32_t; };
template <>
struct Elem<8> { using type = std::uint64_t; };
// Two 64-bit words make a 16-byte element movable by one plain assignment in the indexed loops.
// numeric_row<8> needs it, because its complex kernels are instantiated for 2 * 8 bytes.
struct Pair64 {
    std::uint64_t re, im;
};
template <>
struct Elem<16> { using type = Pair64; };

// --- plain kernels ----------------------------------------------------------------------------
// Separate loops for a contiguous run, an absent position vector, a vector
// and each range direction; they give the same result.

template <std::size_t W>
bool gatherIndexedRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, const void* base,
                      void** cursor, ryArray_tag*, std::int32_t mode)
{
    using T = typename Elem<W>::type;
    // Positions and strides here count elements, not bytes. The output is packed whatever the
    // source stride is, and the cursor is left just past the last element written, so the next run
    // of a walk appends to this one.
    const T* b = static_cast<const T*>(base);
    T* out = static_cast<T*>(*cursor);
    // A null position vector selects 0, 1, 2 and so on along the slot; mode is not looked at in
    // this case.
    if (pos == nullptr) {
        if (stride == 1) {
            std::memcpy(out, b, count * W);
        } else {
            for (std::uint64_t k = 0; k < count; ++k) {
                out[k] = b[k * stride];
            }
        }
    } else if (mode == 0) {
        if (stride == 1) {
            for (std::uint64_t k = 0; k < count; ++k) {
                out[k] = b[pos[k]];
            }
        } else {
            for (std::uint64_t k = 0; k < count; ++k) {
                out[k] = b[pos[k] * stride];
            }
        }
    } else {
        // In the range modes pos is not a list: pos[0] is the first position and pos[1] the
        // distance between positions. With pos = {2, 3} and stride 4, p is b + 8 and step is 12,
        // so the reads are b[8], b[20], b[32].
        const std::uint64_t first = pos[0];
        const std::uint64_t step = pos[1] * stride;
        const T* p = b + first * stride;
        if (mode > 0) {
            if (step == 1) {
                std::memcpy(out, p, count * W);
            } else {
                for (std::uint64_t k = 0; k < count; ++k) {
                    out[k] = p[k * step];
                }
            }
        } else {
            // The step is an unsigned magnitude, so a descending range subtracts it. With pos =
            // {4, 1}, stride 1 and count 5 the elements read are 4, 3, 2, 1, 0; the range must not
            // run below position 0.
            for (std::uint64_t k = 0; k < count; ++k) {
                out[k] = *(p - k * step);
            }
        }
    }
    *cursor = out + count;
    return true;
}

// Source elements of width W into destination elements of width D (D = W
// for the plain scatter, 2W for the widening one, whose imaginary half is
// all-zero bits: +0.0 or integer 0).
template <std::size_t W, std::size_t D>
inline void put(unsigned char* dest_elem, const unsigned char* src_elem)
{
    if constexpr (D == W) {
        using T = typename Elem<W>::type;
        *reinterpret_cast<T*>(dest_elem) = *reinterpret_cast<const T*>(src_elem);
    } else {
        // The source supplies only the low W bytes of the wider element. The other half is cleared
        // explicitly because the destination may hold an old imaginary part.
        std::memcpy(dest_elem, src_elem, W);
        std::memset(dest_elem + W, 0, W);
    }
}

// Shared body of the plain and the widening scatter. The source is read sequentially, step
// elements apart, while pos and stride choose the places in the destination. A step of 0 reads the
// same source element for the whole run and leaves the cursor where it was, so later runs repeat
// it too.
template <std::size_t W, std::size_t D>
bool scatterRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                std::uint64_t step, const void** cursor, ryArray_tag*, std::int32_t mode)
{
    // With no destination data there is nothing to store. This counts as success, and the cursor
    // does not move.
    if (base == nullptr) {
        return true;
    }
    auto* b = static_cast<unsigned char*>(base);
    const auto* src = static_cast<const unsigned char*>(*cursor);
    // Source and destination elements can differ in width, so both strides are turned into bytes,
    // each with its own width. For W = 8, D = 16, stride 3 and step 1 the source advances 8 bytes
    // and the destination 48.
    const std::uint64_t sstep = step * W;
    const std::uint64_t bstride = stride * D;
    if (pos == nullptr) {
        // One block copy is right only if both sides are contiguous and equally wide; a repeated
        // scalar (step 0) or a widening store has to go through the loop.
        if (stride == 1 && step == 1 && D == W) {
            std::memcpy(b, src, count * W);
        } else {
            for (std::uint64_t k = 0; k < count; ++k) {
                put<W, D>(b + k * bstride, src + k * sstep);
            }
        }
    } else if (mode == 0) {
        for (std::uint64_t k = 0; k < count; ++k) {
            put<W, D>(b + pos[k] * bstride, src + k * sstep);
        }
    } else {
        unsigned char* p = b + pos[0] * bstride;
        // As in the gather, pos holds {first, distance} here. The distance is scaled to bytes once
        // and then added or subtracted according to the sign of mode.
        const std::uint64_t delta = pos[1] * bstride;
        if (mode > 0) {
            for (std::uint64_t k = 0; k < count; ++k) {
                put<W, D>(p + k * delta, src + k * sstep);
            }
        } else {
            for (std::uint64_t k = 0; k < count; ++k) {
                put<W, D>(p - k * delta, src + k * sstep);
            }
        }
    }
    *cursor = src + count * sstep;
    return true;
}

template <std::size_t W>
bool scatterIndexedRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                       std::uint64_t step, const void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    return scatterRun<W, W>(count, pos, stride, base, step, cursor, dest, mode);
}

// Stores real elements into a complex destination: each W-byte value becomes the first half of a
// 2W-byte element.
template <std::size_t W>
bool widenIndexedRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                     std::uint64_t step, const void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    return scatterRun<W, 2 * W>(count, pos, stride, base, step, cursor, dest, mode);
}

// The position of element k of a run, for the kernels that go element by element.
inline std::uint64_t run_position(const std::uint64_t* pos, std::int32_t mode, std::uint64_t k)
{
    // Decodes the same three forms as the numeric kernels, before the stride is applied. For pos =
    // {9, 2} with a negative mode, element 3 is at 9 - 3 * 2 = 3.
    if (pos == nullptr) {
        return k;
    }
    if (mode == 0) {
        return pos[k];
    }
    return mode > 0 ? pos[0] + k * pos[1] : pos[0] - k * pos[1];
}

// Function-handle and opaque arrays never get ranges (their owners turn
// ranges off); one reaching these kernels is a broken caller, not data to
// misread.
void require_no_range(std::int32_t mode, const char* kernel)
{
    // Without this check a {first, distance} pair would be read as a list of positions, and a run
    // longer than two would read past its end.
    if (mode != 0) {
        throw std::logic_error(std::string(kernel) + ": a range reached a kernel that takes index vectors only");
    }
}

// --- containers -------------------------------------------------------------------------------

bool gatherContainerRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, const void* base,
                        void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    auto* const* b = static_cast<ryArray_tag* const*>(base);
    auto** out = static_cast<ryArray_tag**>(*cursor);
    for (std::uint64_t k = 0; k < count; ++k) {
        ryArray_tag* e = b[run_position(pos, mode, k) * stride];
        // A null slot is an unset element and stays null in the result.
        if (e == nullptr) {
            out[k] = nullptr;
        } else if (matrix::detail::is_root_tracked_class(e->class_id_)) {
            // Elements of these classes are not shared by reference count. The result gets a
            // shared-data copy of its own, which can then be linked to dest as its parent.
            ryArray_tag* c = api::ryCreateSharedDataCopy(e);
            if (c == nullptr) {
                out[k] = nullptr;
                return false;
            }
            // The copy is stored before it is linked, so dest already holds it if linking fails.
            // The slot is then overwritten with what prepareElementForContainment returns, and
            // only after that is a failed link reported. On failure the cursor stays at the start
            // of the run.
            out[k] = c;
            const bool linked = matrix::detail::parentArrayToContainer(c, dest);
            out[k] = matrix::detail::prepareElementForContainment(c);
            if (!linked) {
                return false;
            }
        } else {
            // Other classes are shared: source and result point to the same array, and the added
            // reference accounts for the second holder.
            api::ryCreateReference(e);
            out[k] = e;
        }
    }
    *cursor = out + count;
    return true;
}

// The slot's address is handed on, not its value, so storeContainerElement deals with the old
// element as well as the new one. The first failure ends the run; elements stored before it
// remain, and the cursor is not advanced.
bool scatterContainerRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                         std::uint64_t step, const void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    if (base == nullptr) {
        return true;
    }
    auto** b = static_cast<ryArray_tag**>(base);
    auto* const* src = static_cast<ryArray_tag* const*>(*cursor);
    for (std::uint64_t k = 0; k < count; ++k) {
        if (!storeContainerElement(src[k * step], b + run_position(pos, mode, k) * stride, dest)) {
            return false;
        }
    }
    *cursor = src + count * step;
    return true;
}

// --- function handles -------------------------------------------------------------------------

using matrix::detail::function_handle_tag;

bool gatherFunctionHandleRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride,
                             const void* base, void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    // Once the mode is known to be 0, the loop can pass a literal 0 to run_position.
    require_no_range(mode, "gatherFunctionHandleRun");
    auto* b = static_cast<function_handle_tag*>(const_cast<void*>(base));
    auto* out = static_cast<function_handle_tag*>(*cursor);
    for (std::uint64_t k = 0; k < count; ++k) {
        function_handle_tag* s = b + run_position(pos, 0, k) * stride;
        // The handle is copied as raw bytes, so function_handle_copied has to be called for each
        // new copy; the memcpy alone tells nobody that another one exists.
        function_handle_copied(s, dest);
        std::memcpy(out + k, s, sizeof(function_handle_tag));
    }
    *cursor = out + count;
    return true;
}

bool scatterFunctionHandleRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                              std::uint64_t step, const void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    if (base == nullptr) {
        return true;
    }
    require_no_range(mode, "scatterFunctionHandleRun");
    auto* b = static_cast<function_handle_tag*>(base);
    auto* src = static_cast<function_handle_tag*>(const_cast<void*>(*cursor));
    for (std::uint64_t k = 0; k < count; ++k) {
        function_handle_tag* d = b + run_position(pos, 0, k) * stride;
        function_handle_tag* s = src + k * step;
        // The old handle is released while its bytes are still in place, since the memcpy below
        // overwrites them. If a position occurs twice, the second pass releases the handle stored
        // by the first, so calls stay paired. A scalar source is reported as copied once per
        // destination element.
        function_handle_released(d, dest);
        function_handle_copied(s, dest);
        std::memcpy(d, s, sizeof(function_handle_tag));
    }
    *cursor = src + count * step;
    return true;
}

// --- opaque values ----------------------------------------------------------------------------

bool gatherOpaqueRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, const void* base,
                     void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    require_no_range(mode, "gatherOpaqueRun");
    const OpaqueCopyFn store = opaque_copy_for_indexing();
    auto* const* b = static_cast<void* const*>(base);
    auto** out = static_cast<void**>(*cursor);
    for (std::uint64_t k = 0; k < count; ++k) {
        // The store function is given a slot that already holds null, not whatever the fresh
        // memory contained.
        out[k] = nullptr;
        store(dest, b[run_position(pos, 0, k) * stride], out + k);
    }
    *cursor = out + count;
    return true;
}

bool scatterOpaqueRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, void* base,
                      std::uint64_t step, const void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    if (base == nullptr) {
        return true;
    }
    require_no_range(mode, "scatterOpaqueRun");
    const OpaqueReleaseFn release = opaque_release();
    const OpaqueCopyFn store = opaque_copy_for_indexing();
    auto** b = static_cast<void**>(base);
    auto* const* src = static_cast<void* const*>(*cursor);
    for (std::uint64_t k = 0; k < count; ++k) {
        void** d = b + run_position(pos, 0, k) * stride;
        // The slot is emptied before the old value is released, so it never points to a released
        // value, even if the release or the store that follows does not return normally.
        if (void* old = *d) {
            *d = nullptr;
            release(old, dest);
        }
        store(dest, src[k * step], d);
    }
    *cursor = src + count * step;
    return true;
}

// A null entry means the class has no kernel for that case. Containers, logicals, characters,
// function handles and opaque values have no complex form, so their last three entries are null.
constexpr IndexedTransferRow no_row{nullptr, nullptr, nullptr, nullptr, nullptr};
constexpr IndexedTransferRow container_row{&gatherContainerRun, &scatterContainerRun, nullptr, nullptr, nullptr};
// W is the width of one real component. A complex element is moved as a single unit of 2W bytes,
// both parts together.
template <std::size_t W>
constexpr IndexedTransferRow numeric_row{&gatherIndexedRun<W>, &scatterIndexedRun<W>, &gatherIndexedRun<2 * W>,
                                         &scatterIndexedRun<2 * W>, &widenIndexedRun<W>};
template <std::size_t W>
constexpr IndexedTransferRow plain_row{&gatherIndexedRun<W>, &scatterIndexedRun<W>, nullptr, nullptr, nullptr};

// --- the walker -------------------------------------------------------------------------------

using Words = boost::container::small_vector<std::uint64_t, 10>;

// Folds count-1 slots into the base, then calls run(count, block, stride,
// start, mode) once per combination of the outer slots; single(base) when
// every slot selects one position.
template <class Run, class Single>
bool walk(SubscriptIndexList& l, const std::uint64_t* extents, unsigned char* data, std::size_t w, Run&& run,
          Single&& single)
{
    // The folded positions are summed in a local offset, so the list's own folding state is reset,
    // and the slot numbers kept below count from the first slot.
    l.firstSlot = 0;
    l.info.base = 0;
    const std::size_t n = l.slotCount;
    Words stride(n);
    Words kept;
    std::uint64_t offset = 0;
    for (std::size_t e = 0; e < n; ++e) {
        // Column-major strides in elements: extents {4, 5, 6} give 1, 4, 20. The extent of the
        // last slot is never read.
        stride[e] = e == 0 ? 1 : stride[e - 1] * extents[e - 1];
        // A slot that selects one position only shifts the start. Its first entry is the position
        // in both the list and the range form, and a null block means position 0. For a 4-by-5
        // array with row position 2 and all columns, the offset is 2 and the run visits 2, 6, 10,
        // 14, 18.
        if (l.info.counts[e] == 1) {
            const auto* block = static_cast<const std::uint64_t*>(l.indexVectors[e]);
            offset += (block != nullptr ? block[0] : 0) * stride[e];
        } else {
            kept.push_back(e);
        }
    }
    unsigned char* base = data + offset * w;
    const std::size_t m = kept.size();
    if (m == 0) {
        return single(base);
    }
    // The first slot with more than one position becomes the inner run, and the later ones are
    // stepped outside it. Elements are therefore visited in column-major order of the subscripts,
    // which is the order in which the cursors advance.
    const std::size_t r = kept[0];
    const auto* run_block = static_cast<const std::uint64_t*>(l.indexVectors[r]);
    const std::uint64_t run_count = l.info.counts[r];
    const std::int32_t run_mode = l.rangeModes[r];
    // Outer slots 1 .. m-1: counters and byte offsets summed from the last.
    Words counter(m + 1, 0);
    // partial[j] is the byte offset contributed by outer slots j to m-1. The extra entry at m
    // stays 0 and ends the sum, so partial[1] is the whole outer offset, and is 0 when there is no
    // outer slot.
    Words partial(m + 1, 0);
    Words outer_stride(m, 0);
    for (std::size_t j = 1; j < m; ++j) {
        outer_stride[j] = stride[kept[j]] * w;
    }
    // Runs from the last slot down because each sum builds on the next one. Stopping at 1 also
    // keeps the unsigned index from wrapping.
    for (std::size_t j = m - 1; j >= 1; --j) {
        partial[j] = partial[j + 1] + outer_stride[j] * l.position(kept[j], 0);
    }
    // The first run is made before any outer count is tested, so each outer slot is taken to
    // select at least one position.
    for (;;) {
        if (!run(run_count, run_block, stride[r], base + partial[1], run_mode)) {
            return false;
        }
        // Advances the outer counters like an odometer, slot 1 fastest: a counter that reaches its
        // count returns to 0 and carries into the next. With outer counts 3 and 2, counters (2, 0)
        // become (0, 1).
        std::size_t j = 1;
        for (; j < m; ++j) {
            if (++counter[j] < l.info.counts[kept[j]]) {
                break;
            }
            counter[j] = 0;
        }
        // The carry left the last outer slot, so all combinations have been visited.
        if (j >= m) {
            return true;
        }
        // Only slots 1 to j changed, so the sums above j are still valid. They are redone from j
        // downward, since each uses the one after it.
        for (std::size_t i = j; i >= 1; --i) {
            partial[i] = partial[i + 1] + outer_stride[i] * l.position(kept[i], counter[i]);
        }
    }
}

std::uint64_t data_bytes(const ryArray_tag* a)
{
    std::uint64_t n = a->numel();
    // These classes hold one element per field for each array element: a 2-by-3 struct array with
    // 4 fields has 24.
    if (a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS) {
        n *= static_cast<std::uint64_t>(a->get_number_of_struct_fields());
    }
    return n * api::ryGetElementSize(a);
}

bool overlaps(const ryArray_tag* a, const ryArray_tag* b)
{
    if (a->pdata_ == nullptr || b->pdata_ == nullptr) {
        return false;
    }
    const auto* pa = static_cast<const unsigned char*>(a->pdata_);
    const auto* pb = static_cast<const unsigned char*>(b->pdata_);
    // Tests two half-open byte ranges, so blocks that merely touch do not overlap.
    return pa < pb + data_bytes(b) && pb < pa + data_bytes(a);
}

}  // namespace

const std::array<IndexedTransferRow, matrix::detail::class_count> IndexedElementTransferTable = rows_by_class<IndexedTransferRow>({
    .none = no_row,
    .pointers = container_row,
    .logical = plain_row<1>,
    .chars = plain_row<2>,
    .numeric1 = numeric_row<1>,
    .numeric2 = numeric_row<2>,
    .numeric4 = numeric_row<4>,
    .numeric8 = numeric_row<8>,
    .function_handle = {&gatherFunctionHandleRun, &scatterFunctionHandleRun, nullptr, nullptr, nullptr},
    .opaque = {&gatherOpaqueRun, &scatterOpaqueRun, nullptr, nullptr, nullptr},
});

// The class id indexes the table directly and must be below class_count. The result is null where
// the row has no kernel for the case.
GatherKernel selectGatherKernel(const ryArray_tag* a)
{
    const IndexedTransferRow& row = IndexedElementTransferTable[a->class_id_];
    return a->is_complex() ? row.gather_complex : row.gather;
}

// For a real destination the source's complexity is not consulted, so a destination must already
// be complex before complex values are stored in it.
ScatterKernel selectScatterKernel(const ryArray_tag* dest, const ryArray_tag* source)
{
    const IndexedTransferRow& row = IndexedElementTransferTable[dest->class_id_];
    if (!dest->is_complex()) {
        return row.scatter;
    }
    return source->is_complex() ? row.scatter_complex : row.scatter_widen;
}

bool gatherIndexedBlock(const ryArray_tag* source, const std::uint64_t* extents, SubscriptIndexList& list,
                        GatherCursor& cursor)
{
    // The width positions the start of each run in bytes, while the kernel scales its own strides,
    // so the cursor's kernel must be the one for this source's class and complexity.
    const std::size_t w = api::ryGetElementSize(source);
    auto* data = static_cast<unsigned char*>(source->pdata_);
    // Both callbacks pass the same cursor.dest, so successive runs fill the destination without
    // gaps. A single position is passed as a contiguous run of one with mode 0, which the kernels
    // that refuse ranges also accept.
    return walk(
        list, extents, data, w,
        [&](std::uint64_t count, const std::uint64_t* block, std::uint64_t stride, unsigned char* start,
            std::int32_t mode) {
            return cursor.kernel(count, block, stride, start, &cursor.dest, cursor.destArray, mode);
        },
        [&](unsigned char* base) { return cursor.kernel(1, nullptr, 1, base, &cursor.dest, cursor.destArray, 0); });
}

bool scatterIndexedAssign(ryArray_tag* dest, const ryArray_tag* source, const std::uint64_t* extents,
                          SubscriptIndexList& list, bool scalar_source)
{
    // A(end:-1:1) = A: read from a copy, or the first stores would change
    // what later ones read.
    unique_ryarray_ptr private_source;
    // For A = [1 2 3] the reversed assignment must give [3 2 1]; done in place, the last store
    // would read the 1 just written and give [1 2 1]. The identity test is needed besides the
    // address test, which answers false when there is no data. The copy lives until the function
    // returns.
    if (source == dest || overlaps(source, dest)) {
        private_source = matrix::detail::do_deep_copy(source);
        source = private_source.get();
    }
    // Chosen only after source may have been redirected to the copy, as is the data pointer below,
    // so that kernel and data belong to the same array.
    const ScatterKernel kernel = selectScatterKernel(dest, source);
    const ElementRunCopyRow& single_row = ElementRunCopyTable[dest->class_id_];
    // Makes the same three-way choice as selectScatterKernel, from the table of contiguous copies,
    // for the case where all slots select one position.
    const RunCopyKernel single_kernel =
        !dest->is_complex() ? single_row.copy : (source->is_complex() ? single_row.copy_complex : single_row.widen);
    // A step of 0 keeps src_cursor on the one source element through all runs; with 1 each run
    // continues where the previous one stopped.
    const std::uint64_t step = scalar_source ? 0 : 1;
    const void* src_cursor = source->pdata_;
    // The walk addresses the destination, so its width is used; a narrower real source is handled
    // inside the widening kernel.
    const std::size_t w = api::ryGetElementSize(dest);
    auto* data = static_cast<unsigned char*>(dest->pdata_);
    return walk(
        list, extents, data, w,
        [&](std::uint64_t count, const std::uint64_t* block, std::uint64_t stride, unsigned char* start,
            std::int32_t mode) { return kernel(count, block, stride, start, step, &src_cursor, dest, mode); },
        [&](unsigned char* base) { return single_kernel(&src_cursor, base, 1, 1, dest); });
}

}  // namespace matrix::indexing
