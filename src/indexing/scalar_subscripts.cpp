// Scalar subscripts: the zero-based slot of one element, cell or field
// addressed by one value per subscript, with growth for an assignment; and
// the number of indices a subscript stands for. No index lists are built.
#include <boost/container/small_vector.hpp>

#include "access/accessors.h"
#include "access/header_queries.h"
#include "access/setters.h"
#include "core/checked_math.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "indexing/assignment.h"
#include "indexing/resize.h"
#include "indexing/subscript_convert.h"
#include "shape/colon.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

using Values = boost::container::small_vector<std::uint64_t, 8>;

bool is_struct_like(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }
// True for a char subscript that stands for a whole dimension. Colon objects are excluded because
// they carry their own index range and have separate branches in the callers.
bool whole_dimension(const ryArray_tag* s)
{
    return s->class_id_ == ryCHAR_CLASS && !s->has_flag(flags::colon_object) && api::ryIsColonIndex(s);
}

// The one-based value of each subscript after the field slot (when there is
// one). Every value is at least 1: a zero, including an all-false logical
// subscript, is an invalid index.
Values convertScalarSubscripts(const BadSubscriptHandler& handler0, std::uint64_t n, const ryArray_tag* const* subs,
                               std::uint64_t fieldNumber)
{
    if (n == 0) {
        ryErrMsgId(NUMORA::legacy_two_part::nindexIsZero{});
    }
    // The handler counts subscripts as the loop advances, so that an error is reported for the
    // right one. That needs write access although the parameter is const.
    BadSubscriptHandler& handler = const_cast<BadSubscriptHandler&>(handler0);
    const std::size_t first = fieldNumber != 0 ? 1 : 0;
    // With a field number, slot 0 holds it and the subscripts start at slot 1. effectiveDims uses
    // the same layout, so the two vectors can be walked together.
    Values v(first + n, 0);
    if (fieldNumber != 0) {
        v[0] = fieldNumber;
    }
    for (std::uint64_t k = 0; k < n; ++k) {
        const ryArray_tag* s = subs[k];
        // Zero doubles as the mark for "no usable index": a subscript of a class that none of the
        // branches takes keeps it and ends in the invalid index error below.
        std::uint64_t x = 0;
        // One element is addressed here, so a whole dimension stands for its first index.
        if (whole_dimension(s)) {
            x = 1;
        } else if (s->has_flag(flags::colon_object)) {
            x = colonObjectToIndex(s, handler);
        } else if (s->class_id_ == ryLOGICAL_CLASS) {
            x = firstTrueIndex(s, handler);
        } else if (classHasIndexValues(s->class_id_)) {
            x = scalarSubscriptToIndex(s, handler);
        }
        if (x == 0) {
            handler.ThrowInvalidIndexError();
        }
        v[first + k] = x;
        // Advances after the checks, so an error raised above still refers to the current
        // subscript.
        handler.IncrementSubscript();
    }
    return v;
}

// The extents matching convertScalarSubscripts: the field count first when a field is addressed,
// then the array's dimensions folded to n. A negative field count becomes 0 before the unsigned
// conversion.
Values effectiveDims(const ryArray_tag* a, std::uint64_t n, std::uint64_t fieldNumber)
{
    const std::size_t first = fieldNumber != 0 ? 1 : 0;
    Values d(first + n, 0);
    if (fieldNumber != 0) {
        const int f = a->get_number_of_struct_fields();
        d[0] = f > 0 ? static_cast<std::uint64_t>(f) : 0;
    }
    foldDimensions(d.data() + first, a, n);
    return d;
}

// Zero-based column-major slot from one-based values. With 3 fields, field 2 of element 4 of 5 has
// values {2, 4} and extents {3, 5}: 1 + 3 * 3 = 10. Values must already lie within the extents.
std::uint64_t linear_slot(const Values& v, const Values& d)
{
    std::uint64_t slot = 0;
    std::uint64_t stride = 1;
    for (std::size_t t = 0; t < v.size(); ++t) {
        slot += (v[t] - 1) * stride;
        // Saturates instead of wrapping. The product after the last subscript is computed but not
        // used.
        stride = matrix::checked::sat_mul(stride, d[t]);
    }
    return slot;
}

// The first subscript (one-based, the field slot not counted) whose value
// exceeds its extent, or 0.
std::uint64_t first_exceeding(const Values& v, const Values& d, std::size_t first)
{
    // Starts after the field slot, so a field number is not compared with the field count here;
    // ryScalarRef makes that test itself.
    for (std::size_t k = first; k < v.size(); ++k) {
        if (v[k] > d[k]) {
            return k - first + 1;
        }
    }
    return 0;
}

