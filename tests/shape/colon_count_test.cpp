// Colon counting, filling and operand checks.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "shape/colon_values.h"
#include "access/predicates.h"
#include "errors/msgid.h"
#include "errors/warning_handler.h"
#include "except/except.h"
#include "mem/mem.h"
#include "shape/colon.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::colonCountToSize;
using matrix::detail::countIntColon;
using matrix::detail::countIntColonDoubleStep;
using matrix::detail::countUIntColon;
using matrix::detail::countUIntColonDoubleStep;

// Checks the steps behind a colon range one by one: counting its elements, filling a buffer,
// reading a packed object back, and classifying and checking operands. Arrays are mostly built by
// hand on the header constructor, so that a test controls the exact bytes of a packed object, even
// a malformed one. Counts travel as doubles, because they can be infinite, NaN or as large as
// 2^64, and are turned into sizes by separate conversions that either clamp and set errno or
// throw. Fill tests take their count from the counting call first, then compare the result bit for
// bit where rounding matters.
constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double realmax = std::numeric_limits<double>::max();
constexpr double two63 = 9223372036854775808.0;
constexpr double two64 = 18446744073709551616.0;
constexpr std::int64_t i64min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t i64max = std::numeric_limits<std::int64_t>::max();

// The identifier an exception reports, or "" when none was thrown.
template <class F>
std::string raised(F&& f)
{
    try {
        f();
    } catch (const foundation::core::except::IMsgIDException& e) {
        // Joins two identifiers, since an error may have a specific one and a broader one, as in
        // mixedCharOperandsSecond|mixedCharOperands. Exceptions of other types are not caught here
        // and fail the test.
        return e.GetBaseMsgIDObj().identifier() + "|" + e.GetID();
    }
    return "";
}

// Arrays built straight on the header constructors, freed by the deleter.
struct Free {
    void operator()(ryArray_tag* a) const
    {
        // The data block and the dimension list must go first, because both are reached through
        // the header that is freed last. The header came from ::operator new in make, so it goes
        // back through ::operator delete.
        foundation::core::mem::aligned_heap::free(a->pdata_);
        a->free_dims_list();
        ::operator delete(a);
    }
};
using Arr = std::unique_ptr<ryArray_tag, Free>;

Arr make(int type_code, std::vector<std::uint64_t> dims)
{
    // Starting from 1 makes the product right for a list of any length, and a zero dimension gives
    // an empty block.
    std::uint64_t n = 1;
    for (auto d : dims) n *= d;
    auto* h = static_cast<ryArray_tag*>(::operator new(sizeof(ryArray_tag)));
    // The constructor takes the block size in bytes, so the element count is multiplied by the
    // element size: a 1-by-3 double asks for 24.
    new (h) ryArray_tag(type_code, n * matrix::detail::element_size(type_code), true, dims.data(), dims.size());
    return Arr(h);
}

// T must be exactly one element wide: a wider value would write past the block, a narrower one
// would leave part of the element unset. That is why char operands are passed as uint16.
template <class T>
Arr scalar(int cls, T v)
{
    Arr a = make(cls, {1, 1});
    std::memcpy(a->pdata_, &v, sizeof v);
    return a;
}

// A colon object written by hand: step double, then first and last of type T.
template <class T>
Arr colon(int cls, std::uint64_t k, double step, T first, T last)
{
    // The caller must pick k so that the block holds 8 + 2 * sizeof(T) bytes: 3 columns for
    // double, 10 for int8, 6 for char.
    Arr a = make(cls, {1, k});
    auto* p = static_cast<unsigned char*>(a->pdata_);
    std::memcpy(p, &step, 8);
    std::memcpy(p + 8, &first, sizeof(T));
    std::memcpy(p + 8 + sizeof(T), &last, sizeof(T));
    // Without this flag the block counts as ordinary elements instead of as a range.
    a->set_flag(matrix::flags::colon_object);
    return a;
}

// Packs an integer step. The double slot is left at 0.0 and the step goes to byte 24, after the
// double slot and two 8-byte ends, so T has to be a 64-bit type and the array needs its four
// columns.
template <class T>
Arr int_colon(int cls, T first, T step, T last)
{
    Arr a = colon<T>(cls, 4, 0.0, first, last);
    std::memcpy(static_cast<unsigned char*>(a->pdata_) + 24, &step, 8);
    return a;
}

