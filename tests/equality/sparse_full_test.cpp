// Sparse double, single and logical arrays against full arrays of every
// class: the structure rules (explicit zeros, misplaced entries, malformed
// column starts), the value rules per class, both NaN rules.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"

namespace {

using eqtest::ArrayPool;
using eqtest::Dims;
using eqtest::Entry;
using eqtest::NanHandling;
using matrix::detail::noninlined::ry_array_api::ryAreMatricesEqualNanOptional;
namespace eq = matrix::detail::equality;

// Builds small arrays in an ArrayPool and checks the verdict of the equality comparison when one
// side is sparse and the other full. The checks go through equal(), which tries both argument
// orders, except in the last test, which calls the comparison functions for each sparse class
// directly. full_values() fills the full side from doubles, while 64-bit integers near the limits
// are built with full_of so that they stay exact. Malformed sparse arrays start out as valid ones
// whose column starts are then overwritten through word2_, so the overwrite has to come before the
// comparison.
constexpr double nan_d = std::numeric_limits<double>::quiet_NaN();
const int full_classes[] = {ryLOGICAL_CLASS, ryCHAR_CLASS,   ryDOUBLE_CLASS, rySINGLE_CLASS,
                            ryINT8_CLASS,    ryUINT8_CLASS,  ryINT16_CLASS,  ryUINT16_CLASS,
                            ryINT32_CLASS,   ryUINT32_CLASS, ryINT64_CLASS,  ryUINT64_CLASS};
const int sparse_classes[] = {ryDOUBLE_CLASS, rySINGLE_CLASS, ryLOGICAL_CLASS};

// A full array of class cls holding values (interleaved parts when complex),
// each converted to the class's element type.
ryArray_tag* full_values(ArrayPool& p, int cls, const Dims& dims, const std::vector<double>& v, bool complex = false)
{
    // A complex array takes two values per element, so a 3-by-1 one needs six: {0, 0, 0, 0, 1, 2}
    // puts 1+2i in row 2. The loop runs over v and not over the array, so v must not hold more
    // values than the array has room for.
    ryArray_tag* a = p.full(cls, dims, complex);
    for (std::size_t i = 0; i < v.size(); ++i) {
        void* d = a->pdata_;
        switch (cls) {
            // Logical elements are written as raw bytes and not reduced to 0 or 1, which lets a
            // test store a true value whose byte is 2.
            case ryLOGICAL_CLASS:
            case ryUINT8_CLASS: static_cast<std::uint8_t*>(d)[i] = static_cast<std::uint8_t>(v[i]); break;
            case ryINT8_CLASS: static_cast<std::int8_t*>(d)[i] = static_cast<std::int8_t>(v[i]); break;
            case ryCHAR_CLASS:
            case ryUINT16_CLASS: static_cast<std::uint16_t*>(d)[i] = static_cast<std::uint16_t>(v[i]); break;
            case ryINT16_CLASS: static_cast<std::int16_t*>(d)[i] = static_cast<std::int16_t>(v[i]); break;
            // Converting NaN to an integer type is undefined in C++, so pass NaN only with the
            // single and double classes, as the callers here do.
            case ryINT32_CLASS: static_cast<std::int32_t*>(d)[i] = static_cast<std::int32_t>(v[i]); break;
            case ryUINT32_CLASS: static_cast<std::uint32_t*>(d)[i] = static_cast<std::uint32_t>(v[i]); break;
            // The value has already been a double, so an integer such as 2^53+1 would arrive here
            // rounded to 2^53.
            case ryINT64_CLASS: static_cast<std::int64_t*>(d)[i] = static_cast<std::int64_t>(v[i]); break;
            case ryUINT64_CLASS: static_cast<std::uint64_t*>(d)[i] = static_cast<std::uint64_t>(v[i]); break;
            case rySINGLE_CLASS: static_cast<float*>(d)[i] = static_cast<float>(v[i]); break;
            default: static_cast<double*>(d)[i] = v[i]; break;
        }
    }
    return a;
}

// Both argument orders through the entry point, which must agree.
bool equal(const ryArray_tag* s, const ryArray_tag* f, NanHandling nan = NanHandling::NansUnequal)
{
    const bool sf = ryAreMatricesEqualNanOptional(s, f, nan);
    const bool fs = ryAreMatricesEqualNanOptional(f, s, nan);
    // A disagreement is recorded without stopping the test, and the caller's own expectation then
    // judges the sparse-first result.
    EXPECT_EQ(sf, fs);
    return sf;
}

TEST(SparseAgainstFull, EveryFullClassAgainstEverySparseClass)
{
    for (int sc : sparse_classes) {
        for (int fc : full_classes) {
            // Each of the 36 class pairs gets its own pool, so no array is shared between pairs.
            ArrayPool p;
            const std::string what = "sparse " + std::to_string(sc) + " full " + std::to_string(fc);
            // Entries are written as {row, column, value}, counted from zero. The value 1 is used
            // because logical, char, integer and floating classes can all hold it.
            auto* one_at_2 = p.sparse(sc, 3, 1, {{2, 0, 1}});
            auto* none = p.sparse(sc, 3, 1, {});
            EXPECT_TRUE(equal(none, full_values(p, fc, {3, 1}, {0, 0, 0}))) << what;
            EXPECT_TRUE(equal(one_at_2, full_values(p, fc, {3, 1}, {0, 0, 1}))) << what;
            // Both sides have one nonzero of the same value, so comparing counts and values
            // without rows would wrongly pass.
            EXPECT_FALSE(equal(one_at_2, full_values(p, fc, {3, 1}, {0, 1, 0}))) << what << ": other row";
            // The entry at row 2 matches, so only the unmatched element at row 0 can make the pair
            // unequal.
            EXPECT_FALSE(equal(one_at_2, full_values(p, fc, {3, 1}, {1, 0, 1}))) << what << ": extra nonzero";
            // No full element is nonzero here, so a walk that looks up entries only for nonzero
            // elements must also notice that the entry at row 2 was never used.
            EXPECT_FALSE(equal(one_at_2, full_values(p, fc, {3, 1}, {0, 0, 0}))) << what << ": stored entry left over";
            // An explicit stored zero is an entry that no full element meets.
            auto* explicit_zero = p.sparse(sc, 3, 1, {{0, 0, 0}, {2, 0, 1}});
            EXPECT_FALSE(equal(explicit_zero, full_values(p, fc, {3, 1}, {0, 0, 1}))) << what << ": stored zero";
            // A logical full array is left out because its byte 2 still means true and so equals a
            // stored 1.
            if (fc != ryLOGICAL_CLASS) {
                EXPECT_FALSE(equal(one_at_2, full_values(p, fc, {3, 1}, {0, 0, 2}))) << what << ": value";
                // Complex full arrays: the imaginary part must be zero.
                if (fc != ryCHAR_CLASS) {
                    // The six values read as (0,0), (0,0), (1,0): a complex full array with zero
                    // imaginary parts can still equal a real sparse one.
                    EXPECT_TRUE(equal(one_at_2, full_values(p, fc, {3, 1}, {0, 0, 0, 0, 1, 0}, true))) << what;
                    EXPECT_FALSE(equal(one_at_2, full_values(p, fc, {3, 1}, {0, 0, 0, 0, 1, 2}, true))) << what;
                    // The values read as (0,0), (0,2), (0,0). All real parts are zero, so a zero
                    // test that ignored the imaginary part would call this equal to an empty
                    // sparse array.
                    EXPECT_FALSE(equal(none, full_values(p, fc, {3, 1}, {0, 0, 0, 2, 0, 0}, true))) << what;
                }
            }
            if (sc != ryLOGICAL_CLASS) {
                // Complex sparse: both parts against the full element.
                auto* c3 = p.sparse(sc, 3, 1, {{2, 0, 1, 0}}, true);
                // The fourth number of an entry is its imaginary part, so this one holds 1+1i
                // while c3 holds 1+0i.
                auto* c3i = p.sparse(sc, 3, 1, {{2, 0, 1, 1}}, true);
                EXPECT_TRUE(equal(c3, full_values(p, fc, {3, 1}, {0, 0, 1}))) << what;
                EXPECT_FALSE(equal(c3i, full_values(p, fc, {3, 1}, {0, 0, 1}))) << what;
                if (fc != ryLOGICAL_CLASS && fc != ryCHAR_CLASS) {
                    EXPECT_TRUE(equal(c3i, full_values(p, fc, {3, 1}, {0, 0, 0, 0, 1, 1}, true))) << what;
                    // The real parts agree and only the imaginary parts, 0 against 1, differ.
                    EXPECT_FALSE(equal(c3, full_values(p, fc, {3, 1}, {0, 0, 0, 0, 1, 1}, true))) << what;
                }
            }
        }
    }
}

// One row of the NaN table: a pair of arrays with the expected verdict under NansUnequal and under
// NansEqual. The two differ only where a NaN meets a NaN.
struct WalkCase {
    std::string what;
    ryArray_tag* sparse;
    ryArray_tag* full;
    bool want_unequal_rule;
    bool want_equal_rule;
};

TEST(SparseAgainstFull, ZerosNansAndFloatingValues)
{
    ArrayPool p;
    auto* zeros = p.doubles({3, 1}, {0, 0, 0});
    // Negative zero compares equal to zero, so this element must not count as a nonzero that needs
    // a stored entry.
    auto* neg_zero = p.doubles({3, 1}, {0, -0.0, 0});
    auto* nan_at_2 = p.doubles({3, 1}, {0, 0, nan_d});
    auto* nan_at_2_single = full_values(p, rySINGLE_CLASS, {3, 1}, {0, 0, nan_d});
    auto* none = p.sparse(ryDOUBLE_CLASS, 3, 1, {});
    auto* stored_zero = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, 0.0}});
    auto* stored_neg_zero = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, -0.0}});
    auto* stored_nan = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, nan_d}});
    auto* stored_nan_single = p.sparse(rySINGLE_CLASS, 3, 1, {{2, 0, nan_d}});
    auto* logical_none = p.sparse(ryLOGICAL_CLASS, 3, 1, {});
    auto* logical_true_2 = p.sparse(ryLOGICAL_CLASS, 3, 1, {{2, 0, 1}});
    auto* c_nan_imag = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, 3, nan_d}}, true);
    auto* c_neg_zero_imag = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, 3, -0.0}}, true);
    auto* c_nan_nan = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, nan_d, nan_d}}, true);
    auto* full_c_nan_nan = full_values(p, ryDOUBLE_CLASS, {3, 1}, {0, 0, 0, 0, nan_d, nan_d}, true);
    auto* full_c_nan_0 = full_values(p, ryDOUBLE_CLASS, {3, 1}, {0, 0, 0, 0, nan_d, 0}, true);
    auto* i8_3 = full_values(p, ryINT8_CLASS, {3, 1}, {0, 0, 3});
    // 0.1 has no exact binary form, and rounding it to single gives a different number from the
    // double 0.1, so the pair is unequal under either rule.
    auto* stored_single_0_1 = p.sparse(rySINGLE_CLASS, 3, 1, {{2, 0, 0.1}});
    auto* full_double_0_1 = p.doubles({3, 1}, {0, 0, 0.1});

    // NansEqual pairs a NaN only with another NaN in the same part. So (NaN,NaN) against (NaN,0)
    // stays unequal, while a real stored NaN, whose imaginary part counts as 0, matches (NaN,0). A
    // NaN facing an absent entry is compared with zero and fails under both rules.
    const std::vector<WalkCase> cases = {
        {"no entries vs zeros", none, zeros, true, true},
        {"stored 0 vs zeros", stored_zero, zeros, false, false},
        {"stored -0 vs zeros", stored_neg_zero, zeros, false, false},
        {"no entries vs -0.0", none, neg_zero, true, true},
        {"no entries vs NaN", none, nan_at_2, false, false},
        {"stored NaN vs NaN", stored_nan, nan_at_2, false, true},
        {"stored NaN single vs NaN double", stored_nan_single, nan_at_2, false, true},
        {"stored NaN double vs NaN single", stored_nan, nan_at_2_single, false, true},
        {"logical none vs -0.0", logical_none, neg_zero, true, true},
        {"logical none vs NaN", logical_none, nan_at_2, false, false},
        {"logical true vs NaN", logical_true_2, nan_at_2, false, false},
        {"complex (3,NaN) vs int8 3", c_nan_imag, i8_3, false, false},
        {"complex (3,-0) vs int8 3", c_neg_zero_imag, i8_3, true, true},
        {"complex (NaN,NaN) vs complex (NaN,NaN)", c_nan_nan, full_c_nan_nan, false, true},
        {"complex (NaN,NaN) vs complex (NaN,0)", c_nan_nan, full_c_nan_0, false, false},
        {"stored NaN vs complex (NaN,0)", stored_nan, full_c_nan_0, false, true},
        {"single 0.1 vs double 0.1", stored_single_0_1, full_double_0_1, false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal(c.sparse, c.full, NanHandling::NansUnequal), c.want_unequal_rule) << c.what;
        EXPECT_EQ(equal(c.sparse, c.full, NanHandling::NansEqual), c.want_equal_rule) << c.what << " (NaN equal)";
    }
}

