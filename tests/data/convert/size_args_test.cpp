// Size and index arguments: one double as an index, a double array as
// indices, the size arguments of a creation call and the last index of a
// subscript position, with the inputs the older interface misread.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "support/data_support.h"
#include "mem/mem.h"
#include "ry/convert.h"
#include "support/sweep.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Builds a 1-by-N full double array whose values stand in the order given, so the column count is
// the length of the list.
unique_ryarray_ptr row(std::initializer_list<double> v)
{
    return full<double>(ryDOUBLE_CLASS, 1, v.size(), v);
}

// Only the shape of the result matters to the callers, so no element value is set here and none
// should be relied on.
unique_ryarray_ptr of_dims(std::vector<std::uint64_t> d)
{
    return matrix::detail::do_create_numeric({d.data(), d.size()}, ryDOUBLE_CLASS, ryREAL);
}

TEST(SizeAndIndexArguments, TheTableOfCases)
{
    // ryCheckIndex
    struct Index {
        double d;
        std::size_t want;
        const char* id;
    };
    // Negative values, minus infinity included, give 0, and a fraction is cut off, so 3.9 gives 3.
    // The upper bound is 2^48 - 1 = 281474976710655; one more is refused for its size. NaN and
    // plus infinity have an error of their own, separate from the size error.
    const Index indices[] = {
        {-2.5, 0, nullptr},
        {-inf, 0, nullptr},
        {3.9, 3, nullptr},
        {281474976710655.0, 281474976710655u, nullptr},
        {281474976710656.0, 0, "NUMORA:pmaxsize"},
        {nan, 0, "NUMORA:nonaninf"},
        {inf, 0, "NUMORA:nonaninf"},
    };
    for (const Index& c : indices) {
        if (c.id == nullptr) {
            EXPECT_EQ(api::ryCheckIndex(c.d), c.want) << c.d;
        } else {
            EXPECT_EQ(error_id([&] { api::ryCheckIndex(c.d); }), c.id) << c.d;
        }
    }

    // ryArgMustBeIndices
    std::size_t out[3] = {9, 9, 9};
    // The negative value becomes 0 although it has a fraction, while the positive 2.5 further down
    // is refused: here a fraction is an error, not cut off as in ryCheckIndex.
    auto v = row({2, -1.5, 4});
    api::ryArgMustBeIndices(v.get(), 3, out);
    EXPECT_EQ((std::vector<std::size_t>(out, out + 3)), (std::vector<std::size_t>{2, 0, 4}));
    // An empty array stands for zeros: the three outputs are overwritten with 0 although there is
    // no element to read.
    auto empty = of_dims({0, 0});
    api::ryArgMustBeIndices(empty.get(), 3, out);
    EXPECT_EQ((std::vector<std::size_t>(out, out + 3)), (std::vector<std::size_t>{0, 0, 0}));
    auto frac = row({2.5});
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(frac.get(), 1, out); }), "NUMORA:NonIntegerInput");
    // The count asked for must match the three elements of v, and the two directions differ in
    // their error: asking for 2 is NonScalarInput, asking for 4 is badopt.
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(v.get(), 2, out); }), "NUMORA:NonScalarInput");
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(v.get(), 4, out); }), "NUMORA:badopt");
    auto z = full<double>(ryDOUBLE_CLASS, 1, 1, {1, 1}, true);
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(z.get(), 1, out); }), "NUMORA:obsoleteComplexInput");

    // ryGetDims
    struct Dims {
        // These pointers are borrowed; the arrays they point to are the locals around the table
        // and must outlive it.
        std::vector<const ryArray_tag*> args;
        std::vector<std::size_t> dims;
        std::size_t numel;
    };
    auto three = row({3});
    auto two = row({2});
    auto vec = row({2, 3, 4});
    auto i32 = full<std::int32_t>(ryINT32_CLASS, 1, 1, {5});
    // One scalar gives a square, so 3 means 3 by 3 with 9 elements, while one row vector lists the
    // dimensions itself. With several arguments each gives one dimension, and an empty one counts
    // as 0. No argument at all means 1 by 1.
    const Dims dims_cases[] = {
        {{}, {1, 1}, 1},
        {{three.get()}, {3, 3}, 9},
        {{vec.get()}, {2, 3, 4}, 24},
        {{two.get(), empty.get()}, {2, 0}, 0},
        {{empty.get()}, {0, 0}, 0},
        {{i32.get()}, {5, 5}, 25},
        {{two.get(), three.get(), i32.get()}, {2, 3, 5}, 30},
    };
    for (const Dims& c : dims_cases) {
        // Four slots are enough for the longest case, which has three dimensions; only the first
        // nd of them are compared.
        std::size_t d[4] = {};
        std::size_t nd = 0;
        EXPECT_EQ(api::ryGetDims(c.args.size(), c.args.data(), d, &nd), c.numel);
        EXPECT_EQ(std::vector<std::size_t>(d, d + nd), c.dims);
    }
    auto column = full<double>(ryDOUBLE_CLASS, 2, 1, {2, 3});
    std::size_t d[4];
    std::size_t nd = 0;
    const ryArray_tag* col_arg[1] = {column.get()};
    EXPECT_EQ(error_id([&] { api::ryGetDims(1, col_arg, d, &nd); }), "NUMORA:NonIntegerInput");
    const ryArray_tag* pair_arg[2] = {two.get(), vec.get()};
    EXPECT_EQ(error_id([&] { api::ryGetDims(2, pair_arg, d, &nd); }), "NUMORA:NonScalarInput");
    // Each factor is 2^24, a valid dimension by itself, but the product is 2^48, one above the
    // largest index accepted in the first table.
    auto huge = row({16777216, 16777216});
    const ryArray_tag* huge_arg[1] = {huge.get()};
    EXPECT_EQ(error_id([&] { api::ryGetDims(1, huge_arg, d, &nd); }), "NUMORA:pmaxsize");

    // ryGetEnd
    struct End {
        std::vector<std::uint64_t> dims;
        std::size_t k;
        std::size_t n;
        double want;
    };
    // The last position covers the remaining dimensions together: for 2 by 3 by 4, position 2 of 2
    // ends at 3 * 4 = 12, but position 2 of 3 ends at 3. A position past the last dimension ends
    // at 1.
    const End ends[] = {
        {{2, 3, 4}, 1, 1, 24}, {{2, 3, 4}, 2, 2, 12}, {{2, 3, 4}, 2, 3, 3},
        {{2, 3, 4}, 4, 4, 1},  {{2, 3}, 3, 3, 1},     {{2, 3}, 2, 2, 3},
        {{2, 3}, 1, 2, 2},     {{2, 3, 4}, 3, 3, 4},
    };
    for (const End& c : ends) {
        auto a = of_dims(c.dims);
        EXPECT_EQ(api::ryGetEnd(a.get(), c.k, c.n), c.want) << c.k << " of " << c.n;
    }
}

