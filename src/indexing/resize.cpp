// The resize engine and ryResizeArray.
#include "indexing/resize.h"

#include <algorithm>
#include <cstring>

#include "access/accessors.h"
#include "core/checked_math.h"
#include "core/class_ops.h"
#include "core/size_limit.h"
#include "data/function_handle/payload.h"
#include "errors/raise.h"
#include "indexing/run_copy.h"
#include "memory/alloc_list.h"
#include "ry/indexing.h"
#include "shape/block_move.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace bm = matrix::detail::block_move;
namespace {

// These classes keep one ryArray_tag pointer per slot, so resizeArrayData grows them slot by slot
// through resizeContainerData and not by element width.
bool is_container_class(int c) { return c == ryCELL_CLASS || c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }
bool is_struct_like(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }

// Classes whose elements the engine moves; the others only change shape.
bool has_element_storage(const ryArray_tag* a)
{
    // A complex array is moved only when its class is numeric; a real one is moved unless its
    // class kind is unused or none.
    const int c = a->class_id_;
    if (a->is_complex()) {
        return matrix::detail::is_numeric_class(c);
    }
    const auto kind = matrix::detail::class_kind(c);
    return kind != matrix::detail::ClassKind::unused && kind != matrix::detail::ClassKind::none;
}

void move_block(std::size_t w, const void* src, const std::uint64_t* sd, void* dst, const std::uint64_t* dd,
                std::size_t n, const void* fill)
{
    // Every width outside the listed cases is moved as 32 bytes, so w must be 1, 2, 4, 8, 16 or
    // 32. Source and destination may be the same block, as in the in-place branch of
    // place_elements.
    switch (w) {
    case 1: bm::grow<1>(src, sd, dst, dd, n, true, fill); break;
    case 2: bm::grow<2>(src, sd, dst, dd, n, true, fill); break;
    case 4: bm::grow<4>(src, sd, dst, dd, n, true, fill); break;
    case 8: bm::grow<8>(src, sd, dst, dd, n, true, fill); break;
    case 16: bm::grow<16>(src, sd, dst, dd, n, true, fill); break;
    default: bm::grow<32>(src, sd, dst, dd, n, true, fill); break;
    }
}

// Writes the w-byte element fill (zero when NULL) at positions from .. to - 1.
void fill_tail(void* data, std::size_t w, std::uint64_t from, std::uint64_t to, const void* fill)
{
    // from must not exceed to, because the count is unsigned and would wrap. With from 3 and w 8
    // the tail starts at byte 24.
    auto* p = static_cast<unsigned char*>(data) + from * w;
    const std::uint64_t count = to - from;
    // The test looks at bits, not values: a floating-point -0.0 has its sign bit set, so it takes
    // the copying loop and keeps its sign.
    if (fill == nullptr || std::all_of(static_cast<const unsigned char*>(fill),
                                       static_cast<const unsigned char*>(fill) + w,
                                       [](unsigned char b) { return b == 0; })) {
        std::memset(p, 0, count * w);
        return;
    }
    for (std::uint64_t k = 0; k < count; ++k) {
        std::memcpy(p + k * w, fill, w);
    }
}

// Calls f(position) for every linear position of the new layout that lies
// outside the old one.
template <class F>
void for_each_new_position(const std::uint64_t* oldL, const std::uint64_t* newL, std::size_t n,
                           std::uint64_t newCount, F f)
{
    // With one extent the new positions are simply the tail, so no subscripts need tracking.
    if (n == 1) {
        for (std::uint64_t p = oldL[0]; p < newCount; ++p) {
            f(p);
        }
        return;
    }
    Extents sub(n, 0);
    // sub follows p as its subscripts, first extent fastest, and a position is new when one
    // subscript reaches its old extent. Growing 2 x 2 to 3 x 2 visits 0 to 5 and calls f for 2 and
    // 5.
    for (std::uint64_t p = 0; p < newCount; ++p) {
        bool outside = false;
        for (std::size_t d = 0; d < n; ++d) {
            outside = outside || sub[d] >= oldL[d];
        }
        if (outside) {
            f(p);
        }
        // Odometer step: a subscript that reaches its new extent returns to 0 and carries into the
        // next one; the first that does not ends the loop.
        for (std::size_t d = 0; d < n && ++sub[d] == newL[d]; ++d) {
            sub[d] = 0;
        }
    }
}

// Where the engine puts the data: the same block, or a new one.
struct Placement {
    // NULL is a valid result when the array has no block or the new layout has no elements.
    void* block;
    // Becomes the growable flag in install. The next growth works out the spare room from this
    // flag and the element count alone, so it must be true only for a block that has that room.
    bool growable;
};

// The allocation and move of the engine for elements of w bytes; fill is
// one raw element (NULL: zero). Nothing changes when it raises.
// Without keep the old elements stay at their linear positions in place, and
// a new block starts all zero (the caller keeps what the old one held).
Placement place_elements(ryArray_tag* a, std::size_t w, const std::uint64_t* oldL, std::uint64_t oldCount,
                         std::size_t n, const std::uint64_t* newL, std::uint64_t newCount, const void* fill,
                         bool keep = true)
{
    void* data = a->pdata_;
    const bool growable = a->has_flag(flags::growable);
    // The capacity is not stored anywhere; it is recomputed from the old element count. That is
    // why oldCount must be the count the block was last grown for, in the same unit (elements or
    // slots) as newCount.
    if (growable && api::ryGetCapacity(oldCount) >= newCount) {
        if (data != nullptr) {
            // Old elements that already sit at the right linear positions need only the tail
            // written. From 2 x 3 to 2 x 5, positions 0 to 5 stay and 6 to 9 are filled. Otherwise
            // the elements are spread out within the same block.
            if (keep && dataNeedsBlockMove(oldL, newL, n)) {
                move_block(w, data, oldL, data, newL, n, fill);
            } else {
                fill_tail(data, w, oldCount, newCount, fill);
            }
        }
        return {data, true};
    }
    // An array with no room at all, empty and not growable, gets exactly newCount elements on its
    // first growth; spare capacity is asked for only from the second growth on.
    const std::uint64_t room = growable ? api::ryGetCapacity(oldCount) : oldCount;
    const std::uint64_t preferred = room != 0 ? api::ryGetCapacity(newCount) : newCount;
    const bool reserve = preferred > newCount;
    std::uint64_t preferredBytes = 0;
    std::uint64_t exactBytes = 0;
    // Both byte counts are checked before any allocation, so a product that leaves 64 bits raises
    // while the array is still intact. For example, 2^61 elements of 8 bytes would wrap to 0.
    if (matrix::checked::mul_overflows(preferred, w, &preferredBytes) ||
        matrix::checked::mul_overflows(newCount, w, &exactBytes)) {
        ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
    }
    bool gotPreferred = false;
    void* block = nullptr;
    if (data != nullptr && keep) {
        block = matrix::detail::ryMallocExWithFallback(preferredBytes, exactBytes, gotPreferred);
        // NULL counts as a failure only if bytes were asked for; growing to a layout with a zero
        // extent may end without a block.
        if (block == nullptr && exactBytes != 0) {
            // Outside library mode the allocators report exhaustion as NULL;
            // the array keeps its data and the caller gets the error.
            ryErrMsgId(NUMORA::legacy_two_part::nomem{});
        }
        if (block != nullptr) {
            move_block(w, data, oldL, block, newL, n, fill);
        }
    } else {
        // Nothing is carried over here, either because there is no old block or because the caller
        // keeps the old contents, so a zeroed block already is the finished result when there is
        // no fill.
        block = matrix::detail::ryCallocExWithFallback(preferred, newCount, w, gotPreferred);
        if (block == nullptr && newCount != 0) {
            ryErrMsgId(NUMORA::legacy_two_part::nomem{});
        }
        if (block != nullptr && fill != nullptr) {
            fill_tail(block, w, data != nullptr ? 0 : oldCount, newCount, fill);
        }
    }
    // The fallback may deliver only the exact size, and then the array must not be marked
    // growable: the next growth would write past the end of the block.
    return {block, reserve && gotPreferred};
}

void install(ryArray_tag* a, const Placement& p)
{
    if (p.growable) {
        a->set_flag(flags::growable);
    } else {
        a->clear_flag(flags::growable);
    }
    // Growth within the capacity hands back the same block, and replaceArrayData would free the
    // very data that was just grown.
    if (p.block != a->pdata_) {
        replaceArrayData(a, a->pdata_, p.block);
    }
}

std::uint64_t product(const std::uint64_t* d, std::size_t n)
{
    std::uint64_t p = 1;
    for (std::size_t i = 0; i < n; ++i) {
        // An overflowing count becomes the largest value, so ryResizeArray treats the request as
        // growth and passes it on to the checks in resizeArrayData, instead of seeing a small
        // wrapped count and calling it a shrink.
        if (matrix::checked::mul_overflows(p, d[i], &p)) {
            return ~std::uint64_t{0};
        }
    }
    return p;
}

void refuse_shrink(const std::uint64_t* oldL, const std::uint64_t* newL, std::size_t n)
{
    if (n == 0) {
        ryErrMsgId(NUMORA::index::resizeWouldShrink{});
    }
    // Comparing total counts would not be enough: 3 x 2 to 2 x 5 goes from 6 to 10 elements, yet
    // the third row would have nowhere to go.
    for (std::size_t i = 0; i < n; ++i) {
        if (newL[i] < oldL[i]) {
            ryErrMsgId(NUMORA::index::resizeWouldShrink{});
        }
    }
}

}  // namespace

