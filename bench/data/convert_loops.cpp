/*
 * Converts arrays between floating types, or from floating to integer types, one element at a time
 * through a helper made of selects. The public template picks one of two loops with the same body,
 * one of them compiled for AVX2. Its definition is visible only here, so the explicit
 * instantiations at the end decide which type pairs can link.
 */
#include "data/convert_loops.h"

#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>

namespace ry_bench {

namespace {

template <class D, class S>
inline D branch_free_saturate(S x)
{
    if constexpr (std::is_floating_point_v<D>) {
        return static_cast<D>(x);
    } else {
        constexpr S lo = static_cast<S>(std::numeric_limits<D>::min());
        constexpr S hi = static_cast<S>(std::numeric_limits<D>::max());
        // The later cast truncates, so 2.5 becomes 3.0 and -2.5 becomes -3.0 first.
        const S rounded = x + std::copysign(S(0.5), x);
        // Without this select, the double just below 0.5 would round up to 1.0 in the addition.
        // NaN fails the comparison and gives 0.
        S t = std::fabs(x) >= S(0.5) ? rounded : S(0);
        t = t < lo ? lo : t;
        if constexpr (std::numeric_limits<D>::digits < std::numeric_limits<S>::digits) {
            t = t > hi ? hi : t;
            return static_cast<D>(t);
        } else {
            // Here hi has rounded up to a power of two that D cannot hold. For double to int64,
            // below is 2^63 - 2^10, the largest double under 2^63.
            constexpr S below = hi - hi / static_cast<S>(std::uint64_t{1} << std::numeric_limits<S>::digits);
            // The cast runs for every input, even when the maximum is chosen next, so its operand
            // must already be in range.
            const D r = static_cast<D>(t > below ? below : t);
            return x >= hi ? std::numeric_limits<D>::max() : r;
        }
    }
}

template <class S, class D>
void loop(D* __restrict d, const S* __restrict s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = branch_free_saturate<D>(s[i]);
    }
}

// The attribute covers this function alone; the helper gains AVX2 code only by being inlined here.
template <class S, class D>
__attribute__((target("avx2"))) void loop_avx2(D* __restrict d, const S* __restrict s, std::size_t n)
{
    for (std::size_t i = 0; i < n; ++i) {
        d[i] = branch_free_saturate<D>(s[i]);
    }
}

}  // namespace

template <class S, class D>
void branch_free_convert(D* dst, const S* src, std::size_t n, bool avx2)
{
    if (avx2) {
        loop_avx2(dst, src, n);
    } else {
        loop(dst, src, n);
    }
}

#define RY_BRANCH_FREE(S)                                                                        \
    template void branch_free_convert<S, std::int8_t>(std::int8_t*, const S*, std::size_t, bool);     \
    template void branch_free_convert<S, std::uint8_t>(std::uint8_t*, const S*, std::size_t, bool);    \
    template void branch_free_convert<S, std::int16_t>(std::int16_t*, const S*, std::size_t, bool);    \
    template void branch_free_convert<S, std::uint16_t>(std::uint16_t*, const S*, std::size_t, bool);  \
    template void branch_free_convert<S, std::int32_t>(std::int32_t*, const S*, std::size_t, bool);    \
    template void branch_free_convert<S, std::uint32_t>(std::uint32_t*, const S*, std::size_t, bool);  \
    template void branch_free_convert<S, std::int64_t>(std::int64_t*, const S*, std::size_t, bool);    \
    template void branch_free_convert<S, std::uint64_t>(std::uint64_t*, const S*, std::size_t, bool);
RY_BRANCH_FREE(double)
RY_BRANCH_FREE(float)
#undef RY_BRANCH_FREE
template void branch_free_convert<double, float>(float*, const double*, std::size_t, bool);
template void branch_free_convert<float, double>(double*, const float*, std::size_t, bool);

}  // namespace ry_bench
