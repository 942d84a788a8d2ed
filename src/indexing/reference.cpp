// Subscripted and structure reference.
#include "indexing/reference.h"

#include <cstring>

#include "access/accessors.h"
#include "access/header_queries.h"
#include "core/class_ops.h"
#include "core/size_limit.h"
#include "data/complex/storage.h"
#include "errors/raise.h"
#include "indexing/subscript_convert.h"
#include "indexing/transfer.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "ry/colon.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

bool is_struct_like(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }

// The two inline extents are read as an array starting at dim0_, so the pointer aims into the
// array's own header and is good only while its dimensions stay unchanged.
std::uint64_t* dims_of(ryArray_tag* a) { return a->dims_inline() ? &a->dim0_ : const_cast<std::uint64_t*>(a->dims_list()); }

// The result is a vector along dimension k of nd dimensions, of c elements.
void set_vector_shape(ryArray_tag* r, std::size_t nd, std::size_t k, std::uint64_t c)
{
    // At least two extents are kept, all 1 except the k-th, and k is one-based: nd 2, k 2, c 5
    // gives 1 x 5. k must not exceed the padded length, because d[k - 1] is written unchecked.
    Extents d(nd < 2 ? 2 : nd, 1);
    d[k - 1] = c;
    r->set_dimensions(d.data(), d.size());
}

void shape_by_subscript(ryArray_tag* result, const ryArray_tag* source, std::uint64_t count, const void* context)
{
    setReferenceResultShape(result, source, static_cast<const ryArray_tag*>(context), count);
}

// Settles the flags that depend on the values just gathered. The imaginary part must go first: a 1
// x 1 complex double whose imaginary part is dropped here is real by the time of the second test
// and gets scalar_double. The flag is cleared in the other case because the result may have
// inherited it.
void finish_result(ryArray_tag* r)
{
    if (r->is_complex()) {
        api::ryFreeImagIfZero(r);
    }
    if (r->class_id_ == ryDOUBLE_CLASS && !r->is_complex() && r->numel() == 1) {
        r->set_flag(flags::scalar_double);
    } else {
        r->clear_flag(flags::scalar_double);
    }
}

// Allocates the data block of r, whose shape is already set, and has the kernel chosen for a fill
// it through the index list. total must be the product of the list's counts over all slots, the
// field slot included. A total of 0 returns early and leaves r without a new block.
void gather_into(const ryArray_tag& a, const FoldedDims& folded, SubscriptIndexList& list, ryArray_tag* r,
                 std::uint64_t total)
{
    if (total == 0) {
        return;
    }
    // An element size of 0 means the slots hold pointers, so each takes the width of one.
    const std::size_t w = api::ryGetElementSize(r) == 0 ? sizeof(void*) : api::ryGetElementSize(r);
    // The gather writes every element of plain data, so that block need not
    // be zeroed first (a tenth of a large reference's time); slots of
    // containers, handles and opaque values start zero so that a failed
    // gather leaves a result that can be released.
    void* block = nullptr;
    if (holdsPlainElements(&a)) {
        block = api::ryMallocExCheck(total * w);  // total * w passed the size check
        if (block == nullptr) {
            ryErrMsgId(NUMORA::legacy_two_part::nomem{});
        }
    } else {
        block = allocateElements(total, w);
    }
    r->clear_flag(flags::growable | flags::from_cache);
    // The block is attached to r before anything below can raise, so that releasing r also
    // releases the block and whatever the gather had already stored in it.
    r->pdata_ = block;
    GatherCursor cursor{block, selectGatherKernel(&a), r};
    if (cursor.kernel == nullptr) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    if (!gatherIndexedBlock(&a, folded.dims.data(), list, cursor)) {
        ryErrMsgId(NUMORA::legacy_two_part::nomem{});
    }
}

}  // namespace