void foldDimensions(std::uint64_t* out, const ryArray_tag* a, std::size_t k)
{
    // The dimensions of such an array are filled in on demand, so they must be completed before
    // they are read, even through a const pointer.
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        const_cast<ryArray_tag*>(a)->_complete_opaque_dimensions();
    }
    const std::size_t nd = a->number_of_dims();
    const std::size_t copied = k < nd ? k : nd;
    for (std::size_t i = 0; i < copied; ++i) {
        out[i] = a->dim(i);
    }
    // The dimensions past k are multiplied into the last extent: 2 x 3 x 4 seen through two
    // subscripts is {2, 12}. The product saturates instead of wrapping to a small extent.
    for (std::size_t i = copied; i < nd && k > 0; ++i) {
        out[k - 1] = matrix::checked::sat_mul(out[k - 1], a->dim(i));
    }
    for (std::size_t i = nd; i < k; ++i) {
        out[i] = 1;
    }
}

Extents foldDimensions(const ryArray_tag* a, std::size_t k)
{
    Extents e(k, 0);
    foldDimensions(e.data(), a, k);
    return e;
}

bool dataNeedsBlockMove(const std::uint64_t* oldL, const std::uint64_t* newL, std::size_t n)
{
    // A single extent is the linear order itself, so growth only adds positions at the end.
    if (n <= 1) {
        return false;
    }
    std::size_t above_one = 0;
    std::size_t last_above = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (oldL[i] > 1) {
            ++above_one;
            last_above = i;
        }
    }
    // c becomes the first extent that changes, not counting the last one; c == n means that at
    // most the last extent differs, which leaves every linear position as it was.
    std::size_t c = n;
    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (oldL[i] != newL[i]) {
            c = i;
            break;
        }
    }
    if (c == n) {
        return false;
    }
    // An element keeps its position if its only nonzero subscript lies along c, since the extents
    // before c are unchanged. {3, 1} to {5, 2} leaves 0 to 2 in place, while {2, 2} to {3, 2} must
    // take element (0, 1) from position 2 to 3.
    return !(above_one == 1 && last_above == c);
}

