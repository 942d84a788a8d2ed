// Subscripted deletion: result shapes, kept positions, pointer moves of
// containers, and the refusals that leave the array as it was.
#include <gtest/gtest.h>

#include <numeric>

#include "fixture.h"
#include "access/accessors.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "ry/colon.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;
namespace api = matrix::detail::noninlined::ry_array_api;

// Builds a 1-by-N double row of one-based subscripts. An empty vector gives a 1-by-0 array, which
// is how the empty-subscript test gets its selector.
unique_ryarray_ptr idx(std::vector<double> v)
{
    // The cast is needed because braces reject the narrowing from size_t to another integer type
    // on platforms where the two differ.
    return make<double>(ryDOUBLE_CLASS, {1, static_cast<std::uint64_t>(v.size())}, v);
}
// The subscripts are passed as raw pointers, so the owners must outlive the call. An empty vector
// passes a count of zero, which is a case of its own: a 3x4 array deleted that way ends up 0x0.
void del(ryArray_tag* a, std::vector<const ryArray_tag*> subs) { api::rySubscriptedDelete(a, subs.size(), subs.data()); }

// Runs one table of deletions against fresh arrays whose elements hold their own one-based linear
// index. The expected values therefore read directly as the list of elements that survived.
TEST(Deletion, ResultShapesAndValues)
{
    unique_ryarray_ptr colon = text(u":");
    unique_ryarray_ptr two = idx({2}), one = idx({1}), five = idx({5}), dup = idx({2, 2, 3});
    unique_ryarray_ptr all5 = idx({1, 2, 3, 4, 5}), range = matrix::create_colon_object(1, 1, 3);
    // An all-true mask of the array's own 3x4 shape selects all twelve elements, yet the result is
    // 1x0 and not the 0x0 that ':' gives.
    unique_ryarray_ptr trues = make<std::uint8_t>(ryLOGICAL_CLASS, {3, 4}, std::vector<std::uint8_t>(12, 1));
    // The pointers in subs are borrowed from the arrays declared above, so those must stay
    // declared before the table. An empty values list means that only the dimensions are checked.
    struct Case {
        const char* what;
        Dims before;
        std::vector<const ryArray_tag*> subs;
        Dims after;
        std::vector<double> values;
    };
    // Fewer subscripts than dimensions fold the trailing ones: 2x3x4 under two subscripts acts as
    // 2x12, so dropping column 5 leaves 2x11. A single subscript on a matrix works on the linear
    // order and leaves a row, so 3x4 without element 2 is 1x11. Repeated subscripts count once:
    // {2, 2, 3} takes two elements out of five and leaves 1, 4, 5.
    const Case cases[] = {
        {"row, element 2", {1, 5}, {two.get()}, {1, 4}, {1, 3, 4, 5}},
        {"column, element 2", {5, 1}, {two.get()}, {4, 1}, {1, 3, 4, 5}},
        {"matrix, linear 2", {3, 4}, {two.get()}, {1, 11}, {1, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {"column 2", {3, 4}, {colon.get(), two.get()}, {3, 3}, {1, 2, 3, 7, 8, 9, 10, 11, 12}},
        {"row 1", {3, 4}, {one.get(), colon.get()}, {2, 4}, {2, 3, 5, 6, 8, 9, 11, 12}},
        {"folded column 5", {2, 3, 4}, {colon.get(), five.get()}, {2, 11}, {}},
        {"duplicates delete once", {1, 5}, {dup.get()}, {1, 3}, {1, 4, 5}},
        {"leading run", {1, 5}, {range.get()}, {1, 2}, {4, 5}},
        {"every index", {3, 4}, {trues.get()}, {1, 0}, {}},
        {"every element of a column", {5, 1}, {all5.get()}, {0, 1}, {}},
        {"':' alone", {3, 4}, {colon.get()}, {0, 0}, {}},
        {"':' twice", {3, 4}, {colon.get(), colon.get()}, {0, 4}, {}},
        {"no subscripts", {3, 4}, {}, {0, 0}, {}},
    };
    for (const Case& c : cases) {
        // Deletion changes the array in place, so each case needs its own copy to start from.
        unique_ryarray_ptr a = iota1(c.before);
        ryArray_tag* header = a.get();
        del(a.get(), c.subs);
        EXPECT_EQ(a.get(), header);
        EXPECT_EQ(dims_of(a.get()), c.after) << c.what;
        if (!c.values.empty()) {
            EXPECT_EQ(data_of<double>(a.get(), c.values.size()), c.values) << c.what;
        }
    }
}

TEST(Deletion, RefusalsAndNoOps)
{
    unique_ryarray_ptr one = idx({1}), two = idx({2}), seven = idx({7}), empty = idx({});
    unique_ryarray_ptr a = iota1({3, 4});
    // Two scalar subscripts name one element inside the matrix, and removing it would leave a
    // shape that is not rectangular. At least one of the two would have to cover its whole
    // dimension.
    EXPECT_EQ(raised([&] { del(a.get(), {one.get(), two.get()}); }).carried, "NUMORA:legacy_two_part:badnullassign");
    unique_ryarray_ptr r = iota1({1, 5});
    // Subscript 7 lies past the five elements. The two checks that follow show that the refusal
    // comes before any change to the dimensions or the data.
    EXPECT_EQ(raised([&] { del(r.get(), {seven.get()}); }).carried, "NUMORA:legacy_two_part:subsdeldimmismatch");
    EXPECT_EQ(dims_of(r.get()), (Dims{1, 5}));
    EXPECT_EQ(data_of<double>(r.get(), 5), (std::vector<double>{1, 2, 3, 4, 5}));

    // Empties the warning log, so that the next check sees only what the deletion itself raises.
    take_warnings();
    // The array is still 3x4 after the refusal above. Nothing is removed, but linear deletion
    // still turns its twelve elements into a 1x12 row, without a warning.
    del(a.get(), {empty.get()});
    EXPECT_EQ(dims_of(a.get()), (Dims{1, 12})) << "an empty subscript reshapes a matrix";
    EXPECT_TRUE(take_warnings().empty());
    unique_ryarray_ptr m = iota1({3, 4});
    // An all-false mask also selects nothing and reshapes the matrix to 1x12, but unlike the empty
    // subscript it raises a warning.
    unique_ryarray_ptr none = make<std::uint8_t>(ryLOGICAL_CLASS, {3, 4}, std::vector<std::uint8_t>(12, 0));
    del(m.get(), {none.get()});
    EXPECT_EQ(dims_of(m.get()), (Dims{1, 12}));
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{"NUMORA:index:allFalseLogicalDeletion"}));
    unique_ryarray_ptr row = iota1({1, 5});
    // On a row the same kind of mask changes no dimension, and then no warning is raised either.
    unique_ryarray_ptr none5 = make<std::uint8_t>(ryLOGICAL_CLASS, {1, 5}, std::vector<std::uint8_t>(5, 0));
    del(row.get(), {none5.get()});
    EXPECT_EQ(dims_of(row.get()), (Dims{1, 5}));
    EXPECT_TRUE(take_warnings().empty());

    unique_ryarray_ptr unknown = matrix::detail::do_create_numeric(Dims{0, 0}, ryUNKNOWN_CLASS, ryREAL);
    EXPECT_EQ(raised([&] { del(unknown.get(), {one.get()}); }).carried, "NUMORA:legacy_two_part:badnullindex");
    unique_ryarray_ptr sp = sparse(ryDOUBLE_CLASS, 2, 2, {{0, 0}});
    EXPECT_EQ(raised([&] { del(sp.get(), {one.get()}); }).carried, "NUMORA:legacy_two_part:unimplementedSparseType");

    // With zero rows there are no elements to move, yet the column count must still drop from 5 to
    // 4.
    unique_ryarray_ptr nodata = make<double>(ryDOUBLE_CLASS, {0, 5}, {});
    unique_ryarray_ptr colon = text(u":");
    del(nodata.get(), {colon.get(), two.get()});
    EXPECT_EQ(dims_of(nodata.get()), (Dims{0, 4}));
}