// Returns true when a subscript lies past its extent, setting *badPosition alone, and false on
// success, setting *linear alone. Unusable subscripts raise through the handler instead of being
// returned.
bool scalar_ref(std::uint64_t* linear, std::uint64_t* badPosition, const ryArray_tag* a, std::uint64_t n,
                const ryArray_tag* const* subs, std::uint64_t fieldNumber, bool forAssignment)
{
    // Completing the dimensions updates the header even for a const array, and must happen before
    // they are read below.
    auto* m = const_cast<ryArray_tag*>(a);
    if (m->has_flag(flags::opaque_dims_incomplete)) {
        m->_complete_opaque_dimensions();
    }
    BadSubscriptHandler handler;
    // For an assignment, an index past the extent is a request to grow, so the handler is set up
    // for invalid indices alone. A read also gives it the array's dimensions.
    if (forAssignment) {
        handler.InitializeInvalidIndexHandler(n, 1);
    } else {
        handler.InitializeIndexExceedsBoundsHandler(n, m->number_of_dims(),
                                                    m->dims_inline() ? &m->dim0_ : m->dims_list(), 1);
    }
    const Values v = convertScalarSubscripts(handler, n, subs, fieldNumber);
    const Values d = effectiveDims(a, n, fieldNumber);
    const std::uint64_t bad = first_exceeding(v, d, fieldNumber != 0 ? 1 : 0);
    if (bad != 0) {
        *badPosition = bad;
        return true;
    }
    *linear = linear_slot(v, d);
    return false;
}

}  // namespace
}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {
using namespace matrix::indexing;

// k is the one-based place of subscript s among n. The result is false, with a count of 0, for k =
// 0 or a class that cannot index.
bool rySubsCount(const ryArray_tag* a, const ryArray_tag* s, std::uint64_t k, std::uint64_t n, std::uint64_t* count)
{
    auto* m = const_cast<ryArray_tag*>(a);
    if (m->has_flag(flags::opaque_dims_incomplete)) {
        m->_complete_opaque_dimensions();
    }
    if (k == 0) {
        *count = 0;
        return false;
    }
    // What ':' counts depends on its place. On a 3x4x5 array, place 2 of 3 gives 4, while place 2
    // of 2 covers the folded rest and gives 4 * 5 = 20. Past the last dimension it gives 1, or 0
    // when the array is empty.
    if (whole_dimension(s)) {
        const std::uint64_t nd = m->number_of_dims();
        if (k == nd || (k < nd && k < n)) {
            *count = m->dim(k - 1);
        } else if (k > nd) {
            *count = m->numel() != 0 ? 1 : 0;
        } else if (k == n) {
            std::uint64_t p = 1;
            for (std::uint64_t i = k - 1; i < nd; ++i) {
                p = matrix::checked::sat_mul(p, m->dim(i));
            }
            *count = p;
        } else {
            // A subscript past the ones given selects one index (never an
            // unwritten count).
            *count = 1;
        }
        return true;
    }
    if (s->has_flag(flags::colon_object)) {
        *count = ryCountIntColonObj(s);
        return true;
    }
    if (s->class_id_ == ryLOGICAL_CLASS) {
        // In a sparse logical the nonzero elements are the true ones, so their number is the count
        // and no data is walked.
        if (s->is_sparse()) {
            *count = static_cast<std::uint64_t>(ryGetNumNonZeroEl(s));
            return true;
        }
        const auto* p = static_cast<const std::uint8_t*>(s->pdata_);
        const std::uint64_t e = const_cast<ryArray_tag*>(s)->numel();
        std::uint64_t c = 0;
        // Missing data counts as no true element. Each nonzero byte adds one, whatever its value.
        for (std::uint64_t i = 0; i < e && p != nullptr; ++i) {
            c += p[i] != 0 ? 1 : 0;
        }
        *count = c;
        return true;
    }
    // Each element stands for one index. The values themselves are not examined, so indices out of
    // range are counted too.
    if (classHasIndexValues(s->class_id_)) {
        *count = const_cast<ryArray_tag*>(s)->numel();
        return true;
    }
    *count = 0;
    return false;
}

bool ryScalarRefConst(std::uint64_t* linear, std::uint64_t* badPosition, const ryArray_tag* a, std::uint64_t n,
                      const ryArray_tag* const* subs, std::uint64_t fieldNumber)
{
    return scalar_ref(linear, badPosition, a, n, subs, fieldNumber, false);
}

// For callers that do not need the failing position. A local takes it because scalar_ref writes
// through the pointer on failure.
bool ryScalarRefConst(std::uint64_t* linear, const ryArray_tag* a, std::uint64_t n, const ryArray_tag* const* subs,
                      std::uint64_t fieldNumber)
{
    std::uint64_t bad = 0;
    return scalar_ref(linear, &bad, a, n, subs, fieldNumber, false);
}

// Here a true result says that the array has to grow before the element exists.
bool ryScalarRefForAssignment(std::uint64_t* linear, std::uint64_t* badPosition, const ryArray_tag* a,
                              std::uint64_t n, const ryArray_tag* const* subs, std::uint64_t fieldNumber)
{
    return scalar_ref(linear, badPosition, a, n, subs, fieldNumber, true);
}

// Returns the zero-based pointer slot for a cell element or a struct field value, growing the
// array as needed. An empty array of most other classes becomes a cell; structs, objects, function
// handles and opaque values are excluded from that.
std::uint64_t ryScalarRef(ryArray_tag* a, std::uint64_t n, const ryArray_tag* const* subs, std::uint64_t fieldNumber,
                          bool keepElements, bool* grew)
{
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        a->_complete_opaque_dimensions();
    }
    // The slot handed out is written by the caller.
    own_data_before_write(a);
    // Only arrays whose slots are element pointers (or that hold nothing yet)
    // are addressed here: a numeric array's data is never taken for pointers.
    const bool empty = a->numel() == 0 && !a->is_sparse() && !a->has_flag(flags::colon_object) &&
                       !is_struct_like(a->class_id_) && a->class_id_ != ryOPAQUE_CLASS &&
                       a->class_id_ != ryFUNCTION_CLASS;
    const bool cell = a->class_id_ == ryCELL_CLASS && fieldNumber == 0;
    const bool field = is_struct_like(a->class_id_) && fieldNumber != 0;
    if (!(cell || field || (empty && fieldNumber == 0))) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    // Checked separately because first_exceeding skips the field slot and the growth below does
    // not add fields.
    if (field && fieldNumber > static_cast<std::uint64_t>(std::max(a->get_number_of_struct_fields(), 0))) {
        ryErrMsgId(NUMORA::index::fieldNumberExceeds{});
    }
    BadSubscriptHandler handler;
    handler.InitializeInvalidIndexHandler(n, 1);
    const Values v = convertScalarSubscripts(handler, n, subs, fieldNumber);
    const Values d = effectiveDims(a, n, fieldNumber);
    const std::size_t first = fieldNumber != 0 ? 1 : 0;
    if (first_exceeding(v, d, first) == 0) {
        *grew = false;
        return linear_slot(v, d);
    }
    const std::size_t nd = a->number_of_dims();
    // Growth is clear when every dimension has its own subscript, or when the folded last one is
    // not what exceeds. A 2x3x4 array with two subscripts has extents {2, 12}: {3, 12} is allowed,
    // {1, 13} is not.
    bool allowed = n >= nd || v[first + n - 1] <= d[first + n - 1];
    if (!allowed && n == 1) {
        std::size_t ones = 0;
        for (std::size_t i = 0; i < nd; ++i) {
            ones += a->dim(i) == 1 ? 1 : 0;
        }
        // A single linear index may also grow a vector: in two dimensions one of them must be at
        // most 1, otherwise all but one must equal 1.
        allowed = nd == 2 ? (a->dim(0) <= 1 || a->dim(1) <= 1) : ones == nd - 1;
    }
    if (!allowed) {
        ryErrMsgId("NUMORA:indexed_matrix_cannot_be_resized", NUMORA::matrix::ambiguousArrayGrowth{});
    }
    Values g = d;
    // The field slot is left at the current field count; the other extents take the larger of old
    // and needed.
    for (std::size_t t = first; t < g.size(); ++t) {
        g[t] = std::max(g[t], v[t]);
    }
    // The slot count is checked at the slot width before anything changes.
    const std::uint64_t newCount = ryCheckDim(g.data(), g.size(), sizeof(void*));
    // Counts pointer slots rather than elements, since d includes the field slot: 3 fields over a
    // 2x2 struct make 12.
    std::uint64_t oldCount = 1;
    for (std::uint64_t x : d) {
        oldCount = matrix::checked::sat_mul(oldCount, x);
    }
    // Taken from the dimensions before they change, because setResizedDimensions below needs to
    // know whether the array started with none but zero extents.
    bool allZero = true;
    for (std::size_t i = 0; i < nd; ++i) {
        allZero = allZero && a->dim(i) == 0;
    }
    if (empty) {
        // An empty array of another class holds no slots to keep.
        oldCount = 0;
        if (a->pdata_ != nullptr) {
            replaceArrayData(a, a->pdata_, nullptr);
        }
        a->clear_flag(flags::growable);
    }
    // The old and new extents are passed explicitly; the header keeps its old dimensions until
    // setResizedDimensions runs after the slots exist.
    growPointerSlots(a, d.data(), oldCount, g.size(), g.data(), newCount, keepElements);
    a->clear_flag(flags::empty_square_bracket);
    if (empty) {
        rySetArrayType(a, ryCELL_CLASS);
    }
    setResizedDimensions(a, g.data() + first, n, allZero);
    *grew = true;
    // Uses the grown extents, since growth changes the strides: values {3, 2} with extents {2, 2}
    // grown to {3, 2} give 2 + 1 * 3 = 5, where the old extents would give 4.
    return linear_slot(v, g);
}

}  // namespace matrix::detail::noninlined::ry_array_api
