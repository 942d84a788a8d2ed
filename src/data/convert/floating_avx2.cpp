#include "data/convert/floating_avx2.h"

#include <immintrin.h>

#include <cstdint>
#include <limits>
#include <type_traits>

#include "ry.h"

namespace matrix::detail {

namespace {

// Every function here is compiled for AVX2 and reached only through
// floating_to_integer_avx2, which convert.cpp calls where the CPU has it.
#define RY_AVX2 __attribute__((target("avx2")))

constexpr double two31 = 2147483648.0;
constexpr double two52 = 4503599627370496.0;
constexpr double two63 = 9223372036854775808.0;

// Rounding into a class whose range the floating type holds exactly: half
// away from zero from a magnitude of one half on, 0 below it and for NaN,
// then clamped to [lo, hi]. The add is the same IEEE operation as the
// scalar x + 0.5 or x - 0.5, so ties and the rounding of the add agree.
RY_AVX2 inline __m256d round_clamp(__m256d x, double lo, double hi)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d half = _mm256_or_pd(_mm256_and_pd(x, sign), _mm256_set1_pd(0.5));
    const __m256d big = _mm256_cmp_pd(_mm256_andnot_pd(sign, x), _mm256_set1_pd(0.5), _CMP_GE_OQ);
    const __m256d t = _mm256_and_pd(_mm256_add_pd(x, half), big);
    return _mm256_min_pd(_mm256_max_pd(t, _mm256_set1_pd(lo)), _mm256_set1_pd(hi));
}

RY_AVX2 inline __m256 round_clamp(__m256 x, float lo, float hi)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 half = _mm256_or_ps(_mm256_and_ps(x, sign), _mm256_set1_ps(0.5f));
    const __m256 big = _mm256_cmp_ps(_mm256_andnot_ps(sign, x), _mm256_set1_ps(0.5f), _CMP_GE_OQ);
    const __m256 t = _mm256_and_ps(_mm256_add_ps(x, half), big);
    return _mm256_min_ps(_mm256_max_ps(t, _mm256_set1_ps(lo)), _mm256_set1_ps(hi));
}

// Truncation of doubles of magnitude below 2^64 to 64-bit integers, from
// their bits (there is no packed conversion below AVX-512): the significand
// shifted by the exponent; a shift count past 63 gives 0, which covers
// magnitudes below one. Signed: the sign is applied to the magnitude, which
// also gives -2^63 from -2^63.
template <bool Signed>
RY_AVX2 inline __m256i truncate_to_64(__m256d t)
{
    const __m256i b = _mm256_castpd_si256(t);
    const __m256i e = _mm256_and_si256(_mm256_srli_epi64(b, 52), _mm256_set1_epi64x(0x7ff));
    const __m256i m = _mm256_or_si256(_mm256_and_si256(b, _mm256_set1_epi64x(0xfffffffffffffll)),
                                      _mm256_set1_epi64x(0x10000000000000ll));
    const __m256i bias = _mm256_set1_epi64x(1075);
    __m256i r = _mm256_or_si256(_mm256_sllv_epi64(m, _mm256_sub_epi64(e, bias)),
                                _mm256_srlv_epi64(m, _mm256_sub_epi64(bias, e)));
    if constexpr (Signed) {
        const __m256i neg = _mm256_cmpgt_epi64(_mm256_setzero_si256(), b);
        r = _mm256_sub_epi64(_mm256_xor_si256(r, neg), neg);
    }
    return r;
}

// Doubles into int64 or uint64: the rule of the two-lane loop (a half added
// away from zero below 2^52, clamped below the upper bound, which is
// selected from it on).
template <bool Signed>
RY_AVX2 inline __m256i doubles_to_64(__m256d v)
{
    const __m256d sign = _mm256_set1_pd(-0.0);
    const __m256d a = _mm256_andnot_pd(sign, v);
    const __m256d half = _mm256_or_pd(_mm256_and_pd(v, sign), _mm256_set1_pd(0.5));
    __m256d t = _mm256_add_pd(v, _mm256_and_pd(_mm256_cmp_pd(a, _mm256_set1_pd(two52), _CMP_LT_OQ), half));
    if constexpr (Signed) {
        t = _mm256_and_pd(t, _mm256_cmp_pd(a, _mm256_set1_pd(0.5), _CMP_GE_OQ));
        t = _mm256_max_pd(t, _mm256_set1_pd(-two63));
        t = _mm256_min_pd(t, _mm256_set1_pd(two63 - 1024.0));
        const __m256i over = _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_set1_pd(two63), _CMP_GE_OQ));
        return _mm256_blendv_epi8(truncate_to_64<true>(t), _mm256_set1_epi64x(std::numeric_limits<std::int64_t>::max()),
                                  over);
    } else {
        t = _mm256_and_pd(t, _mm256_cmp_pd(v, _mm256_set1_pd(0.5), _CMP_GE_OQ));
        t = _mm256_min_pd(t, _mm256_set1_pd(2.0 * two63 - 2048.0));
        const __m256i over = _mm256_castpd_si256(_mm256_cmp_pd(v, _mm256_set1_pd(2.0 * two63), _CMP_GE_OQ));
        return _mm256_or_si256(truncate_to_64<false>(t), over);
    }
}

