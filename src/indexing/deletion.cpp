// Subscripted deletion A(subs) = []: one subscript (the others ':') becomes
// the list of positions that survive in its dimension, and the survivors
// replace A's contents in place. Cells, structs, objects and opaque arrays
// move their element pointers (nothing is copied) and release only what was
// deleted; the other classes gather the survivors with the reference
// kernels. Every refusal comes before an element moves.
#include <vector>

#include "access/accessors.h"
#include "access/predicates.h"
#include "core/size_limit.h"
#include "data/complex/storage.h"
#include "errors/raise.h"
#include "errors/warning.h"
#include "indexing/reference.h"
#include "indexing/run_copy.h"
#include "indexing/transfer.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "ry/colon.h"
#include "ry/operations.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

bool is_struct_like(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }
bool moves_pointers(int c)
{
    return c == ryCELL_CLASS || c == rySTRUCT_CLASS || c == ryOBJECT_CLASS || c == ryOPAQUE_CLASS;
}
// Accepts the literal ':' alone. A colon object such as 1:3 names positions and counts as a real
// subscript.
bool is_colon(const ryArray_tag* s)
{
    return s->class_id_ == ryCHAR_CLASS && !s->has_flag(flags::colon_object) && api::ryIsColonIndex(s);
}

void set_kept(SubscriptIndexList& l, std::size_t slot, std::size_t count, std::size_t needed, void* block,
              std::int32_t mode)
{
    // This frees the block with the positions to delete, so a caller must have read what it needs
    // from it by now; keptPositionsFromRange copies its bounds out first.
    api::ryFreeEx(l.indexVectors[slot]);
    l.indexVectors[slot] = block;
    l.rangeModes[slot] = mode;
    l.info.kinds[slot] = List;
    l.info.counts[slot] = count;
    l.info.neededExtents[slot] = needed;
}

// Needs first <= last, that is at least one survivor; callers deal with the case where nothing
// survives before they come here.
void set_kept_range(SubscriptIndexList& l, std::size_t slot, std::size_t first, std::size_t last, std::size_t needed)
{
    auto* r = static_cast<IndexRange*>(allocateElements(1, sizeof(IndexRange)));
    *r = IndexRange{first, 1, last};
    set_kept(l, slot, last - first + 1, needed, r, 1);
}

// Keeps the positions of 0 .. e-1 that deleted[] does not mark.
int kept_from_marks(SubscriptIndexList& l, std::size_t slot, const std::vector<bool>& deleted, std::size_t e)
{
    // Counts first so that the vector gets its exact size. The result codes are shared by the
    // functions below: 0 means nothing is deleted, 1 nothing survives (the slot stays as it was),
    // 2 the slot now holds the survivors. With extent 5 and marks at 1 and 3, the slot gets 0, 2,
    // 4 and a needed extent of 5.
    std::size_t count = 0;
    for (std::size_t i = 0; i < e; ++i) {
        count += deleted[i] ? 0 : 1;
    }
    if (count == 0) {
        return 1;
    }
    auto* v = static_cast<std::size_t*>(allocateElements(count, sizeof(std::size_t)));
    std::size_t j = 0;
    for (std::size_t i = 0; i < e; ++i) {
        if (!deleted[i]) {
            v[j++] = i;
        }
    }
    // The survivors were collected in ascending order, so the last one is the largest and gives
    // the needed extent.
    set_kept(l, slot, count, v[count - 1] + 1, v, 0);
    return 2;
}

// Marking makes order and repeats irrelevant: the one-based subscript [3 3 1] on extent 4 marks
// positions 2 and 0 and leaves 1 and 3. Each position must be below e, which setDeletionSubscript
// has checked before it calls this.
int keptPositionsFromIndexVector(SubscriptIndexList& l, std::size_t slot, std::size_t e)
{
    std::vector<bool> deleted(e, false);
    for (std::size_t i = 0; i < l.info.counts[slot]; ++i) {
        deleted[l.position(slot, i)] = true;
    }
    return kept_from_marks(l, slot, deleted, e);
}

