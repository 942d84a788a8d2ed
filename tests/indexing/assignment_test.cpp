// Subscripted and structure assignment: growth, fill, the complex rules,
// the right-hand sides that must be converted or copied first, and errors
// that leave the left-hand side exactly as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fixture.h"
#include "access/accessors.h"
#include "core/class_ops.h"
#include "indexing/assignment.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "opaque_subsystem.h"
#include "ry/colon.h"
#include "ry/indexing.h"

namespace {
using namespace ixt;
namespace api = matrix::detail::noninlined::ry_array_api;

unique_ryarray_ptr scalar(double x) { return doubles({1, 1}, {x}); }
unique_ryarray_ptr placeholder()
{
    unique_ryarray_ptr a = doubles({0, 0});
    // The flag marks an array that has no settled class: although it is created as double, an
    // assignment into it takes the class of the right-hand side.
    a->set_flag(matrix::flags::empty_square_bracket);
    return a;
}

// The subscripts are borrowed pointers. The callers' smart pointers own them and must live until
// the call returns.
void assign(ryArray_tag* lhs, std::vector<const ryArray_tag*> subs, const ryArray_tag* rhs)
{
    api::rySubscriptedAssignment(lhs, subs.size(), subs.data(), rhs);
}

// What an error must leave alone: class, complexity, dimensions, bytes.
struct Snapshot {
    int cls;
    bool complex;
    Dims dims;
    std::vector<unsigned char> bytes;
    explicit Snapshot(const ryArray_tag* a)
        : cls(a->class_id_), complex(a->is_complex()), dims(dims_of(a))
    {
        unique_ryarray_ptr copy = matrix::detail::do_deep_copy(a);
        const std::size_t n = const_cast<ryArray_tag*>(a)->numel() * matrix::detail::noninlined::ry_array_api::ryGetElementSize(a);
        const auto* p = static_cast<const unsigned char*>(copy->pdata_);
        // Without a data block nothing is added to the null pointer and bytes stays empty, so such
        // arrays are compared by class, complexity and dimensions.
        bytes.assign(p, p + (p ? n : 0));
    }
    bool operator==(const Snapshot& o) const
    {
        return cls == o.cls && complex == o.complex && dims == o.dims && bytes == o.bytes;
    }
};

TEST(Assignment, PlaceholderTakesTheRightHandSidesClass)
{
    unique_ryarray_ptr a = placeholder();
    unique_ryarray_ptr seven = make<std::int8_t>(ryINT8_CLASS, {1, 1}, {7});
    unique_ryarray_ptr three = scalar(3);
    ryArray_tag* header = a.get();
    // Subscript 3 on a 0 x 0 array makes a 1 x 3 row. The two elements before it become int8 zeros
    // and the 7 is stored last.
    assign(a.get(), {three.get()}, seven.get());
    EXPECT_EQ(a.get(), header);
    EXPECT_EQ(a->class_id_, ryINT8_CLASS);
    EXPECT_EQ(dims_of(a.get()), (Dims{1, 3}));
    EXPECT_EQ(data_of<std::int8_t>(a.get(), 3), (std::vector<std::int8_t>{0, 0, 7}));

    // An array of unknown class is treated like the placeholder, without needing the flag.
    unique_ryarray_ptr b = matrix::detail::do_create_numeric(Dims{0, 0}, ryUNKNOWN_CLASS, ryREAL);
    unique_ryarray_ptr one = scalar(1);
    assign(b.get(), {one.get()}, three.get());
    EXPECT_EQ(b->class_id_, ryDOUBLE_CLASS);
    // The array has become a 1 x 1 double, and the flag for that has to be set along with the new
    // class and dimensions.
    EXPECT_TRUE(b->has_flag(matrix::flags::scalar_double));
}

TEST(Assignment, GrowthShapes)
{
    struct Case {
        Dims before;
        std::vector<double> subs;
        Dims after;
        // Offsets count down the columns. For 2 x 3 x 4 with subscripts (3,5), the row count grows
        // to 3 and column 5 has four columns before it, so the offset is 2 + 3 * 4 = 14.
        std::size_t at;  // linear position of the stored 1
    } cases[] = {
        {{1, 3}, {5}, {1, 5}, 4},
        {{3, 1}, {5}, {5, 1}, 4},
        {{0, 3}, {2}, {1, 2}, 1},
        {{2, 2}, {3, 3}, {3, 3}, 8},
        {{2, 3, 4}, {3, 5}, {3, 3, 4}, 14},
    };
    unique_ryarray_ptr one = scalar(1);
    // Double scalar subscripts take the scalar path, integer ones the index
    // lists: both give the same shapes.
    for (const bool lists : {false, true}) {
        for (const Case& c : cases) {
            unique_ryarray_ptr a = doubles(c.before);
            // Owns the subscripts while subs holds raw pointers to them. When this vector
            // reallocates, the smart pointers move but the arrays stay where they are, so the
            // pointers remain valid.
            std::vector<unique_ryarray_ptr> keep;
            std::vector<const ryArray_tag*> subs;
            for (double s : c.subs) {
                keep.push_back(lists ? make<std::int32_t>(ryINT32_CLASS, {1, 1}, {static_cast<std::int32_t>(s)})
                                     : scalar(s));
                subs.push_back(keep.back().get());
            }
            assign(a.get(), subs, one.get());
            EXPECT_EQ(dims_of(a.get()), c.after) << (lists ? "index lists" : "scalar path");
            const auto v = data_of<double>(a.get(), a->numel());
            // Counting the ones finds a second store in a wrong place, which a look at the
            // expected offset alone would miss.
            EXPECT_EQ(std::count(v.begin(), v.end(), 1.0), 1);
            EXPECT_EQ(v[c.at], 1.0);
        }
    }
}

TEST(Assignment, GrowthThroughFewerSubscriptsKeepsEveryOldElement)
{
    unique_ryarray_ptr a = doubles({2, 3, 4});
    auto* p = static_cast<double*>(a->pdata_);
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 2; ++i) {
                // Each value spells its own subscripts: element (1,2,3) holds 1 + 20 + 300 = 321,
                // so a misplaced one can be traced from its value.
                p[i + 2 * j + 6 * k] = (i + 1) + 10 * (j + 1) + 100 * (k + 1);
            }
        }
    }
    unique_ryarray_ptr three = scalar(3), five = scalar(5), one = scalar(-1);
    // Two subscripts on three dimensions see the array as 2 x 12. Column 5 exists already, so only
    // the rows grow, from 2 to 3.
    assign(a.get(), {three.get(), five.get()}, one.get());
    ASSERT_EQ(dims_of(a.get()), (Dims{3, 3, 4}));
    const auto* q = static_cast<const double*>(a->pdata_);
    for (int k = 0; k < 4; ++k) {
        for (int j = 0; j < 3; ++j) {
            for (int i = 0; i < 2; ++i) {
                // With the longer columns the strides go from 2 and 6 to 3 and 9, so old elements
                // have to move. The 321 was at offset 2 + 12 = 14 and is now at 3 + 18 = 21.
                EXPECT_EQ(q[i + 3 * j + 9 * k], (i + 1) + 10 * (j + 1) + 100 * (k + 1));
            }
        }
    }
    EXPECT_EQ(q[2 + 3 * 1 + 9 * 1], -1.0);  // (3,5) of the 3 x 12 view
    // The new third row is zero where nothing was assigned; this is its element in the first
    // column of the first page.
    EXPECT_EQ(q[2], 0.0);
}

