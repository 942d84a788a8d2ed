// Subscripted assignment.
#include "indexing/assignment.h"

#include <cstring>
#include <optional>
#include <vector>

#include "access/accessors.h"
#include "access/header_queries.h"
#include "core/capacity.h"
#include "core/class_ops.h"
#include "core/size_limit.h"
#include "data/complex/storage.h"
#include "data/convert/convert.h"
#include "errors/raise.h"
#include "indexing/reference.h"
#include "indexing/subscript_convert.h"
#include "indexing/transfer.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "ry/colon.h"
#include "ry/operations.h"
#include "shape/colon.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

bool is_struct_like(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }
bool incomplete(const ryArray_tag* a) { return a->has_flag(flags::opaque_dims_incomplete); }

// Struct-like arrays hold one element per field for each array element, so a 2-by-3 struct with 4
// fields counts 24 elements before the multiplication by the element size.
std::uint64_t data_bytes(const ryArray_tag* a)
{
    std::uint64_t n = const_cast<ryArray_tag*>(a)->numel();
    if (is_struct_like(a->class_id_)) {
        n *= static_cast<std::uint64_t>(a->get_number_of_struct_fields());
    }
    return n * api::ryGetElementSize(a);
}

// Compares the two blocks as half-open byte ranges, so blocks that merely touch do not overlap:
// bytes 0 to 15 and 16 to 31 give false. An array without data overlaps nothing, while equal
// pointers count as overlap whatever the sizes.
bool blocks_overlap(const ryArray_tag* a, const ryArray_tag* b)
{
    if (a->pdata_ == nullptr || b->pdata_ == nullptr) {
        return false;
    }
    if (a->pdata_ == b->pdata_) {
        return true;
    }
    const auto* pa = static_cast<const unsigned char*>(a->pdata_);
    const auto* pb = static_cast<const unsigned char*>(b->pdata_);
    return pa < pb + data_bytes(b) && pb < pa + data_bytes(a);
}

// A colon object is counted by its own function; other arrays are counted from their dimensions.
std::uint64_t element_count(const ryArray_tag* a)
{
    if (a->has_flag(flags::colon_object)) {
        return api::ryCountColonObj(a);
    }
    return const_cast<ryArray_tag*>(a)->numel();
}

// Whether some position of [from, to) is not among the count indices of v
// (a whole-dimension slot, v NULL, covers everything).
bool indicesLeaveGap(std::uint64_t from, const std::uint64_t* v, std::uint64_t count, std::uint64_t to)
{
    if (to <= from) {
        return false;
    }
    // Fewer indices than positions cannot cover the range, so this answers without the bitmap: 2
    // indices for [3, 6) leave a gap. It also runs for a NULL v, before that case is taken as full
    // cover.
    if (count < to - from) {
        return true;
    }
    if (v == nullptr) {
        return false;
    }
    // Enough indices can still leave a gap, through duplicates or values outside the range.
    // Indices 3, 3, 5 for [3, 6) pass the count test, but position 4 stays unseen and the answer
    // is true.
    std::vector<bool> seen(to - from, false);
    for (std::uint64_t i = 0; i < count; ++i) {
        if (v[i] >= from && v[i] < to) {
            seen[v[i] - from] = true;
        }
    }
    for (bool b : seen) {
        if (!b) {
            return true;
        }
    }
    return false;
}

