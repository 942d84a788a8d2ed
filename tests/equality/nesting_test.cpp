// Equality and identity of deeply nested containers, and the empty test of
// a NULL operand against colon objects.
#include <gtest/gtest.h>

#include "equality/equality.h"
#include "memory/destroy.h"
#include "shape/colon.h"
#include "support/makers.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

// Nesting far deeper than any stack frame per level would allow: the walks
// keep their pending pairs on the heap.
TEST(Nesting, DeepCellsCompareWithoutRecursion)
{
    constexpr std::uint64_t depth = 200000;
    ryArray_tag* a = ry_test::make_nested_cells(depth, ry_test::make_doubles(1, 2, 1.0));
    ryArray_tag* b = ry_test::make_nested_cells(depth, ry_test::make_doubles(1, 2, 1.0));
    ryArray_tag* c = ry_test::make_nested_cells(depth, ry_test::make_doubles(1, 2, 5.0));
    EXPECT_TRUE(api::ryAreMatricesEqual(a, b));
    EXPECT_TRUE(api::ryAreMatricesEqualNanOptional(a, b, matrix::NanHandling::NansEqual));
    EXPECT_TRUE(api::ryIsIdentical(a, b));
    EXPECT_FALSE(api::ryAreMatricesEqual(a, c));  // differ only at the bottom
    EXPECT_FALSE(api::ryIsIdentical(a, c));
    matrix::destroyArray(c);
    matrix::destroyArray(b);
    matrix::destroyArray(a);
}

// Struct fields in another order are paired by name at every level, and
// pairs after a nested container are still compared.
TEST(Nesting, ReorderedStructsInsideCellsPairFieldsByName)
{
    const char* xy[] = {"x", "y"};
    const char* yx[] = {"y", "x"};
    auto make = [](const char* const* names, double x, double y, double tail) {
        ryArray_tag* s = ry_test::make_struct(1, names, 2);
        const bool x_first = names[0][0] == 'x';
        ry_test::put(s, x_first ? 0 : 1, ry_test::make_nested_cells(3, ry_test::make_doubles(1, 1, x)));
        ry_test::put(s, x_first ? 1 : 0, ry_test::make_doubles(1, 1, y));
        ryArray_tag* cell = ry_test::make_cell(2);
        ry_test::put(cell, 0, s);
        ry_test::put(cell, 1, ry_test::make_doubles(1, 1, tail));
        return cell;
    };
    ryArray_tag* a = make(xy, 1, 2, 3);
    ryArray_tag* b = make(yx, 1, 2, 3);
    ryArray_tag* c = make(yx, 1, 2, 4);
    ryArray_tag* d = make(yx, 2, 1, 3);
    EXPECT_TRUE(api::ryAreMatricesEqual(a, b));
    EXPECT_FALSE(api::ryIsIdentical(a, b));  // identity needs the same field order
    EXPECT_FALSE(api::ryAreMatricesEqual(a, c));
    EXPECT_FALSE(api::ryAreMatricesEqual(a, d));
    for (ryArray_tag* e : {a, b, c, d}) {
        matrix::destroyArray(e);
    }
}

// NULL equals an empty numeric-like array; a colon object is empty when its
// range has no element, whatever its header dimensions.
TEST(Nesting, NullAgainstColonObjectsUsesTheRangeCount)
{
    ryArray* empty_range = api::ryCreateColonObject(1, 1, 0, ryDOUBLE_CLASS);
    ryArray* one = api::ryCreateColonObject(1, 1, 1, ryDOUBLE_CLASS);
    ASSERT_NE(empty_range, nullptr);
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(api::ryAreMatricesEqual(nullptr, empty_range));
    EXPECT_TRUE(api::ryAreMatricesEqual(empty_range, nullptr));
    EXPECT_FALSE(api::ryAreMatricesEqual(nullptr, one));
    matrix::destroyArray(one);
    matrix::destroyArray(empty_range);
}

}  // namespace
