// Struct arrays from cells, outside library mode: the name and value
// constructor, the conversion along each dimension, the name errors in their
// order, and the storage the struct shares with its cell.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "support/data_support.h"
#include "data/fields/cell_struct.h"
#include "data/text/host_string.h"
#include "ry/convert.h"
#include "support/makers.h"
#include "support/sweep.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::cell_to_struct;

unique_ryarray_ptr text(const char* s) { return matrix::create(s, std::strlen(s)); }

unique_ryarray_ptr scalar(double v) { return full<double>(ryDOUBLE_CLASS, 1, 1, {v}); }

// A cell of the given dimensions owning the elements, in column order.
unique_ryarray_ptr cell_of(std::vector<std::uint64_t> dims, std::vector<unique_ryarray_ptr> elements)
{
    // Ownership of each element passes to the cell through release. Passing fewer elements than
    // the cell has slots is allowed, and some tests pass none to get a cell whose slots were never
    // filled.
    unique_ryarray_ptr c = matrix::detail::do_create_cell({dims.data(), dims.size()});
    for (std::size_t i = 0; i < elements.size(); ++i) {
        ry_test::put(c.get(), i, elements[i].release());
    }
    return c;
}

// The names lie in a 1-by-N cell, so the element count is the number of field names.
unique_ryarray_ptr names_cell(std::initializer_list<const char*> names)
{
    std::vector<unique_ryarray_ptr> e;
    for (const char* n : names) {
        e.push_back(text(n));
    }
    return cell_of({1, names.size()}, std::move(e));
}

// A char matrix of equal-length rows.
unique_ryarray_ptr char_rows(std::vector<std::string> rows)
{
    // The width comes from the first row alone, so a longer row would write outside its place.
    // Without rows there is no first row to ask, and the width is 0.
    const std::uint64_t dims[2] = {rows.size(), rows.empty() ? 0 : rows[0].size()};
    unique_ryarray_ptr a = matrix::detail::do_create_char({dims, 2}, true);
    auto* u = static_cast<char16_t*>(a->pdata_);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        for (std::size_t j = 0; j < rows[r].size(); ++j) {
            // Storage is by column, so character j of row r lies at j * rows + r. The rows "ab "
            // and "cde" are stored as a, c, b, d, space, e.
            u[j * rows.size() + r] = static_cast<char16_t>(rows[r][j]);
        }
    }
    return a;
}

// The 3 x 2 cell whose element i is the double i.
unique_ryarray_ptr three_by_two()
{
    // In column order the first column holds 0, 1, 2 and the second 3, 4, 5, so a value read back
    // names the slot it came from.
    std::vector<unique_ryarray_ptr> e;
    for (int i = 0; i < 6; ++i) {
        e.push_back(scalar(i));
    }
    return cell_of({3, 2}, std::move(e));
}

std::vector<std::string> field_names(const ryArray_tag* s)
{
    std::vector<std::string> out;
    const char* const* n = s->get_struct_field_names();
    for (int f = 0; f < s->get_number_of_struct_fields(); ++f) {
        out.emplace_back(n[f]);
    }
    return out;
}

// A struct keeps the fields of one element next to each other, so field f of element i is at i *
// fields + f. With three fields, field 2 of element 1 is slot 5. The result is borrowed from the
// struct.
ryArray_tag* field(const ryArray_tag* s, std::uint64_t i, int f)
{
    return ry_test::slot(const_cast<ryArray_tag*>(s), i * s->get_number_of_struct_fields() + f);
}

std::vector<std::uint64_t> dims(const ryArray_tag* a)
{
    std::vector<std::uint64_t> d;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        d.push_back(a->dim(i));
    }
    return d;
}

// Reads the first element as a double without looking at the class, so the array must be a double
// array that is not empty.
double value(const ryArray_tag* a) { return *static_cast<const double*>(a->pdata_); }