// Tells whether growing lhs creates elements that the assignment itself does not store. Growing a
// 2-by-2 array with A(3, 1:2) leaves none: one dimension grows, row 3 is covered and both old
// columns are covered. A(3, 3) grows two dimensions and stores only the corner, so it leaves a
// gap.
bool opaqueGrowthLeavesGap(const ryArray_tag* lhs, const AssignmentDims& d, const SubscriptIndexList& l)
{
    const std::size_t k = l.slotCount;
    const auto* old = d.folded.data();
    auto vec = [&](std::size_t s) { return static_cast<const std::uint64_t*>(l.indexVectors[s]); };
    // With one subscript only the positions from the old element count up to the needed extent are
    // new, so the indices below the old count do not matter.
    if (k == 1) {
        const std::uint64_t c = const_cast<ryArray_tag*>(lhs)->numel();
        return c < l.info.neededExtents[0] && indicesLeaveGap(c, vec(0), l.info.counts[0], l.info.neededExtents[0]);
    }
    // g counts the growing dimensions, because the range each slot has to cover depends on whether
    // it is the only one.
    std::size_t g = 0;
    for (std::size_t s = 0; s < k; ++s) {
        g += l.info.neededExtents[s] > old[s] ? 1 : 0;
    }
    if (g == 0) {
        return false;
    }
    for (std::size_t s = 0; s < k; ++s) {
        const std::uint64_t need = l.info.neededExtents[s];
        // The slot does not reach the old last position of its dimension, so the new elements
        // lying there stay uncovered.
        if (need < old[s]) {
            return true;
        }
        // When one dimension grows, its slot must cover only the added positions and every other
        // slot its whole old extent. When several grow, the new elements surround the old block,
        // so each slot must cover its dimension from 0 to the larger of the old and needed
        // extents.
        const bool grows = need > old[s];
        const bool gap = g == 1 ? (grows ? indicesLeaveGap(old[s], vec(s), l.info.counts[s], need)
                                         : indicesLeaveGap(0, vec(s), l.info.counts[s], old[s]))
                                : indicesLeaveGap(0, vec(s), l.info.counts[s], need > old[s] ? need : old[s]);
        if (gap) {
            return true;
        }
    }
    return false;
}

// Hands on both extent lists past the leading slots, so k counts only the subscripts that were
// written. The grown extents must be set in d before the call.
void resize_for(ryArray_tag* lhs, const AssignmentDims& d, std::size_t k, bool fixed, const ryArray_tag* fill)
{
    resizeArrayData(lhs, k, d.folded.data() + d.leadingSlots, d.current() + d.leadingSlots, !fixed, fill);
}

// Grows lhs by one of three routes: opaque with a filler, another class with a filler, or no
// filler. Only the opaque route can return an array, which the caller must spread after the
// assignment; the others have finished the growth and return null.
unique_ryarray_ptr growLhsForAssignment(const DefaultFillValueGetter& getter, SubscriptedAssignmentBehavior behavior,
                                        ryArray_tag* lhs, bool fixed, const AssignmentDims& d,
                                        const SubscriptIndexList& l)
{
    const std::size_t k = l.slotCount;
    if (lhs->class_id_ == ryOPAQUE_CLASS && getter.fill) {
        // growOpaqueLhs: new opaque elements start zero; the subsystem
        // spreads the fill later over what the assignment leaves uncovered.
        unique_ryarray_ptr fill;
        // The fill is fetched only when it will be needed, and before the resize, so the getter
        // sees lhs at its old size.
        if (behavior == SubscriptedAssignmentBehavior::GrowAndFill || opaqueGrowthLeavesGap(lhs, d, l)) {
            fill = getter.fill(*lhs);
        }
        resize_for(lhs, d, k, fixed, nullptr);
        return fill;
    }
    if (getter.fill) {
        // growLhsWithFiller
        unique_ryarray_ptr fill = getter.fill(*lhs);
        // The fill must have the same complexity as lhs to be copied into it. The inflation works
        // in place, so it is done on a private copy and the array the getter returned keeps its
        // form.
        if (fill && lhs->is_complex() && !fill->is_complex()) {
            fill = matrix::detail::do_deep_copy(fill.get());
            api::ryInflateRealToComplex(fill.get());
        }
        resize_for(lhs, d, k, fixed, fill.get());
        return {};
    }
    resize_for(lhs, d, k, fixed, nullptr);
    return {};
}

// Stores the right-hand side at the selected positions. False means the store failed, which the
// caller reports as out of memory; an empty selection is a success with nothing to do.
bool assignRhsElements(ryArray_tag* lhs, const AssignmentDims& d, SubscriptIndexList& l, const RhsDescription& rhs)
{
    // A real lhs has no room for imaginary parts, so it is inflated before the scatter writes any
    // element.
    if (rhs.array->is_complex() && !lhs->is_complex()) {
        api::ryInflateRealToComplex(lhs);
    }
    for (std::size_t s = 0; s < l.slotCount; ++s) {
        if (l.info.counts[s] == 0) {
            return true;
        }
    }
    return scatterIndexedAssign(lhs, rhs.array, d.current(), l, rhs.numel == 1);
}

