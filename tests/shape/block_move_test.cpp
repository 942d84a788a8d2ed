// Capacity rule and block move kernels.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <vector>

#include "core/array.h"
#include "shape/block_move.h"

namespace {

using matrix::detail::growBlockMove;
using matrix::detail::growBlockMove2D;
using matrix::detail::growBlockMoveToComplex;
using matrix::detail::noninlined::ry_array_api::ryGetCapacity;
using Dims = std::vector<std::uint64_t>;

// Checks the rule that rounds an element count up to a capacity, and the kernels that spread a
// block out into a larger array. Tables of cases drive most of the tests: the source holds 1, 2, 3
// and so on, unwritten cells keep a marker, and the whole destination is compared. Data lie column
// by column, with the first extent varying fastest. Many moves run in place, with source and
// destination sharing one buffer, so the order in which elements move matters. The tests share no
// state and can run in any order.
struct CapacityCase {
    std::uint64_t n;
    std::uint64_t capacity;
};

class Capacity : public ::testing::TestWithParam<CapacityCase> {};

TEST_P(Capacity, Rule)
{
    EXPECT_EQ(ryGetCapacity(GetParam().n), GetParam().capacity) << GetParam().n;
}

// The cases sit on both sides of each change in the rule. Up to 134217728 (2^27) the listed counts
// go to a power of two, as 257 goes to 512. Above that they go to multiples of 2^27: 268435457
// gives 402653184, which is 3 * 2^27. At 2^48 - 2 the result still rounds up to 2^48, but from
// 2^48 - 1 on the count comes back unchanged, even for the largest 64-bit value.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Capacity,
    ::testing::Values(CapacityCase{0, 0}, CapacityCase{1, 1}, CapacityCase{256, 256}, CapacityCase{257, 512},
                      CapacityCase{1000, 1024}, CapacityCase{1024, 1024}, CapacityCase{1025, 2048},
                      CapacityCase{134217727, 134217728}, CapacityCase{134217728, 134217728},
                      CapacityCase{134217729, 268435456}, CapacityCase{268435457, 402653184},
                      CapacityCase{281474976710654ull, 281474976710656ull},
                      CapacityCase{281474976710655ull, 281474976710655ull},
                      CapacityCase{281474976710656ull, 281474976710656ull},
                      CapacityCase{std::uint64_t{1} << 63, std::uint64_t{1} << 63},
                      CapacityCase{~std::uint64_t{0}, ~std::uint64_t{0}}));

TEST(Capacity, MonotoneAndStableUpToItsCapacity)
{
    // Every count from n up to its capacity maps to the same capacity: growth
    // in place stays growable.
    for (std::uint64_t n : {257ull, 300ull, 511ull, 4097ull, 134217000ull, 134217729ull, 200000000000ull}) {
        const std::uint64_t c = ryGetCapacity(n);
        ASSERT_GE(c, n);
        EXPECT_EQ(ryGetCapacity(c), c) << n;
        // Tries the midpoint: for 300 the capacity is 512, and 300 + 106 = 406 must give 512 too.
        // One past the capacity, 513, must give more.
        EXPECT_EQ(ryGetCapacity(n + (c - n) / 2), c) << n;
        EXPECT_GT(ryGetCapacity(c + 1), c) << n;
    }
    EXPECT_EQ(ryGetCapacity(300), 512u);
    EXPECT_EQ(ryGetCapacity(512), 512u);
    EXPECT_EQ(ryGetCapacity(513), 1024u);
}