TEST(Assignment, ErrorsLeaveTheLeftHandSideAsItWas)
{
    unique_ryarray_ptr one = scalar(1), seven = scalar(7), colon = text(u":"), first = scalar(1);
    unique_ryarray_ptr seven_list = make<std::uint8_t>(ryUINT8_CLASS, {1, 1}, {7});
    unique_ryarray_ptr three = doubles({1, 3}, {1, 2, 3});
    struct Case {
        const char* what;
        unique_ryarray_ptr lhs;
        std::vector<const ryArray_tag*> subs;
        const ryArray_tag* rhs;
        // The specific identifier that the error carries, as opposed to the reported one in the
        // next field. A null in either field leaves that comparison out.
        const char* carried;
        const char* reported;
    };
    // Linear subscript 7 lies past the 6 elements of a 2 x 3 matrix, and neither dimension is the
    // obvious one to extend. The uint8 subscript reaches the same error through the index lists.
    // In the last row the selected column has 2 elements but the right-hand side has 3.
    Case cases[] = {
        {"linear growth of a matrix", doubles({2, 3}, {1, 2, 3, 4, 5, 6}), {seven.get()}, one.get(),
         "NUMORA:matrix:ambiguousArrayGrowth", "NUMORA:indexed_matrix_cannot_be_resized"},
        {"linear growth through an index list", doubles({2, 3}, {1, 2, 3, 4, 5, 6}), {seven_list.get()},
         one.get(), "NUMORA:matrix:ambiguousArrayGrowth", "NUMORA:indexed_matrix_cannot_be_resized"},
        {"dimension mismatch", doubles({2, 2}, {1, 2, 3, 4}), {colon.get(), first.get()}, three.get(),
         "NUMORA:legacy_two_part:subsassigndimmismatch", nullptr},
    };
    for (Case& c : cases) {
        const Snapshot before(c.lhs.get());
        const Raised r = raised([&] { assign(c.lhs.get(), c.subs, c.rhs); });
        if (c.carried != nullptr) {
            EXPECT_EQ(r.carried, c.carried) << c.what;
        }
        if (c.reported != nullptr) {
            EXPECT_EQ(r.reported, c.reported) << c.what;
        }
        // The snapshot was taken before the call, so this also catches a change of class,
        // complexity or dimensions made before the error was raised.
        EXPECT_TRUE(Snapshot(c.lhs.get()) == before) << c.what;
    }
    // A cell does not convert to double.
    unique_ryarray_ptr c = matrix::detail::do_create_cell(Dims{1, 1});
    unique_ryarray_ptr d = doubles({1, 2}, {1, 2});
    // Taken before a conversion that must fail, so that a partly converted array would show.
    const Snapshot before(d.get());
    EXPECT_EQ(raised([&] { assign(d.get(), {first.get()}, c.get()); }).carried, "NUMORA:index:classMismatch");
    EXPECT_TRUE(Snapshot(d.get()) == before);
}