namespace {

// A(i, j, ...) with scalar double subscripts of a plain array: one element
// read directly, with the bounds errors of the index lists. Empty when the
// subscripts or the source need the general road.
unique_ryarray_ptr scalarReference(const ryArray_tag& a, Subscripts subs)
{
    constexpr std::size_t most = 8;
    if (subs.empty() || subs.size() > most || !holdsPlainElements(&a)) {
        return {};
    }
    for (const ryArray_tag* s : subs) {
        if (!isPlainScalarDouble(s)) {
            return {};
        }
    }
    auto* m = const_cast<ryArray_tag*>(&a);
    std::uint64_t folded[most];
    foldDimensions(folded, &a, subs.size());
    std::uint64_t pos = 0;
    // pos is the column-major offset, and stride is the product of the extents already passed.
    // With folded extents 3 and 4, subscripts (2, 3) give p = 1, then p = 2, so pos = 1 + 2 * 3 =
    // 7.
    std::uint64_t stride = 1;
    for (std::size_t i = 0; i < subs.size(); ++i) {
        const double x = *static_cast<const double*>(subs[i]->pdata_);
        std::uint64_t p = 0;
        if (!quickPosition(x, &p) || p >= folded[i]) {
            // Not an index, or past its extent: the handler reports it.
            try {
                BadSubscriptHandler handler;
                handler.InitializeIndexExceedsBoundsHandler(subs.size(), m->number_of_dims(), dims_of(m), 1);
                // The handler begins at subscript 1, so it is advanced once for each subscript
                // already accepted; the error then names the right one.
                for (std::size_t j = 0; j < i; ++j) {
                    handler.IncrementSubscript();
                }
                // A value that is no index at all is reported by this conversion. One that
                // converts is past its extent, and the next call reports that instead.
                doubleToIndex(x, handler);
                handler.ThrowIndexExceedsDimensionsError(IndicesType::Numeric);
            } catch (const foundation::core::except::IMsgIDException&) {
                matrix::detail::ensure_message_catalog();
                throw;
            }
        }
        pos += p * stride;
        stride *= folded[i];
    }
    const std::uint64_t one[2] = {1, 1};
    unique_ryarray_ptr r = matrix::detail::do_create_uninitnumeric(
        one, static_cast<ryClassID>(a.class_id_), a.is_complex() ? ryCOMPLEX : ryREAL);
    const std::size_t w = api::ryGetElementSize(&a);
    std::memcpy(r->pdata_, static_cast<const unsigned char*>(a.pdata_) + pos * w, w);
    finish_result(r.get());
    return r;
}

}  // namespace

void* allocateElements(std::uint64_t count, std::size_t w)
{
    void* p = api::ryCallocExCheck(count, w);
    if (p == nullptr) {
        ryErrMsgId(NUMORA::legacy_two_part::nomem{});
    }
    return p;
}

// Arrays with incomplete opaque dimensions need plain vectors because their fill callback in
// subscriptedReferenceData receives indexVectors and counts but not rangeModes, so it could not
// tell an IndexRange block from a list of positions.
bool rangesAllowedFor(const ryArray_tag* a)
{
    return a->class_id_ != ryFUNCTION_CLASS && a->class_id_ != ryOPAQUE_CLASS &&
           !a->has_flag(flags::opaque_dims_incomplete);
}

// The returned pointer is either &a or the array held by keep, so keep has to outlive every use of
// it. Both tests come before folding and list building, which then work on the array the kernels
// will really read.
const ryArray_tag* readableSource(const ryArray_tag& a, unique_ryarray_ptr& keep)
{
    if (a.has_flag(flags::colon_object)) {
        keep = matrix::expand_colon_object(&a);
        return keep.get();
    }
    if (a.is_sparse()) {
        // The gather kernels read full storage only.
        ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType{});
    }
    return &a;
}

// For a struct with 3 fields and two subscripts the result is {3, e1, e2}, where e1 and e2 are the
// folded extents. leadingSlots must equal the firstSlot of the list used with it, since
// buildReferenceIndexLists finds a subscript's extent at leadingSlots + k.
FoldedDims foldForReference(const ryArray_tag& a, std::size_t n, std::size_t leadingSlots)
{
    FoldedDims f;
    f.leadingSlots = leadingSlots;
    f.dims.assign(leadingSlots + n, 0);
    if (leadingSlots == 1) {
        f.dims[0] = static_cast<std::uint64_t>(a.get_number_of_struct_fields());
    }
    foldDimensions(f.dims.data() + leadingSlots, &a, n);
    return f;
}

// Gives 2 for 1 x 5 and for 1 x 0, 3 for 1 x 1 x 4, and 0 for 2 x 3. A 1 x 1 array also gives 0,
// so scalars do not count as vectors in the shape rules.
std::size_t vectorDimension(const ryArray_tag* x)
{
    if (x->has_flag(flags::opaque_dims_incomplete)) {
        const_cast<ryArray_tag*>(x)->_complete_opaque_dimensions();
    }
    std::size_t found = 0;
    for (std::size_t i = 0; i < x->number_of_dims(); ++i) {
        if (x->dim(i) != 1) {
            if (found != 0) {
                return 0;
            }
            found = i + 1;
        }
    }
    return found;
}