TEST(StructFromPairs, CellValuesGiveTheShapeOtherValuesGoEverywhere)
{
    // The count is taken before the inner block and compared after it, when the arguments and the
    // struct have been destroyed.
    const auto before = ry_test::live_allocations();
    {
        auto a = text("a");
        auto b = text("b");
        auto seven = scalar(7);
        std::vector<unique_ryarray_ptr> e;
        e.push_back(scalar(1));
        e.push_back(scalar(2));
        e.push_back(scalar(3));
        auto cells = cell_of({1, 3}, std::move(e));
        // Names and values alternate. The 1-by-3 cell gives the struct its shape, and the plain
        // value 7 is repeated in each of the three elements.
        const ryArray_tag* args[4] = {a.get(), seven.get(), b.get(), cells.get()};
        unique_ryarray_ptr s = matrix::struct_conversion_fcn(4, args);
        ASSERT_TRUE(s);
        EXPECT_EQ(s->class_id_, rySTRUCT_CLASS);
        EXPECT_EQ(dims(s.get()), (std::vector<std::uint64_t>{1, 3}));
        EXPECT_EQ(field_names(s.get()), (std::vector<std::string>{"a", "b"}));
        for (std::uint64_t i = 0; i < 3; ++i) {
            // Every element shares the value's data (a held value is
            // stored as a shared-data copy).
            EXPECT_EQ(field(s.get(), i, 0)->pdata_, seven->pdata_);
            EXPECT_EQ(value(field(s.get(), i, 0)), 7);
            // The pointers are equal, not just the values: the struct refers to the very array
            // held by the cell.
            EXPECT_EQ(field(s.get(), i, 1), ry_test::slot(cells.get(), i));
        }
    }
    EXPECT_EQ(ry_test::live_allocations(), before) << "the temporary cells and their references are gone";
}

TEST(StructFromPairs, ScalarsUnwrappedCellsEmptyCellsAndNoArguments)
{
    auto a = text("a");
    auto b = text("b");
    std::vector<unique_ryarray_ptr> one;
    one.push_back(scalar(4));
    std::vector<unique_ryarray_ptr> args;
    args.push_back(text("a"));
    args.push_back(scalar(1));
    args.push_back(text("b"));
    args.push_back(cell_of({1, 1}, std::move(one)));
    unique_ryarray_ptr s = matrix::struct_conversion_fcn(4, args.data());
    EXPECT_EQ(dims(s.get()), (std::vector<std::uint64_t>{1, 1}));
    EXPECT_EQ(field(s.get(), 0, 1), ry_test::slot(args[3].get(), 0)) << "a 1 x 1 cell is unwrapped";
    EXPECT_EQ(value(field(s.get(), 0, 1)), 4);

    // An empty first cell: a 0 x 0 struct with every field.
    auto empty = matrix::detail::do_create_cell(std::vector<std::uint64_t>{0, 0});
    auto two = scalar(2);
    // The plain value 2 for b does not create an element, because the empty cell has already set
    // the shape to 0 by 0. Both field names are still kept.
    ryArray_tag* e_args[4] = {a.get(), empty.get(), b.get(), two.get()};
    unique_ryarray_ptr se = matrix::struct_conversion_fcn(4, e_args);
    EXPECT_EQ(dims(se.get()), (std::vector<std::uint64_t>{0, 0}));
    EXPECT_EQ(field_names(se.get()), (std::vector<std::string>{"a", "b"}));

    // A name without a value adds no field, so one argument gives the same result as none: a
    // 1-by-1 struct without fields.
    for (int nargs : {0, 1}) {
        const ryArray_tag* lone[1] = {a.get()};
        unique_ryarray_ptr none = matrix::struct_conversion_fcn(nargs, lone);
        EXPECT_EQ(none->class_id_, rySTRUCT_CLASS);
        EXPECT_EQ(dims(none.get()), (std::vector<std::uint64_t>{1, 1}));
        EXPECT_EQ(none->get_number_of_struct_fields(), 0);
    }
}

