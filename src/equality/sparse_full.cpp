// A sparse double, single or logical array against a full array of any
// numeric, char or logical class, in one serial pass.
//
// The arrays are equal exactly when the stored entries of the sparse array
// are, in storage order, the nonzero elements of the full array in
// column-major order, each at the same row and column and with an equal
// value. An explicit stored zero therefore makes the arrays unequal wherever
// it stands. The walk reads the full array once in memory order and each
// stored entry at most once, reads row indices and values only below nnz
// and column starts only at 0 to N, and stops at the first mismatch; a
// malformed sparse array (column starts that disagree with the entries met,
// a row index out of place, entries left over) comes out unequal.
//
// Every combination of stored type, full element type, the two complexities
// and the NaN rule is its own loop (one template instance), so that element
// type, zero test and value rule are fixed inside it. No kernel is used: the
// walk is inherently sequential in k.
#include "equality/element_types.h"
#include "equality/equality.h"
#include "equality/predicates.h"

namespace matrix::detail::equality {

namespace {

// A full element: logical is read as its byte (any nonzero byte is true).
template <class T>
using full_storage_t = std::conditional_t<std::is_same_v<T, bool>, unsigned char, T>;

// S: stored type (double, float, or unsigned char for logical); SC: sparse
// complex. F: full element type (bool for logical); FC: full complex.
// NanEq: NaN equals NaN (used only when both sides are floating).
template <class S, bool SC, class F, bool FC, bool NanEq, bool StoredLogical>
bool walk(const ryArray_tag* sparse, const ryArray_tag* full)
{
    using FS = full_storage_t<F>;
    const std::uint64_t m = sparse->get_m();
    const std::uint64_t n = sparse->get_n();
    const std::uint64_t* jc = sparse_jc(sparse);
    const std::uint64_t* ir = sparse_ir(sparse);
    const std::uint64_t nnz = jc[n];
    const S* pr = static_cast<const S*>(sparse->pdata_);
    const FS* fd = static_cast<const FS*>(full->pdata_);
    constexpr int fs = FC ? 2 : 1;
    constexpr int ss = SC ? 2 : 1;

    if (n == 0) {
        return nnz == 0;
    }
    std::uint64_t k = 0;
    std::uint64_t p = 0;  // position of the full element (i, j)
    for (std::uint64_t j = 0; j < n; ++j) {
        if (jc[j] != k) {
            return false;
        }
        for (std::uint64_t i = 0; i < m; ++i, ++p) {
            const FS fre = fd[fs * p];
            const FS fim = FC ? fd[fs * p + 1] : FS{};
            // An ordered comparison: -0.0 is zero, NaN is not.
            if (fre == FS{} && (!FC || fim == FS{})) {
                continue;
            }
            if (k >= nnz || ir[k] != i) {
                return false;
            }
            const S sre = pr[ss * k];
            const S sim = SC ? pr[ss * k + 1] : S{};
            bool equal;
            if constexpr (std::is_same_v<F, bool>) {
                // A nonzero logical element is true, whatever its byte.
                if constexpr (StoredLogical) {
                    equal = sre != 0 && sim == 0;
                } else {
                    equal = sre == S(1) && sim == S(0);
                }
            } else {
                equal = tgk_util::detail::real_equal<NanEq>(sre, fre) && tgk_util::detail::real_equal<NanEq>(sim, fim);
            }
            if (!equal) {
                return false;
            }
            ++k;
        }
    }
    return k == nnz;
}

template <class S, bool StoredLogical>
bool dispatch(const ryArray_tag* sparse, const ryArray_tag* full, NanHandling nan)
{
    const bool sc = !StoredLogical && sparse->is_complex();
    const bool fc = full->is_complex();
    const bool nan_equal = nan == NanHandling::NansEqual;
    return with_element_type(full->class_id_, [&](auto tf) {
        using F = typename decltype(tf)::type;
        auto pick = [&](auto nan_tag) {
            constexpr bool NanEq = decltype(nan_tag)::value;
            if (sc) {
                return fc ? walk<S, !StoredLogical, F, true, NanEq, StoredLogical>(sparse, full)
                          : walk<S, !StoredLogical, F, false, NanEq, StoredLogical>(sparse, full);
            }
            return fc ? walk<S, false, F, true, NanEq, StoredLogical>(sparse, full)
                      : walk<S, false, F, false, NanEq, StoredLogical>(sparse, full);
        };
        // The NaN rule matters only between two floating types.
        if constexpr (std::is_floating_point_v<F> && std::is_floating_point_v<S>) {
            if (nan_equal) {
                return pick(std::true_type{});
            }
        }
        return pick(std::false_type{});
    });
}

}  // namespace

bool are_sparse_double_and_full_equal(const ryArray_tag* sparse, const ryArray_tag* full, NanHandling nan)
{
    return dispatch<double, false>(sparse, full, nan);
}

bool are_sparse_single_and_full_equal(const ryArray_tag* sparse, const ryArray_tag* full, NanHandling nan)
{
    return dispatch<float, false>(sparse, full, nan);
}

bool are_sparse_logical_and_full_equal(const ryArray_tag* sparse, const ryArray_tag* full)
{
    // Only logical arrays are sparse besides double and single; a sparse
    // array of any other class has no defined value layout here and is
    // unequal to every full array.
    if (sparse->class_id_ != ryLOGICAL_CLASS) {
        return false;
    }
    return dispatch<unsigned char, true>(sparse, full, NanHandling::NansUnequal);
}

}  // namespace matrix::detail::equality
