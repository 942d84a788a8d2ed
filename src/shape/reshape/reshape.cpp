/*
 * Gives an array new dimensions while its elements keep their linear order. Both resize overloads
 * validate the requested sizes into a DimVector and finish in with_dimensions, which shares the
 * source's data, expands a colon object, or rebuilds the index arrays of a sparse array whose
 * shape changes. The overload taking size arguments and ryGetReshapeDims both rely on
 * number_of_sizes and fill_sizes; the caller has to reject counts below 2 in between and supply a
 * zeroed buffer. Element counts of sparse arrays can exceed 64 bits, so checkReshapeNumel computes
 * in 128.
 */
#include "shape/reshape/reshape.h"

#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "access/accessors.h"
#include "core/array.h"
#include "core/checked_math.h"
#include "memory/create.h"
#include "errors/raise.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "shape/colon.h"
#include "shape/permute/permute.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix::detail {
namespace {

constexpr std::uint64_t max_size = 281474976710655ull;  // 2^48 - 1
using u128 = unsigned __int128;

bool is_colon(const ryArray_tag* a) { return a->has_flag(matrix::flags::colon_object); }

// Completing the dimensions needs a non-const header, hence the cast. It has to happen before
// numel() or dim() is read.
ryArray_tag* completed_source(const ryArray_tag* a)
{
    auto* m = const_cast<ryArray_tag*>(a);
    m->_complete_opaque_dimensions();
    return m;
}

// Element count of a size argument or source; a colon object counts its range.
std::uint64_t count_of(const ryArray_tag* a)
{
    if (is_colon(a)) {
        return api::ryCountColonObj(a);
    }
    return completed_source(a)->numel();
}

// Negative values, including minus infinity, get their own error. NaN passes that first test and
// fails the negated comparison, so it raises notRealInt, as do 2.5 and anything above max_size.
std::uint64_t checked_size(double x)
{
    if (x < 0) {
        ryErrMsgId(NUMORA::checkDimCommon::nonnegativeSize{});
    }
    if (!(x <= static_cast<double>(max_size)) || x != std::trunc(x)) {
        ryErrMsgId(NUMORA::getReshapeDims::notRealInt{});
    }
    return static_cast<std::uint64_t>(x);
}

// Integers beyond 2^53 may be rounded by the conversion, but they stay far above max_size and are
// refused all the same; smaller ones are exact.
template <class T>
double read_as(const void* p, std::uint64_t k)
{
    return static_cast<double>(static_cast<const T*>(p)[k]);
}

// Element k of a full real-or-complex array as a double (the real part).
double dense_value(const ryArray_tag* a, std::uint64_t k)
{
    const std::uint64_t i = a->is_complex() ? 2 * k : k;
    const void* p = a->pdata_;
    switch (a->class_id_) {
    case ryDOUBLE_CLASS: return read_as<double>(p, i);
    case rySINGLE_CLASS: return read_as<float>(p, i);
    case ryINT8_CLASS: return read_as<std::int8_t>(p, i);
    case ryUINT8_CLASS: return read_as<std::uint8_t>(p, i);
    case ryINT16_CLASS: return read_as<std::int16_t>(p, i);
    case ryUINT16_CLASS: return read_as<std::uint16_t>(p, i);
    case ryINT32_CLASS: return read_as<std::int32_t>(p, i);
    case ryUINT32_CLASS: return read_as<std::uint32_t>(p, i);
    case ryINT64_CLASS: return read_as<std::int64_t>(p, i);
    case ryUINT64_CLASS: return read_as<std::uint64_t>(p, i);
    // A nonzero byte counts as 1, whatever its value.
    case ryLOGICAL_CLASS: return read_as<std::uint8_t>(p, i) != 0 ? 1.0 : 0.0;
    // A character is read as its code, so 'A' gives size 65.
    case ryCHAR_CLASS: return read_as<std::uint16_t>(p, i);
    default: return 0.0;
    }
}

// Element k of a sparse array (0 where nothing is stored).
double sparse_value(const ryArray_tag* a, std::uint64_t k)
{
    // k is a column-major index: with 3 rows, k = 7 is row 1 of column 2. k must be below the
    // element count, which also guarantees that m is not 0.
    const std::uint64_t m = a->dim0_;
    const std::uint64_t row = k % m;
    const std::uint64_t col = k / m;
    const auto* ir = static_cast<const ztIndex*>(a->word1_);
    const auto* jc = static_cast<const ztIndex*>(a->word2_);
    if (ir == nullptr || jc == nullptr) {
        return 0.0;
    }
    // Searches the stored entries of one column. p is a position in storage, so dense_value can
    // read the data block with it directly.
    for (ztIndex p = jc[col]; p < jc[col + 1]; ++p) {
        if (ir[p] == row) {
            return dense_value(a, p);
        }
    }
    return 0.0;
}

bool converts_to_double(int c)
{
    return class_data(c) == ClassData::flat;
}

// The values of one size argument, read as doubles: a colon object through its
// expansion, a sparse array as its full form; classes without a double value
// are refused as the conversion to double refuses them.
class SizeValues {
public:
    explicit SizeValues(const ryArray_tag* a) : a_(a)
    {
        // The class is tested before the expansion, so dense_value's default case is not reached
        // through this class.
        if (!converts_to_double(a->class_id_)) {
            ryErrMsgId(NUMORA::legacy_two_part::invalidConversion{api::ryGetClassName(a), "double"});
        }
        if (is_colon(a)) {
            expanded_ = matrix::expand_colon_object(a);
            // a_ points into expanded_, so the two have to stay together for the lifetime of the
            // object.
            a_ = expanded_.get();
        }
    }
    double operator[](std::uint64_t k) const { return a_->is_sparse() ? sparse_value(a_, k) : dense_value(a_, k); }

private:
    const ryArray_tag* a_;
    unique_ryarray_ptr expanded_;
};

// Such an array has no field values to keep, so several count checks below let its number of
// elements change.
bool is_fieldless_struct(const ryArray_tag* s)
{
    return (s->class_id_ == rySTRUCT_CLASS || s->class_id_ == ryOBJECT_CLASS) && s->get_number_of_struct_fields() == 0;
}

// A single size argument is taken as a size vector even when the caller did not ask for that form.
bool vector_form_of(bool size_vector_form, int nargs) { return size_vector_form || nargs == 1; }

std::uint64_t number_of_sizes(bool vector_form, const ryArray_tag* const* args, int nargs)
{
    if (nargs < 1) {
        ryErrMsgId(NUMORA::getReshapeDims::sizeVector{});
    }
    // In the list form each argument is one size, even an empty one, which stands for the size to
    // compute.
    return vector_form ? count_of(args[0]) : static_cast<std::uint64_t>(nargs);
}

// The checks that follow the count, writing sizes[0 .. n) (zeroed on entry).
void fill_sizes(bool vector_form, const ryArray_tag* const* args, int nargs, const ryArray_tag* source,
                std::uint64_t* sizes, std::uint64_t n)
{
    // The complex test covers all the arguments before any value is read, so it takes precedence
    // over errors in the values.
    const int looked_at = vector_form ? 1 : nargs;
    for (int i = 0; i < looked_at; ++i) {
        if (args[i]->is_complex()) {
            ryErrMsgId(NUMORA::checkDimCommon::complexSize{});
        }
    }
    bool unknown = false;
    std::uint64_t unknown_index = 0;
    if (vector_form) {
        // The size vector has to be a row; a column such as 3x1 is refused.
        if (completed_source(args[0])->dim(0) != 1) {
            ryErrMsgId(NUMORA::checkDimRow::rowSize{});
        }
        const SizeValues v(args[0]);
        for (std::uint64_t k = 0; k < n; ++k) {
            sizes[k] = checked_size(v[k]);
        }
    } else {
        for (int i = 0; i < nargs; ++i) {
            const std::uint64_t c = count_of(args[i]);
            // An empty argument marks the size to be computed, and only one is allowed. Its entry
            // keeps the 0 the buffer started with until the count is known.
            if (c == 0) {
                if (unknown) {
                    ryErrMsgId(NUMORA::getReshapeDims::unknownDim{});
                }
                unknown = true;
                unknown_index = static_cast<std::uint64_t>(i);
                continue;
            }
            if (c != 1) {
                ryErrMsgId(NUMORA::checkDimScalar::scalarSize{});
            }
            sizes[i] = checked_size(SizeValues(args[i])[0]);
        }
    }
    // A computed size in third place or later still holds 0 here and is refused as well, so for
    // sparse arrays unknown_index can only be 0 or 1.
    if (source->is_sparse()) {
        for (std::uint64_t k = 2; k < n; ++k) {
            if (sizes[k] != 1) {
                ryErrMsgId(NUMORA::reshape::sparseNDmatrix{});
            }
        }
        std::uint64_t p2 = 0;
        // Two sizes of up to 2^48 - 1 can have a product beyond 64 bits. Those cases and a
        // computed size go to the 128-bit check, which finishes the work; the others continue with
        // the ordinary check.
        if (unknown || (sizes[0] != 0 && matrix::checked::mul_overflows(sizes[0], sizes[1], &p2))) {
            checkReshapeNumel(source, &sizes[0], &sizes[1], unknown, unknown_index);
            return;
        }
    }
    // In vector form a struct array without fields may take any number of elements, and not even
    // the overflow of the product is tested.
    if (vector_form && is_fieldless_struct(source)) {
        return;
    }
    std::uint64_t product = 1;
    for (std::uint64_t k = 0; k < n; ++k) {
        // The entry still holds 0 and would wipe out the product.
        if (unknown && k == unknown_index) {
            continue;
        }
        if (matrix::checked::mul_overflows(product, sizes[k], &product)) {
            ryErrMsgId(NUMORA::getReshapeDims::notRealInt{});
        }
    }
    const std::uint64_t numel = completed_source(source)->numel();
    if (unknown) {
        if (product != 0) {
            // For 12 elements and known sizes 3 and 2, product is 6 and the entry becomes 2. With
            // a known size of 5 the division gives 2, 2 * 5 is 10, and notDivisible reports 5 and
            // 12.
            sizes[unknown_index] = numel / product;
            if (sizes[unknown_index] * product != numel) {
                ryErrMsgId(NUMORA::getReshapeDims::notDivisible{static_cast<std::int64_t>(product),
                                                                static_cast<std::int64_t>(numel)});
            }
        } else if (numel != 0) {
            // With a known size of 0 only an empty source fits; in that case the computed entry
            // stays 0.
            ryErrMsgId(NUMORA::getReshapeDims::notDivisible{std::int64_t{0}, static_cast<std::int64_t>(numel)});
        }
        return;
    }
    // In list form the exemption covers only the final comparison: a computed size and the
    // overflow test have been handled above.
    if (!vector_form && is_fieldless_struct(source)) {
        return;
    }
    if (product != numel) {
        ryErrMsgId(NUMORA::getReshapeDims::notSameNumel{});
    }
}

// A sparse array with the same nonzeros laid out for m2 by n2 (the element
// count is unchanged, so the linear order and hence the sort order of the
// entries are kept).
unique_ryarray_ptr rebuild_sparse(const ryArray_tag* s, std::uint64_t m2, std::uint64_t n2)
{
    // Each entry's linear index, row + column * m, is split again by the new row count. Going from
    // 2x3 to 3x2, the entry at row 1, column 2 has index 5 and lands at row 2, column 1.
    const std::uint64_t m = s->dim0_;
    const std::uint64_t n = s->dim1_;
    const auto* ir = static_cast<const ztIndex*>(s->word1_);
    const auto* jc = static_cast<const ztIndex*>(s->word2_);
    const std::uint64_t nnz = jc != nullptr ? jc[n] : 0;
    unique_ryarray_ptr b = do_create_sparse(m2, n2, nnz, static_cast<ryClassID>(s->class_id_),
                                            s->is_complex() ? ryCOMPLEX : ryREAL, false);
    // Returning here also keeps m2 = 0 away from the divisions below: with entries present and the
    // count unchanged, neither new dimension can be 0.
    if (nnz == 0) {
        return b;
    }
    // The entries keep their sequence, so the values are copied as one block and only the indices
    // are recomputed.
    std::memcpy(b->pdata_, s->pdata_, nnz * element_size(s->type_code()));
    auto* ir2 = static_cast<ztIndex*>(b->word1_);
    auto* jc2 = static_cast<ztIndex*>(b->word2_);
    std::fill(jc2, jc2 + n2 + 1, ztIndex{0});
    for (std::uint64_t j = 0; j < n; ++j) {
        for (ztIndex k = jc[j]; k < jc[j + 1]; ++k) {
            // Widened before multiplying, since column * m can exceed 64 bits.
            const u128 linear = static_cast<u128>(ir[k]) + static_cast<u128>(j) * m;
            ir2[k] = static_cast<ztIndex>(linear % m2);
            // Counts the entries of each new column one slot ahead, so that the summation below
            // yields column starts: counts {0,1,2} become {0,1,3}.
            ++jc2[static_cast<std::uint64_t>(linear / m2) + 1];
        }
    }
    for (std::uint64_t j = 0; j < n2; ++j) {
        jc2[j + 1] += jc2[j];
    }
    return b;
}

// Expects checked sizes, with nd at least 2 because the sparse test reads dims[0] and dims[1].
unique_ryarray_ptr with_dimensions(const ryArray_tag* source, const std::uint64_t* dims, std::size_t nd)
{
    unique_ryarray_ptr r;
    if (is_colon(source)) {
        r = matrix::expand_colon_object(source);
    } else if (source->is_sparse() && (dims[0] != source->dim0_ || dims[1] != source->dim1_)) {
        return rebuild_sparse(source, dims[0], dims[1]);
    } else {
        r = do_shared_copy(source);
        if (!r) {
            throw_legacy_bad_alloc();
        }
    }
    try {
        // Sets the dimensions in r's header, not in the source's. For a sparse source the further
        // sizes, already checked to be 1, are dropped.
        r->set_dimensions(dims, source->is_sparse() ? 2 : nd);
    } catch (const std::bad_alloc&) {
        throw_legacy_bad_alloc();
    }
    return r;
}

void refuse_incomplete_opaque(const ryArray_tag* source)
{
    if (source->class_id_ == ryOPAQUE_CLASS && source->has_flag(matrix::flags::opaque_dims_incomplete)) {
        ryErrMsgId(NUMORA::legacy_two_part::badopt{});
    }
}

}  // namespace