// The mask must have exactly e elements, as the loop reads that many. A mask without a data block
// counts as all false.
int keptPositionsFromMask(SubscriptIndexList& l, const ryArray_tag* mask, std::size_t slot, std::size_t e)
{
    const auto* m = static_cast<const std::uint8_t*>(mask->pdata_);
    std::vector<bool> deleted(e, false);
    std::size_t trues = 0;
    for (std::size_t i = 0; i < e; ++i) {
        deleted[i] = m != nullptr && m[i] != 0;
        trues += deleted[i] ? 1 : 0;
    }
    if (trues == 0) {
        return 0;
    }
    return kept_from_marks(l, slot, deleted, e);
}

// Deleting the first or last position leaves one contiguous run, which a range describes without a
// vector of positions. With e = 5 and i = 4 the range is 0 to 3 and the needed extent 4. An inner
// position splits the survivors and goes through the marks.
int keptPositionsFromIndex(SubscriptIndexList& l, std::size_t i, std::size_t slot, std::size_t e)
{
    // This also guarantees e >= 2 below, so e - 2 cannot wrap.
    if (e == 1) {
        return 1;
    }
    if (l.rangesAllowed && i == 0) {
        set_kept_range(l, slot, 1, e - 1, e);
        return 2;
    }
    if (l.rangesAllowed && i == e - 1) {
        set_kept_range(l, slot, 0, e - 2, e - 1);
        return 2;
    }
    std::vector<bool> deleted(e, false);
    deleted[i] = true;
    return kept_from_marks(l, slot, deleted, e);
}

int keptPositionsFromRange(SubscriptIndexList& l, std::size_t slot, std::size_t e)
{
    const auto* r = static_cast<const IndexRange*>(l.indexVectors[slot]);
    const std::size_t c = l.info.counts[slot];
    // A descending range stores its high end in first, so the bounds are ordered here before they
    // are compared with the ends of the dimension.
    const std::size_t lo = l.rangeModes[slot] > 0 ? r->first : r->last;
    const std::size_t hi = l.rangeModes[slot] > 0 ? r->last : r->first;
    // A range has no repeats and lies within the extent, so as many positions as the extent means
    // that all of them go.
    if (c == e) {
        return 1;
    }
    // With e = 10, deleting 0 to 3 keeps 4 to 9, and the case below turns deleting 6 to 9 into
    // keeping 0 to 5. Because c < e, neither kept range is empty. Wider steps and inner runs fall
    // through to the marks.
    if (r->step == 1 && lo == 0) {
        set_kept_range(l, slot, hi + 1, e - 1, e);
        return 2;
    }
    if (r->step == 1 && hi == e - 1) {
        set_kept_range(l, slot, 0, lo - 1, lo);
        return 2;
    }
    return keptPositionsFromIndexVector(l, slot, e);
}

int setDeletionSubscript(SubscriptIndexList& l, const ryArray_tag* const* s, std::size_t k, std::size_t e,
                         const BadSubscriptHandler& handler)
{
    const std::size_t slot = l.firstSlot + k;
    const ryArray_tag* S = *s;
    // A full-length mask is read directly, without first building a list of its true positions.
    // Masks of another length take the general path below.
    if (S->class_id_ == ryLOGICAL_CLASS && !S->is_sparse() && const_cast<ryArray_tag*>(S)->numel() == e) {
        return keptPositionsFromMask(l, S, slot, e);
    }
    // For now the slot describes what to delete; the keptPositions functions replace it with what
    // survives.
    setDimensionSubscript(l, k, s, e, handler);
    // Deletion does not grow the array, so a position past the extent is refused here. The marking
    // code relies on this bound when it indexes deleted[].
    if (l.info.neededExtents[slot] > e) {
        ryErrMsgId(NUMORA::legacy_two_part::subsdeldimmismatch{});
    }
    const std::size_t count = l.info.counts[slot];
    if (count == 0) {
        return 0;
    }
    if (count == 1) {
        return keptPositionsFromIndex(l, l.position(slot, 0), slot, e);
    }
    if (l.rangeModes[slot] != 0) {
        return keptPositionsFromRange(l, slot, e);
    }
    return keptPositionsFromIndexVector(l, slot, e);
}

