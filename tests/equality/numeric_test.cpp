// Numeric data equality of arrays of like storage: the memcmp cut-overs, the
// same-block rules, values across classes and complexities, sparse against
// sparse.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include "fixture.h"

namespace {

using eqtest::ArrayPool;
using eqtest::Entry;
using eqtest::NanHandling;
using matrix::detail::noninlined::ry_array_api::ryAreMatricesEqual;
using matrix::detail::noninlined::ry_array_api::ryAreMatricesEqualNanOptional;

// Builds small arrays, full or sparse, whose answer is known and compares them through the
// array-level equality calls. Most checks go through equal_both_orders, which runs the comparison
// with the operands in both orders and reports any disagreement as a failure of its own. The
// cut-over checks size their arrays from the library's own memcmp threshold, so they follow that
// threshold if it is retuned. The value tests use one or two elements chosen so that a bitwise,
// truncating or rounding comparison would give the wrong answer.
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();

// Equality has to be symmetric. The EXPECT_EQ matters for cases that expect false: if only one
// order wrongly returned true, the combined result would still be false and the caller's check
// would pass, but the mismatch is recorded here.
bool equal_both_orders(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan = NanHandling::NansUnequal)
{
    bool ab = ryAreMatricesEqualNanOptional(a, b, nan);
    bool ba = ryAreMatricesEqualNanOptional(b, a, nan);
    EXPECT_EQ(ab, ba);
    return ab && ba;
}

// Two 1-by-n arrays of class cls filled with a byte pattern; the second one
// differs in the last byte of its data when differ is set.
void check_cutover(int cls, std::uint64_t n, bool complex)
{
    // Needs n of at least 1, because the last byte is addressed as bytes - 1 and an empty array
    // would wrap that index around.
    ArrayPool pool;
    ryArray_tag* a = pool.full(cls, {1, n}, complex);
    ryArray_tag* b = pool.full(cls, {1, n}, complex);
    const std::size_t bytes = static_cast<std::size_t>(n) * matrix::detail::element_size(a->type_code());
    auto* pa = static_cast<unsigned char*>(a->pdata_);
    for (std::size_t i = 0; i < bytes; ++i) {
        // Logical data must stay 0 or 1, so it gets the pattern 1, 0, 0, 1 and so on. Other
        // classes get bytes 1, 8, 15, 22, wrapping modulo 256, so that neighbouring bytes differ.
        pa[i] = static_cast<unsigned char>(cls == ryLOGICAL_CLASS ? (i % 3 == 0) : (i * 7 + 1));
    }
    // Copying the bytes gives equal contents in two separate blocks, so the result has to come
    // from reading the data and not from comparing pointers.
    std::memcpy(b->pdata_, a->pdata_, bytes);
    EXPECT_TRUE(ryAreMatricesEqual(a, b)) << cls << " n " << n;
    auto* pb = static_cast<unsigned char*>(b->pdata_);
    // Only the final byte changes, so a loop or memcmp that stops one byte or one element short
    // would still report equal. Logical data is flipped instead of incremented to keep it a valid
    // 0 or 1.
    pb[bytes - 1] = static_cast<unsigned char>(cls == ryLOGICAL_CLASS ? !pb[bytes - 1] : pb[bytes - 1] + 1);
    EXPECT_FALSE(ryAreMatricesEqual(a, b)) << cls << " n " << n << ": last element differs";
    // One data block used by both arrays: equal unread.
    EXPECT_TRUE(ryAreMatricesEqual(b, b));
}

TEST(NumericData, MemcmpCutOversWithOneDifferenceAtTheEnd)
{
    using matrix::detail::equality::memcmp_cutover_for;
    for (int cls : {ryINT8_CLASS, ryLOGICAL_CLASS, ryUINT8_CLASS, ryCHAR_CLASS, ryINT16_CLASS, ryINT32_CLASS,
                    ryUINT32_CLASS, ryINT64_CLASS, ryUINT64_CLASS}) {
        // The threshold depends on element size alone, so classes of the same width share it.
        // Testing one element below it and exactly at it puts a case on each side of the switch.
        const auto cutover = static_cast<std::uint64_t>(memcmp_cutover_for(matrix::detail::element_size(cls)));
        check_cutover(cls, cutover - 1, false);
        check_cutover(cls, cutover, false);
    }
    // Complex data counts both parts: half the cut-over in complex elements
    // is the cut-over in values.
    const auto int32_values = static_cast<std::uint64_t>(memcmp_cutover_for(4));
    // One complex element fewer means two values fewer, so with an even cut-over of V values this
    // case holds V - 2 and the next one holds V.
    check_cutover(ryINT32_CLASS, int32_values / 2 - 1, true);
    check_cutover(ryINT32_CLASS, int32_values / 2, true);
    check_cutover(ryUINT64_CLASS, static_cast<std::uint64_t>(memcmp_cutover_for(8)) / 2, true);
}

TEST(NumericData, ASharedBlockIsEqualUnreadOnlyWhereNoNanCanDiffer)
{
    ArrayPool pool;
    // The NaN sits between two ordinary values. Comparing the array with itself must then be false
    // under NansUnequal, so pointer equality alone cannot decide the result for floating data.
    ryArray_tag* d = pool.doubles({1, 3}, {1.0, nan_d, 3.0});
    EXPECT_FALSE(ryAreMatricesEqualNanOptional(d, d, NanHandling::NansUnequal));
    EXPECT_TRUE(ryAreMatricesEqualNanOptional(d, d, NanHandling::NansEqual));
    // Any nonzero value acts as NansUnequal.
    EXPECT_FALSE(ryAreMatricesEqualNanOptional(d, d, static_cast<NanHandling>(7)));
    ryArray_tag* f = pool.full_of<float>(rySINGLE_CLASS, {1, 3}, {1.0f, std::nanf(""), 3.0f});
    EXPECT_FALSE(ryAreMatricesEqualNanOptional(f, f, NanHandling::NansUnequal));
    EXPECT_TRUE(ryAreMatricesEqualNanOptional(f, f, NanHandling::NansEqual));
    // A double NaN against a single NaN at the same place.
    EXPECT_TRUE(equal_both_orders(d, f, NanHandling::NansEqual));
    EXPECT_FALSE(equal_both_orders(d, f, NanHandling::NansUnequal));
    // Holds 0 where d holds NaN and matches it elsewhere. Even under NansEqual a NaN equals only
    // another NaN, and an integer class has none.
    ryArray_tag* i = pool.full_of<std::int32_t>(ryINT32_CLASS, {1, 3}, {1, 0, 3});
    EXPECT_FALSE(equal_both_orders(d, i, NanHandling::NansEqual));
}

// Holds plain pointers and frees nothing, so the pool that made the arrays has to outlive the
// table.
struct ValueCase {
    std::string what;
    const ryArray_tag* a;
    const ryArray_tag* b;
    bool want;
};

TEST(NumericData, ValuesAcrossClassesAndComplexities)
{
    ArrayPool p;
    auto* zero = p.doubles({1, 2}, {0.0, 5.0});
    auto* neg_zero = p.doubles({1, 2}, {-0.0, 5.0});
    auto* char65 = p.full_of<std::uint16_t>(ryCHAR_CLASS, {1, 1}, {65});
    auto* u16_65 = p.full_of<std::uint16_t>(ryUINT16_CLASS, {1, 1}, {65});
    auto* i16_65 = p.full_of<std::int16_t>(ryINT16_CLASS, {1, 1}, {65});
    // 65535 and the int16 value -1 below are the same 16 bits, 0xFFFF. Equal width therefore does
    // not allow a bytewise comparison when signedness differs.
    auto* u16_max = p.full_of<std::uint16_t>(ryUINT16_CLASS, {1, 1}, {65535});
    auto* i16_m1 = p.full_of<std::int16_t>(ryINT16_CLASS, {1, 1}, {-1});
    auto* cd_1_0 = p.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {1.0, 0.0}, true);
    auto* cd_1_1 = p.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {1.0, 1.0}, true);
    auto* s_1 = p.full_of<float>(rySINGLE_CLASS, {1, 1}, {1.0f});
    auto* d_1 = p.doubles({1, 1}, {1.0});
    auto* ci8 = p.full_of<std::int8_t>(ryINT8_CLASS, {1, 1}, {-1, 0}, true);
    auto* cu8 = p.full_of<std::uint8_t>(ryUINT8_CLASS, {1, 1}, {255, 0}, true);
    auto* u8_1 = p.full_of<std::uint8_t>(ryUINT8_CLASS, {1, 1}, {1});
    auto* u8_2 = p.full_of<std::uint8_t>(ryUINT8_CLASS, {1, 1}, {2});
    auto* l_1 = p.full_of<std::uint8_t>(ryLOGICAL_CLASS, {1, 1}, {1});
    auto* cu8_1 = p.full_of<std::uint8_t>(ryUINT8_CLASS, {1, 1}, {1, 0}, true);
    auto* i8_m1 = p.full_of<std::int8_t>(ryINT8_CLASS, {1, 1}, {-1});
    // 2^53 + 1 has no exact double and rounds to 2^53, so converting the integer to double before
    // comparing would wrongly match d_big.
    auto* u64_big = p.full_of<std::uint64_t>(ryUINT64_CLASS, {1, 1}, {(1ULL << 53) + 1});
    auto* d_big = p.doubles({1, 1}, {0x1p53});
    auto* i64_m1 = p.full_of<std::int64_t>(ryINT64_CLASS, {1, 1}, {-1});
    auto* u64_max = p.full_of<std::uint64_t>(ryUINT64_CLASS, {1, 1}, {~0ULL});
    // Complex values are listed as interleaved real and imaginary parts, so this is (0, 0) and (5,
    // -0). Both imaginary parts count as zero, which lets the array equal a real one.
    auto* cs_pair = p.full_of<float>(rySINGLE_CLASS, {1, 2}, {0.0f, 0.0f, 5.0f, -0.0f}, true);
    auto* ci32_a = p.full_of<std::int32_t>(ryINT32_CLASS, {1, 2}, {1, 2, 3, 4}, true);
    auto* ci16_a = p.full_of<std::int16_t>(ryINT16_CLASS, {1, 2}, {1, 2, 3, 4}, true);
    // The second element is (4, 3) against (3, 4) in ci32_a. The same set of numbers is present,
    // so only a comparison that respects the position of each part tells them apart.
    auto* ci16_b = p.full_of<std::int16_t>(ryINT16_CLASS, {1, 2}, {1, 2, 4, 3}, true);

    const std::vector<ValueCase> cases = {
        {"0.0 vs -0.0", zero, neg_zero, true},
        {"char 65 vs uint16 65", char65, u16_65, true},
        {"char 65 vs int16 65", char65, i16_65, true},
        {"uint16 65535 vs int16 -1", u16_max, i16_m1, false},
        {"complex double (1,0) vs single 1", cd_1_0, s_1, true},
        {"complex double (1,1) vs double 1", cd_1_1, d_1, false},
        {"complex double (1,0) vs double 1", cd_1_0, d_1, true},
        {"complex int8 (-1,0) vs complex uint8 (255,0)", ci8, cu8, false},
        {"uint8 1 vs logical true", u8_1, l_1, true},
        {"uint8 2 vs logical true", u8_2, l_1, false},
        {"complex uint8 (1,0) vs logical true", cu8_1, l_1, true},
        {"int8 -1 vs logical true", i8_m1, l_1, false},
        {"uint64 2^53+1 vs double 2^53", u64_big, d_big, false},
        {"int64 -1 vs uint64 max", i64_m1, u64_max, false},
        {"complex single (0,0),(5,-0) vs double 0,5", cs_pair, zero, true},
        {"complex int32 vs complex int16, same values", ci32_a, ci16_a, true},
        {"complex int32 vs complex int16, parts swapped", ci32_a, ci16_b, false},
    };
    // None of these values is NaN, so the NaN rule must not change the outcome and one expected
    // value serves both runs.
    for (const auto& c : cases) {
        EXPECT_EQ(equal_both_orders(c.a, c.b), c.want) << c.what;
        EXPECT_EQ(equal_both_orders(c.a, c.b, NanHandling::NansEqual), c.want) << c.what << " (NaN equal)";
    }
}