// Works for the first two sizes only, so further ones must be 1. With unknown_present one of them
// is computed and written: the first when unknown_index is 0, otherwise the second.
void checkReshapeNumel(const ryArray_tag* source, std::size_t* first, std::size_t* second, bool unknown_present,
                       std::uint64_t unknown_index)
{
    const ryArray_tag* s = completed_source(source);
    std::uint64_t rest = 1;
    for (std::size_t k = 1; k < s->number_of_dims(); ++k) {
        rest *= s->dim(k);
    }
    const u128 total = static_cast<u128>(rest) * s->dim(0);
    // The low 64 bits serve only the error messages; the decisions use the full total.
    const auto low = static_cast<std::int64_t>(static_cast<std::uint64_t>(total));
    if (!unknown_present) {
        // One factor is widened before the multiplication, so the product of the sizes cannot wrap
        // and match by accident.
        if (static_cast<u128>(*first) * *second != total) {
            ryErrMsgId(NUMORA::getReshapeDims::notSameNumel{});
        }
        return;
    }
    // For a 4x6 source, unknown_index 0 and a second size of 8, known is 8 and the first size
    // becomes 24 / 8 = 3.
    std::size_t* known = unknown_index != 0 ? first : second;
    std::size_t* computed = unknown_index != 0 ? second : first;
    const std::uint64_t k = *known;
    // Handled apart to avoid dividing by 0: only an empty source matches a known size of 0.
    if (k == 0) {
        *computed = 0;
        if (total != 0) {
            ryErrMsgId(NUMORA::getReshapeDims::notDivisible{std::int64_t{0}, low});
        }
        return;
    }
    const u128 q = total / k;
    // Tested before the narrowing and before divisibility, so a quotient that is too large raises
    // notRealInt even when the division leaves a remainder.
    if (q > max_size) {
        ryErrMsgId(NUMORA::getReshapeDims::notRealInt{});
    }
    *computed = static_cast<std::size_t>(q);
    if (q * k != total) {
        ryErrMsgId(NUMORA::getReshapeDims::notDivisible{static_cast<std::int64_t>(k), low});
    }
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// Returns a block of *count sizes that the caller owns and frees with ryFree. *count is already
// written before the sizes are checked.
std::size_t* ryGetReshapeDims(bool size_vector_form, const ryArray_tag* const* args, int nargs,
                              const ryArray_tag* source, std::size_t* count)
{
    const bool vector_form = matrix::detail::vector_form_of(size_vector_form, nargs);
    const std::uint64_t n = matrix::detail::number_of_sizes(vector_form, args, nargs);
    if (n < 2) {
        ryErrMsgId(NUMORA::getReshapeDims::sizeVector{});
    }
    *count = n;
    struct Release {
        void operator()(std::size_t* p) const { ryFree(p); }
    };
    // The block must come zeroed, since fill_sizes leaves the computed size at 0 until the end.
    // The holder frees it if the checks throw; release() then passes it to the caller.
    std::unique_ptr<std::size_t, Release> dims(static_cast<std::size_t*>(ryCalloc(n, sizeof(std::size_t))));
    if (!dims) {
        matrix::detail::throw_legacy_bad_alloc();
    }
    matrix::detail::fill_sizes(vector_form, args, nargs, source, dims.get(), n);
    return dims.release();
}

// Needs the source and at least one size argument. outputs[0] is written even when output_count is
// 0.
void ryResize(int output_count, ryArray_tag** outputs, int input_count, const ryArray_tag** inputs)
{
    if (output_count > 1) {
        matrix::detail::error_maxlhs();
    }
    if (input_count < 2) {
        matrix::detail::error_minrhs();
    }
    outputs[0] = matrix::detail::hand_out_temporary(matrix::resize(input_count, inputs));
}

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {

// Sizes come as plain doubles, so this form has no computed size: the list must hold at least two
// values and give the full shape.
unique_ryarray_ptr resize(const ryArray_tag* source, const double* size_list, std::size_t count)
{
    const std::span<const double> sizes(size_list, count);
    detail::refuse_incomplete_opaque(source);
    if (sizes.size() < 2) {
        ryErrMsgId(NUMORA::getReshapeDims::sizeVector{});
    }
    detail::DimVector dims(sizes.size());
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        dims[k] = detail::checked_size(sizes[k]);
    }
    if (source->is_sparse()) {
        for (std::size_t k = 2; k < sizes.size(); ++k) {
            if (dims[k] != 1) {
                ryErrMsgId(NUMORA::reshape::sparseNDmatrix{});
            }
        }
    }
    // A struct array without fields skips both the overflow test and the comparison of counts.
    if (!detail::is_fieldless_struct(source)) {
        std::uint64_t product = 1;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            if (matrix::checked::mul_overflows(product, dims[k], &product)) {
                ryErrMsgId(NUMORA::getReshapeDims::notRealInt{});
            }
        }
        // count_of is used because a colon object may arrive here unexpanded; with_dimensions
        // expands it later.
        if (product != detail::count_of(source)) {
            ryErrMsgId(NUMORA::getReshapeDims::notSameNumel{});
        }
    }
    return detail::with_dimensions(source, dims.data(), dims.size());
}

