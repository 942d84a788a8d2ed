// Colon arrays and colon objects.
#include "support/error_id.h"
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/array.h"
#include "shape/colon_values.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "except/except.h"
#include "shape/colon.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;

// Checks both ways a colon range can exist: packed as a flagged object holding just its step,
// first and last, or expanded into a 1-by-n row of values. Cases build a range through the matrix
// or published calls, then read the raw data block back through the small templates below and
// compare values or bits. Ranges that are refused come back either as a null pointer or as an
// exception, whose identifier is compared as text. Where errno matters it is cleared just before
// the call that should set it.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// Both powers of two are exact in a double, and each lies one past the largest int64 or uint64.
// They serve as steps that the 64-bit integer types cannot hold themselves.
constexpr double two63 = 9223372036854775808.0;
constexpr double two64 = 18446744073709551616.0;

// Copies the values out, so the result outlives a temporary array passed in the same expression. T
// must have the element width of the array's class, since nothing here checks it.
template <class T>
std::vector<T> elements(const unique_ryarray_ptr& a)
{
    const auto* p = static_cast<const T*>(a->pdata_);
    return std::vector<T>(p, p + a->numel());
}

// The offset is in bytes, not elements, because a packed object mixes a double step with ends of
// another width. The copy by memcpy also works where the offset is not aligned for T.
template <class T>
T slot(const unique_ryarray_ptr& a, std::size_t offset)
{
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(a->pdata_) + offset, sizeof v);
    return v;
}

using test_support::raised;

// A failed ASSERT leaves this helper but not the test that called it, so the caller still runs on
// with the null pointer.
void expect_row(const unique_ryarray_ptr& a, int cls, std::uint64_t n)
{
    ASSERT_TRUE(a);
    EXPECT_EQ(a->class_id_, cls);
    EXPECT_TRUE(a->dims_inline());
    EXPECT_EQ(a->dim(0), 1u);
    EXPECT_EQ(a->dim(1), n);
    EXPECT_FALSE(a->has_flag(matrix::flags::colon_object));
}

// The column count follows from the layout: 8 bytes of step plus two ends, divided by the element
// size. For int8 that is (8 + 1 + 1) / 1 = 10, for char (8 + 2 + 2) / 2 = 6, for single (8 + 4 +
// 4) / 4 = 4.
struct ObjectCase {
    int cls;
    std::uint64_t columns;
    double first, last;
    std::size_t width;  // bytes of first and of last
    std::uint64_t first_bits, last_bits;
};

class ColonObject : public ::testing::TestWithParam<ObjectCase> {};

TEST_P(ColonObject, LayoutByClass)
{
    const ObjectCase& c = GetParam();
    unique_ryarray_ptr a = matrix::create_colon_object(c.first, 2.5, c.last, static_cast<ryClassID>(c.cls));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->class_id_, c.cls);
    EXPECT_EQ(a->dim(0), 1u);
    EXPECT_EQ(a->dim(1), c.columns);
    EXPECT_TRUE(a->has_flag(matrix::flags::colon_object));
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ(slot<double>(a, 0), 2.5);
    // Both must start at zero: the copies below fill just c.width bytes, and the remaining bytes
    // take part in the 64-bit comparison.
    std::uint64_t f = 0, l = 0;
    std::memcpy(&f, static_cast<const unsigned char*>(a->pdata_) + 8, c.width);
    // The last value follows the first with no padding, at byte 9 for int8 and at byte 16 for
    // double.
    std::memcpy(&l, static_cast<const unsigned char*>(a->pdata_) + 8 + c.width, c.width);
    EXPECT_EQ(f, c.first_bits) << c.cls;
    EXPECT_EQ(l, c.last_bits) << c.cls;
}

// Ends are stored in the object's class, and the table pins the bits. For int8, -3.9 truncates to
// -3, which is 0xFD, and 300 keeps its low byte, 44. For uint32, 5e9 keeps its low 32 bits,
// 705032704.
INSTANTIATE_TEST_SUITE_P(
    Table, ColonObject,
    ::testing::Values(
        ObjectCase{ryDOUBLE_CLASS, 3, 1, 9, 8, 0x3FF0000000000000ull, 0x4022000000000000ull},
        ObjectCase{rySINGLE_CLASS, 4, 0.1, -2, 4, 0x3DCCCCCDu, 0xC0000000u},
        ObjectCase{ryINT8_CLASS, 10, 1, 9, 1, 1, 9},
        ObjectCase{ryINT8_CLASS, 10, -3.9, 300, 1, 0xFD, 300 & 0xFF},
        ObjectCase{ryUINT8_CLASS, 10, 255, 0, 1, 255, 0},
        ObjectCase{ryCHAR_CLASS, 6, 'a', 'z', 2, 'a', 'z'},
        ObjectCase{ryINT16_CLASS, 6, -2, 70000, 2, 0xFFFE, 70000 & 0xFFFF},
        ObjectCase{ryUINT16_CLASS, 6, 65535, 7.9, 2, 65535, 7},
        ObjectCase{ryINT32_CLASS, 4, -5, 2147483647, 4, 0xFFFFFFFBu, 0x7FFFFFFFu},
        // Truncations that do not fit, NaN included, give the indefinite value.
        ObjectCase{ryINT32_CLASS, 4, nan, 3e9, 4, 0x80000000u, 0x80000000u},
        ObjectCase{ryINT8_CLASS, 10, inf, -inf, 1, 0, 0},
        ObjectCase{ryUINT32_CLASS, 4, -1, 5e9, 4, 0xFFFFFFFFu, 5000000000ull & 0xFFFFFFFFu},
        ObjectCase{ryUINT32_CLASS, 4, 4294967295.0, 1e30, 4, 0xFFFFFFFFu, 0}));