void buildReferenceIndexLists(const ryArray_tag& a, Subscripts subs, const FoldedDims& folded,
                              SubscriptIndexList& list)
{
    auto* m = const_cast<ryArray_tag*>(&a);
    if (m->has_flag(flags::opaque_dims_incomplete)) {
        m->_complete_opaque_dimensions();
    }
    BadSubscriptHandler handler;
    handler.InitializeIndexExceedsBoundsHandler(subs.size(), m->number_of_dims(), dims_of(m), 1);
    // Read again after the completion attempt: if the flag is still set, the extents are not final
    // and cannot serve as a bound.
    const bool incomplete = m->has_flag(flags::opaque_dims_incomplete);
    for (std::size_t k = 0; k < subs.size(); ++k) {
        const std::size_t slot = folded.leadingSlots + k;
        const std::uint64_t extent = folded.dims[slot];
        setDimensionSubscript(list, k, &subs[k], extent, handler);
        // Subscript 5 on an extent of 4 needs extent 5 and is refused here, before any element is
        // read. A slot that selects nothing passes whatever extent it asks for.
        if (extent < list.info.neededExtents[slot] && list.info.counts[slot] != 0 && !incomplete) {
            handler.ThrowIndexExceedsDimensionsError(subs[k]->class_id_ == ryLOGICAL_CLASS ? IndicesType::Logical
                                                                                           : IndicesType::Numeric);
        }
        handler.IncrementSubscript();
    }
}

// Decides the shape in order: a ':' character gives one column, then come colon objects, numeric
// subscripts and logical masks. When both source and subscript are vectors, the source sets the
// direction: a 1 x 5 source with a 3 x 1 numeric subscript gives 1 x 3. If either is not a vector,
// a numeric subscript passes on its own shape, so a 2 x 2 subscript gives 2 x 2.
void setReferenceResultShape(ryArray_tag* r, const ryArray_tag* a, const ryArray_tag* I, std::uint64_t c)
{
    const bool colon_object = I->has_flag(flags::colon_object);
    if (!colon_object && I->class_id_ == ryCHAR_CLASS && api::ryIsColonIndex(I)) {
        const std::uint64_t col[2] = {const_cast<ryArray_tag*>(a)->numel(), 1};
        r->set_dimensions(col, 2);
        return;
    }
    const std::size_t ka = vectorDimension(a);
    if (colon_object) {
        if (ka != 0) {
            set_vector_shape(r, a->number_of_dims(), ka, c);
        } else {
            const std::uint64_t row[2] = {1, c};
            r->set_dimensions(row, 2);
        }
        return;
    }
    if (I->class_id_ != ryLOGICAL_CLASS) {
        if (vectorDimension(I) != 0 && ka != 0) {
            set_vector_shape(r, a->number_of_dims(), ka, c);
        } else {
            auto* i = const_cast<ryArray_tag*>(I);
            r->set_dimensions(dims_of(i), i->number_of_dims());
        }
        return;
    }
    // A scalar false or a 0 x 0 mask gives 0 x 0 even when the source is a vector. Other masks
    // that select nothing go on to the rules below, so a 3 x 3 mask of falses on a 3 x 3 source
    // gives 0 x 1.
    if (c == 0) {
        auto* i = const_cast<ryArray_tag*>(I);
        std::uint64_t rest = 1;
        for (std::size_t d = 1; d < i->number_of_dims(); ++d) {
            rest *= i->dim(d);
        }
        if (i->numel() == 1 || (i->dim(0) == 0 && rest == 0)) {
            const std::uint64_t empty[2] = {0, 0};
            r->set_dimensions(empty, 2);
            return;
        }
    }
    // The source's direction wins, then the mask's, and failing both the result is a column. For a
    // 3 x 3 source with four elements selected, a 1 x 9 mask gives 1 x 4 and a 3 x 3 mask gives 4
    // x 1.
    std::size_t k = ka;
    std::size_t nd = a->number_of_dims();
    if (k == 0) {
        k = vectorDimension(I);
        nd = I->number_of_dims();
    }
    if (k != 0) {
        set_vector_shape(r, nd < k ? k : nd, k, c);
        return;
    }
    const std::uint64_t col[2] = {c, 1};
    r->set_dimensions(col, 2);
}

unique_ryarray_ptr subscriptedReferenceData(const ryArray_tag& a, SubscriptIndexList& list, const FoldedDims& folded,
                                            const ResultShapeCallback& shape)
{
    const std::size_t n = list.slotCount;
    unique_ryarray_ptr r = matrix::create_empty_copy(&a);
    // The product of the counts is checked against the element size before any shape is set or
    // memory taken; gather_into multiplies the two without checking again.
    const std::uint64_t count = api::ryCheckDim(list.info.counts, n, api::ryGetElementSize(&a));
    if (n == 1) {
        shape.shape(r.get(), &a, count, shape.context);
    } else {
        r->set_dimensions(list.info.counts, n);
    }
    if (a.has_flag(flags::opaque_dims_incomplete)) {
        const auto fill = matrix::detail::opaque_indexing_seams().subscripted_reference;
        if (fill == nullptr) {
            ryErrMsgId(NUMORA::index::unsupportedIndexing{});
        }
        fill(const_cast<ryArray_tag*>(&a), n, r.get(), list.indexVectors, list.info.counts);
    } else {
        gather_into(a, folded, list, r.get(), count);
    }
    finish_result(r.get());
    return r;
}

}  // namespace matrix::indexing

