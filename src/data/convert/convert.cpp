#include "data/convert/convert.h"

#include <emmintrin.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "memory/create.h"
#include "core/init_module.h"
#include "core/size_limit.h"
#include "data/convert/floating_avx2.h"
#include "errors/raise.h"
#include "except/except.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"

namespace matrix::detail {

namespace {

using u16 = std::uint16_t;

// The loops below are written once and compiled twice: into the baseline
// kernels and, inlined into functions built for AVX2, into the AVX2 ones,
// where the same source vectorises four or eight lanes wide.
#define RY_INLINE [[gnu::always_inline]] inline

// Logical bytes are read as unsigned bytes and char code units as unsigned
// 16-bit values; both take the integer paths below.
struct logical_tag {};

template <class D, class S>
constexpr bool same_layout = sizeof(D) == sizeof(S) &&
                             std::is_floating_point_v<D> == std::is_floating_point_v<S> &&
                             std::is_signed_v<D> == std::is_signed_v<S>;

// Floating source into an integer destination, in the source's type.
// Written as selects, not branches: on data of mixed signs and ranges the
// branches mispredict, and the select form also vectorises where the
// target has the conversion.
template <class D, class F>
RY_INLINE D float_to_int(F x)
{
    constexpr F upper = static_cast<F>(std::numeric_limits<D>::max());
    constexpr F lower = static_cast<F>(std::numeric_limits<D>::min());
    constexpr int digits = std::numeric_limits<F>::digits;
    // Magnitudes at or beyond the exact limit are integral already.
    constexpr F exact = static_cast<F>(std::uint64_t{1} << (digits - 1));
    if constexpr (std::numeric_limits<D>::digits < digits) {
        // Both bounds are exact in F and no value in range reaches the
        // exact limit: round, then clamp in the floating type.
        F t = x >= F(0.5) ? x + F(0.5) : (x <= F(-0.5) ? x - F(0.5) : F(0));
        t = t < lower ? lower : t;
        t = t > upper ? upper : t;
        return static_cast<D>(t);
    } else {
        // The upper bound (2^31, 2^32, 2^63 or 2^64 as F) is one past the
        // maximum: x at or above it is selected after a conversion of a
        // value kept just below it.
        constexpr F below_upper = upper - upper / static_cast<F>(std::uint64_t{1} << digits);
        const F a = std::fabs(x);
        F t = a >= exact ? x : x + std::copysign(F(0.5), x);
        if constexpr (std::is_signed_v<D>) {
            t = a >= F(0.5) ? t : F(0);
            t = t < lower ? lower : t;
        } else {
            t = x >= F(0.5) ? t : F(0);
        }
        t = t > below_upper ? below_upper : t;
        const D r = static_cast<D>(t);
        return x >= upper ? std::numeric_limits<D>::max() : r;
    }
}

// Two floating values into 64-bit integers, by the same rule as
// float_to_int, with the selects written as lane masks. There is no packed
// conversion to 64-bit integers below AVX-512, so the two lanes are
// converted one by one; written as plain selects, the compiler turned them
// into branches that mispredicted on mixed data (7.5 ns a double). Singles
// are widened first: exact, and they round alike.
template <class D>
RY_INLINE void doubles_to_int64(__m128d v, D* out)
{
    static_assert(sizeof(D) == 8);
    constexpr double two63 = 9223372036854775808.0;
    const __m128d sign = _mm_set1_pd(-0.0);
    const __m128d a = _mm_andnot_pd(sign, v);
    // Below 2^52 a half is added away from zero; at or above, v is integral.
    const __m128d half = _mm_or_pd(_mm_and_pd(v, sign), _mm_set1_pd(0.5));
    __m128d t = _mm_add_pd(v, _mm_and_pd(_mm_cmplt_pd(a, _mm_set1_pd(4503599627370496.0)), half));
    auto lanes = [](__m128d x, std::int64_t& lo, std::int64_t& hi) {
        lo = _mm_cvttsd_si64(x);
        hi = _mm_cvttsd_si64(_mm_unpackhi_pd(x, x));
    };
    std::int64_t r[2];
    std::uint64_t over[2];
    if constexpr (std::is_signed_v<D>) {
        // NaN and magnitudes below a half give 0.
        t = _mm_and_pd(t, _mm_cmpge_pd(a, _mm_set1_pd(0.5)));
        t = _mm_max_pd(t, _mm_set1_pd(-two63));
        t = _mm_min_pd(t, _mm_set1_pd(two63 - 1024.0));
        lanes(t, r[0], r[1]);
        const int above = _mm_movemask_pd(_mm_cmpge_pd(v, _mm_set1_pd(two63)));
        for (int k = 0; k < 2; ++k) {
            over[k] = -static_cast<std::uint64_t>((above >> k) & 1);
            out[k] = static_cast<D>((static_cast<std::uint64_t>(r[k]) & ~over[k]) |
                                    (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) & over[k]));
        }
    } else {
        t = _mm_and_pd(t, _mm_cmpge_pd(v, _mm_set1_pd(0.5)));
        t = _mm_min_pd(t, _mm_set1_pd(2.0 * two63 - 2048.0));
        // Values from 2^63 on are converted less 2^63, the top bit put back.
        const __m128d high = _mm_cmpge_pd(t, _mm_set1_pd(two63));
        t = _mm_sub_pd(t, _mm_and_pd(high, _mm_set1_pd(two63)));
        lanes(t, r[0], r[1]);
        const int top = _mm_movemask_pd(high);
        const int above = _mm_movemask_pd(_mm_cmpge_pd(v, _mm_set1_pd(2.0 * two63)));
        for (int k = 0; k < 2; ++k) {
            over[k] = -static_cast<std::uint64_t>((above >> k) & 1);
            out[k] = static_cast<D>((static_cast<std::uint64_t>(r[k]) |
                                     (static_cast<std::uint64_t>((top >> k) & 1) << 63)) | over[k]);
        }
    }
}

template <class D>
RY_INLINE D double_to_int64(double x)
{
    D out[2];
    doubles_to_int64<D>(_mm_set1_pd(x), out);
    return out[0];
}

// Integer source into an integer destination, clamped.
template <class D, class S>
RY_INLINE D clamp_int(S x)
{
    if constexpr (std::cmp_less(std::numeric_limits<S>::min(), std::numeric_limits<D>::min())) {
        if (std::cmp_less(x, std::numeric_limits<D>::min())) {
            return std::numeric_limits<D>::min();
        }
    }
    if constexpr (std::cmp_greater(std::numeric_limits<S>::max(), std::numeric_limits<D>::max())) {
        if (std::cmp_greater(x, std::numeric_limits<D>::max())) {
            return std::numeric_limits<D>::max();
        }
    }
    return static_cast<D>(x);
}

template <class D, class S>
RY_INLINE D convert_one(S x)
{
    if constexpr (std::is_same_v<S, logical_tag>) {
        static_assert(!sizeof(S), "logical is read through its byte");
    } else if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(x);
    } else if constexpr (std::is_floating_point_v<S> && sizeof(D) == 8) {
        return double_to_int64<D>(static_cast<double>(x));
    } else if constexpr (std::is_floating_point_v<S>) {
        return float_to_int<D>(x);
    } else {
        return clamp_int<D>(x);
    }
}