// Source values 1, 2, 3, ...; untouched destination cells hold -1; the fill
// element is 0 (so every case is written with small integers).
std::vector<double> run_move(const Dims& sd, const Dims& dd, bool fill, bool in_place, double fv = 0,
                             const double* fill_ptr_override = nullptr, bool use_null = false)
{
    std::uint64_t sn = 1, dn = 1;
    for (auto d : sd) sn *= d;
    for (auto d : dd) dn *= d;
    // At least one cell is allocated even when an extent is 0, so data() points to real storage.
    // For an empty destination the result then has one cell, not none.
    std::vector<double> dst(std::max<std::uint64_t>(dn, 1), -1.0);
    std::vector<double> src(std::max<std::uint64_t>(sn, 1));
    std::iota(src.begin(), src.end(), 1.0);
    // A null request wins over the override pointer, and the override wins over fv.
    const double* fp = use_null ? nullptr : (fill_ptr_override ? fill_ptr_override : &fv);
    if (in_place) {
        // Copies only the sn real elements, not the spare cell of an empty source. The destination
        // must hold at least that many.
        std::copy(src.begin(), src.begin() + static_cast<std::ptrdiff_t>(sn), dst.begin());
        growBlockMove<double>(dst.data(), sd.data(), dst.data(), dd.data(), sd.size(), fill, fp);
    } else {
        growBlockMove<double>(src.data(), sd.data(), dst.data(), dd.data(), sd.size(), fill, fp);
    }
    return dst;
}

struct MoveCase {
    const char* name;
    Dims src;
    Dims dst;
    bool fill;
    std::vector<double> expected;  // -1: untouched; 0: the fill element
};

class BlockMove : public ::testing::TestWithParam<MoveCase> {};

TEST_P(BlockMove, DisjointAndInPlaceAgree)
{
    const MoveCase& c = GetParam();
    EXPECT_EQ(run_move(c.src, c.dst, c.fill, false), c.expected) << c.name << " disjoint";
    if (c.fill) {
        // In place, the cells that are not written still hold source data,
        // so only filled moves have a defined whole-block result.
        EXPECT_EQ(run_move(c.src, c.dst, c.fill, true), c.expected) << c.name << " in place";
    }
}

// Take 2x2 into 3x3: the source columns are 1, 2 and 3, 4. Each gains one fill cell, and a third
// column is all fill, giving 1, 2, 0, 3, 4, 0, 0, 0, 0. An extent of 0 in the source means nothing
// is copied, but the fill still covers the whole destination.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockMove,
    ::testing::Values(
        MoveCase{"1d fill", {3}, {5}, true, {1, 2, 3, 0, 0}},
        MoveCase{"1d no fill", {3}, {5}, false, {1, 2, 3, -1, -1}},
        MoveCase{"2d 2x2 into 3x3", {2, 2}, {3, 3}, true, {1, 2, 0, 3, 4, 0, 0, 0, 0}},
        MoveCase{"2d no fill", {2, 2}, {3, 3}, false, {1, 2, -1, 3, 4, -1, -1, -1, -1}},
        MoveCase{"3d 1x3x1 into 2x3x1", {1, 3, 1}, {2, 3, 1}, true, {1, 0, 2, 0, 3, 0}},
        MoveCase{"3d 2x2x2 into 3x2x2", {2, 2, 2}, {3, 2, 2}, true, {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0}},
        MoveCase{"3d 2x2x2 into 3x2x3", {2, 2, 2}, {3, 2, 3}, true,
                 {1, 2, 0, 3, 4, 0, 5, 6, 0, 7, 8, 0, 0, 0, 0, 0, 0, 0}},
        MoveCase{"3d 2x2x2 into 2x3x2", {2, 2, 2}, {2, 3, 2}, true, {1, 2, 3, 4, 0, 0, 5, 6, 7, 8, 0, 0}},
        MoveCase{"all ones fill", {1, 1, 1}, {2, 2, 2}, true, {1, 0, 0, 0, 0, 0, 0, 0}},
        MoveCase{"all ones no fill", {1, 1, 1}, {2, 2, 2}, false, {1, -1, -1, -1, -1, -1, -1, -1}},
        MoveCase{"empty source fill", {2, 0, 2}, {2, 3, 2}, true, std::vector<double>(12, 0)},
        MoveCase{"empty source no fill", {2, 0, 2}, {2, 3, 2}, false, std::vector<double>(12, -1)},
        MoveCase{"2d empty column", {0, 2}, {2, 2}, true, {0, 0, 0, 0}},
        MoveCase{"3d middle kept dim", {2, 1, 2}, {3, 2, 2}, true, {1, 2, 0, 0, 0, 0, 3, 4, 0, 0, 0, 0}},
        MoveCase{"4d", {2, 1, 1, 2}, {2, 2, 1, 2}, true, {1, 2, 0, 0, 3, 4, 0, 0}}));