// Each cell value other than 1 x 1 is read at every element: a cell with
// another element count is refused instead of read past.
TEST(StructFromPairs, CellsOfUnequalCountsAreRefused)
{
    auto a = text("a");
    auto b = text("b");
    auto three = three_by_two();  // 6 elements
    std::vector<unique_ryarray_ptr> e;
    for (int i = 0; i < 6; ++i) {
        e.push_back(scalar(10 + i));
    }
    auto six_row = cell_of({1, 6}, std::move(e));
    // Two elements stand against the six of the first cell; reading element 2 would already be
    // past the end.
    auto short_cell = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 2});
    const ryArray_tag* bad[4] = {a.get(), three.get(), b.get(), short_cell.get()};
    EXPECT_EQ(error_id([&] { matrix::struct_conversion_fcn(4, bad); }), "NUMORA:struct:cellSizeMismatch");
    // An empty cell sets the shape when it comes first, but here the first cell has set six
    // elements, so an empty later cell is a mismatch like other unequal counts.
    auto empty = matrix::detail::do_create_cell(std::vector<std::uint64_t>{0, 0});
    const ryArray_tag* empty_later[4] = {a.get(), three.get(), b.get(), empty.get()};
    EXPECT_EQ(error_id([&] { matrix::struct_conversion_fcn(4, empty_later); }), "NUMORA:struct:cellSizeMismatch");
    // The same count in another shape is read element by element.
    const ryArray_tag* same[4] = {a.get(), three.get(), b.get(), six_row.get()};
    unique_ryarray_ptr s = matrix::struct_conversion_fcn(4, same);
    EXPECT_EQ(dims(s.get()), (std::vector<std::uint64_t>{3, 2}));
    // The shape comes from the first cell, 3 by 2, and element 5 of the row cell holds 10 + 5 =
    // 15.
    EXPECT_EQ(value(field(s.get(), 5, 1)), 15);

    // The output starts as a pointer that is neither null nor usable, so finding null afterwards
    // proves that the failing call stored it.
    ryArray_tag* out = reinterpret_cast<ryArray_tag*>(1);
    api::ryStructureConversionFcn(&out, 4, bad);
    EXPECT_EQ(out, nullptr) << "outside library mode a failure stores NULL";
    api::ryStructureConversionFcn(&out, 4, same);
    ASSERT_NE(out, nullptr);
    // The struct handed out through the output pointer belongs to the caller, who has to destroy
    // it.
    matrix::destroyArray(out);
}