namespace matrix {
using namespace matrix::indexing;

unique_ryarray_ptr subscriptedReference(const ryArray_tag& source, Subscripts subs)
{
    if (is_struct_like(source.class_id_)) {
        return structureReference(source, subs, 0);
    }
    if (subs.empty()) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    // An empty pointer means only that the quick path does not apply; invalid or out-of-range
    // scalar subscripts have already raised inside it.
    if (unique_ryarray_ptr r = scalarReference(source, subs)) {
        return r;
    }
    unique_ryarray_ptr keep;
    const ryArray_tag& a = *readableSource(source, keep);
    const FoldedDims folded = foldForReference(a, subs.size(), 0);
    SubscriptIndexList list(rangesAllowedFor(&a), 0, subs.size());
    buildReferenceIndexLists(a, subs, folded, list);
    return subscriptedReferenceData(a, list, folded, ResultShapeCallback{&shape_by_subscript, subs[0]});
}

// field is one-based. 0 keeps all fields and returns an array of a's class, while a value from 1
// up returns a cell array of that field's values. Slot 0 of the list carries this choice, and the
// subscripts fill the slots after it.
unique_ryarray_ptr structureReference(const ryArray_tag& a, Subscripts subs, std::size_t field)
{
    if (!is_struct_like(a.class_id_) || subs.empty()) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    const int signed_fields = a.get_number_of_struct_fields();
    const std::size_t nf = signed_fields > 0 ? static_cast<std::size_t>(signed_fields) : 0;
    if (field > nf) {
        ryErrMsgId(NUMORA::index::fieldNumberExceeds{});
    }
    const std::size_t n = subs.size();
    const FoldedDims folded = foldForReference(a, n, 1);
    SubscriptIndexList list(true, 1, n + 1);
    if (field >= 1) {
        auto* v = static_cast<std::size_t*>(allocateElements(1, sizeof(std::size_t)));
        v[0] = field - 1;
        // The list owns the vector from here and frees it with its other blocks, also when a later
        // subscript raises.
        list.indexVectors[0] = v;
        list.info.kinds[0] = List;
        list.info.neededExtents[0] = field;
        list.info.counts[0] = 1;
    } else {
        // A List slot without a block stands for positions 0 to nf - 1, so selecting all fields
        // needs no allocation.
        list.info.kinds[0] = nf > 0 ? List : Colon;
        list.info.neededExtents[0] = nf;
        list.info.counts[0] = nf;
    }
    list.rangeModes[0] = 0;
    buildReferenceIndexLists(a, subs, folded, list);
    unique_ryarray_ptr r;
    if (field >= 1) {
        const std::uint64_t empty[2] = {0, 0};
        r = matrix::detail::do_create_cell(empty);
    } else {
        r = matrix::create_empty_copy(&a);
    }
    const std::uint64_t total = api::ryCheckDim(list.info.counts, n + 1, sizeof(void*));
    if (n != 1 || field >= 1) {
        r->set_dimensions(list.info.counts + 1, n);
    } else {
        // total counts field values, so it is divided by the number of fields: 3 fields and 4
        // selected elements give 12 / 3 = 4. Without fields total is 0 and says nothing about the
        // elements, so their count is taken from the subscript slot alone.
        const std::uint64_t c =
            nf > 0 ? total / nf : api::ryCheckDim(list.info.counts + 1, 1, sizeof(void*));
        setReferenceResultShape(r.get(), &a, subs[0], c);
    }
    gather_into(a, folded, list, r.get(), total);
    return r;
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// source is dereferenced at once and must not be null; subs must point to n array pointers.
ryArray_tag* rySubscriptedReference(const ryArray_tag* source, std::size_t n, const ryArray_tag* const* subs)
{
    return matrix::detail::hand_out_temporary(matrix::subscriptedReference(*source, matrix::Subscripts(subs, n)));
}

ryArray_tag* ryStructureReference(const ryArray_tag* source, std::size_t n, const ryArray_tag* const* subs,
                                  std::size_t field)
{
    return matrix::detail::hand_out_temporary(
        matrix::structureReference(*source, matrix::Subscripts(subs, n), field));
}

}  // namespace matrix::detail::noninlined::ry_array_api
