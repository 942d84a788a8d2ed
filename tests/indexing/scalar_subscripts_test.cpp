// Scalar subscripts: index counts, the linear slot of one element, and the
// growth of cell and field storage for an assignment.
#include <gtest/gtest.h>

#include "fixture.h"
#include "memory/create.h"
#include "ry/colon.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;
namespace api = matrix::detail::noninlined::ry_array_api;

// Builds a 1 by 1 double to use as a subscript. The calls below that take arrays as subscripts
// read them as one-based, while the positions they return are zero-based.
unique_ryarray_ptr num(double x) { return make<double>(ryDOUBLE_CLASS, {1, 1}, {x}); }

TEST(SubsCount, CountsByKind)
{
    unique_ryarray_ptr a = doubles({2, 3, 4});
    unique_ryarray_ptr b = doubles({2, 3});
    unique_ryarray_ptr e = doubles({0, 3});
    unique_ryarray_ptr colon = text(u":");
    // k is the one-based position of the subscript and n the number of subscripts given. Together
    // they decide which extent a colon stands for.
    struct Case {
        const ryArray_tag* array;
        const ryArray_tag* subscript;
        std::uint64_t k, n;
        bool ok;
        std::uint64_t count;
    };
    unique_ryarray_ptr cell = matrix::detail::do_create_cell(Dims{1, 1});
    unique_ryarray_ptr mask = make<std::uint8_t>(ryLOGICAL_CLASS, {1, 3}, {1, 0, 1});
    unique_ryarray_ptr square = doubles({2, 2});
    unique_ryarray_ptr range = matrix::create_colon_object(1, 2, 9);
    // For the 2 by 3 by 4 array a colon in last place of two covers 3 * 4 = 12, and in first place
    // 2. Past the dimensions a colon counts 1, or 0 if the array is empty. A mask counts its true
    // elements, and the range 1:2:9 holds 1, 3, 5, 7 and 9.
    const Case cases[] = {
        {a.get(), colon.get(), 2, 2, true, 12},
        {a.get(), colon.get(), 1, 2, true, 2},
        {b.get(), colon.get(), 3, 3, true, 1},
        {e.get(), colon.get(), 3, 3, true, 0},
        {a.get(), colon.get(), 2, 1, true, 1},  // past the subscripts given
        {a.get(), cell.get(), 1, 1, false, 0},
        {a.get(), mask.get(), 1, 1, true, 2},
        {a.get(), square.get(), 1, 1, true, 4},
        {a.get(), range.get(), 1, 1, true, 5},
    };
    for (const Case& c : cases) {
        // The start value 99 shows that the count is written even when the call fails: the cell
        // subscript returns false and leaves 0.
        std::uint64_t count = 99;
        EXPECT_EQ(api::rySubsCount(c.array, c.subscript, c.k, c.n, &count), c.ok);
        EXPECT_EQ(count, c.count) << "k " << c.k << " n " << c.n;
    }
}