template <class D, class S, bool Pairs, bool Logical>
RY_INLINE void convert_loop(D* __restrict dst, const S* __restrict src, std::size_t n)
{
    std::size_t i = 0;
    if constexpr (std::is_floating_point_v<S> && !std::is_floating_point_v<D> && sizeof(D) == 8 && !Logical) {
        for (; i + 2 <= n; i += 2) {
            __m128d v;
            if constexpr (std::is_same_v<S, double>) {
                v = _mm_loadu_pd(src + i);
            } else {
                v = _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i))));
            }
            D two[2];
            doubles_to_int64<D>(v, two);
            if constexpr (Pairs) {
                dst[2 * i] = two[0];
                dst[2 * i + 1] = D(0);
                dst[2 * i + 2] = two[1];
                dst[2 * i + 3] = D(0);
            } else {
                dst[i] = two[0];
                dst[i + 1] = two[1];
            }
        }
    }
    for (; i < n; ++i) {
        D v;
        if constexpr (Logical) {
            v = static_cast<D>(src[i] != 0);
        } else {
            v = convert_one<D>(src[i]);
        }
        if constexpr (Pairs) {
            dst[2 * i] = v;
            dst[2 * i + 1] = D(0);
        } else {
            dst[i] = v;
        }
    }
}

template <class D, class S, bool Logical = false>
RY_INLINE void convert_from(D* dst, const void* src, std::size_t n, bool pairs)
{
    const S* s = static_cast<const S*>(src);
    if constexpr (same_layout<D, S> && !Logical) {
        if (!pairs) {
            if (n != 0) {
                std::memcpy(dst, s, n * sizeof(D));
            }
            return;
        }
    }
    if (pairs) {
        convert_loop<D, S, true, Logical>(dst, s, n);
    } else {
        convert_loop<D, S, false, Logical>(dst, s, n);
    }
}