TEST(Assignment, InvalidScalarSubscriptsNameTheirPosition)
{
    unique_ryarray_ptr a = doubles({2, 2}, {1, 2, 3, 4});
    unique_ryarray_ptr one = scalar(1), half = scalar(1.5), zero = scalar(0), nan = scalar(NAN);
    for (const ryArray_tag* bad : {half.get(), zero.get(), nan.get()}) {
        // The first subscript is valid, so the message has to name position 2. The bad values are
        // a fraction, a zero below the one-based range, and a NaN.
        const Raised r = raised([&] { assign(a.get(), {one.get(), bad}, one.get()); });
        EXPECT_EQ(r.carried, "NUMORA:matrix:badTypeIndices");
        // rfind() with start 0 can match only at the beginning, so this asks whether the text
        // starts with these words.
        EXPECT_EQ(r.text.rfind("Index in position 2", 0), 0u) << r.text;
    }
    EXPECT_EQ(data_of<double>(a.get(), 4), (std::vector<double>{1, 2, 3, 4}));
}

TEST(Assignment, OtherClassesAreConvertedBeforeAnyElementIsRead)
{
    unique_ryarray_ptr a = make<std::int16_t>(ryINT16_CLASS, {1, 3}, {1, 2, 3});
    unique_ryarray_ptr two = scalar(2);
    unique_ryarray_ptr value = scalar(300.6);  // double bits read as int16 would give garbage
    assign(a.get(), {two.get()}, value.get());
    // The value is converted to the class of the left-hand side, which rounds 300.6 to 301, and
    // the neighbouring elements keep their values.
    EXPECT_EQ(data_of<std::int16_t>(a.get(), 3), (std::vector<std::int16_t>{1, 301, 3}));
    unique_ryarray_ptr s = text(u"hi");
    unique_ryarray_ptr at = doubles({1, 2}, {1, 2});
    unique_ryarray_ptr d = doubles({1, 2});
    assign(d.get(), {at.get()}, s.get());
    // Characters convert to their codes, so "hi" is stored as 104 and 105.
    EXPECT_EQ(data_of<double>(d.get(), 2), (std::vector<double>{'h', 'i'}));
}

