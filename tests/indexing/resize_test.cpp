// The resize engine: growth in place within capacity, new blocks sized by
// the capacity rule, elements keeping their subscripts, fill elements with
// their own references, and the resize entry point.
#include <gtest/gtest.h>

#include <complex>
#include <numeric>

#include "fixture.h"
#include "core/class_ops.h"
#include "data/function_handle/payload.h"
#include "indexing/resize.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;
using matrix::indexing::dataNeedsBlockMove;
using matrix::indexing::resizeArrayData;
using matrix::indexing::setResizedDimensions;
namespace api = matrix::detail::noninlined::ry_array_api;



// Grows arrays in place and checks the block, the dimensions and the elements afterwards. grow()
// calls resizeArrayData with the old and new extents, which may be a folded view, such as {200}
// for a 1 x 200 array; the length of from counts for both lists, so to must be at least as long.
// Without a fill, new numeric elements read as zero. Comparing pdata_ before and after shows
// whether the block was kept. The last test goes through ryResizeArray, which takes just the new
// dimensions.
void grow(ryArray_tag* a, Dims from, Dims to, const ryArray_tag* fill = nullptr, bool forceRow = false)
{
    resizeArrayData(a, from.size(), from.data(), to.data(), forceRow, fill);
}

TEST(ResizeEngine, CapacityRuleDecidesBlockAndGrowableFlag)
{
    unique_ryarray_ptr a = iota1({1, 200});
    grow(a.get(), {200}, {300});
    EXPECT_TRUE(a->has_flag(matrix::flags::growable));  // a block of 512
    EXPECT_EQ(dims_of(a.get()), (Dims{1, 300}));
    void* block = a->pdata_;
    grow(a.get(), {300}, {301});
    EXPECT_EQ(a->pdata_, block) << "growth within capacity keeps the block";
    EXPECT_TRUE(a->has_flag(matrix::flags::growable));
    const auto v = data_of<double>(a.get(), 301);
    // Offset 199 is the last original element, 200 the first added by the growth to 300, and 300
    // the one added inside the existing block.
    EXPECT_EQ(v[199], 200.0);
    EXPECT_EQ(v[200], 0.0);
    EXPECT_EQ(v[300], 0.0);
    // 512 is exactly the capacity, so even the last free place is used without a new block.
    grow(a.get(), {301}, {512});
    EXPECT_EQ(a->pdata_, block);

    unique_ryarray_ptr small = iota1({1, 10});
    grow(small.get(), {10}, {20});
    EXPECT_FALSE(small->has_flag(matrix::flags::growable)) << "below 257 the capacity is the count";

    unique_ryarray_ptr empty = make<double>(ryDOUBLE_CLASS, {0, 0}, {});
    grow(empty.get(), {0}, {1000});
    EXPECT_FALSE(empty->has_flag(matrix::flags::growable)) << "no room before: exactly the new count";
    EXPECT_EQ(empty->numel(), 1000u);
}

TEST(ResizeEngine, ElementsKeepTheirSubscriptsAndNewOnesGetTheFill)
{
    unique_ryarray_ptr a = iota1({2, 2});
    unique_ryarray_ptr nine = row({9});
    grow(a.get(), {2, 2}, {3, 2}, nine.get());
    EXPECT_EQ(dims_of(a.get()), (Dims{3, 2}));
    // Storage runs down the columns, so adding a row moves the second column: 3 goes from offset 2
    // to 3, and each column ends with the fill.
    EXPECT_EQ(data_of<double>(a.get(), 6), (std::vector<double>{1, 2, 9, 3, 4, 9}));

    // Growable 2 x 300 int16 to 2 x 500: only the trailing extent grows, so
    // nothing moves and the new tail is filled in place.
    unique_ryarray_ptr b = make<std::int16_t>(ryINT16_CLASS, {2, 200}, std::vector<std::int16_t>(400, 5));
    grow(b.get(), {2, 200}, {2, 300});
    ASSERT_TRUE(b->has_flag(matrix::flags::growable));
    void* block = b->pdata_;
    unique_ryarray_ptr seven = make<std::int16_t>(ryINT16_CLASS, {1, 1}, {7});
    grow(b.get(), {2, 300}, {2, 500}, seven.get());
    EXPECT_EQ(b->pdata_, block);
    // Offsets 400 to 599 came with the first growth, which had no fill, and so are 0. The fill
    // covers 600 to 999.
    const auto v = data_of<std::int16_t>(b.get(), 1000);
    EXPECT_EQ(v[399], 5);
    EXPECT_EQ(v[400], 0);
    EXPECT_EQ(v[600], 7);
    EXPECT_EQ(v[999], 7);
}