struct CountCase {
    double first, step, last;
    double count;  // NaN: expect NaN
    int cls = ryDOUBLE_CLASS;
};

class ColonSize : public ::testing::TestWithParam<CountCase> {};

TEST_P(ColonSize, Counts)
{
    const CountCase& c = GetParam();
    const double n = api::ryColonop_size(c.first, c.step, c.last, static_cast<ryClassID>(c.cls));
    // NaN is unequal to itself, so EXPECT_EQ could not confirm it.
    if (std::isnan(c.count)) {
        EXPECT_TRUE(std::isnan(n)) << c.first << ":" << c.step << ":" << c.last;
    } else {
        EXPECT_EQ(n, c.count) << c.first << ":" << c.step << ":" << c.last;
    }
}

// Counting has to forgive rounding: 0.3 / 0.1 comes out just under 3, and a plain floor would lose
// the fourth element. For single, 1 / 0.1f is about 9.99999985 and must still give 11. The range
// from -realmax to realmax has three elements although last minus first overflows to infinity.
INSTANTIATE_TEST_SUITE_P(
    Table, ColonSize,
    ::testing::Values(CountCase{1, 1, 1, 1}, CountCase{1, 0, 5, 0}, CountCase{5, 1, 1, 0}, CountCase{1, -1, 5, 0},
                      CountCase{1, 1, 3.7, 3}, CountCase{0.5, 1, 3, 3}, CountCase{10, -3, 1, 4},
                      CountCase{0, 0.1, 1, 11}, CountCase{-1, 0.1, 1, 21}, CountCase{1, 0.2, 2, 6},
                      CountCase{0, 1.0 / 3, 1, 4}, CountCase{0, inf, 5, 1}, CountCase{1, 1, inf, inf},
                      CountCase{nan, 1, 3, nan}, CountCase{1, 1, nan, nan}, CountCase{1, nan, 3, nan},
                      CountCase{-realmax, realmax, realmax, 3}, CountCase{5e-324, 5e-324, 2e-323, 4},
                      CountCase{0, 0.1f, 1, 11, rySINGLE_CLASS}, CountCase{1, 1, -inf, 0},
                      CountCase{0, 0.1, 0.3, 4}, CountCase{1e300, 1e299, 2e300, 11}));

TEST(IntegerCounts, Unsigned)
{
    EXPECT_EQ(countUIntColon(1, 1, 10), 10);
    EXPECT_EQ(countUIntColon(1, 0, 10), 0);
    EXPECT_EQ(countUIntColon(10, 1, 1), 0);
    // 2^64 elements do not fit a uint64, so the count is returned as a double.
    EXPECT_EQ(countUIntColon(0, 1, ~std::uint64_t{0}), two64);  // rounded
    EXPECT_EQ(countUIntColon(10, 3, 40), 11);
}

TEST(IntegerCounts, Signed)
{
    // The distance between the ends is 2^64 - 1, too large for int64, so a signed subtraction
    // would overflow here.
    EXPECT_EQ(countIntColon(i64min, 1, i64max), two64);
    EXPECT_EQ(countIntColon(i64min, 1, 0), two63 + 1);
    EXPECT_EQ(countIntColon(0, -1, i64min), two63 + 1);
    // The smallest int64 has no positive counterpart, so the step's size cannot be found by plain
    // negation. The range is 0 and i64min, two elements.
    EXPECT_EQ(countIntColon(0, i64min, i64min), 2);
    EXPECT_EQ(countIntColon(5, 0, 6), 0);
    EXPECT_EQ(countIntColon(5, 1, 4), 0);
    EXPECT_EQ(countIntColon(4, -1, 5), 0);
    EXPECT_EQ(countIntColon(10, -3, 1), 4);
}