// The order matters: dropping an all-zero imaginary part can turn a 1-by-1 complex double into a
// real one, which then qualifies for the scalar flag set below.
void finishAssignment(ryArray_tag* lhs, const RhsDescription& rhs)
{
    if (lhs->is_complex() || rhs.array->is_complex()) {
        api::ryFreeImagIfZero(lhs);
    }
    if (lhs->class_id_ == ryDOUBLE_CLASS && !lhs->is_complex() && lhs->numel() == 1) {
        lhs->set_flag(flags::scalar_double);
    }
}

}  // namespace

// There are two kinds of placeholder: an array of unknown class without elements, and any array
// that carries the square bracket flag, whatever its class.
bool isEmptyPlaceholder(const ryArray_tag* a)
{
    return (a->class_id_ == ryUNKNOWN_CLASS && element_count(a) == 0) || a->has_flag(flags::empty_square_bracket);
}

// One nonzero dimension is enough to fix the shape: 0-by-3 is fixed, 0-by-0 is not and may take
// its shape from the right-hand side. The exception is A(:) = x on a 0-by-0 array of a known
// class, which stays fixed so that the colon selects nothing instead of growing.
bool lhsShapeIsFixed(const ryArray_tag* lhs, Subscripts subs)
{
    auto* m = const_cast<ryArray_tag*>(lhs);
    for (std::size_t i = 0; i < m->number_of_dims(); ++i) {
        if (m->dim(i) != 0) {
            return true;
        }
    }
    return subs.size() == 1 && api::ryIsColonIndex(subs[0]) && lhs->class_id_ != ryUNKNOWN_CLASS;
}

// Raises an error when growth through fewer subscripts than dimensions would not tell which
// dimension to extend. Vectors are exempt, since they have only one direction to grow.
void checkLinearGrowthAllowed(const AssignmentDims& d, const ryArray_tag* lhs, const SubscriptIndexList& l)
{
    const std::size_t k = l.slotCount - d.leadingSlots;
    const std::size_t nd = lhs->number_of_dims();
    if (k >= nd) {
        return;
    }
    if (nd == 2 && (lhs->dim(0) <= 1 || lhs->dim(1) <= 1)) {
        return;
    }
    // An array of more than two dimensions still counts as a vector for a single subscript when
    // all its dimensions but one are 1, such as 1-by-1-by-5.
    if (nd > 2 && k == 1) {
        std::size_t ones = 0;
        for (std::size_t i = 0; i < nd; ++i) {
            ones += lhs->dim(i) == 1 ? 1 : 0;
        }
        if (ones == nd - 1) {
            return;
        }
    }
    // The last subscript stands for all remaining dimensions together, so only its growth is
    // ambiguous. For a 2-by-3 array A(6) fits the folded extent 6, while A(7) needs 7 and raises
    // the error.
    const std::size_t last = d.leadingSlots + k - 1;
    if (l.info.neededExtents[last] > d.folded[last]) {
        ryErrMsgId("NUMORA:indexed_matrix_cannot_be_resized", NUMORA::matrix::ambiguousArrayGrowth{});
    }
}

// Converts the subscripts to index slots and then reconciles their counts with the right-hand
// side. copyNeeded goes both ways: it comes in true when there are elements to store and is only
// ever turned off here.
void fillAssignmentSlots(SubscriptIndexList& list, Subscripts subs, const AssignmentDims& dims,
                         const ryArray_tag* lhs, const RhsDescription& rhs, bool fixed, bool eitherIncomplete,
                         bool& copyNeeded)
{
    const std::size_t lead = dims.leadingSlots;
    bool skipMatch = false;
    BadSubscriptHandler handler;
    handler.InitializeInvalidIndexHandler(subs.size(), 1);
    for (std::size_t i = 0; i < subs.size(); ++i) {
        setDimensionSubscript(list, i, &subs[i], dims.folded[lead + i], handler);
        // Advanced after each conversion, so that an error names the position of the subscript
        // that caused it.
        handler.IncrementSubscript();
        const std::int32_t kind = list.info.kinds[lead + i];
        // A scalar assigned into nothing.
        if (rhs.numel == 1 && (kind == Empty || (kind == EmptyColon && lhs->class_id_ != ryUNKNOWN_CLASS && fixed))) {
            // The loop goes on after this, so a bad subscript further right still raises its error
            // although nothing will be stored.
            copyNeeded = false;
            skipMatch = true;
        }
    }
    if (skipMatch) {
        return;
    }
    if (!fixed) {
        // The matching call stands left of the && because it also resizes the slots of an unshaped
        // lhs; it has to run even when copyNeeded is already false.
        copyNeeded = list.info.MatchAndResizeIndicesToRHSDimensions() && copyNeeded;
    } else if (rhs.numel != 1 && !eitherIncomplete) {
        // A single element is spread over the whole selection, so its count needs no match. Arrays
        // with incomplete dimensions are left out too.
        list.info.MatchIndicesToRHSDimensions();
    }
}