TEST(Deletion, ComplexSurvivorsWithZeroImaginaryPartsAreReal)
{
    // Complex data is stored as interleaved pairs, so these six doubles are 1+0i, 2+5i and 3+0i.
    // Deleting the second removes the only nonzero imaginary part, and the result must then be
    // stored as two plain doubles.
    unique_ryarray_ptr z = make<double>(ryDOUBLE_CLASS, {1, 3}, {1, 0, 2, 5, 3, 0}, ryCOMPLEX);
    unique_ryarray_ptr two = idx({2});
    del(z.get(), {two.get()});
    EXPECT_FALSE(z->is_complex());
    EXPECT_EQ(data_of<double>(z.get(), 2), (std::vector<double>{1, 3}));
}

TEST(Deletion, CellsMovePointersAndReleaseTheDeleted)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(Dims{3, 4});
    auto** slots = static_cast<ryArray_tag**>(c->pdata_);
    for (int i = 0; i < 12; ++i) {
        // release() hands the element to the cell, which from then on owns that reference.
        slots[i] = idx({static_cast<double>(i)}).release();
    }
    // Keeps the old pointers by value, because the deletion rearranges the slots they are read
    // from.
    std::vector<ryArray_tag*> before(slots, slots + 12);
    // An outside reference on a deleted element shows its count dropping.
    ryArray_tag* deleted = before[3];
    // Slot 3 is the first element of column 2, as each column holds three slots. The extra
    // reference keeps the element alive after the deletion, so its count can still be read.
    ++deleted->refcount_;
    unique_ryarray_ptr colon = text(u":");
    unique_ryarray_ptr cols = idx({2, 4});
    del(c.get(), {colon.get(), cols.get()});
    EXPECT_EQ(deleted->refcount_, 1u) << "the cell's reference to a deleted element is dropped";
    // Gives back the extra reference taken above, which is the last one left.
    matrix::destroyArray(deleted);
    ASSERT_EQ(dims_of(c.get()), (Dims{3, 2}));
    // The data pointer is read again because the deletion may have put the surviving slots in
    // another block.
    auto** now = static_cast<ryArray_tag**>(c->pdata_);
    for (int r = 0; r < 3; ++r) {
        EXPECT_EQ(now[r], before[r]) << "column 1 keeps its element pointers";
        EXPECT_EQ(now[3 + r], before[6 + r]) << "column 3 keeps its element pointers";
    }
}

