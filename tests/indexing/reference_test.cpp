// Subscripted and structure reference: result shapes, values, bounds, the
// sources that need converting first.
#include <gtest/gtest.h>

#include <numeric>

#include "fixture.h"
#include "core/class_ops.h"
#include "indexing/reference.h"
#include "memory/create.h"
#include "opaque_subsystem.h"
#include "ry/colon.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;


// Runs subscripted and structure reference on small arrays and checks the shape, class, values and
// errors that come back. indices() and logical() build subscripts, and ref() passes them on as raw
// pointers, so the caller keeps them alive for the call. Sources from iota1() hold 1, 2, 3 and so
// on in column order, so a value equals its one-based linear position. The opaque tests instead
// read opaque_index_log, where the registered subsystem records the index lists it was handed;
// that log and the call counters are shared between tests and must be cleared before each use.
unique_ryarray_ptr indices(Dims d, std::vector<double> v) { return make<double>(ryDOUBLE_CLASS, d, v); }
unique_ryarray_ptr logical(Dims d, std::vector<std::uint8_t> v) { return make<std::uint8_t>(ryLOGICAL_CLASS, d, v); }

// The raw pointers in subs stay owned by the caller; the returned array belongs to whoever
// receives it.
unique_ryarray_ptr ref(const unique_ryarray_ptr& a, std::vector<const ryArray_tag*> subs)
{
    return matrix::subscriptedReference(*a, matrix::Subscripts(subs.data(), subs.size()));
}

// A vector source indexed by a vector keeps its own orientation, so a row indexed by a 3 x 1 list
// gives 1 x 3. Otherwise the result takes the shape of the index. A mask acts as the list of its
// true positions: five hits in a 3 x 4 mask give 5 x 1, and five in a row mask on a row give 1 x
// 5.
TEST(Reference, OneSubscriptResultShapes)
{
    struct Case {
        const char* what;
        Dims source;
        unique_ryarray_ptr subscript;
        Dims result;
    };
    // The empty cases differ on purpose: a 1 x 1 false gives 0 x 0, a 0 x 3 mask gives 0 x 1, and
    // an all-false row mask on a row gives 1 x 0.
    Case cases[] = {
        {"':' gives a column", {3, 4}, text(u":"), {12, 1}},
        {"row by column index", {1, 5}, indices({3, 1}, {1, 2, 3}), {1, 3}},
        {"column by row index", {5, 1}, indices({1, 3}, {1, 2, 3}), {3, 1}},
        {"matrix by row index", {4, 4}, indices({1, 3}, {1, 2, 3}), {1, 3}},
        {"matrix by 2 x 2", {4, 4}, indices({2, 2}, {1, 2, 3, 4}), {2, 2}},
        {"row by 2 x 2", {1, 5}, indices({2, 2}, {1, 2, 3, 4}), {2, 2}},
        {"colon object on a matrix", {3, 4}, matrix::create_colon_object(1, 1, 3), {1, 3}},
        {"colon object on a column", {5, 1}, matrix::create_colon_object(1, 1, 3), {3, 1}},
        {"1 x 1 false", {3, 4}, logical({1, 1}, {0}), {0, 0}},
        {"0 x 3 mask", {3, 4}, logical({0, 3}, {}), {0, 1}},
        {"all-false row mask on a row", {1, 5}, logical({1, 5}, {0, 0, 0, 0, 0}), {1, 0}},
        {"mask of 5 on a matrix", {3, 4}, logical({3, 4}, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}), {5, 1}},
        {"mask of 5 on a row", {1, 12}, logical({1, 12}, {1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}), {1, 5}},
    };
    for (Case& c : cases) {
        unique_ryarray_ptr a = iota1(c.source);
        unique_ryarray_ptr r = ref(a, {c.subscript.get()});
        EXPECT_EQ(dims_of(r.get()), c.result) << c.what;
        EXPECT_EQ(r->class_id_, ryDOUBLE_CLASS) << c.what;
    }
}