TEST(IntegerCounts, DoubleStep)
{
    // The arguments run first, last, step here, unlike in countIntColon. Swapping the last two
    // would still compile.
    EXPECT_EQ(countIntColonDoubleStep(0, 10, two63), 1);
    // -1 + 2^63 lands exactly on i64max, so the end is included even though the step itself does
    // not fit int64.
    EXPECT_EQ(countIntColonDoubleStep(-1, i64max, two63), 2);
    EXPECT_EQ(countIntColonDoubleStep(5, -5, -two64), 1);
    EXPECT_EQ(countIntColonDoubleStep(10, 1, -3.5), 4);  // step truncated to -3
    EXPECT_EQ(countIntColonDoubleStep(1, 0, two63), 0);
    EXPECT_EQ(countIntColonDoubleStep(0, i64min, -two63), 2);
    EXPECT_EQ(countIntColonDoubleStep(0, 5, nan), 0);
    // An infinite step in the right direction reaches just the first element, while a NaN step
    // gives an empty range.
    EXPECT_EQ(countIntColonDoubleStep(0, 5, inf), 1);
    // The step is truncated toward zero first, so -0.5 becomes 0, and a zero step means an empty
    // range.
    EXPECT_EQ(countUIntColonDoubleStep(10, 1, -0.5), 0);
    EXPECT_EQ(countUIntColonDoubleStep(10, 1, -3), 4);
    EXPECT_EQ(countUIntColonDoubleStep(1, 10, -3), 0);
    EXPECT_EQ(countUIntColonDoubleStep(5, 5, two64), 1);
    EXPECT_EQ(countUIntColonDoubleStep(6, 5, two64), 0);
    EXPECT_EQ(countUIntColonDoubleStep(5, 1, -two64), 1);
    // 2.9 is truncated to 2, giving 1, 3, 5, 7, 9.
    EXPECT_EQ(countUIntColonDoubleStep(1, 9, 2.9), 5);
    EXPECT_EQ(countUIntColonDoubleStep(1, 9, nan), 0);
    // Direction is decided before size: going down from 1 to 9 is empty even with an infinite
    // step, while 9 to 1 on the next line keeps its first element.
    EXPECT_EQ(countUIntColonDoubleStep(1, 9, -inf), 0);
    EXPECT_EQ(countUIntColonDoubleStep(9, 1, -inf), 1);
}

TEST(CountConversions, SaturatingSetsErrnoOnlyOnClamp)
{
    errno = 0;
    // Dropping a fraction is not a clamp, so errno stays 0.
    EXPECT_EQ(matrix::detail::saturating_colon_count(12.7), 12u);
    EXPECT_EQ(errno, 0);
    // The ceiling is 2^48 - 1. NaN and infinity both land on it, and errno tells them apart: EDOM
    // for NaN, ERANGE for infinity.
    EXPECT_EQ(matrix::detail::saturating_colon_count(nan), 281474976710655u);
    EXPECT_EQ(errno, EDOM);
    errno = 0;
    EXPECT_EQ(matrix::detail::saturating_colon_count(inf), 281474976710655u);
    EXPECT_EQ(errno, ERANGE);
    errno = 0;
    EXPECT_EQ(matrix::detail::saturating_colon_count(-3), 0u);
    EXPECT_EQ(errno, ERANGE);
}

TEST(CountConversions, CountToSizeChecksBeforeConverting)
{
    // A value that truncates to zero is accepted, while -1 below is refused.
    EXPECT_EQ(colonCountToSize(-0.5), 0u);
    EXPECT_EQ(colonCountToSize(7.9), 7u);
    // This is 2^64 - 2048, the largest double below 2^64, and so the largest count that passes.
    EXPECT_EQ(colonCountToSize(18446744073709549568.0), 18446744073709549568u);
    const std::string p64 = "NUMORA:legacy_two_part:p64bitsize|NUMORA:p64bitsize";
    // Converting any of these to an unsigned 64-bit integer is undefined in C++, so the check must
    // come before the cast. Here they throw instead of clamping.
    for (double bad : {-1.0, -inf, two64, inf, nan}) {
        EXPECT_EQ(raised([&] { colonCountToSize(bad); }), p64) << bad;
    }
}

// Fill results compared bit for bit.
std::vector<std::uint64_t> bits(const std::vector<double>& v)
{
    // Comparing as integers tells +0 from -0, which are equal as doubles.
    std::vector<std::uint64_t> b(v.size());
    std::memcpy(b.data(), v.data(), v.size() * 8);
    return b;
}