TEST(ResizeEngine, ComplexFillSetsBothHalves)
{
    unique_ryarray_ptr a = make<float>(rySINGLE_CLASS, {1, 2}, {1, 2, 3, 4}, ryCOMPLEX);
    unique_ryarray_ptr f = make<float>(rySINGLE_CLASS, {1, 1}, {5, 6}, ryCOMPLEX);
    grow(a.get(), {2}, {4}, f.get());
    // Four complex elements are eight floats, real and imaginary parts alternating; each new
    // element is the whole pair 5, 6.
    EXPECT_EQ(data_of<float>(a.get(), 8), (std::vector<float>{1, 2, 3, 4, 5, 6, 5, 6}));
}

TEST(ResizeEngine, CellFillGivesEverySlotItsOwnReference)
{
    unique_ryarray_ptr a = matrix::detail::do_create_cell(Dims{1, 1});
    unique_ryarray_ptr fill = matrix::detail::do_create_cell(Dims{1, 1});
    static_cast<ryArray_tag**>(fill->pdata_)[0] = row({4, 5}).release();
    grow(a.get(), {1}, {3}, fill.get());
    fill.reset();  // the caller releases its fill right after the resize
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    // This slot was there before the resize as an empty element, so the fill must leave it null.
    EXPECT_EQ(slots[0], nullptr);
    ASSERT_NE(slots[1], nullptr);
    ASSERT_NE(slots[2], nullptr);
    EXPECT_EQ(data_of<double>(slots[1], 2), (std::vector<double>{4, 5}));
    EXPECT_EQ(data_of<double>(slots[2], 2), (std::vector<double>{4, 5}));
}

TEST(ResizeEngine, FunctionHandlesStayScalar)
{
    unique_ryarray_ptr h =
        matrix::detail::do_create_numeric(Dims{1, 1}, ryFUNCTION_CLASS, ryREAL);
    // Three extents that are all 1 still describe a scalar, so this call is accepted; a second
    // element is what raises.
    EXPECT_NO_THROW(grow(h.get(), {1, 1, 1}, {1, 1, 1}));
    const Raised r = raised([&] { grow(h.get(), {1, 1}, {1, 2}); });
    EXPECT_EQ(r.carried, "NUMORA:legacy_two_part:err_non_scalar_function_handles");
    EXPECT_EQ(dims_of(h.get()), (Dims{1, 1}));
}

TEST(ResizeEngine, ShrinkIsRefusedAndChangesNothing)
{
    unique_ryarray_ptr a = iota1({3, 3});
    void* block = a->pdata_;
    // One extent shrinks while the other grows. The refusal has to come before anything is
    // touched, as the same block and dimensions show.
    EXPECT_EQ(raised([&] { grow(a.get(), {3, 3}, {2, 4}); }).carried, "NUMORA:index:resizeWouldShrink");
    EXPECT_EQ(a->pdata_, block);
    EXPECT_EQ(dims_of(a.get()), (Dims{3, 3}));
}