TEST(ColonObject, ClassesWithoutALayout)
{
    // An unsupported class yields a null pointer and no exception. The 64-bit integers are among
    // them because their objects come from create_int_colon_object.
    for (int cls : std::initializer_list<int>{ryUNKNOWN_CLASS, ryCELL_CLASS, rySTRUCT_CLASS, ryLOGICAL_CLASS, ryINT64_CLASS, ryUINT64_CLASS,
                    ryOBJECT_CLASS, 40}) {
        EXPECT_FALSE(matrix::create_colon_object(1, 1, 3, static_cast<ryClassID>(cls))) << cls;
    }
    EXPECT_EQ(api::ryCreateColonObject(1, 1, 3, ryUINT64_CLASS), nullptr);
    unique_ryarray_ptr d = matrix::create_colon_object(1, 1, 3);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->class_id_, ryDOUBLE_CLASS);
}

TEST(IntColonObject, Layouts)
{
    // An integer step takes a fourth 8-byte column. The arguments run first, step, last, but the
    // block holds a zero double step, first, last and then the integer step, hence 0, 10, 40, 3.
    unique_ryarray_ptr a = matrix::create_int_colon_object(std::uint64_t{10}, std::uint64_t{3}, std::uint64_t{40},
                                                           ryUINT64_CLASS);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->dim(1), 4u);
    EXPECT_EQ(elements<std::uint64_t>(a), (std::vector<std::uint64_t>{0, 10, 40, 3}));
    // With a double step the object needs three columns: the step sits at byte 0 and the two ends
    // at bytes 8 and 16.
    unique_ryarray_ptr b = matrix::create_int_colon_object(std::int64_t{10}, -1.0, std::int64_t{1}, ryINT64_CLASS);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->dim(1), 3u);
    EXPECT_EQ(slot<double>(b, 0), -1.0);
    EXPECT_EQ(slot<std::int64_t>(b, 8), 10);
    EXPECT_EQ(slot<std::int64_t>(b, 16), 1);
    unique_ryarray_ptr c = matrix::create_int_colon_object(std::int64_t{-4}, std::int64_t{-2}, std::int64_t{-10},
                                                           ryINT64_CLASS);
    EXPECT_EQ(api::ryCountColonObj(c.get()), 4u);
    EXPECT_FALSE(matrix::create_int_colon_object(std::int64_t{1}, 1.0, std::int64_t{3}, ryINT32_CLASS));
}

TEST(ColonArray, SpecialCounts)
{
    // A NaN operand gives a single NaN. An int8 array cannot hold that, so the result turns into
    // double, while the single request below keeps its class.
    unique_ryarray_ptr a = matrix::create_colon_array(1, 1, nan, ryINT8_CLASS);
    expect_row(a, ryDOUBLE_CLASS, 1);
    EXPECT_TRUE(std::isnan(elements<double>(a)[0]));
    a = matrix::create_colon_array(1, 1, nan, rySINGLE_CLASS);
    expect_row(a, rySINGLE_CLASS, 1);
    EXPECT_TRUE(std::isnan(elements<float>(a)[0]));
    a = matrix::create_colon_array(5, 1, 1, ryUINT16_CLASS);
    expect_row(a, ryUINT16_CLASS, 0);
    EXPECT_EQ(raised([] { matrix::create_colon_array(1, 1, inf, ryDOUBLE_CLASS); }),
              "NUMORA:legacy_two_part:pmaxsize");
    errno = 0;
    // The range would need about 1e300 elements. The count is finite, yet it is refused with the
    // same identifier as the infinite one, and errno is set as well.
    EXPECT_EQ(raised([] { matrix::create_colon_array(0, 1e-300, 1, ryDOUBLE_CLASS); }),
              "NUMORA:legacy_two_part:pmaxsize");
    EXPECT_EQ(errno, ERANGE);
}