TEST(SparseAgainstFull, IntegerBoundariesAndLogicalBytes)
{
    ArrayPool p;
    auto at2 = [&](int cls, double v) { return p.sparse(cls, 3, 1, {{2, 0, v}}); };
    // Takes the integer itself and skips the trip through double in full_values(), which would
    // lose the low bits these cases depend on.
    auto i64 = [&](std::int64_t v) { return p.full_of<std::int64_t>(ryINT64_CLASS, {3, 1}, {0, 0, v}); };
    auto u64 = [&](std::uint64_t v) { return p.full_of<std::uint64_t>(ryUINT64_CLASS, {3, 1}, {0, 0, v}); };
    const std::int64_t i64_min = std::numeric_limits<std::int64_t>::min();
    // This is 2^64-1, which rounds up to 2^64 when converted to double.
    const std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();
    // One expected verdict is enough, since no value in this table is NaN and the NaN rule cannot
    // change the outcome.
    struct Case {
        std::string what;
        ryArray_tag* s;
        ryArray_tag* f;
        bool want;
    };
    // Several unequal rows would match if one side were simply cast to the other's type: 2^53+1
    // rounds to 2^53 as a double, 2.5 truncates to 2, 65535 is -1 wrapped to 16 bits, and 257
    // keeps only 1 in its low byte. The comparison has to be exact in value, not equal after
    // conversion.
    const std::vector<Case> cases = {
        {"double 2^53 vs int64 2^53+1", at2(ryDOUBLE_CLASS, 0x1p53), i64((1LL << 53) + 1), false},
        {"double 2^53 vs int64 2^53", at2(ryDOUBLE_CLASS, 0x1p53), i64(1LL << 53), true},
        {"double -2^63 vs int64 min", at2(ryDOUBLE_CLASS, -0x1p63), i64(i64_min), true},
        {"double 2^63 vs uint64 2^63", at2(ryDOUBLE_CLASS, 0x1p63), u64(1ULL << 63), true},
        {"double 2^63 vs int64 max", at2(ryDOUBLE_CLASS, 0x1p63), i64(std::numeric_limits<std::int64_t>::max()), false},
        {"double 2^64 vs uint64 max", at2(ryDOUBLE_CLASS, 0x1p64), u64(u64_max), false},
        {"double 2.5 vs int64 2", at2(ryDOUBLE_CLASS, 2.5), i64(2), false},
        {"double -1 vs uint64 max", at2(ryDOUBLE_CLASS, -1.0), u64(u64_max), false},
        {"single 2^24 vs int32 2^24+1", at2(rySINGLE_CLASS, 0x1p24),
         p.full_of<std::int32_t>(ryINT32_CLASS, {3, 1}, {0, 0, (1 << 24) + 1}), false},
        {"single 2^24 vs double 2^24+1", at2(rySINGLE_CLASS, 0x1p24), p.doubles({3, 1}, {0, 0, 0x1p24 + 1}), false},
        {"single 2^40 vs int64 2^40", at2(rySINGLE_CLASS, 0x1p40), i64(1LL << 40), true},
        {"single -2^63 vs int64 min", at2(rySINGLE_CLASS, -0x1p63), i64(i64_min), true},
        {"double 65 vs char 65", at2(ryDOUBLE_CLASS, 65), full_values(p, ryCHAR_CLASS, {3, 1}, {0, 0, 65}), true},
        {"double -1 vs uint16 65535", at2(ryDOUBLE_CLASS, -1), full_values(p, ryUINT16_CLASS, {3, 1}, {0, 0, 65535}), false},
        {"double 1 vs logical byte 2", at2(ryDOUBLE_CLASS, 1), full_values(p, ryLOGICAL_CLASS, {3, 1}, {0, 0, 2}), true},
        {"double 2 vs logical true", at2(ryDOUBLE_CLASS, 2), full_values(p, ryLOGICAL_CLASS, {3, 1}, {0, 0, 1}), false},
        {"logical true vs logical byte 2", at2(ryLOGICAL_CLASS, 1), full_values(p, ryLOGICAL_CLASS, {3, 1}, {0, 0, 2}), true},
        {"logical true vs int64 1", at2(ryLOGICAL_CLASS, 1), i64(1), true},
        {"logical true vs uint64 max", at2(ryLOGICAL_CLASS, 1), u64(u64_max), false},
        {"logical true vs uint8 1", at2(ryLOGICAL_CLASS, 1), full_values(p, ryUINT8_CLASS, {3, 1}, {0, 0, 1}), true},
        {"logical true vs int16 257", at2(ryLOGICAL_CLASS, 1), full_values(p, ryINT16_CLASS, {3, 1}, {0, 0, 257}), false},
        {"logical true vs int8 -1", at2(ryLOGICAL_CLASS, 1), full_values(p, ryINT8_CLASS, {3, 1}, {0, 0, -1}), false},
        {"logical true vs char 1", at2(ryLOGICAL_CLASS, 1), full_values(p, ryCHAR_CLASS, {3, 1}, {0, 0, 1}), true},
        {"logical true vs complex (1,0)", at2(ryLOGICAL_CLASS, 1),
         full_values(p, ryDOUBLE_CLASS, {3, 1}, {0, 0, 0, 0, 1, 0}, true), true},
        {"logical true vs complex (1,2)", at2(ryLOGICAL_CLASS, 1),
         full_values(p, ryDOUBLE_CLASS, {3, 1}, {0, 0, 0, 0, 1, 2}, true), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equal(c.s, c.f), c.want) << c.what;
    }
}