// The count sizes the buffer and is then passed on to the fill, so both must describe the same
// range. It has to be finite and not negative for the cast to a size.
std::vector<double> fill_doubles(double first, double step, double last)
{
    const double n = api::ryColonop_size(first, step, last, ryDOUBLE_CLASS);
    std::vector<double> out(static_cast<std::size_t>(n));
    api::ryColonop_fill_with_doubles(out.data(), n, first, step, last);
    return out;
}

TEST(ColonFill, DoublesBitForBit)
{
    EXPECT_EQ(bits(fill_doubles(0, 0.1, 0.3)), bits({0x0p+0, 0x1.999999999999ap-4, 0x1.9999999999999p-3, 0x1.3333333333333p-2}));
    // Element 2 comes from the end: 0.3 - 0.1, not 0.1 + 0.1.
    EXPECT_EQ(fill_doubles(0, 0.1, 0.3)[2], 0.19999999999999998);
    // Ten additions of 0.1 to -1 would leave a small rounding error in the middle. Working from
    // both ends gives exact ends and an exact zero at index 10.
    auto sym = fill_doubles(-1, 0.1, 1);
    ASSERT_EQ(sym.size(), 21u);
    EXPECT_EQ(bits({sym[10]}), bits({0.0}));  // the middle is exactly +0
    EXPECT_EQ(sym[20], 1.0);
    EXPECT_EQ(sym[0], -1.0);
    EXPECT_EQ(bits(fill_doubles(1, 2, 9)), bits({1, 3, 5, 7, 9}));
    EXPECT_EQ(bits(fill_doubles(10, -3, 1)), bits({10, 7, 4, 1}));
    // A last that the steps do not reach is not snapped to.
    EXPECT_EQ(bits(fill_doubles(0.5, 1, 3)), bits({0.5, 1.5, 2.5}));
    // Mixed signs: the middle is the mean of the two ends.
    EXPECT_EQ(bits(fill_doubles(-0.5, 0.25, 0.5)), bits({-0.5, -0.25, 0.0, 0.25, 0.5}));
    // Beyond 2^53 the exact path is not taken.
    auto big = fill_doubles(9007199254740994.0, 2, 9007199254741000.0);
    EXPECT_EQ(bits(big), bits({9007199254740994.0, 9007199254740996.0, 9007199254740998.0, 9007199254741000.0}));
}

TEST(ColonFill, ExactPathEqualsOneRunningSum)
{
    // The exact path must give the bits of first, first + step, ... summed
    // one at a time, for every length and near the integer limits.
    struct Range {
        double first, step, last;
    };
    // All values are integers within 2^53 of zero, so the running sum is itself exact and can
    // serve as the reference. {0, 4, 3} covers a step that overshoots at once and leaves one
    // element.
    const Range ranges[] = {{-7, 3, 50},  {5, -1, -3}, {1, 1, 1},   {0, 4, 3},
                            {9007199254740982.0, 1, 9007199254740992.0},
                            {-9007199254740992.0, 4503599627370496.0, 9007199254740992.0}};
    for (const Range& r : ranges) {
        const double n = api::ryColonop_size(r.first, r.step, r.last, ryDOUBLE_CLASS);
        std::vector<double> out(static_cast<std::size_t>(n)), serial(out.size());
        api::ryColonop_fill_with_doubles(out.data(), n, r.first, r.step, r.last);
        double v = r.first;
        for (double& e : serial) {
            e = v;
            // After the last element this may pass 2^53 and round, but that value is not stored.
            v += r.step;
        }
        EXPECT_EQ(bits(out), bits(serial)) << r.first << ":" << r.step << ":" << r.last;
    }
    // Every length ends at 16777215, one below 2^24, where floats still hold each integer exactly.
    // For length 3 the values are 16777211, 16777213 and 16777215.
    for (int len = 1; len <= 9; ++len) {
        const double last = 16777216.0 - 1;
        const double first = last - (len - 1) * 2.0;
        std::vector<float> out(static_cast<std::size_t>(len));
        api::ryColonop_fill_with_singles(out.data(), len, first, 2, last);
        for (int i = 0; i < len; ++i) {
            EXPECT_EQ(out[static_cast<std::size_t>(i)], static_cast<float>(first + 2.0 * i)) << len;
        }
    }
}