TEST(ScalarRefConst, LinearSlotOrFirstBadPosition)
{
    unique_ryarray_ptr a = doubles({2, 3});
    unique_ryarray_ptr two = num(2), three = num(3), one = num(1), colon = text(u":");
    std::uint64_t linear = 0, bad = 0;
    const ryArray_tag* ok[] = {two.get(), three.get()};
    // The return value is true for a bad subscript, so false means success. Subscripts (2, 3) in
    // two rows give (2 - 1) + (3 - 1) * 2 = 5.
    EXPECT_FALSE(api::ryScalarRefConst(&linear, &bad, a.get(), 2, ok, 0));
    EXPECT_EQ(linear, 5u);
    const ryArray_tag* past[] = {three.get(), one.get()};
    EXPECT_TRUE(api::ryScalarRefConst(&linear, &bad, a.get(), 2, past, 0));
    // The reported position is one-based: the first subscript asks for row 3 of 2.
    EXPECT_EQ(bad, 1u);
    const ryArray_tag* wc[] = {colon.get(), two.get()};
    EXPECT_FALSE(api::ryScalarRefConst(&linear, a.get(), 2, wc, 0));
    // A colon selects its first position here, so the slot is 0 + (2 - 1) * 2 = 2.
    EXPECT_EQ(linear, 2u);

    unique_ryarray_ptr s = matrix::detail::do_create_struct(Dims{2, 2}, std::vector<const char*>{"a", "b", "c"});
    const ryArray_tag* elem[] = {two.get(), one.get()};
    EXPECT_FALSE(api::ryScalarRefConst(&linear, s.get(), 2, elem, 2));
    // Struct slots keep the fields of one element together, and the field number is one-based.
    // Element offset 1 with three fields, field 2, gives 1 * 3 + (2 - 1) = 4.
    EXPECT_EQ(linear, 4u);

    // A mask without a true element names no position at all, so it is an error here rather than
    // an empty result.
    unique_ryarray_ptr none = make<std::uint8_t>(ryLOGICAL_CLASS, {1, 2}, {0, 0});
    const ryArray_tag* f[] = {none.get()};
    EXPECT_EQ(raised([&] { api::ryScalarRefConst(&linear, a.get(), 1, f, 0); }).carried,
              "NUMORA:matrix:badTypeIndices");
    EXPECT_EQ(raised([&] { api::ryScalarRefConst(&linear, a.get(), 0, f, 0); }).carried,
              "NUMORA:legacy_two_part:nindexIsZero");
}

TEST(ScalarRef, GrowsCellStorage)
{
    unique_ryarray_ptr five = num(5), three = num(3), one = num(1), two = num(2), thirteen = num(13);
    bool grew = false;
    const ryArray_tag* at5[] = {five.get()};

    unique_ryarray_ptr row = matrix::detail::do_create_cell(Dims{1, 3});
    // Subscript 5 lengthens the 1 by 3 cell to 1 by 5, and the new last slot is offset 4.
    EXPECT_EQ(api::ryScalarRef(row.get(), 1, at5, 0, true, &grew), 4u);
    EXPECT_TRUE(grew);
    EXPECT_EQ(dims_of(row.get()), (Dims{1, 5}));

    unique_ryarray_ptr col = matrix::detail::do_create_cell(Dims{3, 1});
    api::ryScalarRef(col.get(), 1, at5, 0, true, &grew);
    EXPECT_EQ(dims_of(col.get()), (Dims{5, 1}));

    // An empty array of unknown class has no element type yet. Growing it for a slot also turns it
    // into a cell.
    unique_ryarray_ptr unknown = matrix::detail::do_create_numeric(Dims{0, 0}, ryUNKNOWN_CLASS, ryREAL);
    api::ryScalarRef(unknown.get(), 1, at5, 0, true, &grew);
    EXPECT_EQ(unknown->class_id_, ryCELL_CLASS);
    EXPECT_EQ(dims_of(unknown.get()), (Dims{1, 5}));

    unique_ryarray_ptr sq = matrix::detail::do_create_cell(Dims{2, 2});
    auto** slots = static_cast<ryArray_tag**>(sq->pdata_);
    for (int i = 0; i < 4; ++i) {
        slots[i] = num(i + 1).release();
    }
    EXPECT_EQ(raised([&] { api::ryScalarRef(sq.get(), 1, at5, 0, true, &grew); }).reported,
              "NUMORA:indexed_matrix_cannot_be_resized");
    EXPECT_EQ(dims_of(sq.get()), (Dims{2, 2}));
    const ryArray_tag* at31[] = {three.get(), one.get()};
    // Growing from 2 to 3 rows changes the column step, so old slots have to move. The element at
    // offset 2, row 1 of column 2, goes to offset 3, and offset 2 becomes the new empty slot for
    // (3, 1).
    EXPECT_EQ(api::ryScalarRef(sq.get(), 2, at31, 0, true, &grew), 2u);
    ASSERT_EQ(dims_of(sq.get()), (Dims{3, 2}));
    // The data pointer is read again because growth may have moved the storage.
    slots = static_cast<ryArray_tag**>(sq->pdata_);
    EXPECT_EQ(data_of<double>(slots[1], 1)[0], 2.0);
    EXPECT_EQ(data_of<double>(slots[3], 1)[0], 3.0);
    EXPECT_EQ(slots[2], nullptr);

    unique_ryarray_ptr nd = matrix::detail::do_create_cell(Dims{2, 3, 4});
    const ryArray_tag* at32[] = {three.get(), two.get()};
    // The second subscript lies inside the folded extent of 12, so only the first dimension has to
    // grow. The trailing dimensions keep their separate extents 3 and 4.
    api::ryScalarRef(nd.get(), 2, at32, 0, true, &grew);
    EXPECT_EQ(dims_of(nd.get()), (Dims{3, 3, 4}));
    // Column 13 is past the folded extent 3 * 4 = 12, and it is not clear which trailing dimension
    // should take the growth.
    const ryArray_tag* at113[] = {one.get(), thirteen.get()};
    EXPECT_EQ(raised([&] { api::ryScalarRef(nd.get(), 2, at113, 0, true, &grew); }).reported,
              "NUMORA:indexed_matrix_cannot_be_resized");
}