// What the older interface read out of bounds or misread is refused.
TEST(SizeAndIndexArguments, PositionZeroAndOtherClassesAreRefused)
{
    auto a = of_dims({2, 3});
    EXPECT_EQ(error_id([&] { api::ryGetEnd(a.get(), 0, 1); }), "NUMORA:indices:badPosition");

    std::size_t out[2] = {7, 7};
    auto i32 = full<std::int32_t>(ryINT32_CLASS, 1, 2, {1, 2});
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(i32.get(), 2, out); }), "NUMORA:indices:notFullDouble");
    auto f = full<float>(rySINGLE_CLASS, 1, 1, {1});
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(f.get(), 1, out); }), "NUMORA:indices:notFullDouble");
    EXPECT_EQ(error_id([&] { api::ryArgMustBeIndices(nullptr, 1, out); }), "NUMORA:indices:notFullDouble");
    EXPECT_EQ(out[0], 7u);
    // ryGetDims converts such arguments itself first.
    const ryArray_tag* args[1] = {i32.get()};
    std::size_t d[2];
    std::size_t nd = 0;
    // The int32 row {1, 2} that was refused above is accepted here and read as the dimensions 1 by
    // 2, hence the product 2.
    EXPECT_EQ(api::ryGetDims(1, args, d, &nd), 2u);
    // A conversion that gives nothing (memory exhausted outside library
    // mode) is reported, never read as an array.
    ry_test::InjectionDisarm disarm;
    foundation::core::mem::test::fail_all_allocations(true);
    EXPECT_THROW(api::ryGetDims(1, args, d, &nd), std::bad_alloc);
}

}  // namespace