void setDeletionResultShape(ryArray_tag* b, const ryArray_tag* a, std::uint64_t count, const void*)
{
    // vectorDimension gives a one-based dimension, or 0 if a is not a vector. Keeping 3 elements
    // turns 1x5 into 1x3 and 5x1 into 3x1, while a matrix deleted from through one subscript
    // becomes a row.
    const std::size_t k = vectorDimension(a);
    if (k != 0) {
        Extents d(a->number_of_dims(), 1);
        d[k - 1] = count;
        b->set_dimensions(d.data(), d.size());
        return;
    }
    const std::uint64_t row[2] = {1, count};
    b->set_dimensions(row, 2);
}

// The gather kernel of pointer moves: each kept slot goes to the cursor and
// its old place is cleared, so that what stays behind is what was deleted.
bool movePointerRun(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, const void* base,
                    void** cursor, ryArray_tag*, std::int32_t mode)
{
    auto** b = static_cast<void**>(const_cast<void*>(base));
    auto** out = static_cast<void**>(*cursor);
    for (std::uint64_t k = 0; k < count; ++k) {
        // Without positions the run is contiguous. Mode 0 reads a list; otherwise pos holds a
        // first position and a step, so {2, 3} in an ascending mode visits 2, 5, 8.
        std::uint64_t p = k;
        if (pos != nullptr) {
            p = mode == 0 ? pos[k] : (mode > 0 ? pos[0] + k * pos[1] : pos[0] - k * pos[1]);
        }
        // Each kept position must come up once: a second visit would read the pointer just
        // cleared. The survivor lists hold no repeats.
        void** from = b + p * stride;
        out[k] = *from;
        *from = nullptr;
    }
    *cursor = out + count;
    return true;
}

void deleteWithPointerMoves(ryArray_tag* a, SubscriptIndexList& l, const FoldedDims& folded)
{
    // The survivors move into b, the leftovers in a are released, and then the two headers
    // exchange blocks and shapes. b's block is allocated before the first pointer moves, so a
    // failed allocation leaves a's elements in place.
    const ReleaseAllKernel release = ElementRunCopyTable[a->class_id_].release_all;
    if (a->class_id_ == ryOPAQUE_CLASS) {
        opaque_release();  // refuses before anything moves when the subsystem has none
    }
    unique_ryarray_ptr b = matrix::create_empty_copy(a);
    const std::uint64_t total = api::ryCheckDim(l.info.counts, l.slotCount, sizeof(void*));
    // total counts pointers over all slots, including the field slot of a struct. With 2 fields
    // and 3 kept elements it is 6, and dividing by nf gives back the 3 that the shape needs.
    const std::size_t nf = is_struct_like(a->class_id_) ? folded.dims[0] : 0;
    if (l.slotCount - l.firstSlot == 1) {
        const std::uint64_t kept = nf > 0 ? total / nf : l.info.counts[l.firstSlot];
        setDeletionResultShape(b.get(), a, kept, nullptr);
    } else {
        // Starting at firstSlot leaves a struct's field count out of the dimensions.
        b->set_dimensions(l.info.counts + l.firstSlot, l.slotCount - l.firstSlot);
    }
    if (total != 0) {
        void* block = allocateElements(total, sizeof(void*));
        b->clear_flag(flags::growable | flags::from_cache);
        b->pdata_ = block;
        GatherCursor cursor{block, &movePointerRun, b.get()};
        gatherIndexedBlock(a, folded.dims.data(), l, cursor);
    }
    // What stays in a's block is what was deleted.
    if (release != nullptr) {
        // This must follow the gather: before it, the survivors are still in a's block and would
        // be released too.
        release(a);
    }
    // a takes b's block and shape; b takes a's old (now empty) block and
    // frees it as a's block would have been freed.
    const std::uint32_t cacheBits = a->flags_ & (flags::from_cache | flags::cache_bin_mask);
    void* old = a->pdata_;
    a->pdata_ = b->pdata_;
    a->flags_ &= ~(flags::from_cache | flags::cache_bin_mask | flags::growable);
    b->pdata_ = old;
    // The cache bits tell how a block was obtained, not which header holds it, so they travel with
    // the old block. They were saved above because a's flags are already cleared.
    b->flags_ = (b->flags_ & ~(flags::from_cache | flags::cache_bin_mask | flags::growable)) | cacheBits;
    // The result shape exists only in b, so it is copied out before b is set to 0x0. With that
    // empty shape b no longer claims elements in the block it is about to free.
    Extents d(b->number_of_dims());
    for (std::size_t i = 0; i < d.size(); ++i) {
        d[i] = b->dim(i);
    }
    const std::uint64_t none[2] = {0, 0};
    b->set_dimensions(none, 2);
    a->set_dimensions(d.data(), d.size());
}