// The one dispatch of a call: by source class, into the typed loop.
template <class D>
RY_INLINE void convert_to(void* dst, const void* src, int src_class, std::size_t n, bool pairs)
{
    D* d = static_cast<D*>(dst);
    switch (src_class) {
    case ryLOGICAL_CLASS: return convert_from<D, std::uint8_t, true>(d, src, n, pairs);
    case ryCHAR_CLASS: return convert_from<D, u16>(d, src, n, pairs);
    case ryDOUBLE_CLASS: return convert_from<D, double>(d, src, n, pairs);
    case rySINGLE_CLASS: return convert_from<D, float>(d, src, n, pairs);
    case ryINT8_CLASS: return convert_from<D, std::int8_t>(d, src, n, pairs);
    case ryUINT8_CLASS: return convert_from<D, std::uint8_t>(d, src, n, pairs);
    case ryINT16_CLASS: return convert_from<D, std::int16_t>(d, src, n, pairs);
    case ryUINT16_CLASS: return convert_from<D, u16>(d, src, n, pairs);
    case ryINT32_CLASS: return convert_from<D, std::int32_t>(d, src, n, pairs);
    case ryUINT32_CLASS: return convert_from<D, std::uint32_t>(d, src, n, pairs);
    case ryINT64_CLASS: return convert_from<D, std::int64_t>(d, src, n, pairs);
    case ryUINT64_CLASS: return convert_from<D, std::uint64_t>(d, src, n, pairs);
    default: return;
    }
}

template <class F>
RY_INLINE void floating_to_logical(std::uint8_t* __restrict d, const F* __restrict s, std::size_t n)
{
    // The NaN test is folded into the loop and raised once at the end, so
    // the loop has no early exit to keep it from vectorising.
    bool nan = false;
    for (std::size_t i = 0; i < n; ++i) {
        nan |= std::isunordered(s[i], s[i]);
        d[i] = static_cast<std::uint8_t>(s[i] != F(0));
    }
    if (nan) {
        ryErrMsgId(NUMORA::legacy_two_part::nologicalnan());
    }
}

template <class S>
RY_INLINE void integer_to_logical(std::uint8_t* __restrict d, const S* __restrict s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = static_cast<std::uint8_t>(s[i] != 0);
    }
}

template <class F>
RY_INLINE void floating_to_char(u16* __restrict d, const F* __restrict s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        const F x = s[i];
        d[i] = x > F(0) ? (x >= F(65535) ? u16{65535} : static_cast<u16>(x)) : u16{0};
    }
}

RY_INLINE void to_logical_body(void* dst, const void* src, int src_class, std::size_t n)
{
    auto* d = static_cast<std::uint8_t*>(dst);
    switch (src_class) {
    case ryDOUBLE_CLASS: return floating_to_logical(d, static_cast<const double*>(src), n);
    case rySINGLE_CLASS: return floating_to_logical(d, static_cast<const float*>(src), n);
    case ryCHAR_CLASS:
    case ryUINT16_CLASS:
    case ryINT16_CLASS: return integer_to_logical(d, static_cast<const u16*>(src), n);
    case ryINT8_CLASS:
    case ryUINT8_CLASS: return integer_to_logical(d, static_cast<const std::uint8_t*>(src), n);
    case ryINT32_CLASS:
    case ryUINT32_CLASS: return integer_to_logical(d, static_cast<const std::uint32_t*>(src), n);
    case ryINT64_CLASS:
    case ryUINT64_CLASS: return integer_to_logical(d, static_cast<const std::uint64_t*>(src), n);
    default:
        if (n != 0) {
            std::memcpy(d, src, n);
        }
        return;
    }
}