TEST(CellToStruct, AlongEachDimension)
{
    auto c = three_by_two();
    auto abc = names_cell({"a", "b", "c"});
    // The dimension named is used up by the fields: the three rows become a, b and c, and the two
    // columns remain as a 2-by-1 struct. Field f of element i is cell slot f + 3 * i.
    auto s1 = cell_to_struct(c.get(), abc.get(), 1);
    EXPECT_EQ(dims(s1.get()), (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(field_names(s1.get()), (std::vector<std::string>{"a", "b", "c"}));
    for (std::uint64_t i = 0; i < 2; ++i) {
        for (int f = 0; f < 3; ++f) {
            EXPECT_EQ(field(s1.get(), i, f), ry_test::slot(c.get(), f + 3 * i));
        }
    }

    auto xy = char_rows({"x", "y"});
    // Along dimension 2 the columns become the fields, so the slots change their order: element i
    // takes x from slot i and y from slot 3 + i. Element 2 therefore holds 2 and 5. The names come
    // from the rows of a char matrix this time.
    auto s2 = cell_to_struct(c.get(), xy.get(), 2);
    EXPECT_EQ(dims(s2.get()), (std::vector<std::uint64_t>{3, 1}));
    EXPECT_EQ(field_names(s2.get()), (std::vector<std::string>{"x", "y"}));
    for (std::uint64_t i = 0; i < 3; ++i) {
        EXPECT_EQ(value(field(s2.get(), i, 0)), static_cast<double>(i)) << "x holds the first column";
        EXPECT_EQ(value(field(s2.get(), i, 1)), static_cast<double>(3 + i));
    }

    auto one = names_cell({"only"});
    // A dimension past the last has length 1, so exactly one name is needed and the 3-by-2 shape
    // stays whole.
    auto s3 = cell_to_struct(c.get(), one.get(), 3);
    EXPECT_EQ(dims(s3.get()), (std::vector<std::uint64_t>{3, 2}));
    for (std::uint64_t i = 0; i < 6; ++i) {
        EXPECT_EQ(value(field(s3.get(), i, 0)), static_cast<double>(i));
    }

    // The same bad dimension is tried through both entries: the inner function raises the error,
    // the published one turns it into a null result.
    EXPECT_EQ(error_id([&] { cell_to_struct(c.get(), abc.get(), 0); }), "NUMORA:Cell2Struct:DimensionNumber");
    EXPECT_EQ(api::ryCell2Struct(c.get(), abc.get(), 0), nullptr);
    ryArray_tag* published = api::ryCell2Struct(c.get(), abc.get(), 1);
    ASSERT_NE(published, nullptr);
    EXPECT_EQ(published->class_id_, rySTRUCT_CLASS);
    matrix::destroyArray(published);
}

TEST(CellToStruct, NameErrorsInTheirOrder)
{
    // Two rows with unfilled slots: the name checks need only the dimensions, and two names are
    // expected along dimension 1.
    auto c21 = cell_of({2, 1}, {});
    auto c3 = three_by_two();
    // The trailing space belongs to the name and is not trimmed, which makes "ab " an invalid
    // field name; "cde" would be valid.
    auto padded = char_rows({"ab ", "cde"});
    const std::uint64_t d322[3] = {2, 1, 2};
    auto char3d = matrix::detail::do_create_char({d322, 3}, true);
    // Four rows where c21 needs two, and three dimensions as well, so this array breaks two rules
    // at once and shows which one is reported first.
    const std::uint64_t d422[3] = {4, 1, 2};
    auto char3d_wrong = matrix::detail::do_create_char({d422, 3}, true);
    auto two_names = char_rows({"a", "b"});
    auto empty_text = matrix::detail::do_create_char(std::vector<std::uint64_t>{0, 0}, true);
    std::vector<unique_ryarray_ptr> with_empty;
    with_empty.push_back(text("a"));
    with_empty.push_back(std::move(empty_text));
    auto cell_with_empty = cell_of({1, 2}, std::move(with_empty));
    std::vector<unique_ryarray_ptr> with_column;
    with_column.push_back(text("a"));
    with_column.push_back(char_rows({"b", "c"}));
    auto cell_with_column = cell_of({1, 2}, std::move(with_column));
    // The first element is no text and the second is text of the wrong shape. The error for the
    // first is expected, so the elements are checked in sequence.
    std::vector<unique_ryarray_ptr> with_number;
    with_number.push_back(scalar(1));
    with_number.push_back(char_rows({"b", "c"}));
    auto cell_with_number = cell_of({1, 2}, std::move(with_number));
    auto three_bad = names_cell({"1a", "b", "c"});
    auto dup = names_cell({"b", "a", "b"});
    // Holds a duplicate at the front and an invalid name at the end; the invalid name must still
    // be the one reported.
    auto invalid_and_dup = names_cell({"b", "b", "1x"});
    auto doubles = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 2});
    auto null_elements = cell_of({1, 2}, {});

    // The table borrows its arrays from the locals above, and the identifier doubles as the
    // message when a row fails.
    struct Row {
        const ryArray_tag* cell;
        const ryArray_tag* names;
        std::size_t dim;
        const char* id;
    };
    const Row rows[] = {
        {c21.get(), doubles.get(), 0, "NUMORA:Cell2Struct:DimensionNumber"},
        {c21.get(), char3d_wrong.get(), 1, "NUMORA:Cell2Struct:NumberOfNamesMismatch"},  // before 2-D
        {c21.get(), char3d.get(), 1, "NUMORA:Cell2Struct:Non2DCharArray"},
        {c3.get(), cell_with_empty.get(), 1, "NUMORA:Cell2Struct:NumberOfNamesMismatch"},  // count first
        {c21.get(), cell_with_empty.get(), 1, "NUMORA:Cell2Struct:NonStringFieldNames"},
        {c21.get(), cell_with_number.get(), 1, "NUMORA:Cell2Struct:NonStringFieldNames"},  // in order
        {c21.get(), null_elements.get(), 1, "NUMORA:Cell2Struct:NonStringFieldNames"},
        {c21.get(), doubles.get(), 1, "NUMORA:Cell2Struct:NonStringFieldNames"},  // neither char nor cell
        {c21.get(), cell_with_column.get(), 1, "NUMORA:Cell2Struct:NonStringVector"},
        {c21.get(), padded.get(), 1, "NUMORA:Cell2Struct:InvalidFieldName"},
        {c3.get(), three_bad.get(), 1, "NUMORA:Cell2Struct:InvalidFieldName"},
        {c3.get(), invalid_and_dup.get(), 1, "NUMORA:Cell2Struct:InvalidFieldName"},  // before duplicates
        {c3.get(), dup.get(), 1, "NUMORA:DuplicateFieldName"},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(error_id([&] { cell_to_struct(r.cell, r.names, r.dim); }), r.id) << r.id;
        EXPECT_EQ(api::ryCell2Struct(r.cell, r.names, r.dim), nullptr);
    }
    // The arguments are as they were.
    EXPECT_EQ(c3->refcount_, 1u);
    // c3 went through four of the failing rows, by both entries, and must come out neither shared
    // nor changed in shape.
    EXPECT_FALSE(c3->is_data_shared_impl());
    EXPECT_EQ(dims(c3.get()), (std::vector<std::uint64_t>{3, 2}));
    // A cell argument that is no cell is refused, never read as slots.
    EXPECT_THROW(cell_to_struct(doubles.get(), two_names.get(), 1), std::invalid_argument);
}