TEST(ColonFill, SinglesEndExactly)
{
    const double n = api::ryColonop_size(0, 0.1, 1, rySINGLE_CLASS);
    ASSERT_EQ(n, 11);
    std::vector<float> out(11);
    api::ryColonop_fill_with_singles(out.data(), n, 0, 0.1, 1);
    EXPECT_EQ(out[10], 1.0f);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_EQ(out[1], static_cast<float>(0.1));
    // Elements near the end are computed back from last in double and then rounded once to float,
    // so index 9 is 1.0 - 0.1.
    EXPECT_EQ(out[9], static_cast<float>(1.0 - 0.1));
    std::vector<float> ints(5);
    api::ryColonop_fill_with_singles(ints.data(), 5, 1, 1, 5);
    EXPECT_EQ(ints, (std::vector<float>{1, 2, 3, 4, 5}));
}

TEST(ColonFill, BadCountRaisesBeforeWriting)
{
    // 42 marks the buffer as untouched. The bad counts must throw before any write, and a count of
    // zero must return without one.
    double out[1] = {42};
    EXPECT_NE(raised([&] { api::ryColonop_fill_with_doubles(out, nan, 0, 1, 1); }), "");
    EXPECT_NE(raised([&] { api::ryColonop_fill_with_doubles(out, -1, 0, 1, 1); }), "");
    EXPECT_EQ(out[0], 42);
    api::ryColonop_fill_with_doubles(out, 0, 0, 1, -1);
    EXPECT_EQ(out[0], 42);
}

TEST(ColonObjectCount, ByClass)
{
    // The helper takes step, first, last in stored order, so this is the range 1:2:9.
    EXPECT_EQ(api::ryCountColonObj(colon<double>(ryDOUBLE_CLASS, 3, 2, 1, 9).get()), 5u);
    EXPECT_EQ(api::ryCountColonObj(colon<double>(ryDOUBLE_CLASS, 3, 0.1, 0, 1).get()), 11u);
    // A NaN end counts as one element, the single NaN that such a range expands to.
    EXPECT_EQ(api::ryCountColonObj(colon<double>(ryDOUBLE_CLASS, 3, 1, 1, nan).get()), 1u);
    errno = 0;
    EXPECT_EQ(api::ryCountColonObj(colon<double>(ryDOUBLE_CLASS, 3, 1, 1, inf).get()), 281474976710655u);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(api::ryCountColonObj(colon<std::uint64_t>(ryUINT64_CLASS, 3, -1, 10, 1).get()), 10u);
    EXPECT_EQ(api::ryCountColonObj(int_colon<std::uint64_t>(ryUINT64_CLASS, 10, 3, 40).get()), 11u);
    // int_colon takes first, step, last, unlike colon: 12, 9, 6, 3, 0.
    EXPECT_EQ(api::ryCountColonObj(int_colon<std::int64_t>(ryINT64_CLASS, 12, -3, 0).get()), 5u);
    EXPECT_EQ(api::ryCountColonObj(colon<std::int8_t>(ryINT8_CLASS, 10, -2, 10, -10).get()), 11u);
    EXPECT_EQ(api::ryCountColonObj(colon<std::uint16_t>(ryCHAR_CLASS, 6, 1, 'a', 'z').get()), 26u);
    EXPECT_EQ(api::ryCountColonObj(colon<float>(rySINGLE_CLASS, 4, 0.1f, 0, 1).get()), 11u);
    // No colon flag, so the plain element count 3 * 4 is returned.
    EXPECT_EQ(api::ryCountColonObj(make(ryDOUBLE_CLASS, {3, 4}).get()), 12u);
}

TEST(ColonObjectCount, PredicatesCountThroughTheHook)
{
    // The next line calls through this pointer, so a null one has to stop the test here.
    ASSERT_NE(matrix::detail::class_operations().colon_count, nullptr);
    EXPECT_EQ(matrix::detail::class_operations().colon_count(colon<double>(ryDOUBLE_CLASS, 3, 2, 1, 9).get()), 5u);
}

