// Vector and matrix resizing for appending callers.
#include <gtest/gtest.h>

#include "fixture.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;
namespace api = matrix::detail::noninlined::ry_array_api;


// Every call states the dimensions the array has now as well as the ones it should get, and a
// wrong statement is refused.
TEST(ResizeDoubleMatrix, InPlaceWithinCapacityAndBlockMoves)
{
    unique_ryarray_ptr a = doubles({200, 1});
    api::ryResizeDoubleMatrix(a.get(), 200, 1, 300, 1, false);  // a block of 512
    ASSERT_TRUE(a->has_flag(matrix::flags::growable));
    void* block = a->pdata_;
    static_cast<double*>(a->pdata_)[299] = 3;
    // 400 elements fit in the 512-element block, so the address must not change; element 299
    // survives and the newly exposed element 399 reads zero.
    api::ryResizeDoubleMatrix(a.get(), 300, 1, 400, 1, false);
    EXPECT_EQ(a->pdata_, block);
    EXPECT_EQ(dims_of(a.get()), (Dims{400, 1}));
    EXPECT_EQ(data_of<double>(a.get(), 400)[299], 3.0);
    EXPECT_EQ(data_of<double>(a.get(), 400)[399], 0.0);

    unique_ryarray_ptr m = doubles({2, 2}, {1, 2, 3, 4});
    // Data is stored by columns, so adding a row moves the second column from index 2 to index 3
    // and zeroes the gap after each column.
    api::ryResizeDoubleMatrix(m.get(), 2, 2, 3, 2, false);
    EXPECT_EQ(data_of<double>(m.get(), 6), (std::vector<double>{1, 2, 0, 3, 4, 0}));
    api::ryResizeDoubleMatrix(m.get(), 3, 2, 1, 1, true);
    EXPECT_TRUE(m->is_complex()) << "made complex even without growth";

    unique_ryarray_ptr e = doubles({0, 0});
    api::ryResizeDoubleMatrix(e.get(), 0, 0, 4, 4, false);
    EXPECT_EQ(dims_of(e.get()), (Dims{4, 4}));
    EXPECT_FALSE(e->has_flag(matrix::flags::growable));

    // The caller claims 4x4 for a 2x2 array; the error must come before any dimension is changed.
    unique_ryarray_ptr wrong = doubles({2, 2});
    EXPECT_EQ(raised([&] { api::ryResizeDoubleMatrix(wrong.get(), 4, 4, 8, 8, false); }).carried,
              "NUMORA:index:dimensionsDoNotMatch");
    EXPECT_EQ(dims_of(wrong.get()), (Dims{2, 2}));
}

TEST(ResizeVector, ShapesAndRefusals)
{
    // Vectors keep their orientation, while 1x1 and 0x5 become rows; 3x0 and 2x3 are refused and
    // keep their shape.
    struct Case {
        Dims before;
        bool ok;
        Dims after;
    } cases[] = {
        {{1, 3}, true, {1, 10}}, {{3, 1}, true, {10, 1}}, {{1, 1}, true, {1, 10}},
        {{0, 5}, true, {1, 10}}, {{1, 0}, true, {1, 10}}, {{3, 0}, false, {3, 0}},
        {{2, 3}, false, {2, 3}},
    };
    for (const Case& c : cases) {
        unique_ryarray_ptr a = doubles(c.before);
        EXPECT_EQ(api::ryResizeDoubleVector(a.get(), c.before[0], c.before[1], 10, false), c.ok);
        EXPECT_EQ(dims_of(a.get()), c.after);
    }
    // A 2x3 matrix is accepted here because the 6 elements asked for are already there.
    unique_ryarray_ptr full = doubles({2, 3});
    EXPECT_TRUE(api::ryResizeDoubleVector(full.get(), 2, 3, 6, false));
    unique_ryarray_ptr s = text(u"ab");
    EXPECT_TRUE(api::ryResizeNumericVector(s.get(), 1, 2, 5, true));
    EXPECT_FALSE(s->is_complex()) << "char is never made complex";
    EXPECT_EQ(dims_of(s.get()), (Dims{1, 5}));
    // A false return can still change the array: it starts as 1x0 and ends with the 1x2 the caller
    // passed as its current size.
    unique_ryarray_ptr l = mask({1, 0});
    EXPECT_FALSE(api::ryResizeNumericVector(l.get(), 1, 2, 5, false));
    EXPECT_EQ(dims_of(l.get()), (Dims{1, 2}));
    unique_ryarray_ptr i16 = make<std::int16_t>(ryINT16_CLASS, {1, 2}, {4, 5});
    EXPECT_TRUE(api::ryResizeNumericVector(i16.get(), 1, 2, 4, true));
    EXPECT_TRUE(i16->is_complex());
    // Real and imaginary parts alternate, so 4 complex elements take 8 values.
    EXPECT_EQ(data_of<std::int16_t>(i16.get(), 8), (std::vector<std::int16_t>{4, 0, 5, 0, 0, 0, 0, 0}));
}

TEST(ResizeVector, CapacityRule)
{
    // Growing from 300 to 301 leaves room for 512 elements, so the next resize stays in place;
    // growing from 100 to 101 adds no growable block.
    unique_ryarray_ptr a = doubles({1, 300});
    ASSERT_TRUE(api::ryResizeDoubleVector(a.get(), 1, 300, 301, false));
    EXPECT_TRUE(a->has_flag(matrix::flags::growable));
    void* block = a->pdata_;
    api::ryResizeDoubleVector(a.get(), 1, 301, 512, false);
    EXPECT_EQ(a->pdata_, block);
    unique_ryarray_ptr b = doubles({1, 100});
    api::ryResizeDoubleVector(b.get(), 1, 100, 101, false);
    EXPECT_FALSE(b->has_flag(matrix::flags::growable));
}

}  // namespace