// Doubles into a class of at most 32 bits, as int32 lanes (uint32 as its
// bits). uint32 is truncated in the floating type first, so that moving it
// into int32 range by 2^31 is exact and cannot cross zero.
template <class D>
RY_AVX2 inline __m128i doubles_to_32(__m256d v)
{
    const __m256d t = round_clamp(v, static_cast<double>(std::numeric_limits<D>::min()),
                                  static_cast<double>(std::numeric_limits<D>::max()));
    if constexpr (std::is_same_v<D, std::uint32_t>) {
        const __m256d whole = _mm256_round_pd(t, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
        return _mm_xor_si128(_mm256_cvttpd_epi32(_mm256_sub_pd(whole, _mm256_set1_pd(two31))),
                             _mm_set1_epi32(std::numeric_limits<std::int32_t>::min()));
    } else {
        return _mm256_cvttpd_epi32(t);
    }
}

// Singles into int32 or uint32: below 2^23 a half is added away from zero,
// above the values are integral; clamped below the upper bound (2^31 or
// 2^32 as a single), which is selected from it on.
template <bool Signed>
RY_AVX2 inline __m256i singles_to_32(__m256 x)
{
    const __m256 sign = _mm256_set1_ps(-0.0f);
    const __m256 a = _mm256_andnot_ps(sign, x);
    const __m256 half = _mm256_or_ps(_mm256_and_ps(x, sign), _mm256_set1_ps(0.5f));
    __m256 t = _mm256_add_ps(x, _mm256_and_ps(_mm256_cmp_ps(a, _mm256_set1_ps(8388608.0f), _CMP_LT_OQ), half));
    const float upper = Signed ? 2147483648.0f : 4294967296.0f;
    const __m256 over = _mm256_cmp_ps(x, _mm256_set1_ps(upper), _CMP_GE_OQ);
    if constexpr (Signed) {
        t = _mm256_and_ps(t, _mm256_cmp_ps(a, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
        t = _mm256_max_ps(t, _mm256_set1_ps(-2147483648.0f));
        t = _mm256_min_ps(t, _mm256_set1_ps(2147483520.0f));
        return _mm256_blendv_epi8(_mm256_cvttps_epi32(t), _mm256_set1_epi32(std::numeric_limits<std::int32_t>::max()),
                                  _mm256_castps_si256(over));
    } else {
        t = _mm256_and_ps(t, _mm256_cmp_ps(x, _mm256_set1_ps(0.5f), _CMP_GE_OQ));
        t = _mm256_min_ps(t, _mm256_set1_ps(4294967040.0f));
        // From 2^31 on the values are integral: converted less 2^31, the
        // top bit put back.
        const __m256 high = _mm256_cmp_ps(t, _mm256_set1_ps(2147483648.0f), _CMP_GE_OQ);
        t = _mm256_sub_ps(t, _mm256_and_ps(high, _mm256_set1_ps(2147483648.0f)));
        const __m256i top = _mm256_and_si256(_mm256_castps_si256(high),
                                             _mm256_set1_epi32(std::numeric_limits<std::int32_t>::min()));
        return _mm256_or_si256(_mm256_or_si256(_mm256_cvttps_epi32(t), top), _mm256_castps_si256(over));
    }
}

// Stream: past the cache, to an address aligned to the store's width.
template <bool Stream, class D>
RY_AVX2 inline void store(D* p, __m256i v)
{
    if constexpr (Stream) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    }
}

template <bool Stream, class D>
RY_AVX2 inline void store(D* p, __m128i v)
{
    if constexpr (Stream) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    } else {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
    }
}

// 16 doubles a step, written as one 16-byte store for int8, one 32-byte
// store for int16, two for int32 and four for 64-bit classes: with dst
// aligned to 32 bytes, every store is aligned to its width.
template <class D, bool Stream>
RY_AVX2 std::size_t from_doubles(D* __restrict dst, const double* __restrict src, std::size_t n)
{
    std::size_t i = 0;
    for (; n - i >= 16; i += 16) {
        const double* s = src + i;
        D* d = dst + i;
        if constexpr (sizeof(D) == 8) {
            for (std::ptrdiff_t k = 0; k < 4; ++k) {
                store<Stream>(d + 4 * k, doubles_to_64<std::is_signed_v<D>>(_mm256_loadu_pd(s + 4 * k)));
            }
        } else {
            __m128i q[4];
            for (std::ptrdiff_t k = 0; k < 4; ++k) {
                q[k] = doubles_to_32<D>(_mm256_loadu_pd(s + 4 * k));
            }
            // The lanes are already within D's range: the packs do not
            // saturate anything.
            if constexpr (sizeof(D) == 4) {
                store<Stream>(d, _mm256_set_m128i(q[1], q[0]));
                store<Stream>(d + 8, _mm256_set_m128i(q[3], q[2]));
            } else if constexpr (sizeof(D) == 2) {
                if constexpr (std::is_signed_v<D>) {
                    store<Stream>(d, _mm256_set_m128i(_mm_packs_epi32(q[2], q[3]), _mm_packs_epi32(q[0], q[1])));
                } else {
                    store<Stream>(d, _mm256_set_m128i(_mm_packus_epi32(q[2], q[3]), _mm_packus_epi32(q[0], q[1])));
                }
            } else {
                const __m128i lo = _mm_packs_epi32(q[0], q[1]);
                const __m128i hi = _mm_packs_epi32(q[2], q[3]);
                store<Stream>(d, std::is_signed_v<D> ? _mm_packs_epi16(lo, hi) : _mm_packus_epi16(lo, hi));
            }
        }
    }
    return i;
}

// 32 singles a step. The 256-bit packs work per 128-bit half, so the packed
// lanes are put back in order by a permute.
template <class D, bool Stream>
RY_AVX2 std::size_t from_singles(D* __restrict dst, const float* __restrict src, std::size_t n)
{
    std::size_t i = 0;
    for (; n - i >= 32; i += 32) {
        const float* s = src + i;
        D* d = dst + i;
        if constexpr (sizeof(D) == 8) {
            // Widened to doubles (exact): singles round alike.
            for (std::ptrdiff_t k = 0; k < 8; ++k) {
                store<Stream>(d + 4 * k, doubles_to_64<std::is_signed_v<D>>(_mm256_cvtps_pd(_mm_loadu_ps(s + 4 * k))));
            }
        } else if constexpr (sizeof(D) == 4) {
            for (std::ptrdiff_t k = 0; k < 4; ++k) {
                store<Stream>(d + 8 * k, singles_to_32<std::is_signed_v<D>>(_mm256_loadu_ps(s + 8 * k)));
            }
        } else {
            __m256i r[4];
            for (std::ptrdiff_t k = 0; k < 4; ++k) {
                r[k] = _mm256_cvttps_epi32(round_clamp(_mm256_loadu_ps(s + 8 * k),
                                                       static_cast<float>(std::numeric_limits<D>::min()),
                                                       static_cast<float>(std::numeric_limits<D>::max())));
            }
            if constexpr (sizeof(D) == 2) {
                for (std::ptrdiff_t k = 0; k < 2; ++k) {
                    const __m256i p = std::is_signed_v<D> ? _mm256_packs_epi32(r[2 * k], r[2 * k + 1])
                                                          : _mm256_packus_epi32(r[2 * k], r[2 * k + 1]);
                    store<Stream>(d + 16 * k, _mm256_permute4x64_epi64(p, 0xD8));
                }
            } else {
                const __m256i lo = _mm256_packs_epi32(r[0], r[1]);
                const __m256i hi = _mm256_packs_epi32(r[2], r[3]);
                const __m256i p = std::is_signed_v<D> ? _mm256_packs_epi16(lo, hi) : _mm256_packus_epi16(lo, hi);
                store<Stream>(d, _mm256_permutevar8x32_epi32(p, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
            }
        }
    }
    return i;
}

template <class D, bool Stream>
RY_AVX2 std::size_t from_floating(void* dst, const void* src, int src_class, std::size_t n)
{
    if (src_class == ryDOUBLE_CLASS) {
        return from_doubles<D, Stream>(static_cast<D*>(dst), static_cast<const double*>(src), n);
    }
    return from_singles<D, Stream>(static_cast<D*>(dst), static_cast<const float*>(src), n);
}

template <class D>
RY_AVX2 std::size_t from_floating(void* dst, const void* src, int src_class, std::size_t n, bool stream)
{
    if (!stream) {
        return from_floating<D, false>(dst, src, src_class, n);
    }
    const std::size_t done = from_floating<D, true>(dst, src, src_class, n);
    // Streamed stores are weakly ordered: fenced before anyone else may
    // read the block.
    _mm_sfence();
    return done;
}

#undef RY_AVX2

}  // namespace

__attribute__((target("avx2"))) std::size_t floating_to_integer_avx2(void* dst, int dst_class, const void* src,
                                                                    int src_class, std::size_t n, bool stream)
{
    if (src_class != ryDOUBLE_CLASS && src_class != rySINGLE_CLASS) {
        return 0;
    }
    switch (dst_class) {
    case ryINT8_CLASS: return from_floating<std::int8_t>(dst, src, src_class, n, stream);
    case ryUINT8_CLASS: return from_floating<std::uint8_t>(dst, src, src_class, n, stream);
    case ryINT16_CLASS: return from_floating<std::int16_t>(dst, src, src_class, n, stream);
    case ryUINT16_CLASS: return from_floating<std::uint16_t>(dst, src, src_class, n, stream);
    case ryINT32_CLASS: return from_floating<std::int32_t>(dst, src, src_class, n, stream);
    case ryUINT32_CLASS: return from_floating<std::uint32_t>(dst, src, src_class, n, stream);
    case ryINT64_CLASS: return from_floating<std::int64_t>(dst, src, src_class, n, stream);
    case ryUINT64_CLASS: return from_floating<std::uint64_t>(dst, src, src_class, n, stream);
    default: return 0;
    }
}

}  // namespace matrix::detail