TEST(Deletion, StructsMoveFieldValues)
{
    // A 1x3 struct with two fields has six slots, grouped by element: slot = element * 2 + field,
    // both counted from zero.
    unique_ryarray_ptr s = matrix::detail::do_create_struct(Dims{1, 3}, std::vector<const char*>{"a", "b"});
    auto** slots = static_cast<ryArray_tag**>(s->pdata_);
    for (int i = 0; i < 6; ++i) {
        slots[i] = idx({static_cast<double>(i)}).release();
    }
    // Slot 4 is field a of the third element. Once the second element is gone, that element
    // becomes index 1 and its field a must sit in slot 2, as the same pointer.
    ryArray_tag* kept_a = slots[4];
    unique_ryarray_ptr two = idx({2});
    del(s.get(), {two.get()});
    ASSERT_EQ(dims_of(s.get()), (Dims{1, 2}));
    EXPECT_EQ(static_cast<ryArray_tag**>(s->pdata_)[2], kept_a);
}

TEST(Deletion, DeletingEveryElementKeepsTheCallersArray)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(Dims{1, 4});
    auto** slots = static_cast<ryArray_tag**>(c->pdata_);
    for (int i = 0; i < 4; ++i) {
        slots[i] = idx({1}).release();
    }
    unique_ryarray_ptr colon = text(u":");
    del(c.get(), {colon.get()});
    // Even when nothing is left, the header keeps its class and its single reference, and only the
    // dimensions fall to 0x0.
    EXPECT_EQ(c->class_id_, ryCELL_CLASS);
    EXPECT_EQ(dims_of(c.get()), (Dims{0, 0}));
    EXPECT_EQ(c->refcount_, 1u);
    // The range 1:3 covers the whole column but is not ':', so the result keeps its column form as
    // 0x1.
    unique_ryarray_ptr range = matrix::create_colon_object(1, 1, 3);
    unique_ryarray_ptr col = iota1({3, 1});
    del(col.get(), {range.get()});
    EXPECT_EQ(dims_of(col.get()), (Dims{0, 1}));
    // A colon object is expanded first.
    unique_ryarray_ptr obj = matrix::create_colon_object(1, 1, 5);
    unique_ryarray_ptr two = idx({2});
    del(obj.get(), {two.get()});
    EXPECT_FALSE(obj->has_flag(matrix::flags::colon_object));
    EXPECT_EQ(data_of<double>(obj.get(), 4), (std::vector<double>{1, 3, 4, 5}));
}

}  // namespace