TEST(ColonObjectCount, MalformedObjectCountsAsEmpty)
{
    // The colon flag on a block too small for its class's layout is read as
    // nothing: no read past the block.
    Arr a = make(ryDOUBLE_CLASS, {1, 2});
    // A 1-by-2 double block has 16 bytes, while step, first and last need 24; last would start
    // just past its end.
    a->set_flag(matrix::flags::colon_object);
    EXPECT_EQ(api::ryCountColonObj(a.get()), 0u);
}

TEST(ColonObjectCount, IntegerIndexCount)
{
    matrix::WarningObserver warnings;
    matrix::setWarningHandler([](const std::u16string&) {});
    EXPECT_EQ(api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, 2, 1, 9).get()), 5u);
    EXPECT_EQ(warnings.getNumWarnings(), 0u);
    // Fractional positions are still counted, 1, 1.5, 2, 2.5, 3, but they raise a warning. An
    // infinite or NaN end, below, is an error, where ryCountColonObj clamps or counts one.
    EXPECT_EQ(api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, 0.5, 1, 3).get()), 5u);
    EXPECT_EQ(warnings.getWarningIds(), std::vector<std::string>{"NUMORA:colon:nonIntegerIndex"});
    EXPECT_EQ(raised([] { api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, 1, 1, inf).get()); }),
              "NUMORA:colon:nonFiniteEndpoint|NUMORA:colon:nonFiniteEndpoint");
    EXPECT_NE(raised([] { api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, 1, nan, 3).get()); }), "");
    errno = 0;
    // The result matches the range 0 to 2147483647, not the 3000000001 elements asked for, and
    // errno records it. The next count reaches 2^32, so the limit applies to the ends and not to
    // the count.
    EXPECT_EQ(api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, 1, 0, 3e9).get()), 2147483648u);
    EXPECT_EQ(errno, ERANGE);
    EXPECT_EQ(api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, 1, -2147483648.0, 2147483647.0).get()),
              4294967296u);
    EXPECT_EQ(api::ryCountIntColonObj(colon<double>(ryDOUBLE_CLASS, 3, -1, 1, 5).get()), 0u);
    EXPECT_EQ(api::ryCountIntColonObj(make(ryDOUBLE_CLASS, {2, 4}).get()), 8u);
}

TEST(ColonObjectValues, ReadBack)
{
    // Results come back as first, step, last, although the block stores the step first.
    double v[3] = {-1, -1, -1};
    api::ryGetColonObjValues(colon<std::int8_t>(ryINT8_CLASS, 10, -2, -10, 10).get(), v);
    EXPECT_EQ(v[0], -10);
    EXPECT_EQ(v[1], -2);
    EXPECT_EQ(v[2], 10);
    api::ryGetColonObjValues(colon<std::uint16_t>(ryCHAR_CLASS, 6, 1, 0xFFFF, 'a').get(), v);
    EXPECT_EQ(v[0], 65535);  // char is unsigned
    api::ryGetColonObjValues(int_colon<std::int64_t>(ryINT64_CLASS, -5, -7, -40).get(), v);
    EXPECT_EQ(v[0], -5);
    EXPECT_EQ(v[1], -7);
    EXPECT_EQ(v[2], -40);
    // Starting values differ from the expected ones, so an output that the call leaves alone would
    // show up.
    std::uint64_t f = 1, s = 1, l = 1;
    double ds = 9;
    api::ryGetColonObjValues(int_colon<std::uint64_t>(ryUINT64_CLASS, 10, 3, 40).get(), f, s, l, ds);
    EXPECT_EQ(f, 10u);
    EXPECT_EQ(s, 3u);
    EXPECT_EQ(l, 40u);
    EXPECT_EQ(ds, 0.0);
    // An integer object reports its step in one of two outputs and zero in the other: ds here, s
    // for the four-column object above.
    api::ryGetColonObjValues(colon<std::uint64_t>(ryUINT64_CLASS, 3, -1.5, 10, 1).get(), f, s, l, ds);
    EXPECT_EQ(s, 0u);
    EXPECT_EQ(ds, -1.5);
    double untouched[3] = {7, 7, 7};
    // A class without a colon layout leaves the outputs as they were.
    api::ryGetColonObjValues(make(ryCELL_CLASS, {1, 3}).get(), untouched);
    EXPECT_EQ(untouched[0], 7);
}