TEST(ColonArray, ValuesByClass)
{
    EXPECT_EQ(elements<std::int8_t>(matrix::create_colon_array(10, -3, 1, ryINT8_CLASS)),
              (std::vector<std::int8_t>{10, 7, 4, 1}));
    EXPECT_EQ(elements<std::uint8_t>(matrix::create_colon_array(250, 1, 255, ryUINT8_CLASS)),
              (std::vector<std::uint8_t>{250, 251, 252, 253, 254, 255}));
    EXPECT_EQ(elements<char16_t>(matrix::create_colon_array('a', 2, 'e', ryCHAR_CLASS)),
              (std::vector<char16_t>{u'a', u'c', u'e'}));
    // Runs close to the int32 limits: -2147483648 + 2147483647 = -1, and one more step gives
    // 2147483646. A further step would overflow, so the count has to end the range here.
    EXPECT_EQ(elements<std::int32_t>(matrix::create_colon_array(-2147483648.0, 2147483647.0, 2147483647.0,
                                                                ryINT32_CLASS)),
              (std::vector<std::int32_t>{-2147483648, -1, 2147483646}));
    EXPECT_EQ(elements<std::uint32_t>(matrix::create_colon_array(4294967293.0, 1, 4294967295.0, ryUINT32_CLASS)),
              (std::vector<std::uint32_t>{4294967293u, 4294967294u, 4294967295u}));
    // The count uses the step as given and the fill uses the truncated one. 6 / 2.5 = 2.4 gives
    // three elements, written as 3, 1, -1; counting with a step of 2 would have added -3.
    EXPECT_EQ(elements<std::int16_t>(matrix::create_colon_array(3, -2.5, -3, ryINT16_CLASS)),
              (std::vector<std::int16_t>{3, 1, -1}));  // the step is truncated to 2
    auto d = elements<double>(matrix::create_colon_array(0, 0.1, 0.3, ryDOUBLE_CLASS));
    EXPECT_EQ(d, (std::vector<double>{0, 0.1, 0.19999999999999998, 0.3}));
    auto s = elements<float>(matrix::create_colon_array(0, 0.1, 1, rySINGLE_CLASS));
    ASSERT_EQ(s.size(), 11u);
    EXPECT_EQ(s.back(), 1.0f);
    // Classes without element rules get zeros (NULL cells), never garbage.
    unique_ryarray_ptr cell = matrix::create_colon_array(1, 1, 4, ryCELL_CLASS);
    expect_row(cell, ryCELL_CLASS, 4);
    EXPECT_EQ(elements<void*>(cell), std::vector<void*>(4, nullptr));
    EXPECT_EQ(elements<std::int64_t>(matrix::create_colon_array(1, 1, 3, ryINT64_CLASS)),
              (std::vector<std::int64_t>{0, 0, 0}));
}

// The count comes from the doubles, so 1e10 to 1e10 + 2 still gives three elements. The first does
// not fit int32 and becomes the indefinite value, from which the fill steps up by one.
TEST(ColonArray, OutOfRangeOperandsAreDefined)
{
    // The operand checks keep these away from the colon operator; built
    // directly they still give defined values.
    EXPECT_EQ(elements<std::int32_t>(matrix::create_colon_array(1e10, 1, 1e10 + 2, ryINT32_CLASS)),
              (std::vector<std::int32_t>{-2147483647 - 1, -2147483647, -2147483646}));
    EXPECT_EQ(elements<std::uint8_t>(matrix::create_colon_array(254, 1e12, 254, ryUINT8_CLASS)),
              (std::vector<std::uint8_t>{254}));
}

