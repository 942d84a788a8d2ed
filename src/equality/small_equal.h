// The small-array answer of equality, inline so that the entry points
// compile it into themselves: a call, its saved registers and an answer
// passed back through memory were most of the cost of comparing a scalar.
#pragma once
#include <emmintrin.h>

#include <cstdint>
#include <cstring>

#include "core/array.h"
#include "core/checked_math.h"
#include "core/parallel_query.h"
#include "equality/equality.h"

namespace matrix::detail::equality {

// c values from one vector block on: the block scan, out of line.
bool small_doubles_equal(const double* x, const double* y, std::ptrdiff_t c, bool nan_equal);
bool small_singles_equal(const float* x, const float* y, std::ptrdiff_t c, bool nan_equal);

namespace small {
// Fewer than one vector block of values, compared two (or four) at a time
// with no branch per pair: every lane's "equal" is kept in one mask.
// Compared as values: +0 equals -0, and NaN equals NaN only when nan_equal.
inline bool doubles(const double* x, const double* y, std::ptrdiff_t c, bool nan_equal)
{
    __m128d all = _mm_castsi128_pd(_mm_set1_epi32(-1));
    std::ptrdiff_t i = 0;
    auto lane = [&](__m128d a, __m128d b) {
        __m128d eq = _mm_cmpeq_pd(a, b);
        if (nan_equal) {
            eq = _mm_or_pd(eq, _mm_and_pd(_mm_cmpunord_pd(a, a), _mm_cmpunord_pd(b, b)));
        }
        all = _mm_and_pd(all, eq);
    };
    for (; i + 2 <= c; i += 2) {
        lane(_mm_loadu_pd(x + i), _mm_loadu_pd(y + i));
    }
    if (i < c) {
        // The one left over in both lanes.
        lane(_mm_load1_pd(x + i), _mm_load1_pd(y + i));
    }
    return _mm_movemask_pd(all) == 3;
}

inline bool singles(const float* x, const float* y, std::ptrdiff_t c, bool nan_equal)
{
    __m128 all = _mm_castsi128_ps(_mm_set1_epi32(-1));
    auto lane = [&](__m128 a, __m128 b) {
        __m128 eq = _mm_cmpeq_ps(a, b);
        if (nan_equal) {
            eq = _mm_or_ps(eq, _mm_and_ps(_mm_cmpunord_ps(a, a), _mm_cmpunord_ps(b, b)));
        }
        all = _mm_and_ps(all, eq);
    };
    std::ptrdiff_t i = 0;
    for (; i + 4 <= c; i += 4) {
        lane(_mm_loadu_ps(x + i), _mm_loadu_ps(y + i));
    }
    for (; i < c; ++i) {
        lane(_mm_load1_ps(x + i), _mm_load1_ps(y + i));
    }
    return _mm_movemask_ps(all) == 15;
}
}  // namespace small

// Two full two-dimensional arrays of one numeric, char or logical class and
// one complexity, of at most small_equal_limit elements: answers their
// equality into equal and returns true, before any dispatch or scheduling.
// Returns false, leaving the pair to the general path, for anything else.
inline bool small_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan, bool& equal)
{
    namespace f = matrix::flags;
    // The storage form the two must share, and what a must have: inline
    // dimensions, full storage, nothing left to complete.
    constexpr std::uint32_t form = f::dims_inline | f::sparse | f::complex | f::numeric | f::opaque_dims_incomplete;
    constexpr std::uint32_t want = f::dims_inline;
    const int cls = a->class_id_;
    if (cls != b->class_id_ || ((a->flags_ ^ b->flags_) & form) != 0 ||
        (a->flags_ & (f::dims_inline | f::sparse | f::opaque_dims_incomplete)) != want || !is_numeric_like(a) ||
        cls == ryVOID_CLASS) {
        return false;
    }
    if (a->dim0_ != b->dim0_ || a->dim1_ != b->dim1_) {
        equal = false;
        return true;
    }
    std::uint64_t n;
    if (matrix::checked::mul_overflows(a->dim0_, a->dim1_, &n) || n > small_equal_limit) {
        return false;
    }
    const void* pa = a->pdata_;
    const void* pb = b->pdata_;
    const auto c = static_cast<std::ptrdiff_t>(a->is_complex() ? 2 * n : n);
    const bool nan_equal = nan == NanHandling::NansEqual;
    if (cls == ryDOUBLE_CLASS || cls == rySINGLE_CLASS) {
        // Only NaN-equal comparison may take one block as equal unread.
        if (c == 0 || (nan_equal && pa == pb)) {
            equal = true;
        } else if (cls == ryDOUBLE_CLASS) {
            const auto* x = static_cast<const double*>(pa);
            const auto* y = static_cast<const double*>(pb);
            equal = c < tgk_util::detail::block_pairs ? small::doubles(x, y, c, nan_equal)
                                                      : small_doubles_equal(x, y, c, nan_equal);
        } else {
            const auto* x = static_cast<const float*>(pa);
            const auto* y = static_cast<const float*>(pb);
            equal = c < tgk_util::detail::block_pairs ? small::singles(x, y, c, nan_equal)
                                                      : small_singles_equal(x, y, c, nan_equal);
        }
        return true;
    }
    // Integer, char and logical values are equal exactly when their bytes are.
    equal = c == 0 || pa == pb || std::memcmp(pa, pb, static_cast<std::size_t>(c) * element_size(cls)) == 0;
    return true;
}

}  // namespace matrix::detail::equality