TEST(Assignment, RightHandSideSharingTheBlockIsReadFirst)
{
    // A(2:3, 2:3) = A: the growth re-lays A's block before the stores, so
    // the right-hand side must be read from a copy taken before.
    unique_ryarray_ptr a = doubles({2, 2}, {1, 2, 3, 4});
    unique_ryarray_ptr at = doubles({1, 2}, {2, 3});
    assign(a.get(), {at.get(), at.get()}, a.get());
    EXPECT_EQ(dims_of(a.get()), (Dims{3, 3}));
    // Read by columns: 1 2 0, then 3 1 2, then 0 3 4. The old 4 at (2,2) is overwritten by the 1
    // of the copy and comes back at (3,3); the two corners that were neither old nor assigned are
    // 0.
    EXPECT_EQ(data_of<double>(a.get(), 9), (std::vector<double>{1, 2, 0, 3, 1, 2, 0, 3, 4}));
}

TEST(Assignment, ComplexRules)
{
    unique_ryarray_ptr a = doubles({1, 3}, {1, 2, 3});
    unique_ryarray_ptr two = scalar(2);
    unique_ryarray_ptr z = make<double>(ryDOUBLE_CLASS, {1, 1}, {1, 2}, ryCOMPLEX);
    assign(a.get(), {two.get()}, z.get());
    EXPECT_TRUE(a->is_complex());
    // Real and imaginary parts lie side by side, so three complex elements take six doubles. The
    // untouched 1 and 3 get imaginary parts of 0.
    EXPECT_EQ(data_of<double>(a.get(), 6), (std::vector<double>{1, 0, 1, 2, 3, 0}));
    unique_ryarray_ptr five = scalar(5);
    assign(a.get(), {two.get()}, five.get());
    // The 5 replaces the only element with a nonzero imaginary part, so the array returns to real
    // storage and holds three doubles again.
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ(data_of<double>(a.get(), 3), (std::vector<double>{1, 5, 3}));
}

TEST(Assignment, NothingSelectedChangesNothing)
{
    unique_ryarray_ptr a = doubles({2, 2}, {1, 2, 3, 4});
    unique_ryarray_ptr none = doubles({0, 0});
    unique_ryarray_ptr five = scalar(5);
    const Snapshot before(a.get());
    auto r = api::rySubscriptedAssignmentWithFiller(*a, std::vector<const ryArray_tag*>{none.get()}, *five,
                                                    matrix::DefaultFillValueGetter{},
                                                    matrix::SubscriptedAssignmentBehavior::Assign);
    // The first member of the result tells whether the array grew: false here, true in the growing
    // calls of the tests below.
    EXPECT_FALSE(r.first);
    EXPECT_TRUE(Snapshot(a.get()) == before);
    unique_ryarray_ptr e = doubles({0, 0});
    unique_ryarray_ptr colon = text(u":");
    // A colon selects the elements that exist, here none, so the scalar has no place to go and the
    // array does not grow.
    assign(e.get(), {colon.get()}, five.get());
    EXPECT_EQ(dims_of(e.get()), (Dims{0, 0}));
}

TEST(Assignment, GrowAndFillWithTheGettersValue)
{
    unique_ryarray_ptr a = doubles({1, 2});
    unique_ryarray_ptr four = scalar(4), seven = scalar(7);
    int calls = 0;
    matrix::DefaultFillValueGetter getter;
    // Counts the requests: the fill is asked for once, although two new elements take it.
    getter.fill = [&](const ryArray_tag&) {
        ++calls;
        return scalar(9);
    };
    std::vector<const ryArray_tag*> subs{four.get()};
    // GrowAndFill uses the subscript just for the new size. Both new elements take the 9 and the 7
    // is not stored.
    auto r = api::rySubscriptedAssignmentWithFiller(*a, subs, *seven, getter,
                                                    matrix::SubscriptedAssignmentBehavior::GrowAndFill);
    EXPECT_TRUE(r.first);
    // No fill array comes back for a numeric array; for an opaque one the caller does receive it,
    // as OpaqueAssignment checks.
    EXPECT_EQ(r.second, nullptr);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(data_of<double>(a.get(), 4), (std::vector<double>{0, 0, 9, 9}));

    unique_ryarray_ptr b = doubles({1, 2});
    api::rySubscriptedAssignmentWithFiller(*b, subs, *seven, getter, matrix::SubscriptedAssignmentBehavior::Assign);
    // Assign with the same getter: the gap at position 3 takes the 9, and the 7 goes to position
    // 4.
    EXPECT_EQ(data_of<double>(b.get(), 4), (std::vector<double>{0, 0, 9, 7}));
}

