// Element equality across element types, through the kernel instances (one
// pair each), under both NaN rules where both types are floating.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "equality/kernels.h"

namespace {

using tgk_util::complex_t;

// Feeds single pairs of values to the comparison kernels and checks the answers against tables.
// Four small wrappers turn two values, or a complex value and a real one, into a one-element range
// for isequal or isequaln. The results are computed while each table is being built, so the loops
// after the tables only compare and report, naming the failing row. Template arguments are spelled
// out where the literal's own type would not select the intended element type. Each row runs in
// the order written, so swapped operands need a row of their own.
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();
constexpr float nan_f = std::numeric_limits<float>::quiet_NaN();
constexpr double inf_d = std::numeric_limits<double>::infinity();
constexpr float inf_f = std::numeric_limits<float>::infinity();
// The 64-bit cases use long and unsigned long, and shifts such as 1L << 53 rely on it, so these
// tests assume a platform where long has 64 bits.
constexpr long i64_min = std::numeric_limits<long>::min();
constexpr long i64_max = std::numeric_limits<long>::max();
constexpr unsigned long u64_max = std::numeric_limits<unsigned long>::max();

// A is the left element type and B the right one. Arguments are converted to A and B before the
// kernel sees them, so a literal must fit its type or the row tests a different value.
template <class A, class B>
bool eq(A a, B b)
{
    return tgk_util::isequal(&a, &a + 1, &b, 0, 0);
}
template <class A, class B>
bool eqn(A a, B b)
{
    return tgk_util::isequaln(&a, &a + 1, &b, 0, 0);
}
// Both parts share the type A, so when it is deduced, re and im must have the same type: a
// single-precision row needs 0.0f, not 0.0. The right operand is a single real value.
template <class A, class B>
bool ceq(A re, A im, B b)
{
    complex_t<A> c{re, im};
    return tgk_util::isequal(&c, &c + 1, &b, 0, 0);
}
template <class A, class B>
bool ceqn(A re, A im, B b)
{
    complex_t<A> c{re, im};
    return tgk_util::isequaln(&c, &c + 1, &b, 0, 0);
}

// Holds a finished result, not the operands, so a failure shows only the text in what. Keep that
// text in step with the call beside it.
struct Case {
    std::string what;
    bool got;
    bool want;
};

TEST(ElementEquality, IntegerPairsAreExactAcrossSignedness)
{
    // Most unequal rows are pairs that a cast would make equal. The int64 value 2^32 + 5 cut to 32
    // bits is 5, uint32 40000 cut to 16 bits is 40000 - 65536 = -25536, and int64 -1 converted to
    // unsigned is the uint64 maximum. The rows expecting true keep a kernel that rejects mixed
    // signs outright from passing.
    const std::vector<Case> cases = {
        {"uint64 max vs int64 -1", eq<unsigned long, long>(u64_max, -1), false},
        {"uint8 255 vs int8 -1", eq<unsigned char, signed char>(255, -1), false},
        {"uint32 max vs int32 -1", eq<unsigned int, int>(0xffffffffu, -1), false},
        {"int64 -1 vs uint32 max", eq<long, unsigned int>(-1, 0xffffffffu), false},
        {"int64 -2^31 vs int32 -2^31", eq<long, int>(-2147483648L, std::numeric_limits<int>::min()), true},
        {"int64 2^32+5 vs uint32 5", eq<long, unsigned int>((1L << 32) + 5, 5u), false},
        {"uint64 2^32 vs uint32 0", eq<unsigned long, unsigned int>(1UL << 32, 0u), false},
        {"uint64 2^63 vs int64 min", eq<unsigned long, long>(1UL << 63, i64_min), false},
        {"uint64 5 vs int64 5", eq<unsigned long, long>(5, 5), true},
        {"uint16 65535 vs int16 -1", eq<unsigned short, short>(65535, -1), false},
        {"uint32 40000 vs int16 -25536", eq<unsigned int, short>(40000, -25536), false},
        {"int32 -1 vs uint16 65535", eq<int, unsigned short>(-1, 65535), false},
        {"int32 65535 vs uint16 65535", eq<int, unsigned short>(65535, 65535), true},
        {"int16 -1 vs uint8 255", eq<short, unsigned char>(-1, 255), false},
        {"logical 1 vs int8 1", eq<bool, signed char>(true, 1), true},
        {"logical 1 vs int8 -1", eq<bool, signed char>(true, -1), false},
        {"logical 1 vs uint8 1", eq<bool, unsigned char>(true, 1), true},
        {"uint8 2 vs logical 1", eq<unsigned char, bool>(2, true), false},
        {"uint64 1 vs logical 1", eq<unsigned long, bool>(1, true), true},
        {"int64 max vs int64 max-1", eq<long, long>(i64_max, i64_max - 1), false},
    };
    // EXPECT_EQ does not stop the test, so one run lists every wrong row.
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

TEST(ElementEquality, FloatingAgainstIntegersAtTheRoundingBoundaries)
{
    const double p53 = 9007199254740992.0;  // 2^53
    // Converting the integer to floating point is not enough, because it can round: int64 max
    // becomes 2^63, uint64 max becomes 2^64, and 2^24 + 1 becomes 2^24 in single. Converting the
    // other way fails too, since truncation turns 4.5 into 4 and 2^52 - 0.5 into 2^52 - 1, and the
    // cast is undefined for NaN, infinities and values out of range. The true rows near the limits
    // are exact: u64_max - 2047 is 2^64 - 2048, the largest double below 2^64.
    const std::vector<Case> cases = {
        {"double 2^63 vs int64 max", eq<double, long>(0x1p63, i64_max), false},
        {"double 2^63 vs uint64 2^63", eq<double, unsigned long>(0x1p63, 1UL << 63), true},
        {"double -2^63 vs int64 min", eq<double, long>(-0x1p63, i64_min), true},
        {"double 2^53 vs int64 2^53+1", eq<double, long>(p53, (1L << 53) + 1), false},
        {"double 2^53 vs int64 2^53", eq<double, long>(p53, 1L << 53), true},
        {"double 2^64 vs uint64 max", eq<double, unsigned long>(0x1p64, u64_max), false},
        {"double 2^64-2048 vs uint64", eq<double, unsigned long>(0x1p64 - 2048, u64_max - 2047), true},
        {"double -1 vs uint64 max", eq<double, unsigned long>(-1.0, u64_max), false},
        {"double 2^52-0.5 is not integral", eq<double, long>(0x1p52 - 0.5, (1L << 52) - 1), false},
        {"double 4.5 vs int64 4", eq<double, long>(4.5, 4), false},
        {"double -0.5 vs int64 0", eq<double, long>(-0.5, 0), false},
        {"single 2^64-2^40 vs uint64", eq<unsigned long, float>(u64_max - (1UL << 40) + 1, 0x1p64f - 0x1p40f), true},
        {"single 2^63 vs int64 max", eq<long, float>(i64_max, 0x1p63f), false},
        {"single -2^63 vs int64 min", eq<long, float>(i64_min, -0x1p63f), true},
        {"single 2^24 vs int32 2^24+1", eq<float, int>(16777216.0f, 16777217), false},
        {"single 2^24 vs int32 2^24", eq<float, int>(16777216.0f, 16777216), true},
        {"double 0.5 vs int32 0", eq<double, int>(0.5, 0), false},
        {"double -0.0 vs int8 0", eq<double, signed char>(-0.0, 0), true},
        {"double -0.0 vs uint64 0", eq<double, unsigned long>(-0.0, 0), true},
        {"double -0.0 vs int64 0", eq<double, long>(-0.0, 0), true},
        {"single -0.0 vs uint16 0", eq<float, unsigned short>(-0.0f, 0), true},
        {"double +inf vs uint64 max", eq<double, unsigned long>(inf_d, u64_max), false},
        {"double -inf vs int64 min", eq<double, long>(-inf_d, i64_min), false},
        {"single inf vs int32 max", eq<float, int>(inf_f, std::numeric_limits<int>::max()), false},
        {"double NaN vs int32 0", eq<double, int>(nan_d, 0), false},
        {"double NaN vs int64 0", eq<double, long>(nan_d, 0), false},
        {"uint64 0 vs single NaN", eq<unsigned long, float>(0, nan_f), false},
        {"double NaN vs logical 0", eq<double, bool>(nan_d, false), false},
        {"logical 1 as double 1.0", eq<double, bool>(1.0, true), true},
        {"double 2.0 vs logical 1", eq<double, bool>(2.0, true), false},
        {"double -0.0 vs logical 0", eq<double, bool>(-0.0, false), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

// Keeps both results for the same pair, so a row shows directly whether the NaN rule is what
// changes the answer.
struct NanCase {
    std::string what;
    bool got_isequal;
    bool got_isequaln;
    bool want_isequal;
    bool want_isequaln;
};

TEST(ElementEquality, FloatingPairsUnderBothNanRules)
{
    // The two rules may differ only where NaN meets NaN; the sign of a NaN is ignored. A real
    // operand acts as having imaginary part 0, so complex (NaN,NaN) against NaN is false even
    // under isequaln: the real parts match, but NaN against 0 does not. Single 0.1 widened to
    // double is not the double 0.1, while 0.5 is exact in both.
    const std::vector<NanCase> cases = {
        {"NaN vs NaN double", eq(nan_d, nan_d), eqn(nan_d, nan_d), false, true},
        {"NaN vs NaN single", eq(nan_f, nan_f), eqn(nan_f, nan_f), false, true},
        {"NaN double vs NaN single", eq(nan_d, nan_f), eqn(nan_d, nan_f), false, true},
        {"-NaN vs NaN", eq(-nan_d, nan_d), eqn(-nan_d, nan_d), false, true},
        {"NaN vs 1", eq(nan_d, 1.0), eqn(nan_d, 1.0), false, false},
        {"+0 vs -0", eq(0.0, -0.0), eqn(0.0, -0.0), true, true},
        {"+inf double vs single", eq(inf_d, inf_f), eqn(inf_d, inf_f), true, true},
        {"+inf vs -inf", eq(inf_d, -inf_d), eqn(inf_d, -inf_d), false, false},
        {"single 0.1 vs double 0.1", eq(0.1, 0.1f), eqn(0.1, 0.1f), false, false},
        {"single 0.5 vs double 0.5", eq(0.5, 0.5f), eqn(0.5, 0.5f), true, true},
        {"complex (1,-0) vs 1.0", ceq(1.0, -0.0, 1.0), ceqn(1.0, -0.0, 1.0), true, true},
        {"complex (1,NaN) vs 1.0", ceq(1.0, nan_d, 1.0), ceqn(1.0, nan_d, 1.0), false, false},
        {"complex (NaN,0) vs NaN", ceq(nan_d, 0.0, nan_d), ceqn(nan_d, 0.0, nan_d), false, true},
        {"complex (NaN,NaN) vs NaN", ceq(nan_d, nan_d, nan_d), ceqn(nan_d, nan_d, nan_d), false, false},
        {"complex single (NaN,0) vs double NaN", ceq(nan_f, 0.0f, nan_d), ceqn(nan_f, 0.0f, nan_d), false, true},
        {"complex (1,2) vs 1.0f", ceq(1.0, 2.0, 1.0f), ceqn(1.0, 2.0, 1.0f), false, false},
    };
    // The suffix tells which of the two kernels failed, since both checks share one row name.
    for (const auto& c : cases) {
        EXPECT_EQ(c.got_isequal, c.want_isequal) << c.what << " (isequal)";
        EXPECT_EQ(c.got_isequaln, c.want_isequaln) << c.what << " (isequaln)";
    }
}

TEST(ElementEquality, ComplexLeftAgainstEveryKindOfRightType)
{
    // Two conditions must hold together: the real part equals the right value, and the imaginary
    // part is zero, with -0.0 accepted. So (5,1) against 5 fails although the real parts agree,
    // and (1,NaN) fails because NaN is not zero. The real part follows the same exact rules as
    // real operands: uint64 max is not single 2^64, although converting it to single would round
    // it to that value, and int16 -1 is not uint32 max.
    const std::vector<Case> cases = {
        {"complex (1,-0) vs int8 1", ceq<double, signed char>(1.0, -0.0, 1), true},
        {"complex (1,-0) vs uint64 1", ceq<double, unsigned long>(1.0, -0.0, 1), true},
        {"complex (1,-0) vs logical 1", ceq<double, bool>(1.0, -0.0, true), true},
        {"complex (1,0.5) vs int64 1", ceq<double, long>(1.0, 0.5, 1), false},
        {"complex (1,NaN) vs int64 1", ceq<double, long>(1.0, nan_d, 1), false},
        {"complex (2^63,0) vs uint64 2^63", ceq<double, unsigned long>(0x1p63, 0.0, 1UL << 63), true},
        {"complex uint8 (5,1) vs 5", ceq<unsigned char, unsigned char>(5, 1, 5), false},
        {"complex uint8 (5,0) vs 5.0", ceq<unsigned char, double>(5, 0, 5.0), true},
        {"complex double (255,-0) vs uint8 255", ceq<double, unsigned char>(255.0, -0.0, 255), true},
        {"complex logical (1,0) vs logical 1", ceq<bool, bool>(true, false, true), true},
        {"complex logical (1,1) vs logical 1", ceq<bool, bool>(true, true, true), false},
        {"complex int8 (-1,0) vs uint8 255", ceq<signed char, unsigned char>(-1, 0, 255), false},
        {"complex int64 (min,0) vs double -2^63", ceq<long, double>(i64_min, 0, -0x1p63), true},
        {"complex uint64 (max,0) vs single 2^64", ceq<unsigned long, float>(u64_max, 0, 0x1p64f), false},
        {"complex int32 (2^24+1,0) vs single 2^24", ceq<int, float>(16777217, 0, 16777216.0f), false},
        {"complex int16 (-1,0) vs uint32 max", ceq<short, unsigned int>(-1, 0, 0xffffffffu), false},
        {"complex uint32 (7,0) vs int16 7", ceq<unsigned int, short>(7, 0, 7), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.got, c.want) << c.what;
    }
}

}  // namespace