TEST(BlockMove, ZeroDimensionsCopiesOneElementAndFillsNothing)
{
    double src = 7, dst[2] = {-1, -1};
    const double v = 9;
    // With no dimensions the extent pointers are not needed and may be null. The element count is
    // an empty product, 1, so one element is copied and there is nothing left to fill.
    growBlockMove<double>(&src, nullptr, dst, nullptr, 0, true, &v);
    EXPECT_EQ(dst[0], 7);
    EXPECT_EQ(dst[1], -1);
}

TEST(BlockMove, NullFillValueGivesZeroBytes)
{
    // Pointer elements: the new slots of a grown cell are NULL.
    int a = 0, b = 0;
    // The addresses serve only as distinct values and are not dereferenced. The 0x1 entries stand
    // for old contents that the move has to overwrite.
    ryArray_tag* slots[4] = {reinterpret_cast<ryArray_tag*>(&a), reinterpret_cast<ryArray_tag*>(&b),
                             reinterpret_cast<ryArray_tag*>(0x1), reinterpret_cast<ryArray_tag*>(0x1)};
    const Dims sd{1, 2}, dd{2, 2};
    // In place, the second pointer moves from slot 1 to slot 2 and slot 1 then becomes null.
    // Clearing slot 1 first would lose it.
    growBlockMove<ryArray_tag*>(slots, sd.data(), slots, dd.data(), 2, true, nullptr);
    EXPECT_EQ(slots[0], reinterpret_cast<ryArray_tag*>(&a));
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_EQ(slots[2], reinterpret_cast<ryArray_tag*>(&b));
    EXPECT_EQ(slots[3], nullptr);
    EXPECT_EQ(run_move({2}, {4}, true, false, 0, nullptr, true), (std::vector<double>{1, 2, 0, 0}));
}

TEST(BlockMove, NineDimensionsWithSevenSingletonsMatchTwo)
{
    // Extents that are 1 in both source and destination do not change the layout, so nine
    // dimensions must give the same 30 cells as 3x4 into 5x6.
    const Dims sd9{3, 1, 1, 1, 1, 1, 4, 1, 1}, dd9{5, 1, 1, 1, 1, 1, 6, 1, 1};
    const Dims sd2{3, 4}, dd2{5, 6};
    EXPECT_EQ(run_move(sd9, dd9, true, true, 0), run_move(sd2, dd2, true, true, 0));
    EXPECT_EQ(run_move(sd9, dd9, true, false, 0), run_move(sd2, dd2, true, false, 0));
}

TEST(BlockMove, PlacesABlockInsideALargerArrayWithoutFill)
{
    std::vector<double> big(12, -1);
    const double src[4] = {1, 2, 3, 4};
    const Dims sd{2, 2}, dd{3, 4};
    // The target starts at cell 3, the second column of a 3-row array, so the columns land at
    // cells 3 and 6. This works only without fill: filling all of 3x4 from there would run past
    // the 12 cells.
    growBlockMove<double>(src, sd.data(), big.data() + 3, dd.data(), 2, false, nullptr);
    EXPECT_EQ(big, (std::vector<double>{-1, -1, -1, 1, 2, -1, 3, 4, -1, -1, -1, -1}));
}

TEST(BlockMove, FillElementIsCopiedBytewise)
{
    // A 32-byte payload: the fill element is one element, not a pattern.
    struct Payload {
        std::uint64_t w[4];
    };
    Payload src[2] = {{{1, 2, 3, 4}}, {{5, 6, 7, 8}}};
    Payload dst[3] = {};
    const Payload v{{9, 10, 11, 12}};
    const Dims sd{2}, dd{3};
    // The third element must equal v in all 32 bytes, so the fill has to copy the full element and
    // not repeat its first word.
    growBlockMove<Payload>(src, sd.data(), dst, dd.data(), 1, true, &v);
    EXPECT_EQ(std::memcmp(&dst[0], &src[0], sizeof(Payload)), 0);
    EXPECT_EQ(std::memcmp(&dst[1], &src[1], sizeof(Payload)), 0);
    EXPECT_EQ(std::memcmp(&dst[2], &v, sizeof(Payload)), 0);
}