TEST(Assignment, CellElementsAreSharedNotCopied)
{
    unique_ryarray_ptr a = matrix::detail::do_create_cell(Dims{1, 1});
    unique_ryarray_ptr b = matrix::detail::do_create_cell(Dims{1, 1});
    ryArray_tag* v = doubles({1, 2}, {4, 5}).release();
    // The cell now owns the value, hence the release() above; keeping a smart pointer as well
    // would free it twice.
    static_cast<ryArray_tag**>(b->pdata_)[0] = v;
    unique_ryarray_ptr three = scalar(3);
    assign(a.get(), {three.get()}, b.get());
    EXPECT_EQ(dims_of(a.get()), (Dims{1, 3}));
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    // The elements that the growth skipped are null pointers, not empty arrays, so code that walks
    // a cell has to test for null.
    EXPECT_EQ(slots[0], nullptr);
    ASSERT_NE(slots[2], nullptr);
    // With its first cell gone, the value must live on through the share that the assignment gave
    // to the other cell.
    b.reset();
    EXPECT_EQ(data_of<double>(slots[2], 2), (std::vector<double>{4, 5}));
}

TEST(Assignment, SparseAndColonObjectOperands)
{
    unique_ryarray_ptr sp = sparse(ryDOUBLE_CLASS, 2, 2, {{1, 0}, {0, 1}});
    unique_ryarray_ptr all = text(u":");
    unique_ryarray_ptr a = doubles({2, 2});
    assign(a.get(), {all.get(), all.get()}, sp.get());  // read through a full copy
    EXPECT_EQ(data_of<double>(a.get(), 4), (std::vector<double>{0, 2, 3, 0}));
    unique_ryarray_ptr one = scalar(1);
    // A sparse array may be the source of an assignment but not its target.
    EXPECT_EQ(raised([&] { assign(sp.get(), {one.get()}, one.get()); }).carried,
              "NUMORA:legacy_two_part:unimplementedSparseType");

    unique_ryarray_ptr range = matrix::create_colon_object(1, 1, 3);
    unique_ryarray_ptr two = scalar(2), nine = scalar(9);
    assign(range.get(), {two.get()}, nine.get());
    // The colon object stands for 1 2 3. Storing a 9 needs real elements, so the array is expanded
    // first and loses the flag; if it kept the flag, it would still claim to be a plain range.
    EXPECT_FALSE(range->has_flag(matrix::flags::colon_object));
    EXPECT_EQ(data_of<double>(range.get(), 3), (std::vector<double>{1, 9, 3}));
}

TEST(Assignment, FunctionHandleArraysStayScalar)
{
    unique_ryarray_ptr h = matrix::detail::do_create_numeric(Dims{1, 1}, ryFUNCTION_CLASS, ryREAL);
    unique_ryarray_ptr g = matrix::detail::do_create_numeric(Dims{1, 1}, ryFUNCTION_CLASS, ryREAL);
    unique_ryarray_ptr two = scalar(2);
    // Kept to show that the refused growth to two elements did not replace the data block, which
    // equal dimensions alone would not prove.
    void* block = h->pdata_;
    EXPECT_EQ(raised([&] { assign(h.get(), {two.get()}, g.get()); }).carried,
              "NUMORA:legacy_two_part:err_non_scalar_function_handles");
    EXPECT_EQ(h->pdata_, block);
    EXPECT_EQ(dims_of(h.get()), (Dims{1, 1}));
}

// --- structure assignment -----------------------------------------------------------------

