// Register transposes of small squares of elements, shared by the tile
// kernels compiled for the baseline instruction set and those compiled for
// AVX2 (tile_strips_avx2.cpp). Everything here has internal linkage, so that
// each translation unit keeps its own copy, built for its own instruction
// set: no AVX2 body can be picked by the linker for a baseline caller.
#pragma once
#include <cstddef>
#include <emmintrin.h>
#include <immintrin.h>

namespace tgk_permute {
namespace {

// log2(K) rounds of "interleave row i with row i + K/2 into rows 2i and
// 2i+1" transpose a K x K square held as K registers of 16 bytes, K = 16 / E
// (the perfect shuffle applied once per address bit).
template <std::size_t E>
inline __m128i unpack_lo(__m128i a, __m128i b)
{
    if constexpr (E == 1) return _mm_unpacklo_epi8(a, b);
    else if constexpr (E == 2) return _mm_unpacklo_epi16(a, b);
    else if constexpr (E == 4) return _mm_unpacklo_epi32(a, b);
    else return _mm_unpacklo_epi64(a, b);
}
template <std::size_t E>
inline __m128i unpack_hi(__m128i a, __m128i b)
{
    if constexpr (E == 1) return _mm_unpackhi_epi8(a, b);
    else if constexpr (E == 2) return _mm_unpackhi_epi16(a, b);
    else if constexpr (E == 4) return _mm_unpackhi_epi32(a, b);
    else return _mm_unpackhi_epi64(a, b);
}

template <std::size_t E>
inline void shuffle_square(__m128i* x)
{
    constexpr std::size_t k = 16 / E;
    if constexpr (k > 1) {
        for (std::size_t round = 1; round < k; round *= 2) {
            __m128i y[k];
            for (std::size_t i = 0; i < k / 2; ++i) {
                y[2 * i] = unpack_lo<E>(x[i], x[i + k / 2]);
                y[2 * i + 1] = unpack_hi<E>(x[i], x[i + k / 2]);
            }
            for (std::size_t i = 0; i < k; ++i) {
                x[i] = y[i];
            }
        }
    }
}

// The K x K square whose source columns start at s (pitch ls bytes) goes to
// the destination columns at d (pitch ld bytes), through 16-byte registers.
template <std::size_t E>
struct NarrowSquare {
    static constexpr std::size_t K = 16 / E;
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        __m128i x[K];
        for (std::size_t k = 0; k < K; ++k) {
            x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * ls));
        }
        shuffle_square<E>(x);
        for (std::size_t k = 0; k < K; ++k) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(d + k * ld), x[k]);
        }
    }
};

#ifdef RY_TILES_AVX2
// The same through 32-byte registers, for the widths where that halves the
// loads and stores (4, 8 and 16 bytes); bytes and 16-bit elements keep the
// 16-byte squares.
template <std::size_t E>
struct WideSquare : NarrowSquare<E> {};

template <>
struct WideSquare<16> {
    static constexpr std::size_t K = 2;
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        const __m256i r0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s));
        const __m256i r1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + ls));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_permute2x128_si256(r0, r1, 0x20));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + ld), _mm256_permute2x128_si256(r0, r1, 0x31));
    }
};

template <>
struct WideSquare<8> {
    static constexpr std::size_t K = 4;
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        const __m256d r0 = _mm256_loadu_pd(reinterpret_cast<const double*>(s));
        const __m256d r1 = _mm256_loadu_pd(reinterpret_cast<const double*>(s + ls));
        const __m256d r2 = _mm256_loadu_pd(reinterpret_cast<const double*>(s + 2 * ls));
        const __m256d r3 = _mm256_loadu_pd(reinterpret_cast<const double*>(s + 3 * ls));
        const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
        const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
        const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
        const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
        _mm256_storeu_pd(reinterpret_cast<double*>(d), _mm256_permute2f128_pd(t0, t2, 0x20));
        _mm256_storeu_pd(reinterpret_cast<double*>(d + ld), _mm256_permute2f128_pd(t1, t3, 0x20));
        _mm256_storeu_pd(reinterpret_cast<double*>(d + 2 * ld), _mm256_permute2f128_pd(t0, t2, 0x31));
        _mm256_storeu_pd(reinterpret_cast<double*>(d + 3 * ld), _mm256_permute2f128_pd(t1, t3, 0x31));
    }
};

template <>
struct WideSquare<4> {
    static constexpr std::size_t K = 8;
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        __m256 r[8];
        for (std::size_t k = 0; k < 8; ++k) {
            r[k] = _mm256_loadu_ps(reinterpret_cast<const float*>(s + k * ls));
        }
        __m256 t[8];
        for (std::size_t k = 0; k < 8; k += 2) {
            t[k] = _mm256_unpacklo_ps(r[k], r[k + 1]);
            t[k + 1] = _mm256_unpackhi_ps(r[k], r[k + 1]);
        }
        // u[4h + q]: column q of the 4 x 4 squares of rows 4h .. 4h + 3, one
        // per 128-bit lane.
        __m256 u[8];
        for (std::size_t h = 0; h < 8; h += 4) {
            u[h] = _mm256_shuffle_ps(t[h], t[h + 2], 0x44);
            u[h + 1] = _mm256_shuffle_ps(t[h], t[h + 2], 0xEE);
            u[h + 2] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0x44);
            u[h + 3] = _mm256_shuffle_ps(t[h + 1], t[h + 3], 0xEE);
        }
        for (std::size_t q = 0; q < 4; ++q) {
            _mm256_storeu_ps(reinterpret_cast<float*>(d + q * ld), _mm256_permute2f128_ps(u[q], u[q + 4], 0x20));
            _mm256_storeu_ps(reinterpret_cast<float*>(d + (q + 4) * ld), _mm256_permute2f128_ps(u[q], u[q + 4], 0x31));
        }
    }
};
#endif

}  // namespace
}  // namespace tgk_permute