void setResizedDimensions(ryArray_tag* a, const std::uint64_t* dims, std::size_t n, bool forceRow)
{
    const std::size_t nd = a->number_of_dims();
    if (n == 1) {
        const std::uint64_t length = dims[0];
        if (!forceRow && length != 1) {
            std::size_t others = 0;
            std::size_t at = 0;
            // An extent of 0 also counts as other than 1. So a 0 x 1 array resized to 4 becomes 4
            // x 1, while 0 x 0 has two such extents and becomes the row 1 x 4.
            for (std::size_t i = 0; i < nd; ++i) {
                if (a->dim(i) != 1) {
                    ++others;
                    at = i;
                }
            }
            if (others == 1) {
                Extents d(nd);
                for (std::size_t i = 0; i < nd; ++i) {
                    d[i] = a->dim(i);
                }
                d[at] = length;
                a->set_dimensions(d.data(), nd);
                return;
            }
        }
        const std::uint64_t row[2] = {1, length};
        a->set_dimensions(row, 2);
        return;
    }
    if (n >= nd || a->dims_inline()) {
        a->set_dimensions(dims, n);
        return;
    }
    // The last entry of dims is a folded extent and is not used here: a 2 x 3 x 4 array given {5,
    // 12} becomes 5 x 3 x 4.
    Extents d(nd);
    for (std::size_t i = 0; i < nd; ++i) {
        d[i] = i + 1 < n ? dims[i] : a->dim(i);
    }
    a->set_dimensions(d.data(), nd);
}