TEST(ScalarRef, OnlyPointerSlotsAreGrown)
{
    unique_ryarray_ptr d = doubles({2, 2});
    unique_ryarray_ptr five = num(5);
    const ryArray_tag* at5[] = {five.get()};
    bool grew = false;
    // A double array has no pointer slots, so the call is refused and leaves the class and the
    // shape as they were.
    EXPECT_EQ(raised([&] { api::ryScalarRef(d.get(), 1, at5, 0, true, &grew); }).carried,
              "NUMORA:index:unsupportedIndexing");
    EXPECT_EQ(d->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(dims_of(d.get()), (Dims{2, 2}));

    unique_ryarray_ptr s = matrix::detail::do_create_struct(Dims{1, 2}, std::vector<const char*>{"a", "b"});
    // The struct grows to five elements of two fields. Field 2 of element 5 is slot 4 * 2 + 1 = 9.
    EXPECT_EQ(api::ryScalarRef(s.get(), 1, at5, 2, true, &grew), 9u);
    EXPECT_EQ(dims_of(s.get()), (Dims{1, 5}));
    // Element 5 exists by now, so the error comes from the field number alone: 3 is beyond the two
    // fields.
    EXPECT_EQ(raised([&] { api::ryScalarRef(s.get(), 1, at5, 3, true, &grew); }).carried,
              "NUMORA:index:fieldNumberExceeds");
}

// The first growth, from 200 to 300, leaves spare room and marks the cell as growable. The second,
// to 301, has to use that room, so the data pointer must stay the same.
TEST(ScalarRef, GrowableCellGrowsInItsBlock)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(Dims{1, 200});
    unique_ryarray_ptr at = num(300);
    const ryArray_tag* s[] = {at.get()};
    bool grew = false;
    api::ryScalarRef(c.get(), 1, s, 0, true, &grew);
    ASSERT_TRUE(c->has_flag(matrix::flags::growable));
    void* block = c->pdata_;
    unique_ryarray_ptr next = num(301);
    const ryArray_tag* s2[] = {next.get()};
    EXPECT_EQ(api::ryScalarRef(c.get(), 1, s2, 0, true, &grew), 300u);
    EXPECT_EQ(c->pdata_, block);
    // A slot taken from the spare room must read as null, because its content would otherwise be
    // treated as an element.
    EXPECT_EQ(static_cast<ryArray_tag**>(c->pdata_)[300], nullptr);
}

}  // namespace