void subscriptedDeleteImpl(ryArray_tag* a, SubscriptIndexList& l, const FoldedDims& folded)
{
    if (is_struct_like(a->class_id_)) {
        // Slot 0 selects every field of each kept element. It has no vector, which position()
        // reads as 0, 1, 2 and so on.
        const std::size_t nf = folded.dims[0];
        l.info.kinds[0] = nf > 0 ? List : Colon;
        l.info.counts[0] = nf;
        l.info.neededExtents[0] = nf;
        l.indexVectors[0] = nullptr;
        l.rangeModes[0] = 0;
    }
    if (moves_pointers(a->class_id_)) {
        deleteWithPointerMoves(a, l, folded);
        return;
    }
    unique_ryarray_ptr b = subscriptedReferenceData(*a, l, folded, ResultShapeCallback{&setDeletionResultShape, nullptr});
    // The survivors are gathered into a separate array first, so a throw during the gather leaves
    // a unchanged.
    api::ryMoveArrayOntoHeader(a, b.release());
}

void deleteAllElements(ryArray_tag* a, std::size_t n, std::size_t k, const ryArray_tag* first,
                       const FoldedDims& folded)
{
    if (const ReleaseAllKernel release = ElementRunCopyTable[a->class_id_].release_all) {
        // An element's release may drop the last other reference to a (a
        // cycle); the extra one keeps a alive and is only ever dropped again,
        // never used to destroy the caller's array.
        ++a->refcount_;
        try {
            release(a);
        } catch (...) {
            // The extra reference has to be dropped on this path too, or a would keep a count that
            // nobody owns.
            --a->refcount_;
            throw;
        }
        --a->refcount_;
    }
    api::ryFreeEx(a->pdata_);
    a->pdata_ = nullptr;
    a->clear_flag(flags::growable | flags::complex | flags::from_cache | flags::cache_bin_mask);
    // The old dimensions are still in the header here and decide the empty shape. A(:) gives 0x0,
    // a vector keeps its orientation (1x5 becomes 1x0, 5x1 becomes 0x1), and any other array under
    // one subscript becomes 1x0.
    if (n == 1) {
        if (first != nullptr && is_colon(first)) {
            const std::uint64_t none[2] = {0, 0};
            a->set_dimensions(none, 2);
        } else if (const std::size_t d = vectorDimension(a); d != 0) {
            Extents e(a->number_of_dims());
            for (std::size_t i = 0; i < e.size(); ++i) {
                e[i] = a->dim(i);
            }
            e[d - 1] = 0;
            a->set_dimensions(e.data(), e.size());
        } else {
            const std::uint64_t row[2] = {1, 0};
            a->set_dimensions(row, 2);
        }
    } else if (n == 0) {
        const std::uint64_t none[2] = {0, 0};
        a->set_dimensions(none, 2);
    } else {
        // With several subscripts just dimension k drops to 0, so a 3x4 array losing all its
        // columns becomes 3x0. The leading field count of a struct is skipped because it is not a
        // dimension of the array.
        Extents e(folded.dims.begin() + static_cast<std::ptrdiff_t>(folded.leadingSlots), folded.dims.end());
        e[k] = 0;
        a->set_dimensions(e.data(), e.size());
    }
    a->clear_flag(flags::scalar_double);
}