// An element's offset depends on every extent but the last, so a change in the last one alone
// moves nothing. Going from {1, 3} to {4, 3}, the second column's first element shifts from offset
// 1 to 4.
TEST(ResizeEngine, BlockMoveDecision)
{
    struct Case {
        Dims from, to;
        bool moves;
    } cases[] = {
        {{5}, {9}, false},           // one extent
        {{2, 3}, {2, 5}, false},     // only the last extent
        {{1, 3}, {4, 3}, true},      // leading extent of a non-vector
        {{3, 1}, {5, 1}, false},     // vector along the changed extent
        {{2, 2}, {3, 2}, true},
        {{1, 1}, {2, 2}, true},      // all ones: at most one element moves
    };
    for (const Case& c : cases) {
        EXPECT_EQ(dataNeedsBlockMove(c.from.data(), c.to.data(), c.from.size()), c.moves);
    }
}

TEST(ResizeEngine, DimensionUpdateRules)
{
    struct Case {
        Dims before, given;
        bool forceRow;
        Dims after;
    } cases[] = {
        {{0, 1}, {4}, false, {4, 1}},
        {{0, 0}, {4}, false, {1, 4}},
        {{3, 1}, {4}, true, {1, 4}},
        {{3, 1}, {4}, false, {4, 1}},
        {{1, 1, 3}, {5}, false, {1, 1, 5}},
        {{2, 3, 4}, {3, 12}, false, {3, 3, 4}},  // trailing dimensions stay
        {{2, 3}, {3, 4, 2}, false, {3, 4, 2}},
    };
    for (const Case& c : cases) {
        // No values are supplied, since just the dimensions are updated and read here.
        unique_ryarray_ptr a = make<double>(ryDOUBLE_CLASS, c.before, {});
        setResizedDimensions(a.get(), c.given.data(), c.given.size(), c.forceRow);
        EXPECT_EQ(dims_of(a.get()), c.after);
    }
}

TEST(ResizeArray, ListedDimensionsEveryElementKeepsItsSubscripts)
{
    unique_ryarray_ptr same = iota1({2, 3});
    const std::size_t flat[2] = {1, 6};
    api::ryResizeArray(same.get(), 2, flat);
    EXPECT_EQ(dims_of(same.get()), (Dims{1, 6})) << "an equal count still takes the listed dimensions";

    unique_ryarray_ptr col = iota1({3, 1});
    // The first extent drops from 3 to 1, yet this is no shrink: the three elements keep their
    // order along the new row and two zeros follow.
    const std::size_t five[2] = {1, 5};
    api::ryResizeArray(col.get(), 2, five);
    EXPECT_EQ(dims_of(col.get()), (Dims{1, 5}));
    EXPECT_EQ(data_of<double>(col.get(), 5), (std::vector<double>{1, 2, 3, 0, 0}));

    unique_ryarray_ptr m = iota1({2, 3});
    const std::size_t bigger[2] = {3, 4};
    api::ryResizeArray(m.get(), 2, bigger);
    // Each old column of two gains a zero at its end, and the fourth column is all zeros.
    EXPECT_EQ(data_of<double>(m.get(), 12), (std::vector<double>{1, 2, 0, 3, 4, 0, 5, 6, 0, 0, 0, 0}));

    unique_ryarray_ptr s = iota1({2, 3});
    // Four elements cannot hold the six there are, so the call is refused.
    const std::size_t smaller[2] = {2, 2};
    EXPECT_EQ(raised([&] { api::ryResizeArray(s.get(), 2, smaller); }).carried, "NUMORA:index:resizeWouldShrink");
    EXPECT_EQ(dims_of(s.get()), (Dims{2, 3}));

    unique_ryarray_ptr sp = sparse(ryDOUBLE_CLASS, 2, 2, {{0, 0}});
    EXPECT_EQ(raised([&] { api::ryResizeArray(sp.get(), 2, bigger); }).carried, "NUMORA:index:unsupportedIndexing");
}

}  // namespace