unique_ryarray_ptr one_struct(std::vector<const char*> names, std::vector<double> values)
{
    unique_ryarray_ptr s = matrix::detail::do_create_struct(Dims{1, 1}, names);
    for (std::size_t f = 0; f < names.size(); ++f) {
        // The structure takes over each value. It has a single element, so slot f is simply field
        // f.
        static_cast<ryArray_tag**>(s->pdata_)[f] = scalar(values[f]).release();
    }
    return s;
}
// The fields of one element lie together, so slot = field count * element + field, counted from
// zero: b of the third element with fields a and b is 2 * 2 + 1 = 5. A null slot reads as -1, a
// value these tests do not store in a field.
double field(const ryArray_tag* s, std::size_t slot)
{
    const ryArray_tag* v = static_cast<ryArray_tag* const*>(s->pdata_)[slot];
    return v == nullptr ? -1.0 : static_cast<const double*>(v->pdata_)[0];
}

TEST(StructureAssignment, PlaceholderGrowsWithEmptyElements)
{
    unique_ryarray_ptr s = one_struct({"a", "b"}, {1, 2});
    unique_ryarray_ptr a = placeholder();
    unique_ryarray_ptr three = scalar(3);
    assign(a.get(), {three.get()}, s.get());
    EXPECT_EQ(a->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(dims_of(a.get()), (Dims{1, 3}));
    EXPECT_EQ(a->get_number_of_struct_fields(), 2);
    // Slots 0 to 3 are the two fields of the two elements before the assigned one; they stay null.
    for (std::size_t slot = 0; slot < 4; ++slot) {
        EXPECT_EQ(field(a.get(), slot), -1.0);
    }
    EXPECT_EQ(field(a.get(), 4), 1.0);
    EXPECT_EQ(field(a.get(), 5), 2.0);
    // Shared, not deep-copied.
    EXPECT_EQ(static_cast<ryArray_tag**>(a->pdata_)[4]->pdata_, static_cast<ryArray_tag**>(s->pdata_)[0]->pdata_);
}

TEST(StructureAssignment, FieldsAreMatchedByName)
{
    unique_ryarray_ptr a = matrix::detail::do_create_struct(Dims{1, 2}, std::vector<const char*>{"a", "b"});
    // The same names in the other order. Matching by position would put the 20 into a; matched by
    // name, a of element 2 gets 10 and b gets 20.
    unique_ryarray_ptr swapped = one_struct({"b", "a"}, {20, 10});
    unique_ryarray_ptr two = scalar(2);
    assign(a.get(), {two.get()}, swapped.get());
    EXPECT_EQ(field(a.get(), 2), 10.0);
    EXPECT_EQ(field(a.get(), 3), 20.0);
    unique_ryarray_ptr other = one_struct({"a", "c"}, {1, 2});
    const Raised r = raised([&] { assign(a.get(), {two.get()}, other.get()); });
    EXPECT_EQ(r.carried, "NUMORA:index:structFieldMismatch");
    // The mismatch is found before any field is stored: a is still 10, although the rejected
    // structure has a field a with the value 1.
    EXPECT_EQ(field(a.get(), 2), 10.0);
}

TEST(StructureAssignment, OneElementOverSeveralIsExpanded)
{
    unique_ryarray_ptr a = matrix::detail::do_create_struct(Dims{1, 3}, std::vector<const char*>{"a", "b"});
    unique_ryarray_ptr s = one_struct({"a", "b"}, {1, 2});
    unique_ryarray_ptr all = text(u":");
    // One source element is spread over three selected ones, and each gets both fields.
    assign(a.get(), {all.get()}, s.get());
    for (std::size_t e = 0; e < 3; ++e) {
        EXPECT_EQ(field(a.get(), 2 * e), 1.0);
        EXPECT_EQ(field(a.get(), 2 * e + 1), 2.0);
    }
}

TEST(StructureAssignment, OneFieldFromACell)
{
    unique_ryarray_ptr a = matrix::detail::do_create_struct(Dims{1, 3}, std::vector<const char*>{"a", "b", "c"});
    unique_ryarray_ptr c = matrix::detail::do_create_cell(Dims{1, 2});
    static_cast<ryArray_tag**>(c->pdata_)[0] = scalar(7).release();
    static_cast<ryArray_tag**>(c->pdata_)[1] = scalar(8).release();
    unique_ryarray_ptr range = doubles({1, 2}, {2, 3});
    std::vector<const ryArray_tag*> subs{range.get()};
    // The last argument picks one field, counted from 1, so 2 means b. The cell's values go to
    // elements 2 and 3 in order, and the result is false because nothing grew.
    EXPECT_FALSE(api::ryStructureAssignment(*a, subs, *c, 2));
    EXPECT_EQ(field(a.get(), 4), 7.0);   // b of element 2
    EXPECT_EQ(field(a.get(), 7), 8.0);   // b of element 3
    EXPECT_EQ(field(a.get(), 3), -1.0);  // a of element 2 untouched
    // Three fields exist, so number 4 is refused. With a valid number, the next check shows that
    // the values must come in a cell and not in a double array.
    EXPECT_EQ(raised([&] { api::ryStructureAssignment(*a, subs, *c, 4); }).carried, "NUMORA:index:fieldNumberExceeds");
    unique_ryarray_ptr d = doubles({1, 2}, {1, 2});
    EXPECT_EQ(raised([&] { api::ryStructureAssignment(*a, subs, *d, 2); }).carried, "NUMORA:index:classMismatch");
}

TEST(StructureAssignment, StorageGrowsWithNullSlots)
{
    unique_ryarray_ptr a = matrix::detail::do_create_struct(Dims{1, 2}, std::vector<const char*>{"a", "b", "c"});
    unique_ryarray_ptr t = one_struct({"a", "b", "c"}, {1, 2, 3});
    unique_ryarray_ptr four = scalar(4);
    std::vector<const ryArray_tag*> subs{four.get()};
    // Field number 0 assigns whole elements. Here the array grows from 2 to 4 elements, so the
    // result is true.
    EXPECT_TRUE(api::ryStructureAssignment(*a, subs, *t, 0));
    EXPECT_EQ(dims_of(a.get()), (Dims{1, 4}));
    // With three fields, slots 6 to 8 belong to the skipped element 3, and element 4 starts at
    // slot 9, which puts its b at slot 10.
    for (std::size_t slot = 6; slot < 9; ++slot) {
        EXPECT_EQ(field(a.get(), slot), -1.0);
    }
    EXPECT_EQ(field(a.get(), 10), 2.0);
}

TEST(ScalarExpansion, SharesValuesOverTheSelection)
{
    unique_ryarray_ptr s = one_struct({"a"}, {5});
    unique_ryarray_ptr target = doubles({5, 5});
    unique_ryarray_ptr rows = doubles({1, 3}, {2, 3, 4}), col = scalar(1);
    ryArray_tag* subs[] = {rows.get(), col.get()};
    ryArray_tag* r = api::ryScalarExpan(s.get(), target.get(), subs, 2);
    ASSERT_NE(r, s.get());
    // The shape comes from the subscripts, three rows by one column, and not from the 5 x 5
    // target.
    EXPECT_EQ(dims_of(r), (Dims{3, 1}));
    EXPECT_EQ(field(r, 2), 5.0);
    // An expanded result is a new array that belongs to the caller. When the function returns s
    // itself, as below, it must not be destroyed this way, since the smart pointer still owns it.
    matrix::destroyArray(r);
    ryArray_tag* one[] = {col.get(), col.get()};
    // With a single element selected there is nothing to expand, so the input comes back as it is.
    EXPECT_EQ(api::ryScalarExpan(s.get(), target.get(), one, 2), s.get());
    unique_ryarray_ptr empty = doubles({0, 0});
    unique_ryarray_ptr colon = text(u":");
    ryArray_tag* all[] = {colon.get()};
    // A colon over an empty target selects nothing, and this too returns the input.
    EXPECT_EQ(api::ryScalarExpan(s.get(), empty.get(), all, 1), s.get());
}

}  // namespace

