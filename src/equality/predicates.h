// Exact element equality across element types, and the predicates and
// wrappers that the equality kernels are built from.
//
// Two elements are equal when they stand for the same real number: no
// comparison wraps a negative value into an unsigned one, drops a fraction or
// loses low-order bits. +0.0 equals -0.0; NaN equals nothing under isequal
// and equals NaN under isequaln. A complex left element equals a real right
// one when its real part equals it and its imaginary part equals zero, both
// under the same rule.
//
// How a pair is computed depends on its two types:
//  - floating against floating: single widened to double, IEEE comparison;
//  - floating against an integer of at most 32 bits or logical: both exact
//    as doubles, IEEE comparison;
//  - floating against a 64-bit integer: range test, integrality test, then
//    the floating value converted to the integer type (never the other way,
//    which would round the integer);
//  - integer against integer: an exact mixed-sign comparison (a negative
//    value never equals an unsigned one), logical counting as unsigned.
#pragma once
#include <complex>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "core/parallel_query.h"

namespace tgk_util {

// The interleaved (real, imaginary) layout of complex integer and logical
// data. The C++ standard defines std::complex for floating types only; this type is a
// layout, nothing more: it has no arithmetic.
template <class T>
struct complex_pair {
    T re;
    T im;
    constexpr T real() const { return re; }
    constexpr T imag() const { return im; }
};

// The complex element type of a storage type: std::complex for double and
// float, complex_pair for the integer types and bool.
template <class T>
using complex_t = std::conditional_t<std::is_floating_point_v<T>, std::complex<T>, complex_pair<T>>;

static_assert(sizeof(complex_pair<signed char>) == 2 && sizeof(complex_pair<long>) == 16);
static_assert(sizeof(complex_t<double>) == 16 && sizeof(complex_t<float>) == 8);

namespace detail {

template <class T>
struct is_complex_element : std::false_type {};
template <class T>
struct is_complex_element<std::complex<T>> : std::true_type {};
template <class T>
struct is_complex_element<complex_pair<T>> : std::true_type {};

template <class T>
inline constexpr bool is_float_v = std::is_floating_point_v<T>;
template <class T>
inline constexpr bool is_int64_v = std::is_integral_v<T> && !std::is_same_v<T, bool> && sizeof(T) == 8;

// A floating value against a 64-bit integer. The bounds are constants of the
// floating type (-2^63, 2^63, 2^64 are exact in both), compared so that NaN
// fails; below 2^52 (double) or 2^23 (single) integrality is a truncating
// round trip, above it every value is integral.
template <class F, class I>
inline bool float_equals_int64(F x, I y)
{
    if constexpr (std::is_signed_v<I>) {
        if (!(x >= F(-0x1p63) && x < F(0x1p63))) {
            return false;
        }
    } else {
        if (!(x >= F(0) && x < F(0x1p64))) {
            return false;
        }
    }
    constexpr F exact_bound = sizeof(F) == 8 ? F(0x1p52) : F(0x1p23);
    using trunc_t = std::conditional_t<sizeof(F) == 8, std::int64_t, std::int32_t>;
    if (x > -exact_bound && x < exact_bound && F(static_cast<trunc_t>(x)) != x) {
        return false;
    }
    return static_cast<I>(x) == y;
}

// Logical as its unsigned byte, so that std::cmp_equal accepts it.
template <class T>
constexpr auto as_integer(T v)
{
    if constexpr (std::is_same_v<T, bool>) {
        return static_cast<unsigned char>(v);
    } else {
        return v;
    }
}

// Exact equality of two real values under the NaN rule NanEq.
template <bool NanEq, class X, class Y>
inline bool real_equal(X x, Y y)
{
    if constexpr (is_float_v<X> && is_float_v<Y>) {
        const double a = x, b = y;
        if constexpr (NanEq) {
            return a == b || (a != a && b != b);
        } else {
            return a == b;
        }
    } else if constexpr (is_float_v<X> && is_int64_v<Y>) {
        return float_equals_int64(x, y);
    } else if constexpr (is_int64_v<X> && is_float_v<Y>) {
        return float_equals_int64(y, x);
    } else if constexpr (is_float_v<X> || is_float_v<Y>) {
        return static_cast<double>(x) == static_cast<double>(y);
    } else {
        return std::cmp_equal(as_integer(x), as_integer(y));
    }
}

// A left element (real or complex) against a real right element.
template <bool NanEq, class A, class B>
inline bool element_equal(const A& a, B b)
{
    if constexpr (is_complex_element<A>::value) {
        // Both parts always compared (no branch), so the kernels stay vectorised.
        const bool re = real_equal<NanEq>(a.real(), b);
        const bool im = real_equal<NanEq>(a.imag(), B{});
        return re & im;
    } else {
        return real_equal<NanEq>(a, b);
    }
}

}  // namespace detail

// The kernels' pair predicates: true for a pair that is NOT equal, the pair
// that the query looks for. Stateless.
namespace predicates {
template <class A, class B>
struct isequal {
    bool operator()(A a, B b) const { return !detail::element_equal<false>(a, b); }
};
template <class A, class B>
struct isequaln {
    bool operator()(A a, B b) const { return !detail::element_equal<true>(a, b); }
};
// Vector scans for the same-type floating pairs, the ones that large arrays
// meet most (see skip_blocks in core/parallel_query.h): 256-bit compares where the
// processor has them, 128-bit ones otherwise, chosen once per call.
std::ptrdiff_t skip_blocks(const isequal<double, double>&, const double* a, const double* b, std::ptrdiff_t n);
std::ptrdiff_t skip_blocks(const isequaln<double, double>&, const double* a, const double* b, std::ptrdiff_t n);
std::ptrdiff_t skip_blocks(const isequal<float, float>&, const float* a, const float* b, std::ptrdiff_t n);
std::ptrdiff_t skip_blocks(const isequaln<float, float>&, const float* a, const float* b, std::ptrdiff_t n);

namespace test {
// Makes the scans above use their 128-bit form even where the 256-bit one
// is available, so that tests reach both.
void force_128bit_scans(bool on);
}  // namespace test

}  // namespace predicates

}  // namespace tgk_util