RY_INLINE void to_char_body(void* dst, const void* src, int src_class, std::size_t n, bool pairs)
{
    switch (src_class) {
    case ryDOUBLE_CLASS: return floating_to_char(static_cast<u16*>(dst), static_cast<const double*>(src), n);
    case rySINGLE_CLASS: return floating_to_char(static_cast<u16*>(dst), static_cast<const float*>(src), n);
    default: return convert_to<u16>(dst, src, src_class, n, pairs);
    }
}

template <class D>
constexpr int class_id_of()
{
    if constexpr (std::is_same_v<D, std::int8_t>) {
        return ryINT8_CLASS;
    } else if constexpr (std::is_same_v<D, std::uint8_t>) {
        return ryUINT8_CLASS;
    } else if constexpr (std::is_same_v<D, std::int16_t>) {
        return ryINT16_CLASS;
    } else if constexpr (std::is_same_v<D, u16>) {
        return ryUINT16_CLASS;
    } else if constexpr (std::is_same_v<D, std::int32_t>) {
        return ryINT32_CLASS;
    } else if constexpr (std::is_same_v<D, std::uint32_t>) {
        return ryUINT32_CLASS;
    } else if constexpr (std::is_same_v<D, std::int64_t>) {
        return ryINT64_CLASS;
    } else {
        static_assert(std::is_same_v<D, std::uint64_t>);
        return ryUINT64_CLASS;
    }
}

using kernel = void (*)(void*, const void*, int, std::size_t, bool);

// One kernel per destination class, by class id.
struct kernel_set {
    kernel by_class[16];
};

template <class D>
void baseline_to(void* dst, const void* src, int src_class, std::size_t n, bool pairs)
{
    convert_to<D>(dst, src, src_class, n, pairs);
}

void baseline_to_logical(void* dst, const void* src, int src_class, std::size_t n, bool)
{
    to_logical_body(dst, src, src_class, n);
}

void baseline_to_char(void* dst, const void* src, int src_class, std::size_t n, bool pairs)
{
    to_char_body(dst, src, src_class, n, pairs);
}

// uint64 into a floating class without the branch on the top bit that the
// compiler's conversion takes (it mispredicts on mixed data: 6 ns a value):
// from 2^63 on the value is halved keeping the lost bit as a sticky bit,
// converted as signed and doubled. The sticky bit makes the one rounding
// come out as the direct conversion's, so the bits are the same. The
// halved value is hidden from the optimiser, which otherwise recognises
// the idiom and puts its branch back.
template <class D>
RY_INLINE D uint64_to_floating(std::uint64_t x)
{
    const std::uint64_t top = x >> 63;
    const std::uint64_t low = top - 1;
    std::uint64_t v = (x & low) | (((x >> 1) | (x & 1)) & ~low);
    asm("" : "+r"(v));
    const D f = static_cast<D>(static_cast<std::int64_t>(v));
    // 1 or 2 from its bits: the exponent field raised by top.
    if constexpr (sizeof(D) == 8) {
        return f * std::bit_cast<double>(0x3FF0000000000000ull + (top << 52));
    } else {
        return f * std::bit_cast<float>(0x3F800000u + (static_cast<std::uint32_t>(top) << 23));
    }
}

template <class D, bool Pairs>
RY_INLINE void uint64_to_floating_loop(D* __restrict dst, const std::uint64_t* __restrict src, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        if constexpr (Pairs) {
            dst[2 * i] = uint64_to_floating<D>(src[i]);
            dst[2 * i + 1] = D(0);
        } else {
            dst[i] = uint64_to_floating<D>(src[i]);
        }
    }
}

