// Size arithmetic on values that come from a caller or a stream: the one
// place that may use the compiler's overflow builtins. Everything here is
// constexpr and branch-light; the results must be looked at ([[nodiscard]]).
//
// Three forms:
//   mul_overflows / add_overflows  the exact result in *out, true when it did
//                                  not fit the type of *out (the builtins'
//                                  contract, so callers read as before);
//   sat_mul / sat_add<Cap>         the result, or Cap when it would pass Cap;
//   to_int                         a checked narrowing to int.
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <utility>

namespace matrix::checked {

// a x b into *out; true when the mathematical product does not fit (*out
// then holds the wrapped value).
template <class A, class B, class R>
[[nodiscard]] constexpr bool mul_overflows(A a, B b, R* out) noexcept
{
    static_assert(std::is_integral_v<A> && std::is_integral_v<B> && std::is_integral_v<R>);
    return __builtin_mul_overflow(a, b, out);
}

// a + b into *out; true when the mathematical sum does not fit.
template <class A, class B, class R>
[[nodiscard]] constexpr bool add_overflows(A a, B b, R* out) noexcept
{
    static_assert(std::is_integral_v<A> && std::is_integral_v<B> && std::is_integral_v<R>);
    return __builtin_add_overflow(a, b, out);
}

// The caps of the saturating forms. Counts (elements, slots, offsets)
// saturate at the top of the 64-bit range, where the size limits then refuse
// them; byte sizes reported to callers saturate at 2^48 - 1, the largest
// block the address space of the machine can hold, so that sums of several
// such sizes still say "too large" rather than wrap.
inline constexpr std::uint64_t count_cap = std::numeric_limits<std::uint64_t>::max();
inline constexpr std::uint64_t byte_size_cap = (std::uint64_t{1} << 48) - 1;

// a x b, or Cap when the product passes Cap (or 64 bits).
template <std::uint64_t Cap = count_cap>
[[nodiscard]] constexpr std::uint64_t sat_mul(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t r = 0;
    return __builtin_mul_overflow(a, b, &r) || r > Cap ? Cap : r;
}

// a + b, or Cap when the sum passes Cap (or 64 bits).
template <std::uint64_t Cap = count_cap>
[[nodiscard]] constexpr std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept
{
    std::uint64_t r = 0;
    return __builtin_add_overflow(a, b, &r) || r > Cap ? Cap : r;
}

// Product of n extents saturating at count_cap; a zero anywhere, even after
// the product has passed the cap, makes it 0 (an empty array is empty
// however large its other extents).
[[nodiscard]] constexpr std::uint64_t saturating_product(const std::uint64_t* extents, std::size_t n) noexcept
{
    std::uint64_t p = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (__builtin_mul_overflow(p, extents[i], &p)) {
            for (std::size_t j = i + 1; j < n; ++j) {
                if (extents[j] == 0) {
                    return 0;
                }
            }
            return count_cap;
        }
    }
    return p;
}

// v as an int into *out; false (and *out untouched) when it does not fit.
template <class T>
[[nodiscard]] constexpr bool to_int(T v, int* out) noexcept
{
    static_assert(std::is_integral_v<T>);
    if (!std::in_range<int>(v)) {
        return false;
    }
    *out = static_cast<int>(v);
    return true;
}

}  // namespace matrix::checked
