// Subscripted reference: B = A(subs), and the structure reference that sees
// the fields of a struct as a leading dimension. The steps are shared with
// deletion: folding, building and bounds-checking the index list, creating
// and filling the result, and the shape rules of one subscript.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "indexing/index_list.h"
#include "indexing/resize.h"

namespace matrix::indexing {

// A's dimensions folded to the subscripts, after leadingSlots leading
// extents (1: the field count of a struct or object array comes first).
// NOLINTNEXTLINE(bugprone-exception-escape): the implicit move is small_vector's, noexcept by design
struct FoldedDims {
    std::size_t leadingSlots = 0;
    Extents dims;
};
FoldedDims foldForReference(const ryArray_tag& a, std::size_t n, std::size_t leadingSlots);

// Shapes the result of a one-subscript reference: (result, source, selected
// count, context).
struct ResultShapeCallback {
    void (*shape)(ryArray_tag* result, const ryArray_tag* source, std::uint64_t count, const void* context);
    const void* context;
};

// One-based position of the only dimension that is not 1, else 0 (a 0 x 0
// array is not a vector).
std::size_t vectorDimension(const ryArray_tag* x);

// Fills the subscript slots from subs and raises index-exceeds-dimensions
// (IndicesType 1 for a logical subscript) for a selection past a folded
// extent; an opaque array with incomplete dimensions checks for itself.
void buildReferenceIndexLists(const ryArray_tag& a, Subscripts subs, const FoldedDims& folded,
                              SubscriptIndexList& list);
// The new array of a's class holding the selected elements.
unique_ryarray_ptr subscriptedReferenceData(const ryArray_tag& a, SubscriptIndexList& list, const FoldedDims& folded,
                                            const ResultShapeCallback& shape);
// The result dimensions of a one-subscript reference of c elements.
void setReferenceResultShape(ryArray_tag* result, const ryArray_tag* a, const ryArray_tag* subscript,
                             std::uint64_t c);

// Whether s is a full real 1 x 1 double (the subscript of the scalar paths).
inline bool isPlainScalarDouble(const ryArray_tag* s)
{
    constexpr std::uint32_t odd = flags::sparse | flags::colon_object | flags::complex | flags::opaque_dims_incomplete;
    return s->class_id_ == ryDOUBLE_CLASS && (s->flags_ & odd) == 0 && s->dims_inline() && s->dim0_ == 1 &&
           s->dim1_ == 1 && s->pdata_ != nullptr;
}
// Whether a holds plain full elements (logical, char, numeric; not marked []).
inline bool holdsPlainElements(const ryArray_tag* a)
{
    constexpr std::uint32_t odd =
        flags::sparse | flags::colon_object | flags::opaque_dims_incomplete | flags::empty_square_bracket;
    return matrix::detail::class_data(a->class_id_) == matrix::detail::ClassData::flat && (a->flags_ & odd) == 0;
}

// The zero-based position of a valid one-based index x (a whole number from
// 1 to 2^48 - 1) in *out; false for anything else, which the caller reports
// through a handler (doubleToIndex).
inline bool quickPosition(double x, std::uint64_t* out)
{
    if (x >= 1.0 && x <= 281474976710655.0) {
        const auto i = static_cast<std::uint64_t>(x);
        if (static_cast<double>(i) == x) {
            *out = i - 1;
            return true;
        }
    }
    return false;
}

// Whether an index list for a may hold ranges.
bool rangesAllowedFor(const ryArray_tag* a);
// A source of a reference in a form the walkers read: a colon object
// expanded (held by keep), a sparse array refused.
const ryArray_tag* readableSource(const ryArray_tag& a, unique_ryarray_ptr& keep);
// count elements of w bytes, zeroed; raises out-of-memory in every mode.
void* allocateElements(std::uint64_t count, std::size_t w);

}  // namespace matrix::indexing