TEST(ColonArgs, Classification)
{
    // The slots are first, step, last and a mark that is 1 when an operand was empty, in which
    // case the other three are zero.
    double out[4];
    {
        Arr a = scalar<std::uint16_t>(ryCHAR_CLASS, 'a'), b = scalar<double>(ryDOUBLE_CLASS, 2),
            c = scalar<std::uint16_t>(ryCHAR_CLASS, 'z');
        const ryArray* args[] = {a.get(), b.get(), c.get()};
        EXPECT_EQ(api::ryGetColonArgs(3, args, out), ryCHAR_CLASS);
        EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{97, 2, 122, 0}));
    }
    {
        // With two operands the step is filled in as 1 and the second operand moves to the last
        // slot. Logical next to double gives double.
        Arr t = scalar<std::uint8_t>(ryLOGICAL_CLASS, 1), f = scalar<double>(ryDOUBLE_CLASS, 5);
        const ryArray* args[] = {t.get(), f.get()};
        EXPECT_EQ(api::ryGetColonArgs(2, args, out), ryDOUBLE_CLASS);
        EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{1, 1, 5, 0}));
    }
    {
        Arr a = scalar<double>(ryDOUBLE_CLASS, 1), e = make(ryDOUBLE_CLASS, {0, 0}), c = scalar<double>(ryDOUBLE_CLASS, 5);
        const ryArray* args[] = {a.get(), e.get(), c.get()};
        EXPECT_EQ(api::ryGetColonArgs(3, args, out), ryDOUBLE_CLASS);
        EXPECT_EQ(std::vector<double>(out, out + 4), (std::vector<double>{0, 0, 0, 1}));
    }
    {
        // Double yields to the integer class it is combined with.
        Arr a = scalar<std::int16_t>(ryINT16_CLASS, -3), c = scalar<double>(ryDOUBLE_CLASS, 4);
        const ryArray* args[] = {a.get(), c.get()};
        EXPECT_EQ(api::ryGetColonArgs(2, args, out), ryINT16_CLASS);
        EXPECT_EQ(std::vector<double>(out, out + 3), (std::vector<double>{-3, 1, 4}));
    }
}

TEST(ColonArgs, Errors)
{
    double out[4];
    // Takes the arrays by value so that they stay alive while the raw pointers in p are in use.
    auto call = [&](std::vector<Arr> ops) {
        std::vector<const ryArray*> p;
        for (auto& o : ops) p.push_back(o.get());
        return raised([&] { api::ryGetColonArgs(static_cast<int>(p.size()), p.data(), out); });
    };
    auto ch = [](char c) { return scalar<std::uint16_t>(ryCHAR_CLASS, static_cast<std::uint16_t>(c)); };
    auto dbl = [](double v) { return scalar<double>(ryDOUBLE_CLASS, v); };
    // The arrays can be moved but not copied, so they are pushed one by one; an initializer list
    // would need copies.
    std::vector<Arr> v1;
    v1.push_back(ch('a'));
    v1.push_back(scalar<std::int8_t>(ryINT8_CLASS, 2));
    v1.push_back(ch('z'));
    // The first identifier says which operand clashed, here the step; the second is shared by the
    // char mixing errors.
    EXPECT_EQ(call(std::move(v1)), "NUMORA:colon:mixedCharOperandsSecond|NUMORA:colon:mixedCharOperands");
    std::vector<Arr> v2;
    v2.push_back(dbl(2));
    v2.push_back(ch('z'));
    EXPECT_EQ(call(std::move(v2)), "NUMORA:colon:mixedCharOperandsFirstAndLast|NUMORA:colon:mixedCharOperands");
    std::vector<Arr> v3;
    v3.push_back(scalar<std::int8_t>(ryINT8_CLASS, 1));
    v3.push_back(scalar<std::int16_t>(ryINT16_CLASS, 5));
    EXPECT_EQ(call(std::move(v3)), "NUMORA:colon:mixedNonDoubleOperands|NUMORA:colon:mixedNonDoubleOperands");
    std::vector<Arr> v4;
    // Logical is accepted beside double but not beside an integer class.
    v4.push_back(scalar<std::uint8_t>(ryLOGICAL_CLASS, 1));
    v4.push_back(scalar<std::int8_t>(ryINT8_CLASS, 5));
    EXPECT_EQ(call(std::move(v4)), "NUMORA:colon:mixedNonDoubleOperands|NUMORA:colon:mixedNonDoubleOperands");
    std::vector<Arr> v5;
    v5.push_back(dbl(1));
    v5.push_back(make(ryDOUBLE_CLASS, {1, 2}));
    EXPECT_EQ(call(std::move(v5)), "NUMORA:colon:operandsNotRealScalar|NUMORA:colon:operandsNotRealScalar");
    std::vector<Arr> v6;
    v6.push_back(dbl(1));
    // The shape is 1-by-1 as required, so it is the changed type code that gets this operand
    // refused.
    v6.push_back(make(ryDOUBLE_CLASS + 32, {1, 1}));
    EXPECT_EQ(call(std::move(v6)), "NUMORA:colon:operandsNotRealScalar|NUMORA:colon:operandsNotRealScalar");
}

