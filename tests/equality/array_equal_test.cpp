// The equality entry points: NULL operands, dimensions, class pairs, empty
// arrays, storage dispatch, cells, structs, objects and the seams to function
// handles and opaque arrays.
#include <gtest/gtest.h>

#include "support/class_ops_guard.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fixture.h"
#include "equality/small_equal.h"

namespace {

using eqtest::ArrayPool;
using eqtest::NanHandling;
using matrix::detail::noninlined::ry_array_api::ryAreMatricesEqual;
using matrix::detail::noninlined::ry_array_api::ryAreMatricesEqualNanOptional;
using matrix::detail::class_ops;

TEST(ArrayEquality, NullEqualsNullAndEmptyNumericLikeArraysOnly)
{
    ArrayPool p;
    EXPECT_TRUE(ryAreMatricesEqual(nullptr, nullptr));
    struct Case {
        const char* what;
        ryArray_tag* a;
        bool want;
    };
    // One zero dimension is enough to be empty, as in 2x0x3, and class, complexity and sparse
    // storage do not matter for numeric, char and logical arrays. Being empty does not help a
    // cell, struct or function handle.
    const Case cases[] = {
        {"0x0 double", p.full(ryDOUBLE_CLASS, {0, 0}), true},
        {"1x0 char", p.full(ryCHAR_CLASS, {1, 0}), true},
        {"0x5 logical", p.full(ryLOGICAL_CLASS, {0, 5}), true},
        {"2x0x3 complex int16", p.full(ryINT16_CLASS, {2, 0, 3}, true), true},
        {"0x3 sparse double", p.sparse(ryDOUBLE_CLASS, 0, 3, {}), true},
        {"0x0 cell", p.cell({0, 0}), false},
        {"0x0 struct", p.structure({0, 0}, {}), false},
        {"0x0 function handle", p.full(ryFUNCTION_CLASS, {0, 0}), false},
        {"1x1 double", p.doubles({1, 1}, {0.0}), false},
    };
    for (const auto& c : cases) {
        // Both orders are checked because NULL can be on either side and each side needs its own
        // test.
        EXPECT_EQ(ryAreMatricesEqual(nullptr, c.a), c.want) << c.what;
        EXPECT_EQ(ryAreMatricesEqual(c.a, nullptr), c.want) << c.what;
    }
}

TEST(ArrayEquality, DimensionsDecideBeforeAnyData)
{
    ArrayPool p;
    // The same six values in the same storage order, so nothing but the shape can tell 2x3 from
    // 3x2.
    auto* a23 = p.doubles({2, 3}, {1, 2, 3, 4, 5, 6});
    auto* a32 = p.doubles({3, 2}, {1, 2, 3, 4, 5, 6});
    // No values are given, so the equal pair relies on full filling both arrays alike. Against 2x3
    // the first two dimensions agree, and the number of dimensions has to decide.
    auto* a232 = p.full(ryDOUBLE_CLASS, {2, 3, 2});
    auto* b232 = p.full(ryDOUBLE_CLASS, {2, 3, 2});
    auto* c233 = p.full(ryDOUBLE_CLASS, {2, 3, 3});
    EXPECT_FALSE(ryAreMatricesEqual(a23, a32));
    EXPECT_FALSE(ryAreMatricesEqual(a23, a232));
    EXPECT_TRUE(ryAreMatricesEqual(a232, b232));
    EXPECT_FALSE(ryAreMatricesEqual(a232, c233));
    // Trailing singleton dimensions are not stored, so 2x3x1 is 2x3.
    auto* a231 = p.full_of<double>(ryDOUBLE_CLASS, {2, 3, 1}, {1, 2, 3, 4, 5, 6});
    EXPECT_TRUE(ryAreMatricesEqual(a23, a231));
}

TEST(ArrayEquality, ClassPairs)
{
    ArrayPool p;
    auto* d = p.doubles({1, 2}, {1.0, 0.0});
    auto* l = p.full_of<std::uint8_t>(ryLOGICAL_CLASS, {1, 2}, {1, 0});
    auto* c = p.cell({1, 2});
    auto* s = p.structure({1, 2}, {});
    // Double and logical are compared by value: 1.0 and 0.0 match true and false, although the
    // element sizes differ.
    EXPECT_TRUE(ryAreMatricesEqual(d, l));
    EXPECT_TRUE(ryAreMatricesEqual(l, d));
    // Equal dimensions are not enough here: a cell matches neither a numeric array nor, below, a
    // struct.
    EXPECT_FALSE(ryAreMatricesEqual(d, c));
    EXPECT_FALSE(ryAreMatricesEqual(c, d));
    EXPECT_FALSE(ryAreMatricesEqual(c, s));
    // Empty numeric-like arrays of equal dimensions are equal whatever their
    // classes, complexity and storage.
    EXPECT_TRUE(ryAreMatricesEqual(p.sparse(ryDOUBLE_CLASS, 0, 3, {}), p.full(ryINT8_CLASS, {0, 3})));
    EXPECT_TRUE(ryAreMatricesEqual(p.full(rySINGLE_CLASS, {4, 0}, true), p.full(ryCHAR_CLASS, {4, 0})));
    // Classes 0 and 5 hold nothing to compare, not even with themselves.
    for (int cls : {ryUNKNOWN_CLASS, ryVOID_CLASS}) {
        // The same array is passed on both sides, so a shortcut for identical pointers would
        // wrongly answer true.
        auto* u = p.full(cls, {0, 0});
        EXPECT_FALSE(ryAreMatricesEqual(u, u)) << cls;
        EXPECT_FALSE(ryAreMatricesEqualNanOptional(u, u, NanHandling::NansEqual)) << cls;
    }
}

TEST(ArrayEquality, CellsCompareElementByElement)
{
    ArrayPool p;
    // Slot 0 is left unset and stays NULL, which makes it stand against an empty double and an
    // empty cell below.
    auto* with_null = p.cell({1, 2});
    auto* with_empty_double = p.cell({1, 2});
    auto* with_empty_cell = p.cell({1, 2});
    auto* one = p.doubles({1, 1}, {1.0});
    // Holds the same value as one in another class, to show that elements inside cells are
    // compared by value too.
    auto* one_int = p.full_of<std::int32_t>(ryINT32_CLASS, {1, 1}, {1});
    ArrayPool::set(with_null, 1, one);
    ArrayPool::set(with_empty_double, 0, p.full(ryDOUBLE_CLASS, {0, 0}));
    ArrayPool::set(with_empty_double, 1, one_int);
    ArrayPool::set(with_empty_cell, 0, p.cell({0, 0}));
    ArrayPool::set(with_empty_cell, 1, one);
    // Slot 0 follows the rule for NULL against an empty double, and slot 1 compares 1.0 with the
    // int32 1.
    EXPECT_TRUE(ryAreMatricesEqual(with_null, with_empty_double));
    // Slot 1 is the same array in both, so the result comes from slot 0 alone: NULL does not equal
    // an empty cell.
    EXPECT_FALSE(ryAreMatricesEqual(with_null, with_empty_cell));

    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto* holds_nan = p.cell({1, 1});
    ArrayPool::set(holds_nan, 0, p.doubles({1, 1}, {nan}));
    // The cell is compared with itself, yet NaN must still make it unequal. That shows two things:
    // the NaN rule is handed down to the elements, and a shared pointer does not end the
    // comparison early.
    EXPECT_FALSE(ryAreMatricesEqualNanOptional(holds_nan, holds_nan, NanHandling::NansUnequal));
    EXPECT_TRUE(ryAreMatricesEqualNanOptional(holds_nan, holds_nan, NanHandling::NansEqual));
}

TEST(ArrayEquality, StructsWithReorderedFieldsAreEqualObjectsAreNot)
{
    ArrayPool p;
    auto* one = p.doubles({1, 1}, {1.0});
    auto* two = p.doubles({1, 1}, {2.0});
    // Values are stored per element, field after field, so element e starts at slot e * 2. x_first
    // must say whether x is the first field name for x to receive one.
    auto fill = [&](ryArray_tag* s, bool x_first) {
        // Two elements; field x holds one, field y holds two.
        for (int e = 0; e < 2; ++e) {
            ArrayPool::set(s, e * 2 + 0, x_first ? one : two);
            ArrayPool::set(s, e * 2 + 1, x_first ? two : one);
        }
        return s;
    };
    auto* xy = fill(p.structure({1, 2}, {"x", "y"}), true);
    auto* yx = fill(p.structure({1, 2}, {"y", "x"}), false);
    // Field y holds one and x holds two here. Slot by slot the values are those of xy, so a
    // comparison that ignored the names would call the two equal.
    auto* yx_swapped_values = fill(p.structure({1, 2}, {"y", "x"}), true);
    // Fields are matched by name: x is slot 0 on one side and slot 1 on the other, and both hold
    // one.
    EXPECT_TRUE(ryAreMatricesEqual(xy, yx));
    EXPECT_TRUE(ryAreMatricesEqual(yx, xy));
    EXPECT_FALSE(ryAreMatricesEqual(xy, yx_swapped_values));

    auto* oxy = fill(p.object({1, 2}, {"x", "y"}, "pt"), true);
    auto* oyx = fill(p.object({1, 2}, {"y", "x"}, "pt"), false);
    auto* oxy2 = fill(p.object({1, 2}, {"x", "y"}, "pt"), true);
    auto* other_class = fill(p.object({1, 2}, {"x", "y"}, "other"), true);
    // Each named field holds the same value in both objects; the order of the fields alone makes
    // them unequal.
    EXPECT_FALSE(ryAreMatricesEqual(oxy, oyx));
    EXPECT_TRUE(ryAreMatricesEqual(oxy, oxy2));
    // Fields and values are identical, so the class name decides.
    EXPECT_FALSE(ryAreMatricesEqual(oxy, other_class));
    EXPECT_FALSE(ryAreMatricesEqual(xy, oxy));  // struct against object

    // NULL and empty class names count as the same.
    auto* no_name = p.object({1, 1}, {}, nullptr);
    auto* empty_name = p.object({1, 1}, {}, "");
    EXPECT_TRUE(ryAreMatricesEqual(no_name, empty_name));

    // Field sets that differ by one name, with no elements at all.
    EXPECT_FALSE(ryAreMatricesEqual(p.structure({0, 1}, {"a", "b"}), p.structure({0, 1}, {"a", "c"})));
    // Without elements there are no values to look at, and the set of names decides; the order
    // still does not matter.
    EXPECT_TRUE(ryAreMatricesEqual(p.structure({0, 1}, {"a", "b"}), p.structure({0, 1}, {"b", "a"})));
    // The first name is shared, so the number of fields has to be compared as well.
    EXPECT_FALSE(ryAreMatricesEqual(p.structure({1, 1}, {"a"}), p.structure({1, 1}, {"a", "b"})));
}

// Comparing is not a pure read: it stores a class record in word3_ of both operands. Code that
// inspects a struct after a comparison must expect the word to be set.
TEST(ArrayEquality, ComparingPlainStructsAttachesEmptyClassRecords)
{
    ArrayPool p;
    auto* a = p.structure({1, 1}, {"f"});
    auto* b = p.structure({1, 1}, {"f"});
    // The starting state matters: without it the records found below might have been there before
    // the call.
    ASSERT_EQ(a->word3_, nullptr);
    EXPECT_TRUE(ryAreMatricesEqual(a, b));
    for (auto* s : {a, b}) {
        ASSERT_NE(s->word3_, nullptr);
        // The record is a blank one, with no name and a zero index, so a plain struct does not
        // turn into an object of some class.
        auto* rec = static_cast<matrix::detail::ObjectClassRecord*>(s->word3_);
        EXPECT_EQ(rec->class_name, nullptr);
        EXPECT_EQ(rec->tag_index, 0u);
    }
}

// Seams: function handles and opaque arrays answer false until their
// subsystems install the comparisons, and then go through them.
using SeamGuard = test_support::EmptyHandleAndOpaqueOps;

TEST(ArrayEquality, FunctionHandlesGoThroughTheirPayloadComparison)
{
    // Has to stand before the first comparison, because the checks ahead of the install expect no
    // payload comparison to be present.
    SeamGuard guard;
    ArrayPool p;
    auto* a = p.full(ryFUNCTION_CLASS, {1, 2});
    auto* b = p.full(ryFUNCTION_CLASS, {1, 2});
    // Each payload takes 32 bytes, so byte 32 is the first one of the second element and the first
    // payloads stay equal.
    static_cast<unsigned char*>(b->pdata_)[32] = 7;  // second payload differs
    // With nothing installed, even an array against itself is unequal.
    EXPECT_FALSE(ryAreMatricesEqual(a, a));
    // There are no payloads in 0x1, so the answer does not need the missing comparison.
    EXPECT_TRUE(ryAreMatricesEqual(p.full(ryFUNCTION_CLASS, {0, 1}), p.full(ryFUNCTION_CLASS, {0, 1})));
    class_ops(ryFUNCTION_CLASS).payloads_equal = [](const void* x, const void* y) { return std::memcmp(x, y, 32) == 0; };
    EXPECT_TRUE(ryAreMatricesEqual(a, a));
    // The first payloads match, so this fails if the walk stops after one element.
    EXPECT_FALSE(ryAreMatricesEqual(a, b));
}

TEST(ArrayEquality, OpaqueArraysOfDifferentSubsystemsNeverReachTheirComparison)
{
    SeamGuard guard;
    // Static, so the lambda below can count its calls without a capture. It is set to zero
    // separately because the initialiser runs once, even if the test is repeated in the same
    // process.
    static int calls = 0;
    calls = 0;
    ArrayPool p;
    // The values are never read; the two addresses serve as two distinct subsystem identities for
    // word1_.
    int sub1 = 0, sub2 = 0;
    auto* a = p.full(ryOPAQUE_CLASS, {1, 1});
    auto* b = p.full(ryOPAQUE_CLASS, {1, 1});
    auto* c = p.full(ryOPAQUE_CLASS, {1, 1});
    a->word1_ = b->word1_ = &sub1;
    c->word1_ = &sub2;
    // Same subsystem, but no comparison installed yet, so the answer is false.
    EXPECT_FALSE(ryAreMatricesEqual(a, b));
    class_ops(ryOPAQUE_CLASS).arrays_equal = [](const ryArray_tag*, const ryArray_tag*, NanHandling nan) {
        ++calls;
        // The answer mirrors the NaN rule received, so the pair of calls below shows that the rule
        // arrives unchanged.
        return nan == NanHandling::NansEqual;
    };
    EXPECT_FALSE(ryAreMatricesEqual(a, c));
    // A false result alone could also come from the comparison itself; the count proves it was not
    // called.
    EXPECT_EQ(calls, 0);
    EXPECT_TRUE(ryAreMatricesEqualNanOptional(a, b, NanHandling::NansEqual));
    EXPECT_FALSE(ryAreMatricesEqualNanOptional(a, b, NanHandling::NansUnequal));
    EXPECT_EQ(calls, 2);
}

TEST(ArrayEquality, SparseAgainstFullReachesTheWalkWithTheSparseOperandFirst)
{
    ArrayPool p;
    // Entries are row, column and value: a 1 at row 2 of a 3x1 column, which equals the full
    // column 0, 0, 1.
    auto* sl = p.sparse(ryLOGICAL_CLASS, 3, 1, {{2, 0, 1}});
    auto* sd = p.sparse(ryDOUBLE_CLASS, 3, 1, {{2, 0, 1.0}});
    auto* ss = p.sparse(rySINGLE_CLASS, 3, 1, {{2, 0, 1.0}});
    auto* full_d = p.doubles({3, 1}, {0, 0, 1});
    auto* full_d2 = p.doubles({3, 1}, {0, 0, 2});
    for (auto* s : {sl, sd, ss}) {
        EXPECT_TRUE(ryAreMatricesEqual(s, full_d));
        // The operands are given both ways round, and swapping them must not change the answer for
        // any of the three sparse classes.
        EXPECT_TRUE(ryAreMatricesEqual(full_d, s));
        // The nonzero positions agree and the values do not, so comparing the pattern alone would
        // be wrong.
        EXPECT_FALSE(ryAreMatricesEqual(s, full_d2));
        EXPECT_FALSE(ryAreMatricesEqual(full_d2, s));
    }
}

// Small full arrays of one class are answered before the general path; the
// answer must be the general path's for every class, NaN rule, sign of zero,
// shared block, length around the vector blocks and the size limit, and
// pairs outside the fast path (mixed classes or complexity, more dimensions,
// past the limit) must be left to the general path.
TEST(ArrayEquality, SmallArraysAnswerAsTheGeneralPath)
{
    using matrix::detail::equality::are_numeric_data_equal;
    using matrix::detail::equality::small_equal;
    using matrix::detail::equality::small_equal_limit;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    ArrayPool pool;
    struct Case {
        const char* what;
        ryArray_tag* a;
        ryArray_tag* b;
        bool fast;  // whether the fast path decides
    };
    // Makes a row counting up from v in steps of one, starting again after seven values, with w
    // put in at index at. doubles(3, 1.0, 2, 9.0) gives 1, 2, 9. The default index is beyond any
    // length used, so no value is replaced.
    auto doubles = [&](std::uint64_t n, double v, std::uint64_t at = ~0ull, double w = 0.0) {
        ryArray_tag* a = pool.full(ryDOUBLE_CLASS, {1, n});
        for (std::uint64_t i = 0; i < n; ++i) {
            pool.data<double>(a)[i] = i == at ? w : v + static_cast<double>(i % 7);
        }
        return a;
    };
    // Also used as both operands of one case, where a shortcut for shared data would miss that NaN
    // differs from itself.
    ryArray_tag* with_nan = pool.full_of<double>(ryDOUBLE_CLASS, {1, 2}, {1.0, nan});
    ryArray_tag* singles_nan = pool.full_of<float>(rySINGLE_CLASS, {2, 1}, {2.0f, static_cast<float>(nan)});
    const std::uint64_t lim = small_equal_limit;
    // The lengths sit around a block of 16: 15 stays below it, 16 puts the difference in its last
    // place and 17 in the tail behind it. The limit is tried at its last allowed length and one
    // past it. A shape mismatch in two dimensions still counts as decided by the fast path, with
    // the answer false.
    std::vector<Case> cases = {
        {"1x1 equal", doubles(1, 3.0), doubles(1, 3.0), true},
        {"1x1 different", doubles(1, 3.0), doubles(1, 4.0), true},
        {"+0 and -0", pool.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {0.0}),
         pool.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {-0.0}), true},
        {"NaN against NaN", with_nan, pool.full_of<double>(ryDOUBLE_CLASS, {1, 2}, {1.0, nan}), true},
        {"one block with NaN", with_nan, with_nan, true},
        {"3: the odd one differs", doubles(3, 1.0), doubles(3, 1.0, 2, 9.0), true},
        {"15: the first differs", doubles(15, 1.0), doubles(15, 1.0, 0, 9.0), true},
        {"5: NaN in the odd one", doubles(5, 1.0, 4, nan), doubles(5, 1.0, 4, nan), true},
        {"singles, 7: the last differs", pool.full_of<float>(rySINGLE_CLASS, {1, 7}, {1, 2, 3, 4, 5, 6, 7}),
         pool.full_of<float>(rySINGLE_CLASS, {1, 7}, {1, 2, 3, 4, 5, 6, 8}), true},
        {"singles, 6: NaN past the first four",
         pool.full_of<float>(rySINGLE_CLASS, {1, 6}, {1, 2, 3, 4, static_cast<float>(nan), -0.0f}),
         pool.full_of<float>(rySINGLE_CLASS, {1, 6}, {1, 2, 3, 4, static_cast<float>(nan), 0.0f}), true},
        {"17: tail after a block", doubles(17, 1.0), doubles(17, 1.0, 16, 9.0), true},
        {"16: last of a block", doubles(16, 1.0), doubles(16, 1.0, 15, 9.0), true},
        {"limit, last differs", doubles(lim, 1.0), doubles(lim, 1.0, lim - 1, -1.0), true},
        {"past the limit", doubles(lim + 1, 1.0), doubles(lim + 1, 1.0, lim, -1.0), false},
        {"single NaN", singles_nan, pool.full_of<float>(rySINGLE_CLASS, {2, 1}, {2.0f, static_cast<float>(nan)}),
         true},
        {"int32 equal", pool.full_of<int>(ryINT32_CLASS, {1, 3}, {1, -2, 3}),
         pool.full_of<int>(ryINT32_CLASS, {1, 3}, {1, -2, 3}), true},
        {"int32 different", pool.full_of<int>(ryINT32_CLASS, {1, 3}, {1, -2, 3}),
         pool.full_of<int>(ryINT32_CLASS, {1, 3}, {1, 2, 3}), true},
        {"uint64", pool.full_of<std::uint64_t>(ryUINT64_CLASS, {1, 2}, {1, 1ull << 63}),
         pool.full_of<std::uint64_t>(ryUINT64_CLASS, {1, 2}, {1, 1}), true},
        {"int8", pool.full_of<std::int8_t>(ryINT8_CLASS, {1, 2}, {-1, 5}),
         pool.full_of<std::int8_t>(ryINT8_CLASS, {1, 2}, {-1, 5}), true},
        {"char", pool.full_of<char16_t>(ryCHAR_CLASS, {1, 2}, {u'a', u'b'}),
         pool.full_of<char16_t>(ryCHAR_CLASS, {1, 2}, {u'a', u'c'}), true},
        {"logical", pool.full_of<bool>(ryLOGICAL_CLASS, {2, 2}, {true, false, true, true}),
         pool.full_of<bool>(ryLOGICAL_CLASS, {2, 2}, {true, false, true, true}), true},
        {"complex, imaginary differs", pool.full_of<double>(ryDOUBLE_CLASS, {1, 2}, {1, 2, 3, 4}, true),
         pool.full_of<double>(ryDOUBLE_CLASS, {1, 2}, {1, 2, 3, 5}, true), true},
        {"2x3 against 3x2", pool.full(ryDOUBLE_CLASS, {2, 3}), pool.full(ryDOUBLE_CLASS, {3, 2}), true},
        {"empty 0x3", pool.full(ryINT16_CLASS, {0, 3}), pool.full(ryINT16_CLASS, {0, 3}), true},
        {"double against single", pool.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {2.0}),
         pool.full_of<float>(rySINGLE_CLASS, {1, 1}, {2.0f}), false},
        {"complex against real", pool.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {2.0, 0.0}, true),
         pool.full_of<double>(ryDOUBLE_CLASS, {1, 1}, {2.0}), false},
        {"three dimensions", pool.full(ryDOUBLE_CLASS, {1, 2, 2}), pool.full(ryDOUBLE_CLASS, {1, 2, 2}), false},
    };
    for (const Case& c : cases) {
        for (NanHandling nan_rule : {NanHandling::NansUnequal, NanHandling::NansEqual}) {
            // The expected answer is built without the fast path: dimensions first, then the data.
            bool general = c.a->number_of_dims() == c.b->number_of_dims();
            for (std::size_t i = 0; general && i < c.a->number_of_dims(); ++i) {
                // The loop condition includes general, so the first mismatch ends it and a later
                // equal dimension cannot overwrite it.
                general = c.a->dim(i) == c.b->dim(i);
            }
            // Data is compared once the dimensions are known to agree. Equal empty arrays skip it
            // and stay equal.
            if (general && c.a->numel() != 0) {
                general = are_numeric_data_equal(c.a, c.b, nan_rule);
            }
            // Starts as the opposite of the expected answer, so a fast path that claims to decide
            // but writes nothing is caught.
            bool fast_answer = !general;
            // The return value says whether the fast path decided; the answer itself comes back
            // through the last argument.
            EXPECT_EQ(small_equal(c.a, c.b, nan_rule, fast_answer), c.fast) << c.what;
            if (c.fast) {
                // Checked for decided pairs alone, as the argument carries no answer otherwise.
                EXPECT_EQ(fast_answer, general) << c.what << " nan rule " << static_cast<int>(nan_rule);
            }
            // The entry point must give the same result whichever path it takes, so this runs for
            // undecided pairs too.
            EXPECT_EQ(ryAreMatricesEqualNanOptional(c.a, c.b, nan_rule), general) << c.what;
        }
    }
}

}  // namespace

