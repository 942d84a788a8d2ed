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
// (the perfect shuffle applied once per address bit); on 32-byte registers
// the same rounds move two squares at once, one per 128-bit lane.
// V is __m128i, or __m256i where the file is built for AVX2 (the 256-bit
// branches are only instantiated there).
template <std::size_t E, class V>
inline V unpack_lo(V a, V b)
{
    if constexpr (sizeof(V) == 16) {
        if constexpr (E == 1) return _mm_unpacklo_epi8(a, b);
        else if constexpr (E == 2) return _mm_unpacklo_epi16(a, b);
        else if constexpr (E == 4) return _mm_unpacklo_epi32(a, b);
        else return _mm_unpacklo_epi64(a, b);
    } else {
        if constexpr (E == 1) return _mm256_unpacklo_epi8(a, b);
        else if constexpr (E == 2) return _mm256_unpacklo_epi16(a, b);
        else if constexpr (E == 4) return _mm256_unpacklo_epi32(a, b);
        else return _mm256_unpacklo_epi64(a, b);
    }
}
template <std::size_t E, class V>
inline V unpack_hi(V a, V b)
{
    if constexpr (sizeof(V) == 16) {
        if constexpr (E == 1) return _mm_unpackhi_epi8(a, b);
        else if constexpr (E == 2) return _mm_unpackhi_epi16(a, b);
        else if constexpr (E == 4) return _mm_unpackhi_epi32(a, b);
        else return _mm_unpackhi_epi64(a, b);
    } else {
        if constexpr (E == 1) return _mm256_unpackhi_epi8(a, b);
        else if constexpr (E == 2) return _mm256_unpackhi_epi16(a, b);
        else if constexpr (E == 4) return _mm256_unpackhi_epi32(a, b);
        else return _mm256_unpackhi_epi64(a, b);
    }
}

template <std::size_t E, class V>
inline void shuffle_square(V* x)
{
    constexpr std::size_t k = 16 / E;
    if constexpr (k > 1) {
        for (std::size_t round = 1; round < k; round *= 2) {
            V y[k];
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
    static constexpr std::size_t columns = K;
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
// loads and stores (4, 8 and 16 bytes): K = 32 / E registers, each a source
// column's K elements, become K destination columns' K elements in place.
template <std::size_t E>
inline void shuffle_wide(__m256i* x);

template <>
inline void shuffle_wide<16>(__m256i* x)
{
    const __m256i a = x[0];
    x[0] = _mm256_permute2x128_si256(a, x[1], 0x20);
    x[1] = _mm256_permute2x128_si256(a, x[1], 0x31);
}

template <>
inline void shuffle_wide<8>(__m256i* x)
{
    const __m256d r0 = _mm256_castsi256_pd(x[0]), r1 = _mm256_castsi256_pd(x[1]);
    const __m256d r2 = _mm256_castsi256_pd(x[2]), r3 = _mm256_castsi256_pd(x[3]);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1);
    const __m256d t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3);
    const __m256d t3 = _mm256_unpackhi_pd(r2, r3);
    x[0] = _mm256_castpd_si256(_mm256_permute2f128_pd(t0, t2, 0x20));
    x[1] = _mm256_castpd_si256(_mm256_permute2f128_pd(t1, t3, 0x20));
    x[2] = _mm256_castpd_si256(_mm256_permute2f128_pd(t0, t2, 0x31));
    x[3] = _mm256_castpd_si256(_mm256_permute2f128_pd(t1, t3, 0x31));
}

template <>
inline void shuffle_wide<4>(__m256i* x)
{
    __m256 t[8];
    for (std::size_t k = 0; k < 8; k += 2) {
        t[k] = _mm256_unpacklo_ps(_mm256_castsi256_ps(x[k]), _mm256_castsi256_ps(x[k + 1]));
        t[k + 1] = _mm256_unpackhi_ps(_mm256_castsi256_ps(x[k]), _mm256_castsi256_ps(x[k + 1]));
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
        x[q] = _mm256_castps_si256(_mm256_permute2f128_ps(u[q], u[q + 4], 0x20));
        x[q + 4] = _mm256_castps_si256(_mm256_permute2f128_ps(u[q], u[q + 4], 0x31));
    }
}

// Bytes and 16-bit elements: two K x K squares side by side in the source
// (the same K rows of columns c .. c + K and c + K .. c + 2K), one in each
// 128-bit lane, so that one lane-wise shuffle moves both and each register
// ends as 2K consecutive elements of one destination column, written by one
// 32-byte store. Half the shuffles and stores of two NarrowSquare moves:
// measured on the build machine, one thread, 1000 x 777 bytes 3.3x memcpy
// with 16-byte squares, 2.0x with these (16-bit elements 2.5x and 1.9x);
// 128 x 128 bytes, all in the first-level cache, 15 and 28 GB/s.
template <std::size_t E>
struct PairedSquares {
    static constexpr std::size_t K = 16 / E;
    static constexpr std::size_t columns = 2 * K;
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        __m256i x[K];
        for (std::size_t k = 0; k < K; ++k) {
            const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + k * ls));
            const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + (K + k) * ls));
            x[k] = _mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1);
        }
        shuffle_square<E>(x);
        for (std::size_t k = 0; k < K; ++k) {
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + k * ld), x[k]);
        }
    }
};

// A whole L x L tile (L = 64 / E = 2K) held in registers at once: every
// source line is read by two consecutive loads and every destination line
// written by two consecutive stores. With a power-of-two stride all of a
// tile's lines fall into one cache set, and a tile moved square by square
// would lose lines there before it came back for their other halves. For
// 4-byte elements the 32 registers spill about half their values to the
// stack, which still pays: measured on the build machine, one thread,
// 1024 x 1024 singles (4096-byte strides, 16 lines of a tile in one set of
// the 8-way first-level cache on each side) 2.7x memcpy this way, 3.4-4.2x
// as 8 x 8 squares in either order, 4.6x as paired 4 x 4 squares, 3.5-4.0x
// through line buffers; the same transpose with both strides padded by one
// line runs at 1.2x, so the power-of-two strides themselves cost the rest.
template <std::size_t E>
struct WideTile {
    static constexpr std::size_t K = 32 / E;
    static void move(const unsigned char* s, std::size_t ls, unsigned char* d, std::size_t ld)
    {
        // x[h][g]: rows h * K .. of source columns g * K .. g * K + K.
        __m256i x[2][2][K];
        for (std::size_t g = 0; g < 2; ++g) {
            for (std::size_t k = 0; k < K; ++k) {
                for (std::size_t h = 0; h < 2; ++h) {
                    x[h][g][k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + (g * K + k) * ls + h * 32));
                }
            }
        }
        for (std::size_t h = 0; h < 2; ++h) {
            for (std::size_t g = 0; g < 2; ++g) {
                shuffle_wide<E>(x[h][g]);
            }
        }
        for (std::size_t h = 0; h < 2; ++h) {
            for (std::size_t q = 0; q < K; ++q) {
                for (std::size_t g = 0; g < 2; ++g) {
                    _mm256_storeu_si256(reinterpret_cast<__m256i*>(d + (h * K + q) * ld + g * 32), x[h][g][q]);
                }
            }
        }
    }
};
#endif

}  // namespace
}  // namespace tgk_permute