TEST(SparseAgainstFull, MalformedStructureIsUnequal)
{
    ArrayPool p;
    // A 2-by-2 array with one entry at row 1 of column 1; the column starts
    // claim it for column 0.
    auto* wrong_column = p.sparse(ryDOUBLE_CLASS, 2, 2, {{1, 1, 5.0}});
    // The starts go from {0, 0, 1} to {0, 1, 1}, so column 0 now owns the entry and column 1 is
    // empty. Row, value and entry count still agree with the full array, and only the column is
    // wrong.
    static_cast<std::uint64_t*>(wrong_column->word2_)[1] = 1;
    // Elements are laid out column by column, so the fourth value is row 1 of column 1.
    auto* full = p.doubles({2, 2}, {0, 0, 0, 5});
    EXPECT_FALSE(equal(wrong_column, full));
    auto* logical_wrong_column = p.sparse(ryLOGICAL_CLASS, 2, 2, {{1, 1, 1}});
    static_cast<std::uint64_t*>(logical_wrong_column->word2_)[1] = 1;
    EXPECT_FALSE(equal(logical_wrong_column, p.doubles({2, 2}, {0, 0, 0, 1})));
    // Column starts that do not start at 0.
    auto* bad_start = p.sparse(ryDOUBLE_CLASS, 2, 2, {{1, 1, 5.0}});
    // The starts become {1, 0, 1}: the final count is still 1, but column 0 begins after it ends.
    static_cast<std::uint64_t*>(bad_start->word2_)[0] = 1;
    EXPECT_FALSE(equal(bad_start, full));
}

