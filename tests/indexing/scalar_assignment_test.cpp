// Scalar subscripted assignment: growth with zero fill, the growth rule,
// the real and complex value rules, and class checks.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>

#include "fixture.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;
namespace api = matrix::detail::noninlined::ry_array_api;


// Subscripts are zero-based here, so writing at position p needs an extent of p + 1. A single
// subscript lengthens a vector along its own direction, and an empty or 1 by 1 array grows into a
// row.
TEST(ScalarAssignment, GrowthWithZeroFill)
{
    // The fourth case does not grow: with two subscripts on a 2 by 3 by 4 array the second one
    // spans 3 * 4 = 12 positions, and 11 is the last of them.
    struct Case {
        Dims before;
        std::vector<std::size_t> subs;
        Dims after;
    } cases[] = {
        {{1, 3}, {5}, {1, 6}},
        {{3, 1}, {5}, {6, 1}},
        {{2, 3}, {2, 0}, {3, 3}},
        {{2, 3, 4}, {1, 11}, {2, 3, 4}},
        {{0, 0}, {0, 0}, {1, 1}},
        {{0, 0}, {2}, {1, 3}},
        {{1, 1}, {3}, {1, 4}},
    };
    for (const Case& c : cases) {
        unique_ryarray_ptr a = doubles(c.before);
        api::ryScalarSubscriptedAssignment(a.get(), c.subs.data(), c.subs.size(), 7.0);
        EXPECT_EQ(dims_of(a.get()), c.after);
    }
    unique_ryarray_ptr r = doubles({1, 3}, {1, 2, 3});
    const std::size_t at5[] = {5};
    api::ryScalarSubscriptedAssignment(r.get(), at5, 1, 9.0);
    // The old length was 3 and the target is offset 5, so offsets 3 and 4 are filled with zero.
    EXPECT_EQ(data_of<double>(r.get(), 6), (std::vector<double>{1, 2, 3, 0, 0, 9}));
    unique_ryarray_ptr one = doubles({0, 0});
    const std::size_t origin[] = {0, 0};
    api::ryScalarSubscriptedAssignment(one.get(), origin, 2, 4.0);
    // Growing an empty array to 1 by 1 must also update the flag that marks a double scalar, not
    // just the dimensions.
    EXPECT_TRUE(one->has_flag(matrix::flags::scalar_double));
}

TEST(ScalarAssignment, RefusalsChangeNothing)
{
    unique_ryarray_ptr m = doubles({2, 3}, {1, 2, 3, 4, 5, 6});
    // Offset 6 is one past the six elements of a 2 by 3 matrix. One subscript does not say which
    // dimension should grow, so the assignment is refused.
    const std::size_t at6[] = {6};
    EXPECT_EQ(raised([&] { api::ryScalarSubscriptedAssignment(m.get(), at6, 1, 1.0); }).reported,
              "NUMORA:indexed_matrix_cannot_be_resized");
    unique_ryarray_ptr nd = doubles({2, 3, 4});
    // The second subscript runs over the folded extent 3 * 4 = 12. Offset 12 is past it, and a
    // folded dimension cannot be grown.
    const std::size_t past[] = {1, 12};
    EXPECT_EQ(raised([&] { api::ryScalarSubscriptedAssignment(nd.get(), past, 2, 1.0); }).reported,
              "NUMORA:indexed_matrix_cannot_be_resized");
    // The value is written at the overload's width: another class is refused.
    const std::size_t at0[] = {0};
    EXPECT_EQ(raised([&] { api::ryScalarSubscriptedAssignment(m.get(), at0, 1, std::int8_t{1}); }).carried,
              "NUMORA:index:classMismatch");
    unique_ryarray_ptr i8 = make<std::int8_t>(ryINT8_CLASS, {1, 1}, {0});
    EXPECT_EQ(raised([&] { api::ryScalarSubscriptedAssignment(i8.get(), at0, 1, 1.0); }).carried,
              "NUMORA:index:classMismatch");
    EXPECT_EQ(raised([&] { api::ryScalarSubscriptedAssignment(m.get(), at0, 0, 1.0); }).carried,
              "NUMORA:legacy_two_part:nindexIsZero");
    // The needed extent is the offset plus one, which would wrap to 0 for the largest size_t, so
    // the size limit has to be checked without that sum.
    const std::size_t huge[] = {~std::size_t{0}};
    EXPECT_EQ(raised([&] { api::ryScalarSubscriptedAssignment(m.get(), huge, 1, 1.0); }).carried,
              "NUMORA:legacy_two_part:pmaxsize");
    // These two checks cover all the refusals above at once: neither the shape nor a value of m
    // may have changed.
    EXPECT_EQ(dims_of(m.get()), (Dims{2, 3}));
    EXPECT_EQ(data_of<double>(m.get(), 6), (std::vector<double>{1, 2, 3, 4, 5, 6}));
    api::ryScalarSubscriptedAssignment(i8.get(), at0, 1, static_cast<signed char>(-5));
    EXPECT_EQ(data_of<std::int8_t>(i8.get(), 1)[0], -5);
}

TEST(ScalarAssignment, ComplexValueRules)
{
    const std::size_t at1[] = {1};
    unique_ryarray_ptr a = doubles({1, 3}, {1, 2, 3});
    // A complex value with a zero imaginary part is stored as a real one, and the array gets no
    // imaginary storage.
    api::ryScalarSubscriptedAssignment(a.get(), at1, 1, std::complex<double>(5, 0));
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ(data_of<double>(a.get(), 3)[1], 5.0);
    api::ryScalarSubscriptedAssignment(a.get(), at1, 1, std::complex<double>(5, NAN));
    EXPECT_TRUE(a->is_complex()) << "a NaN imaginary part is not zero";
    // Writing a real value clears the imaginary part at that position. The NaN was the last
    // nonzero one, so the array goes back to real storage.
    api::ryScalarSubscriptedAssignment(a.get(), at1, 1, 6.0);
    EXPECT_FALSE(a->is_complex()) << "the other imaginary parts are zero";
    EXPECT_EQ(data_of<double>(a.get(), 3), (std::vector<double>{1, 6, 3}));

    const std::size_t at0[] = {0};
    unique_ryarray_ptr s = make<float>(rySINGLE_CLASS, {1, 1}, {1, 2}, ryCOMPLEX);
    api::ryScalarSubscriptedAssignment(s.get(), at0, 1, std::complex<float>(3, 4));
    EXPECT_TRUE(s->is_complex());
    // The same narrowing applies to a single-precision scalar: its one imaginary part turns from 4
    // to 0.
    api::ryScalarSubscriptedAssignment(s.get(), at0, 1, std::complex<float>(3, 0));
    EXPECT_FALSE(s->is_complex());
}

}  // namespace