// From this many bytes read and written, a conversion from a floating class
// streams its results past the cache: they would not stay in it (32 MiB is
// the last-level cache of the machines measured), and the destination's
// lines are then not read before they are written, a third less memory
// traffic for double to int32. Measured on 2^24 values (medians of 5,
// load 20 on 15 cores): double to int32 18.3 -> 15.0 ms, double to int64
// 23.6 -> 18.0 ms, single to int32 10.1 -> 8.0 ms. Below the threshold the
// results are left in the cache for whoever reads them next.
constexpr std::size_t stream_bytes = std::size_t{32} << 20;

// Floating sources into integer classes take the hand-written AVX2 blocks
// (the compiler does not vectorise the 64-bit conversions and packs the
// narrow ones poorly), uint64 into a floating class the loop above; the
// tail of the blocks and every other pair take the shared loops,
// vectorised for AVX2 here.
template <class D>
__attribute__((target("avx2"))) void avx2_to(void* dst, const void* src, int src_class, std::size_t n, bool pairs)
{
    if constexpr (std::is_floating_point_v<D>) {
        if (src_class == ryUINT64_CLASS) {
            const auto* s = static_cast<const std::uint64_t*>(src);
            if (pairs) {
                uint64_to_floating_loop<D, true>(static_cast<D*>(dst), s, n);
            } else {
                uint64_to_floating_loop<D, false>(static_cast<D*>(dst), s, n);
            }
            return;
        }
    } else {
        if (!pairs && (src_class == ryDOUBLE_CLASS || src_class == rySINGLE_CLASS)) {
            const std::size_t in = element_size(src_class);
            const auto at = reinterpret_cast<std::uintptr_t>(dst);
            const bool stream = n >= stream_bytes / (in + sizeof(D)) && at % sizeof(D) == 0;
            auto advance = [&](std::size_t k) {
                dst = static_cast<D*>(dst) + k;
                src = static_cast<const char*>(src) + k * in;
                n -= k;
            };
            if (stream) {
                // Up to the first 32-byte boundary with ordinary stores.
                const std::size_t head = std::min(n, (32 - at % 32) % 32 / sizeof(D));
                convert_to<D>(dst, src, src_class, head, false);
                advance(head);
            }
            advance(floating_to_integer_avx2(dst, class_id_of<D>(), src, src_class, n, stream));
        }
    }
    convert_to<D>(dst, src, src_class, n, pairs);
}

__attribute__((target("avx2"))) void avx2_to_logical(void* dst, const void* src, int src_class, std::size_t n, bool)
{
    to_logical_body(dst, src, src_class, n);
}

__attribute__((target("avx2"))) void avx2_to_char(void* dst, const void* src, int src_class, std::size_t n,
                                                  bool pairs)
{
    to_char_body(dst, src, src_class, n, pairs);
}

#define RY_KERNEL_SET(PREFIX)                                                                                   \
    kernel_set                                                                                                  \
    {                                                                                                           \
        {                                                                                                       \
            nullptr, nullptr, nullptr, &PREFIX##_to_logical, &PREFIX##_to_char, nullptr, &PREFIX##_to<double>,  \
                &PREFIX##_to<float>, &PREFIX##_to<std::int8_t>, &PREFIX##_to<std::uint8_t>,                     \
                &PREFIX##_to<std::int16_t>, &PREFIX##_to<u16>, &PREFIX##_to<std::int32_t>,                      \
                &PREFIX##_to<std::uint32_t>, &PREFIX##_to<std::int64_t>, &PREFIX##_to<std::uint64_t>,           \
        }                                                                                                       \
    }
constexpr kernel_set baseline_kernels = RY_KERNEL_SET(baseline);
constexpr kernel_set avx2_kernels = RY_KERNEL_SET(avx2);
#undef RY_KERNEL_SET

bool cpu_has_avx2()
{
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}

const kernel_set& kernels_of(convert_isa isa)
{
    return isa == convert_isa::avx2 ? avx2_kernels : baseline_kernels;
}

// The set of this CPU, found at first use. The sets are constants, so the
// pointer carries no data that needs ordering: a thread that still reads
// null looks the CPU up again and stores the same value.
std::atomic<const kernel_set*> chosen_kernels{nullptr};