// Builds a full array from compressed columns: word1_ holds the row of each stored element and
// word2_ the start of each column, so column j owns the entries from jc[j] up to jc[j + 1]. Only
// stored entries are written, so the new array has to start zeroed.
unique_ryarray_ptr sparseToFull(const ryArray_tag* s)
{
    auto* m = const_cast<ryArray_tag*>(s);
    const std::uint64_t rows = m->get_m();
    const std::uint64_t cols = m->get_n();
    const std::uint64_t dims[2] = {rows, cols};
    unique_ryarray_ptr f = matrix::detail::do_create_numeric(
        dims, static_cast<ryClassID>(s->class_id_), s->is_complex() ? ryCOMPLEX : ryREAL);
    const std::size_t w = api::ryGetElementSize(s);
    const auto* ir = static_cast<const std::uint64_t*>(s->word1_);
    const auto* jc = static_cast<const std::uint64_t*>(s->word2_);
    const auto* src = static_cast<const unsigned char*>(s->pdata_);
    auto* dst = static_cast<unsigned char*>(f->pdata_);
    for (std::uint64_t j = 0; j < cols && dst != nullptr; ++j) {
        for (std::uint64_t k = jc[j]; k < jc[j + 1]; ++k) {
            // With 3 rows, an entry in row 2 of column 1 goes to element 2 + 1 * 3 = 5. A row
            // index beyond the last row is skipped, as it would land in another column or past the
            // block.
            if (ir[k] < rows) {
                std::memcpy(dst + (ir[k] + j * rows) * w, src + k * w, w);
            }
        }
    }
    return f;
}

// Returns a right-hand side that can be read element by element while lhs changes. The result is
// either rhs itself or the array held in keep, so keep must live as long as the result is used.
const ryArray_tag* readableRhs(const ryArray_tag* rhs, const ryArray_tag* lhs, bool convert, unique_ryarray_ptr& keep)
{
    if (rhs->has_flag(flags::colon_object)) {
        keep = matrix::expand_colon_object(rhs);
        rhs = keep.get();
    } else if (rhs->is_sparse()) {
        keep = sparseToFull(rhs);
        rhs = keep.get();
    }
    if (convert && rhs->class_id_ != lhs->class_id_ && const_cast<ryArray_tag*>(rhs)->numel() != 0) {
        // The element kernels are the left-hand side's: a value of another
        // class is converted before any element is read, never reinterpreted.
        unique_ryarray_ptr converted;
        const int lc = lhs->class_id_;
        // Conversion is for a left-hand side of a flat class and a right-hand side that is flat or
        // void; other pairs of different classes end in the class mismatch error below.
        if (matrix::detail::class_data(lc) == matrix::detail::ClassData::flat &&
            matrix::detail::is_flat_or_void_class(rhs->class_id_)) {
            converted = matrix::create_converted_copy(rhs, static_cast<ryClassID>(lc));
        }
        if (!converted) {
            ryErrMsgId(NUMORA::index::classMismatch{});
        }
        keep = std::move(converted);
        rhs = keep.get();
    }
    // An array already in keep was made in this function, so only an untouched rhs needs the
    // overlap test.
    if (keep == nullptr && blocks_overlap(rhs, lhs)) {
        // A right-hand side that shares lhs's block would change under the
        // growth and the stores: read a private copy.
        keep = matrix::detail::do_deep_copy(rhs);
        rhs = keep.get();
    }
    return rhs;
}