TEST(Reference, ValuesAndTheScalarFlag)
{
    unique_ryarray_ptr a = iota1({4, 4});
    // Positions out of order, so the result has to follow the index and not the source.
    unique_ryarray_ptr two = indices({2, 2}, {16, 1, 5, 2});
    EXPECT_EQ(data_of<double>(ref(a, {two.get()}).get(), 4), (std::vector<double>{16, 1, 5, 2}));
    unique_ryarray_ptr rows = indices({1, 2}, {2, 4});
    unique_ryarray_ptr cols = text(u":");
    unique_ryarray_ptr r = ref(a, {rows.get(), cols.get()});
    EXPECT_EQ(dims_of(r.get()), (Dims{2, 4}));
    // The columns of the source start at 1, 5, 9 and 13; rows 2 and 4 of the first are 2 and 4, of
    // the second 6 and 8, and so on.
    EXPECT_EQ(data_of<double>(r.get(), 8), (std::vector<double>{2, 4, 6, 8, 10, 12, 14, 16}));
    unique_ryarray_ptr one = indices({1, 1}, {7});
    unique_ryarray_ptr s = ref(a, {one.get()});
    EXPECT_TRUE(s->has_flag(matrix::flags::scalar_double));
    unique_ryarray_ptr i8 = make<std::int8_t>(ryINT8_CLASS, {1, 3}, {4, 5, 6});
    unique_ryarray_ptr second = indices({1, 1}, {2});
    unique_ryarray_ptr t = ref(i8, {second.get()});
    // The flag depends on class as well as size: a 1 x 1 int8 result must not carry it.
    EXPECT_FALSE(t->has_flag(matrix::flags::scalar_double));
    EXPECT_EQ(data_of<std::int8_t>(t.get(), 1)[0], 5);
}

TEST(Reference, ComplexResultWithZeroImaginaryPartsIsReal)
{
    // Real and imaginary parts alternate in storage, so the elements are 1+0i, 2+5i and 3+0i.
    unique_ryarray_ptr a = make<double>(ryDOUBLE_CLASS, {1, 3}, {1, 0, 2, 5, 3, 0}, ryCOMPLEX);
    unique_ryarray_ptr pick = indices({1, 2}, {1, 3});
    // Elements 1 and 3 both have a zero imaginary part, so the result drops to real storage and
    // holds two doubles, not four. Element 2 alone stays complex.
    unique_ryarray_ptr r = ref(a, {pick.get()});
    EXPECT_FALSE(r->is_complex());
    EXPECT_EQ(data_of<double>(r.get(), 2), (std::vector<double>{1, 3}));
    unique_ryarray_ptr mid = indices({1, 1}, {2});
    EXPECT_TRUE(ref(a, {mid.get()})->is_complex());
}