TEST(ColonArgValues, IntegerAndRangeChecks)
{
    auto values = [](std::vector<double> v, int cls) {
        // Two operands go in but three values come out, so the buffer must have room for the
        // third.
        v.resize(3);
        return raised([&] { api::ryGetColonArgValues(2, v.data(), static_cast<ryClassID>(cls)); });
    };
    EXPECT_EQ(values({1, 200}, ryINT8_CLASS), "NUMORA:colon:OutOfRange|NUMORA:colon:OutOfRange");
    EXPECT_EQ(values({1, 2.5}, ryINT8_CLASS),
              "NUMORA:colon:integerOperandsMustBeIntegerValued|NUMORA:colon:scalarDoubleMustBeIntegerValued");
    EXPECT_EQ(values({1.5, 2}, ryCHAR_CLASS),
              "NUMORA:colon:charOperandsMustBeIntegerValued|NUMORA:colon:scalarDoubleMustBeIntegerValued");
    // NaN fails the integer check, whereas infinity on the next check is reported as out of range.
    EXPECT_EQ(values({nan, 2}, ryUINT16_CLASS),
              "NUMORA:colon:integerOperandsMustBeIntegerValued|NUMORA:colon:scalarDoubleMustBeIntegerValued");
    EXPECT_EQ(values({0, inf}, ryUINT16_CLASS), "NUMORA:colon:OutOfRange|NUMORA:colon:OutOfRange");
    EXPECT_EQ(values({-1, 3}, ryUINT32_CLASS), "NUMORA:colon:OutOfRange|NUMORA:colon:OutOfRange");
    EXPECT_EQ(values({-2147483648.0, 2147483647.0}, ryINT32_CLASS), "");
    // 1e39 is above the largest single, about 3.4e38, and is refused, yet the same value passes
    // below when the other end is infinite.
    EXPECT_EQ(values({1, 1e39}, rySINGLE_CLASS), "NUMORA:colon:OutOfRange|NUMORA:colon:OutOfRange");
    EXPECT_EQ(values({1e39, inf}, rySINGLE_CLASS), "");
    EXPECT_EQ(values({1.5, 1e300}, ryDOUBLE_CLASS), "");
    EXPECT_EQ(values({0, 3e9}, ryUINT64_CLASS), "");
    // The message argument is the class name.
    try {
        double v[3] = {1, 2.5, 0};
        api::ryGetColonArgValues(2, v, ryUINT8_CLASS);
        // Reaching this line means that no exception came, which must fail the test.
        FAIL();
    } catch (const foundation::core::except::IMsgIDException& e) {
        ASSERT_EQ(e.GetBaseMsgIDObj().argument_count(), 1u);
        EXPECT_EQ(std::get<std::string>(e.GetBaseMsgIDObj().arguments()[0]), "uint8");
    }
    // The second operand moves from slot 1 to slot 2 and the default step 1 takes its place: 3, 9
    // becomes 3, 1, 9.
    double two[3] = {3, 9, -1};
    api::ryGetColonArgValues(2, two, ryDOUBLE_CLASS);
    EXPECT_EQ(std::vector<double>(two, two + 3), (std::vector<double>{3, 1, 9}));
}

}  // namespace