void replaceArrayData(ryArray_tag* a, void* oldBlock, void* newBlock) noexcept
{
    // Only the block is freed, not the arrays its slots may point to. Those references have been
    // copied bit by bit into the new block or are held by the caller, so destroying them here
    // would release them twice.
    api::ryFreeEx(oldBlock);
    a->pdata_ = newBlock;
    a->clear_flag(flags::from_cache);
}

void resizeContainerData(bool growable, const std::uint64_t* oldL, std::uint64_t oldCount, void* data,
                         std::size_t n, const std::uint64_t* newL, std::uint64_t newCount, ryArray_tag* a,
                         ryArray_tag* fillElement)
{
    (void)growable;
    (void)data;
    // The block mover copies slot bits only; a fill element gets its own
    // reference per slot afterwards, never one pointer shared by all.
    const Placement p = place_elements(a, sizeof(void*), oldL, oldCount, n, newL, newCount, nullptr);
    // The new block must be installed before the stores below, which take the slot addresses from
    // a->pdata_.
    install(a, p);
    if (fillElement == nullptr || a->pdata_ == nullptr) {
        return;
    }
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    bool ok = true;
    // After the first failed store the remaining slots are skipped and keep the NULL that
    // place_elements wrote there.
    for_each_new_position(oldL, newL, n, newCount, [&](std::uint64_t pos) {
        ok = ok && storeContainerElement(fillElement, &slots[pos], a);
    });
    if (!ok) {
        ryErrMsgId(NUMORA::legacy_two_part::nomem{});
    }
}

void growPointerSlots(ryArray_tag* a, const std::uint64_t* oldL, std::uint64_t oldCount, std::size_t n,
                      const std::uint64_t* newL, std::uint64_t newCount, bool keepElements)
{
    // With keepElements false, growth in place only clears the slots from oldCount on, and a new
    // block starts all NULL. The caller must have saved the old pointers first, because install
    // frees the block that held them.
    install(a, place_elements(a, sizeof(void*), oldL, oldCount, n, newL, newCount, nullptr, keepElements));
}

void own_data_before_write(ryArray_tag* a)
{
    if (!(a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl())) {
        return;
    }
    bool ok = false;
    try {
        // A container copies just its list of elements, other classes their whole data. An
        // allocation failure can arrive as false or as bad_alloc, and both end in the same "nomem"
        // error.
        ok = matrix::detail::is_container_class(a->class_id_) ? a->unshare_shallow() : a->unshare();
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        ryErrMsgId(NUMORA::legacy_two_part::nomem{});
    }
}