const kernel_set& kernels()
{
    const kernel_set* k = chosen_kernels.load(std::memory_order_relaxed);
    if (k == nullptr) [[unlikely]] {
        k = &kernels_of(cpu_has_avx2() ? convert_isa::avx2 : convert_isa::baseline);
        chosen_kernels.store(k, std::memory_order_relaxed);
    }
    return *k;
}

void run(const kernel_set& set, void* dst, int dst_class, const void* src, int src_class, std::size_t n, bool pairs)
{
    if (dst_class >= 0 && dst_class < 16 && set.by_class[dst_class] != nullptr) {
        set.by_class[dst_class](dst, src, src_class, n, pairs);
    }
}

}  // namespace

#define RY_CONVERT_KERNEL(NAME, C)                                                                     \
    void convert_buffer_to_##NAME(void* dst, const void* src, int src_class, std::size_t n, bool pairs) \
    {                                                                                                  \
        kernels().by_class[C](dst, src, src_class, n, pairs);                                          \
    }
RY_CONVERT_KERNEL(double, ryDOUBLE_CLASS)
RY_CONVERT_KERNEL(single, rySINGLE_CLASS)
RY_CONVERT_KERNEL(int8, ryINT8_CLASS)
RY_CONVERT_KERNEL(uint8, ryUINT8_CLASS)
RY_CONVERT_KERNEL(int16, ryINT16_CLASS)
RY_CONVERT_KERNEL(uint16, ryUINT16_CLASS)
RY_CONVERT_KERNEL(int32, ryINT32_CLASS)
RY_CONVERT_KERNEL(uint32, ryUINT32_CLASS)
RY_CONVERT_KERNEL(int64, ryINT64_CLASS)
RY_CONVERT_KERNEL(uint64, ryUINT64_CLASS)
RY_CONVERT_KERNEL(logical, ryLOGICAL_CLASS)
RY_CONVERT_KERNEL(char, ryCHAR_CLASS)
#undef RY_CONVERT_KERNEL

void convert_buffer(void* dst, int dst_class, const void* src, int src_class, std::size_t n, bool pairs)
{
    run(kernels(), dst, dst_class, src, src_class, n, pairs);
}

bool convert_isa_supported(convert_isa isa)
{
    return isa == convert_isa::baseline || cpu_has_avx2();
}

void convert_buffer_with(convert_isa isa, void* dst, int dst_class, const void* src, int src_class, std::size_t n,
                         bool pairs)
{
    run(kernels_of(isa), dst, dst_class, src, src_class, n, pairs);
}


}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

void ryConvertBufferToType(void* dst, ryClassID dst_class, const void* src, ryClassID src_class, std::size_t count)
{
    detail::convert_buffer(dst, dst_class, src, src_class, count, false);
}