// args[0] is the source and the rest are sizes: one argument is a size vector, several are one
// size each. With no size at all number_of_sizes raises sizeVector.
unique_ryarray_ptr resize(int nargs, const ryArray_tag* const* args)
{
    if (nargs < 1) {
        detail::error_minrhs();
    }
    const ryArray_tag* source = args[0];
    detail::refuse_incomplete_opaque(source);
    // A colon object is expanded first: its header need not hold the range's
    // element count, and the sizes are checked against what is handed out.
    unique_ryarray_ptr expanded;
    if (detail::is_colon(source)) {
        // expanded owns the array source now points to and has to outlive the call to
        // with_dimensions.
        expanded = matrix::expand_colon_object(source);
        source = expanded.get();
    }
    const int nsize_args = nargs - 1;
    const bool vector_form = nsize_args == 1;
    const std::uint64_t n = detail::number_of_sizes(vector_form, args + 1, nsize_args);
    if (n < 2) {
        ryErrMsgId(NUMORA::getReshapeDims::sizeVector{});
    }
    // DimVector starts out as zeros, which fill_sizes relies on for a size that is left empty.
    detail::DimVector dims(n);
    detail::fill_sizes(vector_form, args + 1, nsize_args, source, dims.data(), n);
    return detail::with_dimensions(source, dims.data(), dims.size());
}

}  // namespace matrix