namespace {

// A(i, j, ...) = x with scalar double subscripts and a real scalar of A's
// own class: no index lists, no walker; the same checks in the same order.
std::optional<bool> scalarFastPath(ryArray_tag& lhs, const Subscripts& subs, const ryArray_tag& rhs,
                                   const DefaultFillValueGetter& getter, SubscriptedAssignmentBehavior behavior)
{
    constexpr std::size_t most = 8;
    // nullopt sends the assignment to the general path, which can start afresh because lhs has not
    // been written by then. A returned value means the assignment is done and tells whether lhs
    // grew.
    if (behavior != SubscriptedAssignmentBehavior::Assign || getter.fill || subs.size() > most ||
        !holdsPlainElements(&lhs) || rhs.class_id_ != lhs.class_id_ || rhs.is_complex() ||
        (rhs.flags_ & (flags::sparse | flags::colon_object | flags::opaque_dims_incomplete)) != 0 ||
        !rhs.dims_inline() || rhs.dim0_ != 1 || rhs.dim1_ != 1 || rhs.pdata_ == nullptr) {
        return std::nullopt;
    }
    // All subscripts are checked before the first value is judged, so no index error is raised
    // here for a call that belongs to the general path.
    for (const ryArray_tag* s : subs) {
        if (!isPlainScalarDouble(s)) {
            return std::nullopt;
        }
    }
    // Positions are zero-based, unlike the subscripts; the array size is why more than 8
    // subscripts are turned away above.
    std::size_t pos[most];
    for (std::size_t i = 0; i < subs.size(); ++i) {
        const double x = *static_cast<const double*>(subs[i]->pdata_);
        if (!quickPosition(x, &pos[i])) {
            // Not an index: the handler reports it for its position.
            try {
                // The handler counts from subscript 1 and is advanced once for each one before
                // this, so in A(2, 0) the error names position 2.
                BadSubscriptHandler handler;
                handler.InitializeInvalidIndexHandler(subs.size(), 1);
                for (std::size_t j = 0; j < i; ++j) {
                    handler.IncrementSubscript();
                }
                pos[i] = doubleToIndex(x, handler) - 1;
            } catch (const foundation::core::except::IMsgIDException&) {
                matrix::detail::ensure_message_catalog();
                throw;
            }
        }
    }
    // Read before any growth: rhs may be lhs itself.
    const std::size_t w = matrix::detail::element_size(rhs.class_id_);  // real, plain
    // The buffer limits w to 8 bytes, so a class admitted by the tests above must have real
    // elements no wider than that.
    unsigned char value[8];
    std::memcpy(value, rhs.pdata_, w);
    if (subs.size() == 1 && lhs.dims_inline() && lhs.has_flag(flags::growable) && lhs.pdata_ != nullptr &&
        !lhs.is_complex() && (lhs.dim0_ == 1 || lhs.dim1_ == 1)) {
        // A(end+1) = x on a growable vector with room: the loop that appends
        // element by element, kept to a store and a dimension update.
        const std::uint64_t count = lhs.dim0_ * lhs.dim1_;
        // Only the position just past the end qualifies, as one further out would leave elements
        // to fill. An empty vector is left to the general growth, and the capacity rule must
        // promise room beyond count, since the store below does not reallocate.
        if (pos[0] == count && count != 0 && matrix::detail::capacity_rule(count) > count) {
            const std::uint64_t longer = count + 1;
            // Runs before the store, so an error about the size leaves lhs unchanged.
            api::ryCheckDim(&longer, 1, w);
            std::memcpy(static_cast<unsigned char*>(lhs.pdata_) + count * w, value, w);
            // A 1-by-1 array counts as a row and becomes 1-by-2; a 5-by-1 array becomes 6-by-1.
            const bool column = lhs.dim0_ != 1;
            const std::uint64_t d[2] = {column ? longer : 1, column ? 1 : longer};
            lhs.set_dimensions(d, 2);
            return true;
        }
    }
    bool grew = false;
    const std::uint64_t at = scalarAssignmentPosition(&lhs, pos, subs.size(), lhs.class_id_, &grew);
    // Read only after the position is computed, because that call may grow lhs and move its block.
    auto* data = static_cast<unsigned char*>(lhs.pdata_);
    if (lhs.is_complex()) {
        // Complex elements are stored as real and imaginary part side by side. With w = 8 and at =
        // 3 the value goes to bytes 48 to 55 and bytes 56 to 63 are zeroed, which may have removed
        // the last nonzero imaginary part.
        std::memcpy(data + at * 2 * w, value, w);
        std::memset(data + at * 2 * w + w, 0, w);
        api::ryFreeImagIfZero(&lhs);
    } else {
        std::memcpy(data + at * w, value, w);
    }
    if (lhs.class_id_ == ryDOUBLE_CLASS && !lhs.is_complex() && lhs.numel() == 1) {
        lhs.set_flag(flags::scalar_double);
    }
    return grew;
}

}  // namespace

}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {
using namespace matrix::indexing;

// Runs the checks and index conversion first, then growth, then the stores. The first result tells
// whether lhs grew or was replaced; the second is the fill array for an opaque lhs, null in other
// cases.
std::pair<bool, unique_ryarray_ptr> rySubscriptedAssignmentWithFiller(ryArray_tag& callerLhs,
                                                                      const matrix::Subscripts& subs,
                                                                      const ryArray_tag& rhsIn,
                                                                      const matrix::DefaultFillValueGetter& getter,
                                                                      matrix::SubscriptedAssignmentBehavior behavior)
{
    if (subs.empty()) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    // Structs have their own assignment. An empty placeholder goes there too when it receives a
    // struct, since it would become one.
    if (is_struct_like(callerLhs.class_id_) ||
        (is_struct_like(rhsIn.class_id_) && isEmptyPlaceholder(&callerLhs))) {
        return {ryStructureAssignment(callerLhs, subs, rhsIn, 0), unique_ryarray_ptr()};
    }
    if (callerLhs.is_sparse()) {
        ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType{});
    }
    // Comes before the fast path because that path already writes in place; a block shared with
    // another array would otherwise change there as well.
    own_data_before_write(&callerLhs);
    if (const auto fast = scalarFastPath(callerLhs, subs, rhsIn, getter, behavior)) {
        return {*fast, unique_ryarray_ptr()};
    }
    // The working left-hand side: the caller's array, or (a colon object,
    // an empty placeholder) a replacement moved onto the caller's header at
    // the end, so that an error leaves the caller's array as it was.
    unique_ryarray_ptr replacement;
    if (callerLhs.has_flag(flags::colon_object)) {
        replacement = matrix::expand_colon_object(&callerLhs);
    }
    ryArray_tag* lhs = replacement ? replacement.get() : &callerLhs;
    const bool placeholder = isEmptyPlaceholder(lhs);
    unique_ryarray_ptr rhsKeep;
    // A subsystem that keeps the dimensions does the whole assignment and
    // reads the right-hand side itself.
    const ryArray_tag* rhsArray = readableRhs(&rhsIn, lhs, !placeholder && !incomplete(lhs), rhsKeep);
    const std::size_t k = subs.size();

    const bool fixed = lhsShapeIsFixed(lhs, subs);
    RhsDescription rhs;
    initRhsInfo(rhs, rhsArray);
    bool copyNeeded = rhs.numel != 0;
    AssignmentDims dims;
    // The extents stay zero for an lhs without a fixed shape, so any nonzero needed extent counts
    // as growth in the loop below.
    dims.folded.assign(k, 0);
    if (fixed) {
        foldDimensions(dims.folded.data(), lhs, k);
    }
    const bool eitherIncomplete = incomplete(lhs) || incomplete(rhsArray);
    SubscriptIndexList list(rangesAllowedFor(lhs) && rangesAllowedFor(rhsArray), 0, k, rhs.rhsInfo);
    fillAssignmentSlots(list, subs, dims, lhs, rhs, fixed, eitherIncomplete, copyNeeded);
    if (copyNeeded && rhs.numel != 1 && !eitherIncomplete) {
        // Never read past the right-hand side, whatever the matching let by.
        std::uint64_t selected = 1;
        for (std::size_t i = 0; i < k; ++i) {
            selected *= list.info.counts[i];
        }
        if (selected != rhs.numel) {
            ryErrMsgId(NUMORA::legacy_two_part::subsassigndimmismatch{});
        }
    }
    bool changed = false;
    for (std::size_t i = 0; i < k; ++i) {
        // The first slot that needs more room settles growth for all slots, hence the break. The
        // maximum keeps the others from shrinking: for a 2-by-3 array, A(4, 1) needs 4 and 1 and
        // gives 4-by-3.
        if (list.info.neededExtents[i] > dims.folded[i]) {
            if (!eitherIncomplete) {
                checkLinearGrowthAllowed(dims, lhs, list);
            }
            dims.grown.resize(k);
            for (std::size_t j = 0; j < k; ++j) {
                dims.grown[j] = std::max<std::uint64_t>(list.info.neededExtents[j], dims.folded[j]);
            }
            dims.hasGrown = true;
            changed = true;
            break;
        }
    }
    const bool assign = behavior == matrix::SubscriptedAssignmentBehavior::Assign;
    // A single element assigned to an empty lhs that does not grow has nowhere to go. The element
    // count is taken here, before a placeholder is replaced.
    const bool copy = assign && copyNeeded && (dims.hasGrown || rhs.numel != 1 || element_count(lhs) != 0);
    // The placeholder takes its kind from the right-hand side. This waits until the subscripts
    // have been checked, and counts as a change even when no element is selected.
    if (placeholder) {
        replacement = matrix::create_empty_copy(rhsArray);
        lhs = replacement.get();
        changed = true;
    }
    unique_ryarray_ptr fill;
    // Asked again of the current lhs, which may be the replacement made just above. The subsystem
    // receives the index lists and needed extents and does growth and stores itself, so the steps
    // in the other branch are skipped.
    if (incomplete(lhs)) {
        const auto slot = matrix::detail::opaque_indexing_seams().subscripted_assignment;
        if (slot == nullptr) {
            ryErrMsgId(NUMORA::index::unsupportedIndexing{});
        }
        slot(lhs, k, list.indexVectors, list.info.counts, list.info.neededExtents, rhsArray);
    } else {
        if (changed) {
            fill = growLhsForAssignment(getter, behavior, lhs, fixed, dims, list);
        }
        if (assign) {
            if (copy && !assignRhsElements(lhs, dims, list, rhs)) {
                ryErrMsgId(NUMORA::legacy_two_part::nomem{});
            }
            if (!copy && rhsArray->is_complex() && !lhs->is_complex()) {
                ryInflateRealToComplex(lhs);
            }
            finishAssignment(lhs, rhs);
        }
        const auto spread = matrix::detail::opaque_indexing_seams().fill_new_elements;
        // Spreading follows the stores and needs a fill, a registered function and an opaque lhs.
        // Only the low 8 bits of the getter's flags are passed on.
        if (fill && spread != nullptr && lhs->class_id_ == ryOPAQUE_CLASS) {
            spread(lhs, fill.get(), static_cast<std::uint8_t>(getter.flags & 0xff));
        }
    }
    // release() gives up ownership, so the replacement is not freed a second time when this
    // function returns.
    if (replacement) {
        ryMoveArrayOntoHeader(&callerLhs, replacement.release());
    }
    return {changed, std::move(fill)};
}

void rySubscriptedAssignment(ryArray_tag& lhs, const matrix::Subscripts& subs, const ryArray_tag& rhs)
{
    // With the default getter no fill array can come back.
    rySubscriptedAssignmentWithFiller(lhs, subs, rhs, matrix::DefaultFillValueGetter{},
                                      matrix::SubscriptedAssignmentBehavior::Assign);
}

// Pointer form of the call above; lhs and rhs are dereferenced at once, so neither may be null.
void rySubscriptedAssignment(ryArray_tag* lhs, std::size_t n, const ryArray_tag* const* subs, const ryArray_tag* rhs)
{
    rySubscriptedAssignment(*lhs, matrix::Subscripts(subs, n), *rhs);
}

}  // namespace matrix::detail::noninlined::ry_array_api