template <class T>
void check_width_in_place()
{
    // 2x3 into 4x3 in place for every width, with a nonzero fill.
    constexpr std::size_t n = 12;
    T buf[n];
    std::memset(buf, 0xEE, sizeof buf);
    for (std::size_t i = 0; i < 6; ++i) {
        // All bytes of an element get the same number, so one expected value per element is enough
        // for any width.
        std::memset(&buf[i], static_cast<int>(i + 1), sizeof(T));
    }
    T v;
    std::memset(&v, 0x7F, sizeof v);
    const Dims sd{2, 3}, dd{4, 3};
    // The third column moves from cells 4 and 5 to 8 and 9, the second from 2 and 3 to 4 and 5.
    // The third has to go first, or the second would overwrite it.
    growBlockMove<T>(buf, sd.data(), buf, dd.data(), 2, true, &v);
    const int expected[n] = {1, 2, 0x7F, 0x7F, 3, 4, 0x7F, 0x7F, 5, 6, 0x7F, 0x7F};
    for (std::size_t i = 0; i < n; ++i) {
        const auto* bytes = reinterpret_cast<const unsigned char*>(&buf[i]);
        for (std::size_t b = 0; b < sizeof(T); ++b) {
            // A failed assertion leaves only this helper, so the calling test still goes on to the
            // next width.
            ASSERT_EQ(bytes[b], expected[i]) << "width " << sizeof(T) << " element " << i;
        }
    }
}

TEST(BlockMove, EveryWidth)
{
    struct W16 {
        std::uint64_t w[2];
    };
    struct W32 {
        std::uint64_t w[4];
    };
    // The six types cover element sizes of 1, 2, 4, 8, 16 and 32 bytes.
    check_width_in_place<std::uint8_t>();
    check_width_in_place<std::int16_t>();
    check_width_in_place<float>();
    check_width_in_place<double>();
    check_width_in_place<W16>();
    check_width_in_place<W32>();
}

TEST(BlockMoveToComplex, WidensAndFillsComplex)
{
    const double src[2] = {1, 2};
    double dst[6] = {-1, -1, -1, -1, -1, -1};
    const double v[2] = {5, 6};
    const Dims sd{1, 2}, dd{1, 3};
    // Each real value gains a zero imaginary part, so 1, 2 becomes 1, 0, 2, 0. The fill is a pair,
    // real part first, and v must hold both.
    growBlockMoveToComplex<double>(src, sd.data(), dst, dd.data(), 2, true, v);
    EXPECT_EQ(std::vector<double>(dst, dst + 6), (std::vector<double>{1, 0, 2, 0, 5, 6}));
}

TEST(BlockMoveToComplex, InPlaceThreeDimensions)
{
    // int16 2x1x2 widened in place into 2x2x2 complex int16.
    std::int16_t buf[16] = {1, 2, 3, 4};
    const std::int16_t v[2] = {8, 9};
    const Dims sd{2, 1, 2}, dd{2, 2, 2};
    // Element 4 goes from slot 3 to slots 10 and 11, and the elements must move last to first:
    // writing 2 as a pair into slots 2 and 3 would otherwise destroy the 3 and 4 waiting there.
    growBlockMoveToComplex<std::int16_t>(buf, sd.data(), buf, dd.data(), 3, true, v);
    const std::int16_t expected[16] = {1, 0, 2, 0, 8, 9, 8, 9, 3, 0, 4, 0, 8, 9, 8, 9};
    EXPECT_EQ(std::memcmp(buf, expected, sizeof buf), 0);
}

TEST(BlockMove2D, DirectCallReadsOnlyTwoExtents)
{
    const double src[4] = {1, 2, 3, 4};
    double dst[6] = {-1, -1, -1, -1, -1, -1};
    // The third extent of 99 is bait: a kernel that used it would fill far beyond the six cells of
    // dst.
    const Dims sd{2, 2, 99}, dd{3, 2, 99};
    growBlockMove2D<double>(src, sd.data(), dst, dd.data(), true, nullptr);
    EXPECT_EQ(std::vector<double>(dst, dst + 6), (std::vector<double>{1, 2, 0, 3, 4, 0}));
}

}  // namespace