void ryConvertBufferToTypeAndComplexity(void* dst, ryClassID dst_class, bool dst_complex, const void* src,
                                        ryClassID src_class, bool src_complex, std::size_t count)
{
    if (dst_complex && src_complex) {
        detail::convert_buffer(dst, dst_class, src, src_class, 2 * count, false);
    } else if (dst_complex) {
        detail::convert_buffer(dst, dst_class, src, src_class, count, true);
    } else if (!src_complex) {
        detail::convert_buffer(dst, dst_class, src, src_class, count, false);
    } else {
        // Real parts only. No caller of the library takes this path, so the
        // strided read goes one element at a time through the dispatcher.
        const std::size_t in = element_size(src_class);
        const std::size_t out = dst_class == ryLOGICAL_CLASS ? 1 : element_size(dst_class);
        for (std::size_t i = 0; i < count; ++i) {
            detail::convert_buffer(static_cast<char*>(dst) + i * out, dst_class,
                                   static_cast<const char*>(src) + 2 * i * in, src_class, 1, false);
        }
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix {

namespace {

using detail::element_size;
namespace api = detail::noninlined::ry_array_api;

bool has_element_layout(int c)
{
    return detail::class_data(c) == detail::ClassData::flat;
}

void set_class(ryArray_tag* h, int c)
{
    h->class_id_ = c;
    if (detail::is_numeric_type(c)) {
        h->set_flag(flags::numeric);
    } else {
        h->clear_flag(flags::numeric | flags::complex);
    }
}

struct block_deleter {
    void operator()(void* p) const noexcept { api::ryFreeEx(p); }
};
using owned_block = std::unique_ptr<void, block_deleter>;

unique_ryarray_ptr header_copy(const ryArray_tag* a)
{
    ryArray_tag* h = detail::make_header_copy(a);
    if (h == nullptr) {
        throw foundation::core::except::bad_alloc();
    }
    return unique_ryarray_ptr(h);
}

unique_ryarray_ptr full_conversion(const ryArray_tag* a, ryClassID c)
{
    auto* m = const_cast<ryArray_tag*>(a);
    const bool cx = a->is_complex();
    const std::uint64_t n = m->get_number_of_elements();
    const std::size_t es = element_size(static_cast<int>(c) + (cx ? 32 : 0));
    // Counts past the check are below 2^48 and element sizes at most 16, so
    // the byte count cannot wrap.
    const std::uint64_t checked = api::ryCheckMN(n, 1, es);
    const std::uint64_t bytes = checked * es;
    unique_ryarray_ptr h = header_copy(a);
    owned_block data;
    if (bytes != 0) {
        data.reset(api::ryMallocEx(bytes));
        if (!data) {
            throw foundation::core::except::bad_alloc();
        }
        api::ryConvertBufferToTypeAndComplexity(data.get(), c, cx, a->pdata_, static_cast<ryClassID>(a->class_id_),
                                                cx, n);
    }
    h->set_pdata_and_deleter(data.release(), nullptr);
    set_class(h.get(), c);
    if (n == 1 && c == ryDOUBLE_CLASS) {
        h->set_flag(flags::scalar_double);
    } else {
        h->clear_flag(flags::scalar_double);
    }
    return h;
}

unique_ryarray_ptr sparse_conversion(const ryArray_tag* a, ryClassID c)
{
    if (c != ryDOUBLE_CLASS && c != rySINGLE_CLASS && c != ryLOGICAL_CLASS) {
        ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType());
    }
    const bool cx = a->is_complex() && c != ryLOGICAL_CLASS;
    const std::uint64_t cols = a->get_n();
    const std::uint64_t nnz = static_cast<const ztIndex*>(a->word2_)[cols];
    unique_ryarray_ptr h = detail::do_create_sparse(a->dim0_, cols, nnz, c, cx ? ryCOMPLEX : ryREAL, false);
    const auto* ir = static_cast<const ztIndex*>(a->word1_);
    const auto* jc = static_cast<const ztIndex*>(a->word2_);
    if (nnz != 0) {
        std::memcpy(h->word1_, ir, nnz * sizeof(ztIndex));
    }
    std::memcpy(h->word2_, jc, (cols + 1) * sizeof(ztIndex));
    api::ryConvertBufferToTypeAndComplexity(h->pdata_, c, cx, a->pdata_, static_cast<ryClassID>(a->class_id_),
                                            a->is_complex(), nnz);
    return h;
}

bool only_zero_and_one(const ryArray_tag* a)
{
    auto* m = const_cast<ryArray_tag*>(a);
    const auto* p = static_cast<const std::uint8_t*>(a->pdata_);
    const std::uint64_t n = m->get_number_of_elements();
    std::uint8_t bits = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        bits |= p[i];
    }
    return (bits & 0xfe) == 0;
}

unique_ryarray_ptr to_logical(const ryArray_tag* a)
{
    if (a->is_complex()) {
        ryErrMsgId(NUMORA::legacy_two_part::nologicalcomplex());
    }
    if (!a->is_sparse() && (a->class_id_ == ryINT8_CLASS || a->class_id_ == ryUINT8_CLASS) &&
        only_zero_and_one(a)) {
        unique_ryarray_ptr h = detail::do_shared_copy(a);
        h->class_id_ = ryLOGICAL_CLASS;
        h->clear_flag(flags::numeric);
        return h;
    }
    return a->is_sparse() ? sparse_conversion(a, ryLOGICAL_CLASS) : full_conversion(a, ryLOGICAL_CLASS);
}

unique_ryarray_ptr empty_of_class(const ryArray_tag* a, ryClassID c)
{
    auto* m = const_cast<ryArray_tag*>(a);
    if (m->get_number_of_elements() != 0) {
        return {};
    }
    const std::uint64_t* d = m->get_dimensions();
    return detail::do_create_numeric({d, m->number_of_dims()}, c, ryREAL);
}

unique_ryarray_ptr from_element_class(const ryArray_tag* a, ryClassID c)
{
    switch (c) {
    case ryCHAR_CLASS:
        if (a->class_id_ == ryLOGICAL_CLASS) {
            return {};
        }
        if (a->is_sparse()) {
            ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType());
        }
        if (a->is_complex()) {
            ryErrMsgId(NUMORA::legacy_two_part::noConversionComplexToChar());
        }
        return full_conversion(a, c);
    case rySTRUCT_CLASS: {
        auto* m = const_cast<ryArray_tag*>(a);
        if (m->get_number_of_elements() != 0) {
            return {};
        }
        const std::uint64_t* d = m->get_dimensions();
        return detail::do_create_struct({d, m->number_of_dims()}, {});
    }
    case ryLOGICAL_CLASS: return to_logical(a);
    default:
        if (detail::is_numeric_class(c)) {
            return a->is_sparse() ? sparse_conversion(a, c) : full_conversion(a, c);
        }
        return empty_of_class(a, c);
    }
}

// The cell of a struct's or object's field values: a sharer of the
// source's element storage with fields x dimensions, so that element
// (f, i) is field f of element i and nothing is copied.
unique_ryarray_ptr cell_form(const ryArray_tag* a)
{
    auto* m = const_cast<ryArray_tag*>(a);
    const int nf = a->get_number_of_struct_fields();
    const std::size_t nd = m->number_of_dims();
    const std::uint64_t* d = m->get_dimensions();
    std::vector<std::uint64_t> dims(nd + 1);
    dims[0] = static_cast<std::uint64_t>(nf);
    std::copy(d, d + nd, dims.begin() + 1);
    if (nf == 0 || m->get_number_of_elements() == 0 || a->pdata_ == nullptr) {
        unique_ryarray_ptr cell = detail::do_create_cell({dims.data(), dims.size()});
        return cell;
    }
    // The shared copy links the root records and attaches the sharer; the
    // struct words then give way to the cell's view of the same slots.
    unique_ryarray_ptr h = detail::do_shared_copy(a);
    detail::release_struct_words(h.get());
    h->class_id_ = ryCELL_CLASS;
    h->set_dimensions(dims.data(), dims.size());
    return h;
}

// An object's values as a struct: a header over the object's elements,
// without the object's class name and tag.
unique_ryarray_ptr object_to_struct(const ryArray_tag* a)
{
    unique_ryarray_ptr h = detail::copyHeaderWithDataOf(a, *a);
    // The copy was announced to the object create hook as an object; it
    // leaves the object class here, so the destroy hook hears of it too.
    if (auto destroyed = detail::class_ops(ryOBJECT_CLASS).release_contents) {
        destroyed(h.get());
    }
    delete static_cast<detail::ObjectClassRecord*>(h->word3_);
    h->word3_ = nullptr;
    h->class_id_ = rySTRUCT_CLASS;
    return h;
}

}  // namespace

unique_ryarray_ptr create_converted_copy(const ryArray_tag* a, ryClassID c)
{
    if (a == nullptr) {
        return {};
    }
    if (a->class_id_ == static_cast<int>(c)) {
        return detail::do_deep_copy(a);
    }
    switch (a->class_id_) {
    case rySTRUCT_CLASS: return c == ryCELL_CLASS ? cell_form(a) : unique_ryarray_ptr();
    case ryOBJECT_CLASS:
        if (c == rySTRUCT_CLASS) {
            return object_to_struct(a);
        }
        return c == ryCELL_CLASS ? cell_form(a) : unique_ryarray_ptr();
    case ryOPAQUE_CLASS: {
        auto f = detail::opaque_seams().convert;
        return f != nullptr ? unique_ryarray_ptr(f(a, static_cast<int>(c))) : unique_ryarray_ptr();
    }
    default:
        if (has_element_layout(a->class_id_)) {
            return from_element_class(a, c);
        }
        return {};
    }
}

}  // namespace matrix