void resizeArrayData(ryArray_tag* a, std::size_t n, const std::uint64_t* oldL, const std::uint64_t* newL,
                     bool forceRow, const ryArray_tag* fill)
{
    // This must come first: growth can write into the current block, and a sharer of that block
    // would see the change.
    own_data_before_write(a);
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        a->_complete_opaque_dimensions();
    }
    refuse_shrink(oldL, newL, n);
    const int cls = a->class_id_;
    // A function handle array may only be 1 x 1, so every requested extent has to be 1.
    if (cls == ryFUNCTION_CLASS) {
        for (std::size_t i = 0; i < n; ++i) {
            if (newL[i] != 1) {
                ryErrMsgId(NUMORA::legacy_two_part::err_non_scalar_function_handles{});
            }
        }
    }
    // Without movable elements there is nothing to allocate; the size is still checked before the
    // new shape is set.
    if (!has_element_storage(a)) {
        api::ryCheckDim(newL, n, api::ryGetElementSize(a));
        setResizedDimensions(a, newL, n, forceRow);
        return;
    }
    // A fill array without data or elements acts like no fill, so the new positions become zero.
    const std::uint64_t* fillData = (fill != nullptr && fill->pdata_ != nullptr && fill->numel() != 0)
                                        ? static_cast<const std::uint64_t*>(fill->pdata_)
                                        : nullptr;
    if (is_container_class(cls)) {
        const std::size_t fields = is_struct_like(cls) ? static_cast<std::size_t>(a->get_number_of_struct_fields()) : 0;
        if (is_struct_like(cls)) {
            // Field storage: the fields are a leading extent of the slots.
            Extents oldS(n + 1), newS(n + 1);
            // Each element owns a run of consecutive slots, one per field. With 2 fields, growing
            // from 3 to 5 elements is {2, 3} to {2, 5}: 6 slots become 10 and none of the old ones
            // moves.
            oldS[0] = newS[0] = fields;
            std::copy(oldL, oldL + n, oldS.begin() + 1);
            std::copy(newL, newL + n, newS.begin() + 1);
            const std::uint64_t newSlots = api::ryCheckDim(newS.data(), n + 1, sizeof(void*));
            // With no fields the slot count is 0 however large the extents are, so the element
            // extents need a check of their own.
            api::ryCheckDim(newL, n, sizeof(void*));
            const std::uint64_t oldSlots = matrix::checked::sat_mul(a->numel(), fields);
            resizeContainerData(a->has_flag(flags::growable), oldS.data(), oldSlots, a->pdata_, n + 1, newS.data(),
                                newSlots, a, nullptr);
        } else {
            const std::uint64_t newCount = api::ryCheckDim(newL, n, sizeof(void*));
            // The first slot of a cell fill is the element to store. A fill of another class has
            // no such pointer, and the new cells stay NULL.
            ryArray_tag* element = fillData != nullptr && fill->class_id_ == ryCELL_CLASS
                                       ? *reinterpret_cast<ryArray_tag* const*>(fillData)
                                       : nullptr;
            resizeContainerData(a->has_flag(flags::growable), oldL, a->numel(), a->pdata_, n, newL, newCount, a,
                                element);
        }
        setResizedDimensions(a, newL, n, forceRow);
        return;
    }
    const std::size_t w = api::ryGetElementSize(a);
    const std::uint64_t newCount = api::ryCheckDim(newL, n, w);
    const std::uint64_t oldCount = a->numel();
    if (n == 1 && fill == nullptr && a->dims_inline() && a->pdata_ != nullptr && a->has_flag(flags::growable) &&
        cls != ryFUNCTION_CLASS && cls != ryOPAQUE_CLASS && api::ryGetCapacity(oldCount) >= newCount) {
        // Appending to a growable vector within its capacity: zero the new
        // tail and lengthen, with the one-extent rule of setResizedDimensions.
        fill_tail(a->pdata_, w, oldCount, newCount, nullptr);
        // This repeats the orientation rule for two dimensions: 3 x 1 grown to 5 is 5 x 1, 1 x 3
        // becomes 1 x 5, and 1 x 1 or 0 x 0 becomes a row. Change it together with
        // setResizedDimensions.
        const bool column = !forceRow && newL[0] != 1 && a->dim0_ != 1 && a->dim1_ == 1;
        const std::uint64_t d[2] = {column ? newL[0] : 1, column ? 1 : newL[0]};
        a->set_dimensions(d, 2);
        return;
    }
    // The fill element in the array's own layout; a fill array of another
    // width contributes what fits (a real fill of a complex array gets a
    // zero imaginary half) and is never read past its first element.
    alignas(16) unsigned char fillElem[32] = {};
    const void* fillPtr = nullptr;
    // The bits of a fill are meaningful only in its own class; with a different class fillPtr
    // stays NULL and the new positions become zero.
    if (fillData != nullptr && fill->class_id_ == cls) {
        const std::size_t fw = api::ryGetElementSize(fill);
        std::memcpy(fillElem, fillData, fw < w ? fw : w);
        fillPtr = fillElem;
    }
    if (cls == ryFUNCTION_CLASS || cls == ryOPAQUE_CLASS) {
        // Payloads and opaque words need their owner's copy per slot: bits
        // move raw (zero fill), each new slot then gets its own copy.
        OpaqueCopyFn opaqueCopy = nullptr;
        // The copy functions are looked up before place_elements runs, because a missing one
        // throws and the array must still be unchanged then. Without growth there is no new
        // position, so opaqueCopy is not called while it is NULL.
        if (fillPtr != nullptr && newCount > oldCount) {
            if (cls == ryOPAQUE_CLASS) {
                opaqueCopy = opaque_copy_for_indexing();
            } else if (matrix::detail::class_ops(ryFUNCTION_CLASS).copy_payload == nullptr) {
                function_handle_copied(nullptr, a);  // refuses before anything changes
            }
        }
        install(a, place_elements(a, w, oldL, oldCount, n, newL, newCount, nullptr));
        if (fillPtr != nullptr && a->pdata_ != nullptr) {
            auto* base = static_cast<unsigned char*>(a->pdata_);
            for_each_new_position(oldL, newL, n, newCount, [&](std::uint64_t pos) {
                void* slot = base + pos * w;
                if (cls == ryOPAQUE_CLASS) {
                    opaqueCopy(a, *static_cast<void* const*>(fillPtr), static_cast<void**>(slot));
                } else {
                    // The raw bits go in first, since function_handle_copied then works on the
                    // payload in its final slot, with a as its holder.
                    std::memcpy(slot, fillPtr, w);
                    function_handle_copied(slot, a);
                }
            });
        }
    } else {
        install(a, place_elements(a, w, oldL, oldCount, n, newL, newCount, fillPtr));
    }
    // The dimensions change last, because numel and the layout rules above still need the old
    // shape, and an error raised earlier then leaves that shape in place.
    setResizedDimensions(a, newL, n, forceRow);
}

}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {

void ryResizeArray(ryArray_tag* a, std::size_t n, const std::size_t* dims)
{
    using namespace matrix::indexing;
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        a->_complete_opaque_dimensions();
    }
    if (a->is_sparse() || a->has_flag(flags::colon_object)) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    if (n == 0 || dims == nullptr) {
        ryErrMsgId(NUMORA::index::resizeWouldShrink{});
    }
    static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
    const auto* newDims = reinterpret_cast<const std::uint64_t*>(dims);
    const std::uint64_t newCount = product(newDims, n);
    const std::uint64_t oldCount = a->numel();
    if (newCount < oldCount) {
        ryErrMsgId(NUMORA::index::resizeWouldShrink{});
    }
    // No data is touched here, so individual extents may shrink: 2 x 6 can become 3 x 4.
    if (newCount == oldCount) {
        // The same elements under the listed dimensions (a reshape).
        a->set_dimensions(newDims, n);
        return;
    }
    std::size_t others = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (newDims[i] != 1) {
            ++others;
            at = i;
        }
    }
    // Only the total length matters for a vector target. 2 x 2 to 1 x 6 is allowed and keeps the
    // four elements at positions 0 to 3, although the extent-by-extent check would refuse 1 after
    // 2.
    if (others == 1) {
        // A vector target keeps the linear order of the elements.
        const std::uint64_t oldL = oldCount;
        const std::uint64_t newL = newDims[at];
        resizeArrayData(a, 1, &oldL, &newL, false, nullptr);
    } else {
        // The old shape is folded to n extents so that both layouts can be compared one by one. 2
        // x 3 x 4 resized to {2, 20} is grown from {2, 12}.
        Extents oldL = foldDimensions(a, n);
        resizeArrayData(a, n, oldL.data(), newDims, false, nullptr);
    }
    // resizeArrayData may have chosen another shape: a 2 x 2 array resized to {6, 1} comes back as
    // 1 x 6. This sets exactly the dimensions that were asked for.
    a->set_dimensions(newDims, n);
}

}  // namespace matrix::detail::noninlined::ry_array_api