TEST(NumericData, SparseAgainstSparseComparesStructureThenValues)
{
    ArrayPool p;
    // The same structure holding an explicit stored false and a stored true.
    auto* lf = p.sparse(ryLOGICAL_CLASS, 3, 2, {{0, 0, 0}, {2, 1, 1}});
    // Entries read as row, column, value and optional imaginary part. This array differs from lf
    // only in the value stored at row 0, column 0, so matching structure alone is not enough.
    auto* lt = p.sparse(ryLOGICAL_CLASS, 3, 2, {{0, 0, 1}, {2, 1, 1}});
    auto* lt2 = p.sparse(ryLOGICAL_CLASS, 3, 2, {{0, 0, 1}, {2, 1, 1}}, false, 9);
    EXPECT_FALSE(equal_both_orders(lf, lt));
    EXPECT_TRUE(equal_both_orders(lt, lt2));  // capacities differ

    auto* d_ones = p.sparse(ryDOUBLE_CLASS, 3, 2, {{0, 0, 1.0}, {2, 1, 1.0}});
    // The 2.0 is nonzero but not 1, so it must differ from a stored true; treating logical as "any
    // nonzero" would make them equal.
    auto* d_two = p.sparse(ryDOUBLE_CLASS, 3, 2, {{0, 0, 1.0}, {2, 1, 2.0}});
    EXPECT_TRUE(equal_both_orders(d_ones, lt));
    EXPECT_FALSE(equal_both_orders(d_two, lt));

    // The imaginary parts are 0.0 and -0.0, both zero, so this matches the real single array s. In
    // cd_imag a single imaginary part of 1.0 is enough to break that.
    auto* cd = p.sparse(ryDOUBLE_CLASS, 3, 2, {{0, 0, 1.5, 0.0}, {2, 1, -4.0, -0.0}}, true);
    auto* cd_imag = p.sparse(ryDOUBLE_CLASS, 3, 2, {{0, 0, 1.5, 0.0}, {2, 1, -4.0, 1.0}}, true);
    auto* s = p.sparse(rySINGLE_CLASS, 3, 2, {{0, 0, 1.5}, {2, 1, -4.0}});
    EXPECT_TRUE(equal_both_orders(cd, s));
    EXPECT_FALSE(equal_both_orders(cd_imag, s));

    // The same values in other rows or columns.
    auto* rows_moved = p.sparse(ryDOUBLE_CLASS, 3, 2, {{1, 0, 1.0}, {2, 1, 1.0}});
    // The row indices stay 0, 2 and the values stay 1.0; only the entries per column change, from
    // one and one to two and none.
    auto* cols_moved = p.sparse(ryDOUBLE_CLASS, 3, 2, {{0, 0, 1.0}, {2, 0, 1.0}});
    EXPECT_FALSE(equal_both_orders(d_ones, rows_moved));
    EXPECT_FALSE(equal_both_orders(d_ones, cols_moved));

    // With no stored entries there are no values to compare, so arrays of the same dimensions are
    // equal although class and capacity differ.
    auto* none_a = p.sparse(ryDOUBLE_CLASS, 3, 2, {});
    auto* none_b = p.sparse(ryLOGICAL_CLASS, 3, 2, {}, false, 4);
    EXPECT_TRUE(equal_both_orders(none_a, none_b));

    auto* nan_a = p.sparse(ryDOUBLE_CLASS, 3, 2, {{1, 1, nan_d}});
    auto* nan_b = p.sparse(rySINGLE_CLASS, 3, 2, {{1, 1, nan_d}});
    EXPECT_FALSE(equal_both_orders(nan_a, nan_b));
    EXPECT_TRUE(equal_both_orders(nan_a, nan_b, NanHandling::NansEqual));
}

TEST(NumericData, SparseRowIndicesDifferingOnlyInTheLastEntry)
{
    // Below the 20000-value threshold the row indices are compared bytewise:
    // every one of their bytes must count.
    ArrayPool p;
    const std::uint64_t n = 1000;
    std::vector<Entry> ea, eb;
    for (std::uint64_t j = 0; j < n; ++j) {
        ea.push_back({j % 7, j, 1.0});
        // For the last column, j = 999 gives 999 % 7 = 5, so a stores row 5 and b stores row 1.
        // When changing n, avoid sizes where (n - 1) % 7 is 3: then 6 - 3 = 3, both arrays match
        // and the expected inequality fails.
        eb.push_back({j == n - 1 ? 6 - (j % 7) : j % 7, j, 1.0});
    }
    auto* a = p.sparse(ryDOUBLE_CLASS, 7, n, ea);
    auto* b = p.sparse(ryDOUBLE_CLASS, 7, n, eb);
    EXPECT_FALSE(equal_both_orders(a, b));
}

}  // namespace
