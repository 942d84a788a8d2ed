// Vector block scans of the same-type floating equality predicates.
//
// cmpneq (not-equal, unordered) is true for a pair that is unequal or holds
// a NaN: exactly a differing pair under isequal. Under isequaln the pairs
// where both values are NaN are taken out of it. The library is built for
// the baseline x86-64 target, where the compiler cannot vectorize the
// generic loop (its compare masks need SSE4); these scans are written with
// 128-bit SSE2 compares, present on every x86-64, and 256-bit AVX2 compares
// chosen at run time, which on 10^8 doubles run at memcmp's speed where the
// 128-bit ones take 1.12 times as long.
#include <atomic>
#include <cstddef>

#include "equality/predicates.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tgk_util::predicates {

namespace {

constexpr std::ptrdiff_t block = detail::block_pairs;

#if defined(__x86_64__)

std::atomic<bool> force_128bit{false};

bool has_avx2()
{
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes && !force_128bit.load(std::memory_order_relaxed);
}

template <bool NanEq>
std::ptrdiff_t sse2_double(const double* a, const double* b, std::ptrdiff_t n)
{
    std::ptrdiff_t i = 0;
    for (; n - i >= block; i += block) {
        __m128d acc = _mm_setzero_pd();
        for (std::ptrdiff_t j = 0; j < block; j += 2) {
            const __m128d x = _mm_loadu_pd(a + i + j);
            const __m128d y = _mm_loadu_pd(b + i + j);
            __m128d d = _mm_cmpneq_pd(x, y);
            if constexpr (NanEq) {
                d = _mm_andnot_pd(_mm_and_pd(_mm_cmpunord_pd(x, x), _mm_cmpunord_pd(y, y)), d);
            }
            acc = _mm_or_pd(acc, d);
        }
        if (_mm_movemask_pd(acc) != 0) {
            break;
        }
    }
    return i;
}

template <bool NanEq>
std::ptrdiff_t sse2_float(const float* a, const float* b, std::ptrdiff_t n)
{
    std::ptrdiff_t i = 0;
    for (; n - i >= block; i += block) {
        __m128 acc = _mm_setzero_ps();
        for (std::ptrdiff_t j = 0; j < block; j += 4) {
            const __m128 x = _mm_loadu_ps(a + i + j);
            const __m128 y = _mm_loadu_ps(b + i + j);
            __m128 d = _mm_cmpneq_ps(x, y);
            if constexpr (NanEq) {
                d = _mm_andnot_ps(_mm_and_ps(_mm_cmpunord_ps(x, x), _mm_cmpunord_ps(y, y)), d);
            }
            acc = _mm_or_ps(acc, d);
        }
        if (_mm_movemask_ps(acc) != 0) {
            break;
        }
    }
    return i;
}

template <bool NanEq>
__attribute__((target("avx2"))) std::ptrdiff_t avx2_double(const double* a, const double* b, std::ptrdiff_t n)
{
    std::ptrdiff_t i = 0;
    for (; n - i >= block; i += block) {
        __m256d acc = _mm256_setzero_pd();
        for (std::ptrdiff_t j = 0; j < block; j += 4) {
            const __m256d x = _mm256_loadu_pd(a + i + j);
            const __m256d y = _mm256_loadu_pd(b + i + j);
            __m256d d = _mm256_cmp_pd(x, y, _CMP_NEQ_UQ);
            if constexpr (NanEq) {
                d = _mm256_andnot_pd(_mm256_and_pd(_mm256_cmp_pd(x, x, _CMP_UNORD_Q), _mm256_cmp_pd(y, y, _CMP_UNORD_Q)),
                                     d);
            }
            acc = _mm256_or_pd(acc, d);
        }
        if (_mm256_movemask_pd(acc) != 0) {
            break;
        }
    }
    return i;
}

template <bool NanEq>
__attribute__((target("avx2"))) std::ptrdiff_t avx2_float(const float* a, const float* b, std::ptrdiff_t n)
{
    std::ptrdiff_t i = 0;
    for (; n - i >= block; i += block) {
        __m256 acc = _mm256_setzero_ps();
        for (std::ptrdiff_t j = 0; j < block; j += 8) {
            const __m256 x = _mm256_loadu_ps(a + i + j);
            const __m256 y = _mm256_loadu_ps(b + i + j);
            __m256 d = _mm256_cmp_ps(x, y, _CMP_NEQ_UQ);
            if constexpr (NanEq) {
                d = _mm256_andnot_ps(_mm256_and_ps(_mm256_cmp_ps(x, x, _CMP_UNORD_Q), _mm256_cmp_ps(y, y, _CMP_UNORD_Q)),
                                     d);
            }
            acc = _mm256_or_ps(acc, d);
        }
        if (_mm256_movemask_ps(acc) != 0) {
            break;
        }
    }
    return i;
}

template <bool NanEq>
std::ptrdiff_t scan(const double* a, const double* b, std::ptrdiff_t n)
{
    return has_avx2() ? avx2_double<NanEq>(a, b, n) : sse2_double<NanEq>(a, b, n);
}

template <bool NanEq>
std::ptrdiff_t scan(const float* a, const float* b, std::ptrdiff_t n)
{
    return has_avx2() ? avx2_float<NanEq>(a, b, n) : sse2_float<NanEq>(a, b, n);
}

#else

template <bool NanEq, class T>
std::ptrdiff_t scan(const T* a, const T* b, std::ptrdiff_t n)
{
    using P = std::conditional_t<NanEq, isequaln<T, T>, isequal<T, T>>;
    std::ptrdiff_t i = 0;
    for (; n - i >= block; i += block) {
        if (detail::block_any(P{}, a + i, b + i)) {
            break;
        }
    }
    return i;
}

#endif

}  // namespace

void test::force_128bit_scans(bool on)
{
#if defined(__x86_64__)
    force_128bit.store(on, std::memory_order_relaxed);
#else
    (void)on;
#endif
}

std::ptrdiff_t skip_blocks(const isequal<double, double>&, const double* a, const double* b, std::ptrdiff_t n)
{
    return scan<false>(a, b, n);
}
std::ptrdiff_t skip_blocks(const isequaln<double, double>&, const double* a, const double* b, std::ptrdiff_t n)
{
    return scan<true>(a, b, n);
}
std::ptrdiff_t skip_blocks(const isequal<float, float>&, const float* a, const float* b, std::ptrdiff_t n)
{
    return scan<false>(a, b, n);
}
std::ptrdiff_t skip_blocks(const isequaln<float, float>&, const float* a, const float* b, std::ptrdiff_t n)
{
    return scan<true>(a, b, n);
}

}  // namespace tgk_util::predicates
