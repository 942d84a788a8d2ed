/*
 * Reorders the dimensions of an array by a vector of 1-based dimension numbers. permute_array
 * picks a path by class and ends in permute_checked, where checkPermuteOrder turns the order
 * vector into dims, perm and new_dims. permutationKeepsDataOrder then decides whether a shared
 * copy with new dimensions is enough; if not, containers go through permute_container,
 * two-dimensional swaps of numeric data through transpose_array and the remaining numeric data
 * through the kernel. The later steps index with perm unchecked, so they rely on checkPermuteOrder
 * having run first. The gateway functions at the end test argument counts and hand the result out
 * as a raw pointer.
 */
#include "shape/permute/permute.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "access/accessors.h"
#include "core/array.h"
#include "memory/create.h"
#include "errors/raise.h"
#include "memory/copies.h"
#include "shape/colon.h"
#include "resource_core/base_msg_id.h"
#include "shape/kernels/permute_kernels.h"
#include "core/class_ops.h"
#include "shape/transpose/transpose.h"
#include "errors/warning.h"

namespace matrix::detail {

// Refills all n entries with fill; no earlier contents survive a change of size. data() chooses
// the live block by testing heap_.empty(), so both branches must leave heap_ in the matching
// state.
void DimVector::resize(std::size_t n, std::uint64_t fill)
{
    if (n > 8) {
        heap_.assign(n, fill);
    } else {
        // Needed when shrinking: going from 9 entries to 3 without it, data() would still return
        // the heap block while the loop fills inline_.
        heap_.clear();
        for (std::size_t i = 0; i < n; ++i) {
            inline_[i] = fill;
        }
    }
    n_ = n;
}

namespace {

bool is_order_class(int c)
{
    return is_numeric_class(c);
}

// Order values are converted to 1-based dimension numbers. A value that
// cannot name a dimension at all (NaN, below 1 after rounding, or beyond any
// 64-bit count) becomes 0, which the range test rejects at its position;
// nothing out of range is ever cast.
constexpr std::uint64_t invalid = 0;

// Rounds by adding 0.5 and truncating: 2.4 gives 2, 2.5 gives 3 and 0.5 gives 1, each setting
// non_integral, while 0.4 is invalid. The flag is never reset here, so one flag can gather over a
// whole vector.
std::uint64_t from_double(double v, bool& non_integral)
{
    // The comparisons are negated so that NaN, which fails them, is caught too. The upper bound is
    // the largest double below 2^64, which keeps the cast in range.
    if (!(v >= 0.5) || !(v < 18446744073709549568.0)) {
        return invalid;
    }
    // Nearest integer, for the integrality test below.
    const auto u = static_cast<std::uint64_t>(v + 0.5);  // NOLINT(bugprone-incorrect-roundings)
    if (static_cast<double>(u) != v) {
        non_integral = true;
    }
    return u;
}

// Singles are not rounded as doubles are: a fraction such as 2.5f, or a NaN, raises badIndex at
// once, while the vector is still being read. Whole values that cannot name a dimension, such as
// 0, -1 or infinity, return invalid and wait for the range test.
std::uint64_t from_single(float v)
{
    if (!(v >= 1.0f) || !(v < 18446744073709551616.0f)) {
        if (std::isnan(v) || std::trunc(v) != v) {
            ryErrMsgId(NUMORA::permute::badIndex{});
        }
        return invalid;
    }
    const auto u = static_cast<std::uint64_t>(v);
    if (static_cast<float>(u) != v) {
        ryErrMsgId(NUMORA::permute::badIndex{});
    }
    return u;
}

template <class T>
std::uint64_t from_integer(T v)
{
    // Sign extension makes a negative value huge, which the range test rejects.
    return static_cast<std::uint64_t>(static_cast<std::int64_t>(v));
}

// Value k of the order vector (its real part), dense or fully stored sparse.
std::uint64_t order_value(const ryArray_tag* order, std::size_t k, bool& non_integral)
{
    // Complex values are stored as real and imaginary pairs, so the real part of value k sits at
    // 2k.
    const std::size_t stride = order->is_complex() ? 2 : 1;
    const void* p = order->pdata_;
    switch (order->class_id_) {
    case ryDOUBLE_CLASS: return from_double(static_cast<const double*>(p)[k * stride], non_integral);
    case rySINGLE_CLASS: return from_single(static_cast<const float*>(p)[k * stride]);
    case ryINT8_CLASS: return from_integer(static_cast<const std::int8_t*>(p)[k * stride]);
    case ryUINT8_CLASS: return static_cast<const std::uint8_t*>(p)[k * stride];
    case ryINT16_CLASS: return from_integer(static_cast<const std::int16_t*>(p)[k * stride]);
    case ryUINT16_CLASS: return static_cast<const std::uint16_t*>(p)[k * stride];
    case ryINT32_CLASS: return from_integer(static_cast<const std::int32_t*>(p)[k * stride]);
    case ryUINT32_CLASS: return static_cast<const std::uint32_t*>(p)[k * stride];
    case ryINT64_CLASS: return from_integer(static_cast<const std::int64_t*>(p)[k * stride]);
    // A class without a case of its own is read as 64-bit unsigned, so the caller's class test has
    // to come first.
    default: return static_cast<const std::uint64_t*>(p)[k * stride];
    }
}

unique_ryarray_ptr shared_with_dims(const ryArray_tag* a, const DimVector& new_dims, std::size_t nd)
{
    unique_ryarray_ptr b = do_shared_copy(a);
    if (!b) {
        throw_legacy_bad_alloc();
    }
    // A sparse array is shared only when its two dimensions come out unchanged, so the copied
    // header already has the right shape. Order {3,2,1} on a sparse 1x5 array is such a case.
    if (a->is_sparse()) {
        return b;
    }
    try {
        b->set_dimensions(new_dims.data(), nd);
    } catch (const std::bad_alloc&) {
        throw_legacy_bad_alloc();
    }
    return b;
}

// The result's element k (column-major over new_dims) comes from source
// offset sum c[k] * stride[perm[k] - 1]; one counter per dimension.
template <class F>
void walk_permuted(const DimVector& dims, const DimVector& perm, std::size_t nd, const DimVector& new_dims, F&& f)
{
    // For dims {2,3} and perm {2,1}, stride is {1,2}, step is {2,1} and new_dims is {3,2}, so f
    // receives the source offsets 0, 2, 4, 1, 3, 5.
    DimVector stride(nd), step(nd), c(nd);
    std::uint64_t s = 1;
    std::uint64_t total = 1;
    for (std::size_t k = 0; k < nd; ++k) {
        stride[k] = s;
        s *= dims[k];
        total *= new_dims[k];
    }
    for (std::size_t k = 0; k < nd; ++k) {
        step[k] = stride[perm[k] - 1];
    }
    std::uint64_t offset = 0;
    // With a zero among the dimensions total is 0 and f is not called.
    for (std::uint64_t i = 0; i < total; ++i) {
        f(i, offset);
        // The counters turn like an odometer with dimension 0 fastest. One that reaches its end
        // goes back to 0 and takes its whole travel, step times (size - 1), out of offset before
        // the next counter moves.
        for (std::size_t k = 0; k < nd; ++k) {
            if (++c[k] < new_dims[k]) {
                offset += step[k];
                break;
            }
            offset -= step[k] * (new_dims[k] - 1);
            c[k] = 0;
        }
    }
}

unique_ryarray_ptr permute_opaque(const ryArray_tag* a, const DimVector& dims, const DimVector& perm,
                                  std::size_t nd, const DimVector& new_dims)
{
    // Each element is copied by the subsystem that owns its payload; a
    // subsystem without that slot (or none registered yet) is refused.
    auto copy = opaque_seams().copy_element;
    if (copy == nullptr) {
        ryErrMsgId(NUMORA::permute::unsupportedType{});
    }
    unique_ryarray_ptr b = matrix::create_uninit_data_copy(a);
    try {
        b->set_dimensions(new_dims.data(), nd);
    } catch (const std::bad_alloc&) {
        throw_legacy_bad_alloc();
    }
    // The data block is treated as one pointer per element; copy gets the source pointer and the
    // address of the slot it has to fill.
    auto* const* src = static_cast<void* const*>(a->pdata_);
    auto** dst = static_cast<void**>(b->pdata_);
    walk_permuted(dims, perm, nd, new_dims,
                  [&](std::uint64_t i, std::uint64_t from) { copy(b.get(), src[from], &dst[i]); });
    return b;
}

}  // namespace

// The output vectors are filled while the checks proceed, so they are meaningful only after a
// normal return. For a 2x3 array and order {3,1,2}, dims becomes {2,3,1}, perm {3,1,2} and
// new_dims {1,2,3}.
std::size_t checkPermuteOrder(const ryArray_tag* a, const ryArray_tag* order, DimVector& dims, DimVector& perm,
                              DimVector& new_dims)
{
    if (!is_order_class(order->class_id_)) {
        ryErrMsgId(NUMORA::permute::badIndexType{});
    }
    // A colon object's data block is its range record, not its values.
    unique_ryarray_ptr expanded;
    // From here on order points into expanded, which therefore has to live until the function
    // ends.
    if (order->has_flag(matrix::flags::colon_object)) {
        expanded = matrix::expand_colon_object(order);
        order = expanded.get();
    }
    const std::uint64_t n = order->numel();
    if (order->is_sparse()) {
        const auto* jc = static_cast<const ztIndex*>(order->word2_);
        // The last column pointer is the number of stored entries. If fewer than n are stored,
        // some value is an implicit 0, which names no dimension; if all are, order_value can index
        // the data like a dense vector.
        const std::uint64_t stored = jc != nullptr ? jc[order->dim1_] : 0;
        if (stored != n) {
            ryErrMsgId(NUMORA::permute::badIndex{});
        }
    }
    const std::size_t have = a->number_of_dims();
    if (n < have) {
        ryErrMsgId(NUMORA::permute::tooFewIndices{});
    }
    // The order may name more dimensions than a has. The extra ones get size 1: a 2x3 array with
    // four order values has dims {2,3,1,1}.
    dims.resize(n, 1);
    for (std::size_t k = 0; k < have; ++k) {
        dims[k] = a->dim(k);
    }
    // Only complex doubles pass, with a warning, and order_value then ignores their imaginary
    // parts.
    if (order->is_complex()) {
        if (order->class_id_ != ryDOUBLE_CLASS) {
            ryErrMsgId(NUMORA::permute::badIndex{});
        }
        ryWarningMsgId(NUMORA::permute::complexIndex{});
    }
    perm.resize(n);
    bool non_integral = false;
    for (std::uint64_t k = 0; k < n; ++k) {
        perm[k] = order_value(order, k, non_integral);
    }
    // Position by position: a value out of range, else a value that some
    // other position holds too. Counting the in-range values first gives
    // the same first error as comparing every pair, in O(n) for an order
    // vector of any length.
    DimVector seen(n + 1);
    // Values out of range are skipped here because they would index outside seen; entry 0 stays
    // unused.
    for (std::uint64_t k = 0; k < n; ++k) {
        if (perm[k] >= 1 && perm[k] <= n) {
            ++seen[perm[k]];
        }
    }
    // With n = 3, perm {2,2,5} stops at its first position with repeatedIndex, whereas {5,2,2}
    // stops there with badIndex.
    for (std::uint64_t k = 0; k < n; ++k) {
        if (perm[k] < 1 || perm[k] > n) {
            ryErrMsgId(NUMORA::permute::badIndex{});
        }
        if (seen[perm[k]] > 1) {
            ryErrMsgId(NUMORA::permute::repeatedIndex{});
        }
    }
    // Issued only once the order is known to be valid: {1.2, 1.4} rounds to two 1s and raises
    // repeatedIndex without this warning.
    if (non_integral) {
        ryWarningMsgId(NUMORA::permute::nonIntegerIndex{});
    }
    new_dims.resize(n);
    for (std::uint64_t k = 0; k < n; ++k) {
        new_dims[k] = dims[perm[k] - 1];
    }
    // A sparse result has two dimensions, so all later sizes must be 1. perm and new_dims still
    // hold n entries although 2 is returned, and perm[0] or perm[1] may be greater than 2.
    if (a->is_sparse()) {
        for (std::uint64_t k = 2; k < n; ++k) {
            if (new_dims[k] != 1) {
                ryErrMsgId(NUMORA::permute::sparseNDmatrix{});
            }
        }
        return 2;
    }
    return n;
}

// Dimensions of size 1 do not affect the linear order, so dense data stays put when the source
// numbers of the larger dimensions ascend. A 2x1x3 array with perm {1,3,2} compares 1 and 3 and
// can be shared as 2x3x1; a 2x3 array with {2,1} meets 1 after 2 and has to move.
bool permutationKeepsDataOrder(const ryArray_tag* a, const DimVector& perm, std::size_t nd,
                               const DimVector& new_dims)
{
    // Stricter than the dense test, because shared_with_dims leaves a sparse header as it is:
    // turning a sparse row into a column counts as a move, and so does swapping a 0x5 array.
    if (a->is_sparse()) {
        return (new_dims[0] == 1 || perm[0] != 2) && (new_dims[1] == 1 || perm[1] != 1);
    }
    if (a->numel() == 0 || nd == 0) {
        return true;
    }
    std::uint64_t last = 1;
    for (std::size_t k = 0; k < nd; ++k) {
        if (new_dims[k] > 1) {
            if (perm[k] < last) {
                return false;
            }
            last = perm[k];
        }
    }
    return true;
}

unique_ryarray_ptr permute_container(const ryArray_tag* a, const DimVector& dims, const DimVector& perm,
                                     std::size_t nd, const DimVector& new_dims)
{
    if (a->class_id_ == ryOPAQUE_CLASS) {
        return permute_opaque(a, dims, perm, nd, new_dims);
    }
    if (a->class_id_ != ryCELL_CLASS && a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS) {
        ryErrMsgId(NUMORA::permute::unsupportedType{});
    }
    // A new header holds new references to a's elements in a's order; only
    // then are the element pointers of that new block put in permuted order,
    // so every element is referenced exactly once more, whatever happens.
    unique_ryarray_ptr r = copyHeaderWithDataOf(a, *a);
    // The field pointers of one struct element lie side by side. Without fields slots is 0, and
    // only the dimensions change.
    const std::uint64_t fields =
        a->class_id_ == ryCELL_CLASS ? 1 : static_cast<std::uint64_t>(a->get_number_of_struct_fields());
    const std::uint64_t slots = a->numel() * fields;
    if (slots > 1 && r->pdata_ != nullptr) {
        std::unique_ptr<ryArray_tag*[]> tmp(new (std::nothrow) ryArray_tag*[slots]);
        if (!tmp) {
            throw_legacy_bad_alloc();
        }
        // Fields form a leading dimension that stays in place.
        DimVector d(nd + 1), p(nd + 1);
        // A 2x3 struct array with 4 fields and perm {2,1} gives d {4,2,3} and p {1,3,2}.
        d[0] = fields;
        p[0] = 1;
        for (std::size_t k = 0; k < nd; ++k) {
            // A caller may pass dims shorter than nd; the gap is filled with 1s.
            d[k + 1] = k < dims.size() ? dims[k] : 1;
            p[k + 1] = perm[k] + 1;
        }
        // NOLINTNEXTLINE(bugprone-sizeof-expression): the elements are array pointers
        tgk_permute::Permute(r->pdata_, tmp.get(), nd + 1, d.data(), p.data(), sizeof(ryArray_tag*), nullptr,
                             nullptr);
        // Copying the pointers back over r's own block only reorders references r already holds,
        // so no reference is added or dropped.
        std::memcpy(r->pdata_, tmp.get(), slots * sizeof(ryArray_tag*));  // NOLINT(bugprone-sizeof-expression)
    }
    try {
        r->set_dimensions(new_dims.data(), nd);
    } catch (const std::bad_alloc&) {
        throw_legacy_bad_alloc();
    }
    return r;
}

namespace {

// numeric says how elements may be moved: true permits plain copies by the transpose or the
// kernel, false means they are pointers that permute_container has to handle.
unique_ryarray_ptr permute_checked(const ryArray_tag* a, const ryArray_tag* order, bool numeric)
{
    DimVector dims, perm, new_dims;
    const std::size_t nd = checkPermuteOrder(a, order, dims, perm, new_dims);
    if (permutationKeepsDataOrder(a, perm, nd, new_dims)) {
        return shared_with_dims(a, new_dims, nd);
    }
    if (!numeric) {
        return permute_container(a, dims, perm, nd, new_dims);
    }
    // The order-keeping cases have returned above, so with two dimensions only a swap remains.
    // Sparse arrays have nd 2 and end here, so the dense kernel below does not see them.
    if (nd == 2) {
        return transpose_array(a);
    }
    unique_ryarray_ptr b = do_create_uninitnumeric(std::span<const std::uint64_t>(new_dims.data(), nd),
                                                   static_cast<ryClassID>(a->class_id_),
                                                   a->is_complex() ? ryCOMPLEX : ryREAL);
    tgk_permute::Permute(a->pdata_, b->pdata_, nd, dims.data(), perm.data(), element_size(a->type_code()), nullptr,
                         nullptr);
    return b;
}

}  // namespace

unique_ryarray_ptr permuteCell(const ryArray_tag* c, const ryArray_tag* order)
{
    return permute_checked(c, order, false);
}

unique_ryarray_ptr permuteByDims(const ryArray_tag* s, const ryArray_tag* order)
{
    return permute_checked(s, order, false);
}

unique_ryarray_ptr permute_array(const ryArray_tag* a, const ryArray_tag* order)
{
    switch (a->class_id_) {
    case ryCELL_CLASS: return permuteCell(a, order);
    case rySTRUCT_CLASS:
    case ryOBJECT_CLASS: return permuteByDims(a, order);
    case ryOPAQUE_CLASS:
        // Refused before checkPermuteOrder, which derives its vectors from a's dimensions.
        if (a->has_flag(matrix::flags::opaque_dims_incomplete)) {
            ryErrMsgId(NUMORA::legacy_two_part::badopt{});
        }
        return permute_checked(a, order, false);
    case ryLOGICAL_CLASS:
    case ryCHAR_CLASS:
    case ryDOUBLE_CLASS:
    case rySINGLE_CLASS:
    case ryINT8_CLASS:
    case ryUINT8_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
    case ryINT32_CLASS:
    case ryUINT32_CLASS:
    case ryINT64_CLASS:
    case ryUINT64_CLASS: return permute_checked(a, order, true);
    // ryErrMsgId does not return, so no value has to follow the switch.
    default: ryErrMsgId(NUMORA::permute::unsupportedType{});
    }
}

void error_maxlhs() { ryErrMsgId(NUMORA::legacy_two_part::maxlhs{}); }
void error_minrhs() { ryErrMsgId(NUMORA::legacy_two_part::minrhs{}); }
void error_maxrhs() { ryErrMsgId(NUMORA::legacy_two_part::maxrhs{}); }

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

ryArray_tag* ryPermuteFcn(const ryArray_tag* a, const ryArray_tag* order)
{
    return matrix::detail::hand_out_temporary(matrix::detail::permute_array(a, order));
}

// Surplus inputs are tested first, so the second input test can only mean too few. outputs[0] is
// written even when output_count is 0; the caller must supply that slot.
void ryPermuteFcn(int output_count, ryArray_tag** outputs, int input_count, const ryArray_tag** inputs)
{
    if (output_count > 1) {
        matrix::detail::error_maxlhs();
    }
    if (input_count > 2) {
        matrix::detail::error_maxrhs();
    }
    if (input_count != 2) {
        matrix::detail::error_minrhs();
    }
    outputs[0] = ryPermuteFcn(inputs[0], inputs[1]);
}

// Exactly one input passes: 0 raises minrhs and 2 raises maxrhs.
void ryCheckOneArg(int input_count)
{
    if (input_count > 1) {
        matrix::detail::error_maxrhs();
    }
    if (input_count != 1) {
        matrix::detail::error_minrhs();
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