namespace {
using namespace ixt;

// Growth of an element-form opaque array of a registered subsystem whose
// element values are ints: a gap the assignment leaves takes the getter's
// fill array, which the subsystem spreads through its slot 50.
struct OpaqueGrowth {
    unique_ryarray_ptr a, b, four;
    int calls = 0;
    matrix::DefaultFillValueGetter getter;
    // with_slots chooses between a subsystem that offers the fill slot and one that does not; the
    // arrays and the fill value are built with the same choice.
    explicit OpaqueGrowth(bool with_slots)
        : a(opaque_ints(with_slots, {1, 2})), b(opaque_ints(with_slots, {40})),
          four(make<double>(ryDOUBLE_CLASS, {1, 1}, {4}))
    {
        // The log is shared by the tests, so entries from an earlier one have to go before this
        // one counts its own.
        opaque_index_log = {};
        // Handed on to the subsystem, where it appears in the log as "flag 3".
        getter.flags = 3;
        // The lambda keeps this to count its calls, so the object must not be copied or moved once
        // it is built.
        getter.fill = [this, with_slots](const ryArray_tag&) {
            ++calls;
            return opaque_ints(with_slots, {9});
        };
    }
    std::pair<bool, unique_ryarray_ptr> assign(const ryArray_tag& at, const ryArray_tag& rhs)
    {
        std::vector<const ryArray_tag*> subs{&at};
        return api::rySubscriptedAssignmentWithFiller(*a, subs, rhs, getter,
                                                      matrix::SubscriptedAssignmentBehavior::Assign);
    }
    int value(std::size_t i) const
    {
        // Each element is a pointer to an int. A null one reads as -1, which is how the tests
        // recognise an element that was never set.
        const void* p = static_cast<void**>(a->pdata_)[i];
        return p != nullptr ? *static_cast<const int*>(p) : -1;
    }
};

TEST(OpaqueAssignment, GrowthLeavingAGapTakesTheFillForTheSubsystem)
{
    OpaqueGrowth g(true);
    // Subscript 4 on two elements leaves position 3 as a gap, which is what makes the library ask
    // the getter.
    auto r = g.assign(*g.four, *g.b);
    EXPECT_TRUE(r.first);
    ASSERT_NE(r.second, nullptr) << "the fill goes back to the caller";
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(opaque_index_log.fills, (std::vector<std::string>{"fill 9 flag 3 over 4"}));
    EXPECT_EQ(dims_of(g.a.get()), (Dims{1, 4}));
    // The 9 shows up in the log but not in the array, where the gap is still a null element.
    EXPECT_EQ(g.value(2), -1) << "new opaque elements start zero";
    EXPECT_EQ(g.value(3), 40);
    EXPECT_TRUE(opaque_index_log.assignments.empty()) << "complete dimensions: the library assigns";

    // Growth that the assignment covers entirely asks for no fill.
    unique_ryarray_ptr pair = opaque_ints(true, {5, 6});
    // Subscripts 5 and 6 extend the four elements without a gap, so the getter is not called again
    // and both counters stay at 1.
    unique_ryarray_ptr at = make<double>(ryDOUBLE_CLASS, {1, 2}, {5, 6});
    auto r2 = g.assign(*at, *pair);
    EXPECT_TRUE(r2.first);
    EXPECT_EQ(r2.second, nullptr);
    EXPECT_EQ(g.calls, 1);
    EXPECT_EQ(opaque_index_log.fills.size(), 1u);
    EXPECT_EQ(g.value(4), 5);
    EXPECT_EQ(g.value(5), 6);
}

TEST(OpaqueAssignment, ASubsystemWithoutTheFillSlotLeavesNewElementsZero)
{
    OpaqueGrowth g(false);
    auto r = g.assign(*g.four, *g.b);
    EXPECT_TRUE(r.first);
    // The fill is still made and returned, although this subsystem has no slot to spread it; the
    // gap at position 3 therefore stays null.
    EXPECT_NE(r.second, nullptr);
    EXPECT_TRUE(opaque_index_log.fills.empty());
    EXPECT_EQ(dims_of(g.a.get()), (Dims{1, 4}));
    EXPECT_EQ(g.value(0), 1);
    EXPECT_EQ(g.value(2), -1);
    EXPECT_EQ(g.value(3), 40);
}

}  // namespace