namespace {
// Writes through subscripts never reach another header that shares the
// array's data: assignment, deletion and scalar assignment unshare first.
TEST(CopyOnWrite, SubscriptedWritesLeaveSharersAlone)
{
    namespace api = matrix::detail::noninlined::ry_array_api;
    // Each call makes a new pair of headers over shared data, writes through the first and then
    // reads the second, which must still hold 1, 2, 3.
    auto check = [](auto write, const char* what) {
        unique_ryarray_ptr a = ixt::make<double>(ryDOUBLE_CLASS, {1, 3}, {1, 2, 3});
        unique_ryarray_ptr b = matrix::detail::do_shared_copy(a.get());
        write(a.get());
        const auto* pb = static_cast<const double*>(b->pdata_);
        EXPECT_EQ(b->get_n(), 3u) << what;
        EXPECT_EQ(pb[0], 1.0) << what;
        EXPECT_EQ(pb[1], 2.0) << what;
        EXPECT_EQ(pb[2], 3.0) << what;
    };
    unique_ryarray_ptr two = ixt::make<double>(ryDOUBLE_CLASS, {1, 1}, {2});
    unique_ryarray_ptr nine = ixt::make<double>(ryDOUBLE_CLASS, {1, 1}, {9});
    const ryArray_tag* subs[] = {two.get()};
    check([&](ryArray_tag* a) { api::rySubscriptedAssignment(a, 1, subs, nine.get()); }, "assignment");
    check([&](ryArray_tag* a) { api::rySubscriptedDelete(a, 1, subs); }, "deletion");
    const std::size_t at[] = {1};
    check([&](ryArray_tag* a) { api::ryScalarSubscriptedAssignment(a, at, 1, 9.0); }, "scalar assignment");
    // A cell whose element list is shared: deleting moves pointers out of
    // the block, which the sharer must keep whole.
    unique_ryarray_ptr c(api::ryCreateCellMatrix(1, 3));
    for (int i = 0; i < 3; ++i) {
        api::rySetCell(c.get(), i, api::ryCreateDoubleScalar(i + 1));
    }
    // The copy shares the element list with c, so the deletion below must not shift pointers or
    // release elements in that common block.
    unique_ryarray_ptr d = matrix::detail::do_shared_copy(c.get());
    api::rySubscriptedDelete(c.get(), 1, subs);
    EXPECT_EQ(c->get_n(), 2u);
    ASSERT_EQ(d->get_n(), 3u);
    for (int i = 0; i < 3; ++i) {
        // An assertion that stops the test, because the next line dereferences the element.
        ASSERT_NE(api::ryGetCell(d.get(), i), nullptr);
        EXPECT_EQ(*static_cast<const double*>(api::ryGetCell(d.get(), i)->pdata_), i + 1.0);
    }
}
}  // namespace