TEST(CellToStruct, SharesTheCellStorageCopyOnWrite)
{
    auto c = three_by_two();
    auto abc = names_cell({"a", "b", "c"});
    auto s = cell_to_struct(c.get(), abc.get(), 1);
    // Along dimension 1 the struct slot i * 3 + f and the cell slot f + 3 * i are the same, so the
    // storage can be shared as it is. Along dimension 2 the order differs and this would not hold.
    EXPECT_EQ(s->pdata_, c->pdata_) << "no element was copied";
    EXPECT_TRUE(c->is_data_shared_impl());
    // Kept to show later that the struct still points to the original element after the cell has
    // replaced its own.
    ryArray_tag* old = ry_test::slot(c.get(), 0);

    // A writer of the cell unshares it first; the struct keeps its slots.
    ASSERT_TRUE(c->unshare_shallow());
    // The cell takes over the new scalar, hence the release. Without the unsharing step before it,
    // the write would land in storage the struct also reads.
    api::ryReplaceCell(c.get(), 0, scalar(99).release());
    EXPECT_EQ(value(ry_test::slot(c.get(), 0)), 99);
    EXPECT_EQ(field(s.get(), 0, 0), old);
    EXPECT_EQ(value(field(s.get(), 0, 0)), 0);
    // With the cell gone the struct is the remaining holder; field 2 of element 1 is slot 5, which
    // still reads 5.
    c.reset();
    EXPECT_EQ(value(field(s.get(), 1, 2)), 5) << "the struct outlives the cell";
}

TEST(CellToStruct, LeaksNothingUnderAllocationFailure)
{
    auto c = three_by_two();
    // The number of names follows the length of the dimension in the 3-by-2 cell: three, two, and
    // one for the dimension past the last.
    for (std::size_t dim : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
        SCOPED_TRACE(dim);
        auto names = dim == 1 ? names_cell({"a", "b", "c"}) : (dim == 2 ? names_cell({"x", "y"}) : names_cell({"q"}));
        // The first function reports through its result whether the conversion succeeded, and
        // destroys the struct when it did. The second checks that the cell is still whole.
        const auto r = ry_test::sweep_allocations(
            [&] {
                ryArray_tag* s = api::ryCell2Struct(c.get(), names.get(), dim);
                if (s == nullptr) {
                    return false;
                }
                matrix::destroyArray(s);
                return true;
            },
            [&] {
                // A reference kept by a failed conversion would show here as a count above 1.
                EXPECT_EQ(c->refcount_, 1u);
                EXPECT_EQ(value(ry_test::slot(c.get(), 4)), 4);
            },
            // The cell's own root record, made by the first sharing attempt,
            // stays with it; leaks are LeakSanitizer's to find.
            ry_test::SweepOptions{.check_live_blocks = false});
        EXPECT_TRUE(r.completed);
    }
}

TEST(StructToCell, IsThePublishedClassConversion)
{
    auto c = three_by_two();
    auto abc = names_cell({"a", "b", "c"});
    auto s = cell_to_struct(c.get(), abc.get(), 1);
    ryArray_tag* back = api::ryStruct2Cell(s.get());
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->class_id_, ryCELL_CLASS);
    // The fields come back as the first dimension: three fields over a 2-by-1 struct give 3 by 2,
    // the shape of the cell at the start.
    EXPECT_EQ(dims(back), (std::vector<std::uint64_t>{3, 2}));
    // The element made the way to the struct and back without being copied, so both slots hold the
    // same pointer.
    EXPECT_EQ(ry_test::slot(back, 4), ry_test::slot(c.get(), 4));
    matrix::destroyArray(back);
    // A cell given where a struct is expected yields null.
    EXPECT_EQ(api::ryStruct2Cell(c.get()), nullptr);
}

}  // namespace
