// Identity and same-size tests.
#include <gtest/gtest.h>

#include "support/class_ops_guard.h"

#include <cmath>
#include <cstring>
#include <limits>

#include "fixture.h"

namespace {

using eqtest::ArrayPool;
using matrix::detail::noninlined::ry_array_api::ryAreMatricesEqual;
using matrix::detail::noninlined::ry_array_api::ryIsIdentical;
using matrix::detail::noninlined::ry_array_api::ryIsSameSize;
using matrix::detail::class_ops;

// Sparse operands are sized by rows, columns and the number of stored entries. The full-array case
// at the end shows that the storage kind has to agree as well.
TEST(SameSize, SparseArraysNeedEqualRowsColumnsAndStoredEntries)
{
    ArrayPool p;
    auto* base = p.sparse(ryDOUBLE_CLASS, 4, 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
    // The pool asks only for column order, so row 0 may follow row 3 inside column 3. This array
    // stores five entries against the three in base, with M and N unchanged.
    auto* five = p.sparse(ryDOUBLE_CLASS, 4, 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}, {3, 3, 1}, {0, 3, 1}});
    auto* other_rows = p.sparse(ryDOUBLE_CLASS, 5, 4, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
    auto* other_cols = p.sparse(ryDOUBLE_CLASS, 4, 5, {{0, 0, 1}, {1, 1, 1}, {2, 2, 1}});
    // Class, entry positions and room all differ from base, yet jc[4] is 3 in both. The stored
    // count decides here, not the nzmax of 10.
    auto* same = p.sparse(ryLOGICAL_CLASS, 4, 4, {{3, 0, 1}, {0, 1, 1}, {1, 3, 1}}, false, 10);
    EXPECT_TRUE(ryIsSameSize(base, same));
    EXPECT_FALSE(ryIsSameSize(base, five));
    // Each of the three alone decides: a difference in M or N is not
    // hidden by equal stored-entry counts.
    EXPECT_FALSE(ryIsSameSize(base, other_rows));
    // The operands are swapped so that the answer cannot depend on which side has more rows.
    EXPECT_FALSE(ryIsSameSize(other_rows, base));
    EXPECT_FALSE(ryIsSameSize(base, other_cols));
    // Both are 4 by 4, but one is sparse and the other full.
    EXPECT_FALSE(ryIsSameSize(base, p.full(ryDOUBLE_CLASS, {4, 4})));
}

TEST(SameSize, FullArraysCompareTheirDimensions)
{
    ArrayPool p;
    // Both arrays hold 6 elements, so comparing element counts alone would wrongly answer true.
    EXPECT_FALSE(ryIsSameSize(p.full(ryDOUBLE_CLASS, {2, 3}), p.full(ryDOUBLE_CLASS, {3, 2})));
    // The class plays no part in the size test, here or in the cell against double case below.
    EXPECT_TRUE(ryIsSameSize(p.full(ryDOUBLE_CLASS, {2, 3}), p.full(ryINT8_CLASS, {2, 3})));
    EXPECT_TRUE(ryIsSameSize(p.full(ryCELL_CLASS, {2, 3, 4}), p.full(ryDOUBLE_CLASS, {2, 3, 4})));
    EXPECT_FALSE(ryIsSameSize(p.full(ryCELL_CLASS, {2, 3, 4}), p.full(ryDOUBLE_CLASS, {2, 3, 5})));
    // The leading dimensions agree, so only the extra third dimension separates 2x3 from 2x3x2.
    EXPECT_FALSE(ryIsSameSize(p.full(ryDOUBLE_CLASS, {2, 3}), p.full(ryDOUBLE_CLASS, {2, 3, 2})));
}

TEST(Identity, ClassComplexityStorageAndBytesMustAllMatch)
{
    ArrayPool p;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    auto* d = p.doubles({1, 2}, {1.0, 2.0});
    auto* d2 = p.doubles({1, 2}, {1.0, 2.0});
    auto* s = p.full_of<float>(rySINGLE_CLASS, {1, 2}, {1.0f, 2.0f});
    // Four doubles make two complex elements, 1+0i and 2+0i. The values match d, so only the
    // complex flag can make the two differ.
    auto* cd = p.full_of<double>(ryDOUBLE_CLASS, {1, 2}, {1.0, 0.0, 2.0, 0.0}, true);
    auto* sd = p.sparse(ryDOUBLE_CLASS, 1, 2, {{0, 0, 1.0}, {0, 1, 2.0}});
    EXPECT_TRUE(ryIsIdentical(nullptr, nullptr));
    EXPECT_FALSE(ryIsIdentical(nullptr, d));
    EXPECT_FALSE(ryIsIdentical(d, nullptr));
    EXPECT_TRUE(ryIsIdentical(d, d2));
    EXPECT_FALSE(ryIsIdentical(d, s));
    EXPECT_FALSE(ryIsIdentical(d, cd));
    EXPECT_FALSE(ryIsIdentical(d, sd));
    // Value equality looks through the storage kind that identity has just rejected for the same
    // pair.
    EXPECT_TRUE(ryAreMatricesEqual(d, sd));

    auto* pos_zero = p.doubles({1, 1}, {0.0});
    auto* neg_zero = p.doubles({1, 1}, {-0.0});
    // 0.0 == -0.0 holds in floating-point comparison, but the sign bit differs, and identity
    // compares bits.
    EXPECT_FALSE(ryIsIdentical(pos_zero, neg_zero));
    auto* nan_a = p.doubles({1, 1}, {nan});
    auto* nan_b = p.doubles({1, 1}, {nan});
    // Negation flips only the sign bit, which gives a NaN with another bit pattern. Identity
    // accepts NaN against NaN only when the bits agree.
    auto* nan_other_bits = p.doubles({1, 1}, {-nan});
    EXPECT_TRUE(ryIsIdentical(nan_a, nan_b));
    EXPECT_FALSE(ryIsIdentical(nan_a, nan_other_bits));

    // An explicit stored zero changes the stored-entry count.
    auto* sparse_plain = p.sparse(ryDOUBLE_CLASS, 2, 1, {{0, 0, 4.0}});
    auto* sparse_zero = p.sparse(ryDOUBLE_CLASS, 2, 1, {{0, 0, 4.0}, {1, 0, 0.0}});
    auto* sparse_same = p.sparse(ryDOUBLE_CLASS, 2, 1, {{0, 0, 4.0}}, false, 5);
    // Count, value and size match sparse_plain, so the row index alone has to give the difference
    // away.
    auto* sparse_other_row = p.sparse(ryDOUBLE_CLASS, 2, 1, {{1, 0, 4.0}});
    EXPECT_FALSE(ryIsIdentical(sparse_plain, sparse_zero));
    EXPECT_TRUE(ryIsIdentical(sparse_plain, sparse_same));
    EXPECT_FALSE(ryIsIdentical(sparse_plain, sparse_other_row));
}

TEST(Identity, ContainersRecurseWithoutReordering)
{
    ArrayPool p;
    auto* one = p.doubles({1, 1}, {1.0});
    auto* one_again = p.doubles({1, 1}, {1.0});
    auto* two = p.doubles({1, 1}, {2.0});

    auto* c_null = p.cell({1, 1});
    auto* c_empty = p.cell({1, 1});
    // The slot now holds a 0x0 double where c_null keeps a NULL. Identity separates the two, while
    // value equality treats a NULL slot as an empty double.
    ArrayPool::set(c_empty, 0, p.full(ryDOUBLE_CLASS, {0, 0}));
    EXPECT_FALSE(ryIsIdentical(c_null, c_empty));
    EXPECT_TRUE(ryAreMatricesEqual(c_null, c_empty));
    auto* c_one = p.cell({1, 1});
    auto* c_one_again = p.cell({1, 1});
    // Containers do not own their children; the pool releases each array once. That is why one can
    // also sit in xy and yx below.
    ArrayPool::set(c_one, 0, one);
    ArrayPool::set(c_one_again, 0, one_again);
    EXPECT_TRUE(ryIsIdentical(c_one, c_one_again));

    auto* xy = p.structure({1, 1}, {"x", "y"});
    auto* yx = p.structure({1, 1}, {"y", "x"});
    auto* xy2 = p.structure({1, 1}, {"x", "y"});
    ArrayPool::set(xy, 0, one);
    ArrayPool::set(xy, 1, two);
    // Slots follow the field order of each struct, so slot 0 is y here and x in xy. Both structs
    // hold x = 1 and y = 2 and differ only in field order, which identity does not reorder.
    ArrayPool::set(yx, 0, two);
    ArrayPool::set(yx, 1, one);
    ArrayPool::set(xy2, 0, one_again);
    ArrayPool::set(xy2, 1, two);
    EXPECT_FALSE(ryIsIdentical(xy, yx));
    EXPECT_TRUE(ryAreMatricesEqual(xy, yx));
    EXPECT_TRUE(ryIsIdentical(xy, xy2));

    // Objects: the interned class-name pointer decides; two without a name
    // compare as structs.
    auto* o1 = p.object({1, 1}, {}, "shape");
    auto* o2 = p.object({1, 1}, {}, "shape");
    // A null class name leaves the record in place with a null pointer in it.
    auto* unnamed1 = p.object({1, 1}, {}, nullptr);
    auto* unnamed2 = p.object({1, 1}, {}, nullptr);
    EXPECT_TRUE(ryIsIdentical(o1, o2));
    EXPECT_TRUE(ryIsIdentical(unnamed1, unnamed2));
    EXPECT_FALSE(ryIsIdentical(o1, unnamed1));
    // Equal texts at different addresses are different classes here.
    static char copy[] = "shape";
    // Done only after o1 and o2 have compared identical, since it changes o2 for good. The buffer
    // is static, so it outlives the pool that still holds o2.
    static_cast<matrix::detail::ObjectClassRecord*>(o2->word3_)->class_name = copy;
    EXPECT_FALSE(ryIsIdentical(o1, o2));
}

TEST(Identity, ClassesWithoutAnEntryAreIdenticalOnlyToThemselves)
{
    ArrayPool p;
    // The two arrays agree in class and in their 0x0 size, so only being the same array can make
    // the answer true.
    for (int cls : {ryUNKNOWN_CLASS, ryVOID_CLASS}) {
        auto* a = p.full(cls, {0, 0});
        auto* b = p.full(cls, {0, 0});
        EXPECT_TRUE(ryIsIdentical(a, a)) << cls;
        EXPECT_FALSE(ryIsIdentical(a, b)) << cls;
    }
    // A class identifier outside the table is never dispatched.
    auto* x = p.full(ryDOUBLE_CLASS, {1, 1});
    auto* y = p.full(ryDOUBLE_CLASS, {1, 1});
    // The arrays are built as doubles first, so their allocation is valid, and only then get an
    // identifier above the table. The next pair covers one below zero.
    x->class_id_ = y->class_id_ = 25;
    EXPECT_FALSE(ryIsIdentical(x, y));
    x->class_id_ = y->class_id_ = -3;
    EXPECT_FALSE(ryIsIdentical(x, y));
    // The real class goes back before the pool releases the arrays, so release() sees the class
    // they were built with.
    x->class_id_ = y->class_id_ = ryDOUBLE_CLASS;
}

TEST(Identity, FunctionHandlesAndOpaqueArraysGoThroughTheirSeams)
{
    // Declared before the pool and so destroyed after it: the arrays are released while the guard
    // still exists.
    test_support::EmptyHandleAndOpaqueOps guard;
    ArrayPool p;
    auto* f1 = p.full(ryFUNCTION_CLASS, {1, 1});
    auto* f2 = p.full(ryFUNCTION_CLASS, {1, 1});
    EXPECT_TRUE(ryIsIdentical(f1, f1));
    EXPECT_FALSE(ryIsIdentical(f1, f2));
    // Until this assignment two separate handles compare as different. Both payloads are
    // zero-filled, so comparing 32 bytes finds them equal.
    class_ops(ryFUNCTION_CLASS).payloads_equal = [](const void* a, const void* b) { return std::memcmp(a, b, 32) == 0; };
    EXPECT_TRUE(ryIsIdentical(f1, f2));

    int sub1 = 0, sub2 = 0;
    auto* o1 = p.full(ryOPAQUE_CLASS, {1, 1});
    auto* o2 = p.full(ryOPAQUE_CLASS, {1, 1});
    auto* o3 = p.full(ryOPAQUE_CLASS, {1, 1});
    // Only the addresses matter here. The pool frees word1_ for sparse arrays alone, so pointing
    // it at a local is harmless at release.
    o1->word1_ = o2->word1_ = &sub1;
    o3->word1_ = &sub2;
    EXPECT_FALSE(ryIsIdentical(o1, o2));
    // The hook accepts every pair, so the two false answers below must come from checks made apart
    // from it: a different word1_, then a different size.
    class_ops(ryOPAQUE_CLASS).arrays_identical = [](const ryArray_tag*, const ryArray_tag*) { return true; };
    EXPECT_TRUE(ryIsIdentical(o1, o2));
    EXPECT_FALSE(ryIsIdentical(o1, o3));
    auto* wider = p.full(ryOPAQUE_CLASS, {1, 2});
    wider->word1_ = &sub1;
    EXPECT_FALSE(ryIsIdentical(o1, wider));
}

}  // namespace