namespace {

// Every length below one vector block, with one odd value at every
// position: the short double scan goes a pair at a time with a lone last
// value, and must see each one, whatever the NaN rule.
TEST(ArrayEquality, ShortDoubleScansSeeEveryPosition)
{
    using matrix::detail::equality::are_numeric_data_equal;
    using matrix::detail::equality::small_equal;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Odd {
        const char* what;
        double in_a;
        double in_b;
    };
    // Under both rules the first two are unequal and the zeros equal. NaN in both is the one row
    // whose answer changes with the rule.
    const Odd odds[] = {
        {"different", 2.5, -7.0}, {"NaN in one", nan, 2.5}, {"NaN in both", nan, nan}, {"-0 and +0", -0.0, 0.0},
    };
    ArrayPool pool;
    for (std::uint64_t n = 1; n < 16; ++n) {
        // One pair of arrays serves all positions of a length, so each round below has to write
        // all values again to remove the previous odd one.
        ryArray_tag* a = pool.full(ryDOUBLE_CLASS, {1, n});
        ryArray_tag* b = pool.full(ryDOUBLE_CLASS, {1, n});
        for (const Odd& odd : odds) {
            for (std::uint64_t at = 0; at < n; ++at) {
                for (std::uint64_t i = 0; i < n; ++i) {
                    // The other places hold i + 0.5 on both sides, so the pair at index at alone
                    // decides. With n = 5 and at = 4 it falls on the lone last value, after two
                    // full pairs.
                    pool.data<double>(a)[i] = i == at ? odd.in_a : static_cast<double>(i) + 0.5;
                    pool.data<double>(b)[i] = i == at ? odd.in_b : static_cast<double>(i) + 0.5;
                }
                for (NanHandling rule : {NanHandling::NansUnequal, NanHandling::NansEqual}) {
                    bool fast = false;
                    // An assertion that ends the test, because the answer compared next means
                    // nothing if the fast path declines. All lengths here are within its reach.
                    ASSERT_TRUE(small_equal(a, b, rule, fast));
                    // The expectation comes from the general comparison and not from a table, so
                    // the two paths are held to each other over 120 positions, four odd values and
                    // two rules.
                    EXPECT_EQ(fast, are_numeric_data_equal(a, b, rule))
                        << odd.what << ", n " << n << " at " << at << " rule " << static_cast<int>(rule);
                }
            }
        }
    }
}

}  // namespace