void reshape_to_row(ryArray_tag* a)
{
    // Only the header changes; the elements keep their linear order, so 2x3 becomes 1x6.
    const std::uint64_t row[2] = {1, a->numel()};
    a->set_dimensions(row, 2);
}

}  // namespace
}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {
using namespace matrix::indexing;

void rySubscriptedDelete(ryArray_tag* a, std::size_t n, const ryArray_tag* const* subs)
{
    if (a->class_id_ == ryUNKNOWN_CLASS && ryIsEmpty(a)) {
        ryErrMsgId(NUMORA::legacy_two_part::badnullindex{});
    }
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        const std::uint64_t none[2] = {0, 0};
        unique_ryarray_ptr empty = matrix::detail::do_create_numeric(none, ryDOUBLE_CLASS, ryREAL);
        rySubscriptedAssignment(a, n, subs, empty.get());
        return;
    }
    if (a->is_sparse()) {
        ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType{});
    }
    if (a->has_flag(flags::colon_object)) {
        // A colon object holds its range, not its elements: delete from the
        // expansion and put that in place at the end.
        unique_ryarray_ptr e = matrix::expand_colon_object(a);
        // Works on the expansion, so a refusal raised in here leaves the colon object as it was.
        rySubscriptedDelete(e.get(), n, subs);
        ryMoveArrayOntoHeader(a, e.release());
        return;
    }
    // Pointer moves clear slots inside a's block, so a must hold its data alone before any of the
    // paths below.
    own_data_before_write(a);
    std::size_t counted = 0;
    std::size_t pos = 0;
    bool anyEmpty = false;
    for (std::size_t i = 0; i < n; ++i) {
        if (is_colon(subs[i])) {
            continue;
        }
        // pos ends up at the last subscript that is not ':'; it identifies the deleted dimension
        // because more than one such subscript is refused below.
        ++counted;
        pos = i;
        anyEmpty = anyEmpty || ryIsEmpty(subs[i]);
    }
    // An empty subscript deletes nothing. This comes before the general count test so that an
    // array that is already empty accepts several subscripts, while a non-empty one still refuses
    // them.
    if (anyEmpty) {
        if (ryIsEmpty(a)) {
            ryFreeImagIfZero(a);
            return;
        }
        if (counted > 1) {
            ryErrMsgId(NUMORA::legacy_two_part::badnullassign{});
        }
        // Even without a deletion, a single subscript turns a matrix into a row.
        if (n == 1 && !ryIsVector(a)) {
            reshape_to_row(a);
        }
        ryFreeImagIfZero(a);
        return;
    }
    // Cutting along two dimensions at once would leave a block with a hole, which no array shape
    // can hold.
    if (counted > 1) {
        ryErrMsgId(NUMORA::legacy_two_part::badnullassign{});
    }
    // For structs slot 0 belongs to the fields, so subscript i sits in slot lead + i here and
    // below.
    const std::size_t lead = is_struct_like(a->class_id_) ? 1 : 0;
    const FoldedDims folded = foldForReference(*a, n, lead);
    if (counted == 0) {
        // With nothing but ':' the first dimension is the one that becomes 0.
        deleteAllElements(a, n, 0, n > 0 ? subs[0] : nullptr, folded);
        return;
    }
    BadSubscriptHandler handler;
    // The handler takes one-based positions, hence pos + 1.
    handler.InitializeInvalidIndexHandler(n, pos + 1);
    SubscriptIndexList list(rangesAllowedFor(a), lead, n + lead);
    const int code = setDeletionSubscript(list, &subs[pos], pos, folded.dims[lead + pos], handler);
    if (code == 1) {
        deleteAllElements(a, n, pos, subs[0], folded);
        return;
    }
    if (code == 0) {
        if (n == 1 && !ryIsVector(a) && !ryIsEmpty(a)) {
            reshape_to_row(a);
            ryWarningMsgId(NUMORA::index::allFalseLogicalDeletion{});
        }
        return;
    }
    // The ':' dimensions survive whole. Their slots are filled only now because the early returns
    // above do not need them.
    for (std::size_t i = 0; i < n; ++i) {
        if (i != pos) {
            const std::size_t slot = lead + i;
            const std::uint64_t e = folded.dims[slot];
            list.info.kinds[slot] = e != 0 ? Colon : EmptyColon;
            list.info.counts[slot] = e;
            list.info.neededExtents[slot] = e;
            list.indexVectors[slot] = nullptr;
            list.rangeModes[slot] = 0;
        }
    }
    // Without a data block there is nothing to gather, so only the shape changes.
    if (a->pdata_ == nullptr) {
        Extents d(folded.dims.begin() + static_cast<std::ptrdiff_t>(lead), folded.dims.end());
        d[pos] = list.info.counts[lead + pos];
        if (n == 1) {
            const std::uint64_t col[2] = {d[0], 1};
            a->set_dimensions(col, 2);
        } else {
            a->set_dimensions(d.data(), n);
        }
        ryFreeImagIfZero(a);
        return;
    }
    subscriptedDeleteImpl(a, list, folded);
}

}  // namespace matrix::detail::noninlined::ry_array_api