TEST(SparseAgainstFull, DirectCallsWithNoColumnsOrNoRows)
{
    ArrayPool p;
    // With no columns there is a single column start, which is then also the entry count.
    auto* no_cols = p.sparse(ryDOUBLE_CLASS, 3, 0, {});
    auto* full_no_cols = p.full(ryINT8_CLASS, {3, 0});
    EXPECT_TRUE(eq::are_sparse_double_and_full_equal(no_cols, full_no_cols, NanHandling::NansUnequal));
    static_cast<std::uint64_t*>(no_cols->word2_)[0] = 1;  // nnz 1 with no columns
    EXPECT_FALSE(eq::are_sparse_double_and_full_equal(no_cols, full_no_cols, NanHandling::NansUnequal));

    auto* no_rows = p.sparse(rySINGLE_CLASS, 0, 2, {}, false, 1);
    auto* full_no_rows = p.full(ryDOUBLE_CLASS, {0, 2});
    EXPECT_TRUE(eq::are_sparse_single_and_full_equal(no_rows, full_no_rows, NanHandling::NansEqual));
    // The last of the three starts now claims one entry in column 1, although the array has no
    // rows to hold it.
    static_cast<std::uint64_t*>(no_rows->word2_)[2] = 1;
    EXPECT_FALSE(eq::are_sparse_single_and_full_equal(no_rows, full_no_rows, NanHandling::NansEqual));

    auto* logical_no_rows = p.sparse(ryLOGICAL_CLASS, 0, 2, {}, false, 1);
    // The logical comparison takes no NaN rule, since a logical entry cannot be NaN.
    EXPECT_TRUE(eq::are_sparse_logical_and_full_equal(logical_no_rows, full_no_rows));
    // The starts become {0, 1, 0}, so the final count is still 0 and checking that alone would
    // miss the fault in the middle.
    static_cast<std::uint64_t*>(logical_no_rows->word2_)[1] = 1;
    EXPECT_FALSE(eq::are_sparse_logical_and_full_equal(logical_no_rows, full_no_rows));
}

}  // namespace