TEST(IntColonArray, Forms)
{
    // The argument types select the uint64 or int64 overload, here and in the next lambda with a
    // double step.
    auto u = [](std::uint64_t f, double s, std::uint64_t l) {
        return elements<std::uint64_t>(matrix::create_int_colon_array(f, s, l));
    };
    auto i = [](std::int64_t f, double s, std::int64_t l) {
        return elements<std::int64_t>(matrix::create_int_colon_array(f, s, l));
    };
    EXPECT_EQ(u(10, -3, 1), (std::vector<std::uint64_t>{10, 7, 4, 1}));
    EXPECT_EQ(u(5, two64, 5), (std::vector<std::uint64_t>{5}));
    // Here the step is truncated before counting, unlike in the int16 case above: 2.9 becomes 2,
    // so 5 to 9 has three elements. Counting with 2.9 would stop after 7.
    EXPECT_EQ(u(5, 2.9, 9), (std::vector<std::uint64_t>{5, 7, 9}));
    EXPECT_EQ(u(5, nan, 9), (std::vector<std::uint64_t>{}));
    EXPECT_EQ(u(9, -two64, 1), (std::vector<std::uint64_t>{9}));
    // A step of 2^63 does not fit int64, yet -1 + 2^63 is exactly the largest int64, so the range
    // has two elements.
    EXPECT_EQ(i(-1, two63, std::numeric_limits<std::int64_t>::max()),
              (std::vector<std::int64_t>{-1, std::numeric_limits<std::int64_t>::max()}));
    EXPECT_EQ(i(0, -two63, std::numeric_limits<std::int64_t>::min()),
              (std::vector<std::int64_t>{0, std::numeric_limits<std::int64_t>::min()}));
    EXPECT_EQ(i(5, -1.5, 2), (std::vector<std::int64_t>{5, 4, 3, 2}));
    EXPECT_EQ(elements<std::int64_t>(matrix::create_int_colon_array(std::int64_t{-9}, std::int64_t{4},
                                                                    std::int64_t{3})),
              (std::vector<std::int64_t>{-9, -5, -1, 3}));
    // A descending range that ends on the smallest int64. Stepping once more after the last
    // element would overflow.
    const auto mn = std::numeric_limits<std::int64_t>::min();
    EXPECT_EQ(elements<std::int64_t>(matrix::create_int_colon_array(std::int64_t{mn + 2}, std::int64_t{-1}, mn)),
              (std::vector<std::int64_t>{mn + 2, mn + 1, mn}));
    EXPECT_EQ(elements<std::uint64_t>(matrix::create_int_colon_array(std::uint64_t{3}, std::uint64_t{0},
                                                                     std::uint64_t{9})),
              (std::vector<std::uint64_t>{}));
    errno = 0;
    // 0 to 2^48 is 2^48 + 1 elements, which is refused with an exception instead of being cut
    // short.
    EXPECT_EQ(raised([] {
                  matrix::create_int_colon_array(std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 48);
              }),
              "NUMORA:legacy_two_part:pmaxsize");
    EXPECT_EQ(errno, ERANGE);
}

TEST(ExpandColonObject, EveryForm)
{
    unique_ryarray_ptr o = matrix::create_int_colon_object(std::int64_t{3}, std::int64_t{3}, std::int64_t{12},
                                                           ryINT64_CLASS);
    unique_ryarray_ptr e = matrix::expand_colon_object(o.get());
    expect_row(e, ryINT64_CLASS, 4);
    EXPECT_EQ(elements<std::int64_t>(e), (std::vector<std::int64_t>{3, 6, 9, 12}));
    // Expansion builds a separate array and leaves its source packed.
    EXPECT_TRUE(o->has_flag(matrix::flags::colon_object));
    o = matrix::create_int_colon_object(std::uint64_t{10}, -3.0, std::uint64_t{1}, ryUINT64_CLASS);
    EXPECT_EQ(elements<std::uint64_t>(matrix::expand_colon_object(o.get())), (std::vector<std::uint64_t>{10, 7, 4, 1}));
    o = matrix::create_colon_object(1, 2, 9, ryDOUBLE_CLASS);
    EXPECT_EQ(elements<double>(matrix::expand_colon_object(o.get())), (std::vector<double>{1, 3, 5, 7, 9}));
    // The step is kept as a double, so an unsigned class can still count down: 9, 5, 1.
    o = matrix::create_colon_object(9, -4, 1, ryUINT8_CLASS);
    EXPECT_EQ(elements<std::uint8_t>(matrix::expand_colon_object(o.get())), (std::vector<std::uint8_t>{9, 5, 1}));
    // An array without the colon flag is refused, not copied through.
    unique_ryarray_ptr plain = matrix::create_colon_array(1, 1, 3, ryDOUBLE_CLASS);
    EXPECT_EQ(raised([&] { matrix::expand_colon_object(plain.get()); }), "NUMORA:legacy_two_part:invalidInput");
}

TEST(PublishedColon, HandOut)
{
    // The published calls hand out raw pointers that the caller must release with destroyArray.
    ryArray* a = api::ryColonop(1, 1, 3, ryDOUBLE_CLASS);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->numel(), 3u);
    matrix::destroyArray(a);
    a = api::ryExpandIntColonArray(std::int64_t{1}, std::int64_t{2}, std::int64_t{5});
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->class_id_, ryINT64_CLASS);
    matrix::destroyArray(a);
    // Expanding does not consume the object, so o and the array made from it are released
    // separately.
    ryArray* o = api::ryCreateColonObj(2, 2, 8);
    a = api::ryExpandColonObj(o);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->numel(), 4u);
    matrix::destroyArray(a);
    matrix::destroyArray(o);
    // Exceptions pass in every mode.
    EXPECT_EQ(raised([] { api::ryColonop(1, 1, inf, ryDOUBLE_CLASS); }), "NUMORA:legacy_two_part:pmaxsize");
}

}  // namespace