// With two subscripts the trailing dimensions fold into the last one, so 2 x 3 x 4 is indexed as 2
// x 12. Element (2, 5) is then (5 - 1) * 2 + 2 = 10, and 13 is the first column out of bounds.
TEST(Reference, BoundsAreCheckedAgainstFoldedDimensions)
{
    unique_ryarray_ptr a = iota1({2, 3, 4});
    unique_ryarray_ptr two = indices({1, 1}, {2});
    unique_ryarray_ptr five = indices({1, 1}, {5});
    unique_ryarray_ptr thirteen = indices({1, 1}, {13});
    EXPECT_EQ(data_of<double>(ref(a, {two.get(), five.get()}).get(), 1)[0], 10.0);
    const Raised r = raised([&] { ref(a, {two.get(), thirteen.get()}); });
    EXPECT_EQ(r.carried, "NUMORA:matrix:indexExceedsDims");
    EXPECT_EQ(r.reported, "NUMORA:badsubscript");
    // rfind with start 0 is a prefix test. The message gives the real dimensions, 2x3x4, not the
    // folded 2x12.
    EXPECT_EQ(r.text.rfind("Index in position 2 exceeds array bounds of 2x3x4.", 0), 0u) << r.text;
    // The same through the index lists (a subscript of another class).
    unique_ryarray_ptr thirteen_list = make<std::uint8_t>(ryUINT8_CLASS, {1, 1}, {13});
    const Raised l = raised([&] { ref(a, {two.get(), thirteen_list.get()}); });
    EXPECT_EQ(l.text.rfind("Index in position 2 exceeds array bounds of 2x3x4.", 0), 0u) << l.text;

    unique_ryarray_ptr zero = indices({1, 1}, {0});
    EXPECT_EQ(raised([&] { ref(a, {two.get(), zero.get()}); }).text.rfind("Index in position 2 is invalid", 0), 0u);

    unique_ryarray_ptr row5 = iota1({1, 5});
    // Length alone does not make a mask invalid. Its true element at 7 lies beyond the 5 elements
    // and raises, while the all-false mask of the same length selects nothing and is accepted.
    unique_ryarray_ptr long_mask = logical({1, 7}, {0, 0, 0, 0, 0, 0, 1});
    EXPECT_EQ(raised([&] { ref(row5, {long_mask.get()}); }).text.rfind("Logical index in position 1", 0), 0u);
    unique_ryarray_ptr false_mask = logical({1, 7}, {0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(ref(row5, {false_mask.get()})->numel(), 0u);
}

TEST(Reference, SourcesThatNeedConverting)
{
    // A colon object holds its range, not its elements: read it expanded.
    unique_ryarray_ptr range = matrix::create_colon_object(10, 10, 50);
    unique_ryarray_ptr pick = indices({1, 2}, {2, 5});
    // The range stands for 10, 20, 30, 40, 50, so positions 2 and 5 give 20 and 50.
    EXPECT_EQ(data_of<double>(ref(range, {pick.get()}).get(), 2), (std::vector<double>{20, 50}));
    unique_ryarray_ptr sp = sparse(ryDOUBLE_CLASS, 2, 2, {{0, 0}});
    // A sparse source is refused with an error of its own, although the subscript is an ordinary
    // one.
    EXPECT_EQ(raised([&] { ref(sp, {pick.get()}); }).carried, "NUMORA:legacy_two_part:unimplementedSparseType");
}

TEST(Reference, CharLogicalAndCellSources)
{
    unique_ryarray_ptr s = text(u"hello");
    unique_ryarray_ptr pick = indices({1, 2}, {5, 1});
    unique_ryarray_ptr r = ref(s, {pick.get()});
    EXPECT_EQ(r->class_id_, ryCHAR_CLASS);
    EXPECT_EQ(data_of<char16_t>(r.get(), 2), (std::vector<char16_t>{u'o', u'h'}));

    unique_ryarray_ptr c = matrix::detail::do_create_cell(Dims{1, 3});
    auto** slots = static_cast<ryArray_tag**>(c->pdata_);
    // release() hands each element over to the cell, which frees it from then on. Slot 1 is left
    // null, the form of an empty cell element.
    slots[0] = iota1({1, 1}).release();
    slots[2] = iota1({1, 2}).release();
    unique_ryarray_ptr two = indices({1, 2}, {3, 2});
    unique_ryarray_ptr rc = ref(c, {two.get()});
    ASSERT_EQ(dims_of(rc.get()), (Dims{1, 2}));
    auto** out = static_cast<ryArray_tag**>(rc->pdata_);
    ASSERT_NE(out[0], nullptr);
    EXPECT_EQ(out[0]->numel(), 2u);
    // Position 2 was the null slot, and it has to come through as null, not as a new empty array.
    EXPECT_EQ(out[1], nullptr);
}

// A 1 x 3 structure with fields a and b whose values tell where they came from: the tens digit is
// the one-based element, the units digit the zero-based field.
struct TwoFieldStruct {
    unique_ryarray_ptr s;
    TwoFieldStruct()
    {
        const char* names[] = {"a", "b"};
        s = matrix::detail::do_create_struct(Dims{1, 3}, names);
        auto** slots = static_cast<ryArray_tag**>(s->pdata_);
        // The fields of one element lie next to each other, so slot i is element i / 2, field i %
        // 2. Slot 3 gets 10 * (3 / 2 + 1) + 1 = 21, field b of element 2.
        for (int i = 0; i < 6; ++i) {
            slots[i] = indices({1, 1}, {static_cast<double>(10 * (i / 2 + 1) + i % 2)}).release();
        }
    }
    // Reads the first double with no check, so the entry must be a non-null double array.
    double value(const ryArray_tag* e) const { return static_cast<const double*>(e->pdata_)[0]; }
};

TEST(StructureReference, WholeElementsAndOneField)
{
    TwoFieldStruct f;
    unique_ryarray_ptr two = indices({1, 1}, {2});
    std::vector<const ryArray_tag*> subs{two.get()};
    // A field number of 0 asks for whole elements and gives a structure with all its fields.
    unique_ryarray_ptr e = matrix::structureReference(*f.s, matrix::Subscripts(subs.data(), 1), 0);
    EXPECT_EQ(e->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(dims_of(e.get()), (Dims{1, 1}));
    auto** es = static_cast<ryArray_tag**>(e->pdata_);
    EXPECT_EQ(f.value(es[0]), 20.0);
    EXPECT_EQ(f.value(es[1]), 21.0);

    unique_ryarray_ptr both = indices({1, 2}, {1, 3});
    std::vector<const ryArray_tag*> subs2{both.get()};
    // A field number above 0 is one-based and gives a cell holding that field of each selected
    // element. The cell is a column, 2 x 1, even though the subscript is a row.
    unique_ryarray_ptr c = matrix::structureReference(*f.s, matrix::Subscripts(subs2.data(), 1), 2);
    EXPECT_EQ(c->class_id_, ryCELL_CLASS);
    EXPECT_EQ(dims_of(c.get()), (Dims{2, 1}));
    auto** cs = static_cast<ryArray_tag**>(c->pdata_);
    EXPECT_EQ(f.value(cs[0]), 11.0);
    EXPECT_EQ(f.value(cs[1]), 31.0);

    unique_ryarray_ptr via = ref(f.s, {two.get()});
    EXPECT_EQ(via->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(f.value(static_cast<ryArray_tag**>(via->pdata_)[1]), 21.0);

    // The structure has two fields, so 3 is the first number past the end.
    EXPECT_EQ(raised([&] { matrix::structureReference(*f.s, matrix::Subscripts(subs.data(), 1), 3); }).carried,
              "NUMORA:index:fieldNumberExceeds");
}

TEST(Reference, WrappersGiveTemporaries)
{
    unique_ryarray_ptr a = iota1({1, 4});
    unique_ryarray_ptr pick = indices({1, 1}, {3});
    const ryArray_tag* subs[] = {pick.get()};
    // This entry point returns a raw pointer, so the test frees the result itself. The value check
    // before destroyArray is an EXPECT, which does not leave the function and so cannot skip the
    // release.
    ryArray_tag* r = matrix::detail::noninlined::ry_array_api::rySubscriptedReference(a.get(), 1, subs);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(static_cast<const double*>(r->pdata_)[0], 3.0);
    matrix::destroyArray(r);
}

}  // namespace

namespace {
using namespace ixt;

// An opaque array whose dimensions only its subsystem knows (the counting
// subsystem's completion reports 2 x 5 and leaves them incomplete):
// reference and assignment hand the index lists to the subsystem's slots.
struct OpaqueGiblet {
    unique_ryarray_ptr o;
    // The giblet is created in the initializer list, before the body clears the log and the
    // counters, so neither holds anything from its creation.
    explicit OpaqueGiblet(bool with_slots) : o(matrix::create_opaque_giblet(opaque_indexing_subsystem(with_slots)))
    {
        opaque_index_log = {};
        opaque_test::counts = {};
    }
};

TEST(OpaqueIndexing, IncompleteDimensionsGoThroughTheSubsystem)
{
    OpaqueGiblet g(true);
    unique_ryarray_ptr rows = indices({1, 2}, {2, 1}), cols = indices({1, 3}, {5, 1, 3});
    unique_ryarray_ptr r = ref(g.o, {rows.get(), cols.get()});
    EXPECT_GE(opaque_test::counts.complete, 1);
    ASSERT_EQ(opaque_index_log.references.size(), 1u);
    // c refers into the log's vector. The next ref() appends to that vector and may move its
    // elements, so c must not be read after it.
    const OpaqueIndexCall& c = opaque_index_log.references[0];
    EXPECT_EQ(c.n, 2u);
    EXPECT_EQ(c.counts, (std::vector<std::size_t>{2, 3}));
    EXPECT_EQ(c.lists, (std::vector<std::vector<std::size_t>>{{1, 0}, {4, 0, 2}})) << "zero-based, in order";
    EXPECT_EQ(c.colon, (std::vector<bool>{false, false}));
    EXPECT_EQ(c.result, r.get()) << "the subsystem fills the result it is given";
    EXPECT_EQ(dims_of(r.get()), (Dims{2, 3}));
    EXPECT_EQ(r->class_id_, ryOPAQUE_CLASS);

    // A whole dimension is a null list; a position past the completed
    // extents is the subsystem's to check.
    unique_ryarray_ptr colon = text(u":"), past = indices({1, 1}, {12});
    r = ref(g.o, {colon.get(), past.get()});
    ASSERT_EQ(opaque_index_log.references.size(), 2u);
    const OpaqueIndexCall& d = opaque_index_log.references[1];
    EXPECT_EQ(d.colon, (std::vector<bool>{true, false}));
    // The colon still carries a count: 2, the first extent the completion reported. Position 12 is
    // past the second extent of 5 and is handed on as 11.
    EXPECT_EQ(d.counts, (std::vector<std::size_t>{2, 1}));
    EXPECT_EQ(d.lists[1], (std::vector<std::size_t>{11}));

    unique_ryarray_ptr row = indices({1, 1}, {2}), col = indices({1, 1}, {7});
    unique_ryarray_ptr rhs = indices({1, 1}, {0});
    std::vector<const ryArray_tag*> subs{row.get(), col.get()};
    matrix::detail::noninlined::ry_array_api::rySubscriptedAssignment(*g.o, subs, *rhs);
    ASSERT_EQ(opaque_index_log.assignments.size(), 1u);
    const OpaqueIndexCall& e = opaque_index_log.assignments[0];
    EXPECT_EQ(e.n, 2u);
    EXPECT_EQ(e.lists, (std::vector<std::vector<std::size_t>>{{1}, {6}}));
    EXPECT_EQ(e.counts, (std::vector<std::size_t>{1, 1}));
    // A needed extent is the largest zero-based position plus one: positions 1 and 6 need 2 and 7.
    EXPECT_EQ(e.needed, (std::vector<std::size_t>{2, 7}));
    EXPECT_EQ(e.rhs, rhs.get());
    EXPECT_TRUE(g.o->has_flag(matrix::flags::opaque_dims_incomplete)) << "the subsystem keeps the dimensions";
    EXPECT_TRUE(opaque_index_log.fills.empty());
}

TEST(OpaqueIndexing, ASubsystemWithoutTheSlotsRaisesAndLeavesTheArray)
{
    OpaqueGiblet g(false);
    // Completes the dimensions before the snapshot, since a reference would do so itself and the
    // comparison below would then see that change instead of damage done by the failure.
    g.o->_complete_opaque_dimensions();
    const Dims before = dims_of(g.o.get());
    const std::uint32_t flags = g.o->flags_;
    const void* data = g.o->pdata_;
    const int giblets_released = opaque_test::counts.release_giblet;

    unique_ryarray_ptr pick = indices({1, 2}, {1, 7});
    const Raised r = raised([&] { ref(g.o, {pick.get()}); });
    EXPECT_EQ(r.carried, "NUMORA:opaque:missingSlot");
    // The message names the missing slot by number: 7 for reference here, 9 for assignment below.
    // The spaces keep a longer number from matching.
    EXPECT_NE(r.text.find(" 7 "), std::string::npos) << r.text;

    unique_ryarray_ptr rhs = indices({1, 2}, {0, 0});
    std::vector<const ryArray_tag*> subs{pick.get()};
    const Raised a =
        raised([&] { matrix::detail::noninlined::ry_array_api::rySubscriptedAssignment(*g.o, subs, *rhs); });
    EXPECT_EQ(a.carried, "NUMORA:opaque:missingSlot");
    EXPECT_NE(a.text.find(" 9 "), std::string::npos) << a.text;

    EXPECT_EQ(dims_of(g.o.get()), before);
    EXPECT_EQ(g.o->flags_, flags);
    EXPECT_EQ(g.o->pdata_, data);
    // The reference's result giblet went away again; the source's stays.
    EXPECT_EQ(opaque_test::counts.release_giblet, giblets_released + 1);
    EXPECT_TRUE(opaque_index_log.references.empty());
    EXPECT_TRUE(opaque_index_log.assignments.empty());
}

// The record of a removed subsystem stays valid, so its arrays can still be
// subscripted: the result's empty copy must not come back empty.
TEST(OpaqueIndexing, ARemovedSubsystemStillServesItsArrays)
{
    namespace api = matrix::detail::noninlined::ry_array_api;
    // Registers a subsystem just for this test. The handle from opaque_indexing_subsystem() is
    // shared by the process, and removing it would break the other tests.
    void* handle =
        api::rySubclassOpaqueArray(opaque_test::fresh_name("IxRemoved").c_str(), &opaque_indexing_table(), 0);
    ASSERT_NE(handle, nullptr);
    unique_ryarray_ptr o = matrix::create_opaque_giblet(handle);
    api::ryRemoveOpaqueSubclass(handle);
    // No OpaqueGiblet is used here, so the log has to be cleared by hand.
    opaque_index_log = {};
    unique_ryarray_ptr pick = indices({1, 1}, {3});
    unique_ryarray_ptr r = ref(o, {pick.get()});
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(opaque_index_log.references.size(), 1u);
    EXPECT_EQ(opaque_index_log.references[0].lists, (std::vector<std::vector<std::size_t>>{{2}}));
    // word1_ of an opaque array holds its subsystem handle; the result must still carry the
    // removed one.
    EXPECT_EQ(r->word1_, handle);
    EXPECT_EQ(matrix::create_opaque_giblet(handle), nullptr) << "new arrays need a registered subsystem";
}

}  // namespace
