// Setter cases shared by the standalone and the library-mode suites (the
// mode is fixed per process). Each suite includes this once.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "access/setters.h"
#include "access/accessors.h"
#include "core/array.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "core/field_names.h"
#include "data/text/from_text.h"
#include "errors/warning_handler.h"
#include "except/except.h"
#include "mem/mem.h"

namespace setter_cases {

namespace api = matrix::detail::noninlined::ry_array_api;
using Arr = matrix::unique_ryarray_ptr;

// Reads through dim(), so tests compare dimensions the same way whether the header keeps them
// inline or in a list.
inline std::vector<std::uint64_t> dims_of(const ryArray_tag* a)
{
    std::vector<std::uint64_t> d;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        d.push_back(a->dim(i));
    }
    return d;
}

// The order of names fixes the field numbers, counted from 0; an empty vector makes a struct
// without fields.
inline Arr make_struct(std::uint64_t m, std::uint64_t n, std::vector<const char*> names)
{
    return Arr(api::ryCreateStructMatrix(m, n, static_cast<int>(names.size()), names.data()));
}

// Fills every (element, field) of s with a distinct double scalar e*10 + k.
inline void fill_values(ryArray_tag* s)
{
    const int f = api::ryGetNumberOfFields(s);
    for (std::uint64_t e = 0; e < s->numel(); ++e) {
        for (int k = 0; k < f; ++k) {
            // The values stay distinct only while there are fewer than ten fields; with more,
            // element 0 field 10 would equal element 1 field 0.
            api::rySetFieldByNumber(s, e, k, api::ryCreateDoubleScalar(static_cast<double>(e * 10 + k)));
        }
    }
}

// Returns -1 for a field that was never set; fill_values stores nothing negative, so the two can't
// be confused. The value must be a double, as its data is read as one.
inline double value_at(const ryArray_tag* s, std::uint64_t e, int k)
{
    ryArray_tag* v = api::ryGetFieldByNumber(s, e, k);
    return v == nullptr ? -1 : *static_cast<double*>(v->pdata_);
}

TEST(Setters, DimensionsNormalFormAndListReuse)
{
    Arr a(api::ryCreateDoubleMatrix(1, 1, ryREAL));
    // Trailing ones beyond the second dimension are dropped: 4x1x1 is kept as 4x1, which fits
    // inline.
    const std::uint64_t d411[] = {4, 1, 1};
    EXPECT_EQ(api::rySetDimensions(a.get(), d411, 3), 0);
    EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{4, 1}));
    EXPECT_TRUE(a->dims_inline());
    const std::uint64_t d234[] = {2, 3, 4};
    api::rySetDimensions(a.get(), d234, 3);
    // Kept to compare addresses: another set of three dimensions must write into this same list.
    // For the four dimensions further down only the contents are checked.
    const std::uint64_t* list = a->dims_list();
    const std::uint64_t d235[] = {2, 3, 5};
    api::rySetDimensions(a.get(), d235, 3);
    EXPECT_EQ(a->dims_list(), list);  // reused
    EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{2, 3, 5}));
    const std::uint64_t d2345[] = {2, 3, 4, 5};
    api::rySetDimensions(a.get(), d2345, 4);
    EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{2, 3, 4, 5}));
    // Going back to 1x1 must also bring the scalar-double flag back.
    const std::uint64_t d11[] = {1, 1};
    api::rySetDimensions(a.get(), d11, 2);
    EXPECT_TRUE(a->has_flag(matrix::flags::scalar_double));
}

TEST(Setters, SetNCollapsesAndRecomputesScalarDouble)
{
    Arr a(api::ryCreateDoubleMatrix(1, 3, ryREAL));
    const std::uint64_t d[] = {2, 3, 4};
    api::rySetDimensions(a.get(), d, 3);
    // Setting N keeps M and folds away everything after the second dimension, so 2x3x4 becomes 2x5
    // and not 2x5x4.
    api::rySetN(a.get(), 5);
    EXPECT_TRUE(a->dims_inline());
    EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{2, 5}));
    Arr s(api::ryCreateDoubleMatrix(1, 3, ryREAL));
    api::rySetN(s.get(), 1);
    EXPECT_TRUE(s->has_flag(matrix::flags::scalar_double));
    // An empty array is not a scalar, so N = 0 has to clear the flag that N = 1 just set.
    api::rySetN(s.get(), 0);
    EXPECT_FALSE(s->has_flag(matrix::flags::scalar_double));
}

// Every dimension setter leaves the scalar-double flag saying whether the
// header is a full 1 by 1 double.
TEST(Setters, SetMKeepsTheScalarDoubleFlag)
{
    Arr d(api::ryCreateDoubleMatrix(3, 1, ryREAL));
    api::rySetM(d.get(), 1);
    EXPECT_TRUE(d->has_flag(matrix::flags::scalar_double));
    api::rySetM(d.get(), 2);
    EXPECT_FALSE(d->has_flag(matrix::flags::scalar_double));
    // A 1x1 single must not get the flag, so the setter has to look at the class as well as the
    // shape.
    Arr f(api::ryCreateNumericMatrix(3, 1, rySINGLE_CLASS, ryREAL));
    api::rySetM(f.get(), 1);
    EXPECT_FALSE(f->has_flag(matrix::flags::scalar_double));
}

TEST(Setters, AddFieldKeepsEveryValueInPlace)
{
    Arr s = make_struct(2, 2, {"a", "b", "c"});
    fill_values(s.get());
    EXPECT_EQ(api::ryAddField(s.get(), "b"), 1);  // existing: nothing changes
    EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 3);
    // A new field takes the old field count as its number, here 3.
    EXPECT_EQ(api::ryAddField(s.get(), "d"), 3);
    EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 4);
    for (std::uint64_t e = 0; e < 4; ++e) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(value_at(s.get(), e, k), static_cast<double>(e * 10 + k)) << e << "," << k;
        }
        // The added field reads as null in each element until something is stored in it.
        EXPECT_EQ(api::ryGetFieldByNumber(s.get(), e, 3), nullptr);
    }
}

TEST(Setters, AddFieldToAStructWithoutFields)
{
    Arr s = make_struct(1, 1, {});
    EXPECT_EQ(api::ryAddField(s.get(), "x"), 0);
    // With no fields there was nothing to hold; the first field needs a value block even though
    // its only slot is still null.
    ASSERT_NE(s->pdata_, nullptr);
    EXPECT_EQ(api::ryGetFieldByNumber(s.get(), 0, 0), nullptr);
    // With no elements there are no values to store, yet the name is still added and counted.
    Arr empty = make_struct(0, 3, {"a"});
    EXPECT_EQ(api::ryAddField(empty.get(), "b"), 1);
    EXPECT_EQ(api::ryGetNumberOfFields(empty.get()), 2);
}

TEST(Setters, ManyAddsGrowInPlace)
{
    // One element and 100 elements, so growth to 300 fields is tried with 300 and with 30,000
    // value slots.
    for (std::uint64_t m : {1u, 100u}) {
        Arr s = make_struct(m, 1, {"f0"});
        fill_values(s.get());
        for (int k = 1; k < 300; ++k) {
            std::string name = "f";
            name += std::to_string(k);
            ASSERT_EQ(api::ryAddField(s.get(), name.c_str()), k);
        }
        // Only f0 was filled, so element 99 must still hold 990 after 299 adds, and the last field
        // must be null throughout.
        for (std::uint64_t e = 0; e < m; ++e) {
            EXPECT_EQ(value_at(s.get(), e, 0), static_cast<double>(e * 10));
            EXPECT_EQ(api::ryGetFieldByNumber(s.get(), e, 299), nullptr);
        }
        EXPECT_EQ(api::ryGetFieldNumber(s.get(), "f150"), 150);
    }
}

TEST(Setters, FailedAddFieldLeavesTheStructAsItWas)
{
    Arr s = make_struct(2, 2, {"a", "b", "c"});
    fill_values(s.get());
    // The addresses of the name table and value block are kept, so the checks show that the same
    // objects survive and not merely equal copies.
    const auto* table = matrix::detail::struct_name_table(s.get()).get();
    void* block = s->pdata_;
    // Has to be switched off again before the checks run, since gtest allocates too. Catching the
    // exception makes sure control gets to that call.
    foundation::core::mem::test::fail_all_allocations(true);
    int k = 0;
    bool threw = false;
    try {
        k = api::ryAddField(s.get(), "d");
    } catch (const std::bad_alloc&) {
        threw = true;  // library mode: the heap's exhaustion passes
    }
    foundation::core::mem::test::fail_all_allocations(false);
    // Either outcome counts as failure: an exception in library mode, or -1 in a standalone
    // program. The next check ties the exception to the mode.
    EXPECT_TRUE(threw || k == -1);
    EXPECT_EQ(matrix::detail::library_mode(), threw);
    EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 3);
    EXPECT_EQ(matrix::detail::struct_name_table(s.get()).get(), table);
    EXPECT_EQ(s->pdata_, block);
    EXPECT_EQ(value_at(s.get(), 3, 2), 32.0);
    // The name must not stay behind, or a later add of "d" would find a field that has no values.
    EXPECT_EQ(api::ryGetFieldNumber(s.get(), "d"), -1);
}

TEST(Setters, AddFieldToStructValidates)
{
    EXPECT_EQ(api::ryAddField(nullptr, "a"), -1);
    api::ryRemoveField(nullptr, 0);
    EXPECT_EQ(api::rySetClassName(nullptr, "a"), 1);
    EXPECT_FALSE(api::ryIsLogicalScalar(nullptr));
    Arr s = make_struct(1, 1, {"a"});
    EXPECT_EQ(api::ryAddField(s.get(), nullptr), -1);
    // ryAddFieldToStruct refuses a name starting with a digit by throwing. The next field still
    // gets number 1, so the refused one left no trace.
    EXPECT_THROW(api::ryAddFieldToStruct(s.get(), "1bad"), foundation::core::except::IMsgIDException);
    EXPECT_EQ(api::ryAddFieldToStruct(s.get(), "good"), 1);
}

TEST(Setters, RemoveField)
{
    Arr s = make_struct(1, 2, {"a", "b", "c"});
    fill_values(s.get());
    api::ryRemoveField(s.get(), 1);
    ASSERT_EQ(api::ryGetNumberOfFields(s.get()), 2);
    // Fields after the removed one move down by one: "c" goes from 2 to 1 and takes its values
    // along, so element 1 now reads 10 and 12.
    EXPECT_STREQ(api::ryGetFieldNameByNumber(s.get(), 1), "c");
    EXPECT_EQ(value_at(s.get(), 0, 0), 0.0);
    EXPECT_EQ(value_at(s.get(), 0, 1), 2.0);
    EXPECT_EQ(value_at(s.get(), 1, 0), 10.0);
    EXPECT_EQ(value_at(s.get(), 1, 1), 12.0);
    // Out of range: nothing.
    api::ryRemoveField(s.get(), 2);
    api::ryRemoveField(s.get(), -1);
    EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 2);

    Arr one = make_struct(1, 1, {"only"});
    api::ryRemoveField(one.get(), 0);
    EXPECT_EQ(api::ryGetNumberOfFields(one.get()), 0);
    // Removing the last field gives up both the value block and the name table.
    EXPECT_EQ(one->pdata_, nullptr);
    EXPECT_FALSE(matrix::detail::struct_name_table(one.get()));
}

// A value block shared with another header: the field change gets its own
// block, and the other header keeps its fields and values.
TEST(Setters, FieldChangesOnSharedValuesLeaveTheOtherHeader)
{
    for (const bool add : {true, false}) {
        Arr s = make_struct(1, 2, {"a", "b"});
        fill_values(s.get());
        Arr other(api::ryCreateSharedDataCopy(s.get()));
        ASSERT_NE(other, nullptr);
        if (add) {
            EXPECT_EQ(api::ryAddField(s.get(), "c"), 2);
            EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 3);
            EXPECT_EQ(value_at(s.get(), 1, 2), -1);
        } else {
            api::ryRemoveField(s.get(), 0);
            EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 1);
            // Old field 1 is now field 0, so element 1 reads 1 * 10 + 1 = 11.
            EXPECT_EQ(value_at(s.get(), 1, 0), 11.0);
        }
        // Destroyed before the other header is read, so a value still owned by s alone would show
        // up here.
        s.reset();
        ASSERT_EQ(api::ryGetNumberOfFields(other.get()), 2);
        for (std::uint64_t e = 0; e < 2; ++e) {
            EXPECT_EQ(value_at(other.get(), e, 0), static_cast<double>(e) * 10.0);
            EXPECT_EQ(value_at(other.get(), e, 1), static_cast<double>(e) * 10.0 + 1);
        }
    }
}

// Names above the length limit: a field name is cut to 2,048 characters
// with the name-length warning (and found again by its full form); a class
// name is refused, as is a NULL one, and the struct stays a struct.
TEST(Setters, OverlongAndMissingNames)
{
    // One character over the limit; cut sits exactly on it.
    const std::string full(2049, 'f');
    const std::string cut(2048, 'f');
    matrix::WarningObserver seen;
    const char* names[] = {full.c_str()};
    Arr made(api::ryCreateStructMatrix(1, 1, 1, names));
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(std::string(api::ryGetFieldNameByNumber(made.get(), 0)), cut);
    EXPECT_EQ(seen.getNumWarnings("NUMORA:namelengthmaxexceeded"), 1u);

    Arr s = make_struct(1, 1, {"a"});
    EXPECT_EQ(api::ryAddField(s.get(), full.c_str()), 1);
    EXPECT_EQ(std::string(api::ryGetFieldNameByNumber(s.get(), 1)), cut);
    // The name is cut before the lookup, so the second add finds field 1 and the count stays at 2.
    // It still warns, which makes three: one from the creation and two from the adds.
    EXPECT_EQ(api::ryAddField(s.get(), full.c_str()), 1);
    EXPECT_EQ(api::ryGetNumberOfFields(s.get()), 2);
    EXPECT_EQ(seen.getNumWarnings("NUMORA:namelengthmaxexceeded"), 3u);

    EXPECT_EQ(api::rySetClassName(s.get(), nullptr), 1);
    EXPECT_EQ(api::rySetClassName(s.get(), full.c_str()), 1);
    EXPECT_EQ(s->class_id_, rySTRUCT_CLASS);
    // Exactly 2,048 characters is accepted, and only this success turns the struct into an object.
    EXPECT_EQ(api::rySetClassName(s.get(), cut.c_str()), 0);
    EXPECT_EQ(s->class_id_, ryOBJECT_CLASS);
}

TEST(Setters, ClassNameAndType)
{
    Arr s = make_struct(1, 1, {"a"});
    EXPECT_EQ(api::rySetClassName(s.get(), "myclass"), 0);
    EXPECT_EQ(s->class_id_, ryOBJECT_CLASS);
    EXPECT_STREQ(api::ryGetClassName(s.get()), "myclass");
    Arr d(api::ryCreateDoubleMatrix(1, 1, ryREAL));
    // A double can't take a class name; the call reports 1.
    EXPECT_EQ(api::rySetClassName(d.get(), "x"), 1);

    Arr r(api::ryCreateDoubleMatrix(2, 2, ryREAL));
    // Resets the header to 1x1 and drops the data, yet the scalar-double flag is set: the flag
    // speaks of class and shape, not of data being present.
    EXPECT_EQ(api::ryReInitArray2Type(r.get(), ryDOUBLE_CLASS), 1);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{1, 1}));
    EXPECT_TRUE(r->has_flag(matrix::flags::scalar_double));
    EXPECT_EQ(r->pdata_, nullptr);

    Arr t(api::ryCreateNumericMatrix(1, 1, ryINT8_CLASS, ryREAL));
    api::rySetArrayType(t.get(), ryUINT8_CLASS);
    EXPECT_EQ(t->class_id_, ryUINT8_CLASS);
    EXPECT_TRUE(t->has_flag(matrix::flags::numeric));
    // int8 -> double on a 1 by 1 array: the scalar-double flag follows.
    api::rySetArrayType(t.get(), ryDOUBLE_CLASS);
    EXPECT_TRUE(t->has_flag(matrix::flags::scalar_double));
    // Char is not numeric, so both flags set by the earlier types must go.
    api::rySetArrayType(t.get(), ryCHAR_CLASS);
    EXPECT_FALSE(t->has_flag(matrix::flags::numeric));
    EXPECT_FALSE(t->has_flag(matrix::flags::scalar_double));
}

TEST(Setters, LogicalScalarsAndString)
{
    Arr t(api::ryCreateLogicalScalar(true));
    Arr f(api::ryCreateLogicalScalar(false));
    Arr m(api::ryCreateLogicalMatrix(1, 2));
    EXPECT_TRUE(api::ryIsLogicalScalar(t.get()));
    EXPECT_TRUE(api::ryIsLogicalScalarTrue(t.get()));
    EXPECT_FALSE(api::ryIsLogicalScalarTrue(f.get()));
    EXPECT_FALSE(api::ryIsLogicalScalar(m.get()));

    Arr c(api::ryCreateString("hello"));
    char buf[5];
    // Five bytes hold four characters and the terminator; the cut is reported as 1, while a full
    // copy returns 0. A zero-length buffer or an array that isn't char also gives 1.
    EXPECT_EQ(api::deprecated::ryGetString(c.get(), buf, 5), 1);
    EXPECT_STREQ(buf, "hell");
    char big[8];
    EXPECT_EQ(api::deprecated::ryGetString(c.get(), big, 8), 0);
    EXPECT_STREQ(big, "hello");
    EXPECT_EQ(api::deprecated::ryGetString(c.get(), big, 0), 1);
    EXPECT_EQ(api::deprecated::ryGetString(t.get(), big, 8), 1);
}

TEST(Setters, ObjectHooksAndCopyInCell)
{
    // Static because the hooks are plain function pointers: their lambdas can't capture locals.
    static int created = 0;
    static int destroyed = 0;
    api::rySetObjectCreateDestroyFn([](ryArray_tag*) { ++created; }, [](ryArray_tag*) { ++destroyed; });
    Arr s = make_struct(1, 1, {});
    matrix::detail::notifyObjectCreate(s.get());
    matrix::detail::notifyObjectDestroy(s.get());
    EXPECT_EQ(created, 1);
    EXPECT_EQ(destroyed, 1);
    // Null hooks switch the notification off, which also keeps later tests from calling these
    // lambdas.
    api::rySetObjectCreateDestroyFn(nullptr, nullptr);
    matrix::detail::notifyObjectCreate(s.get());
    EXPECT_EQ(created, 1);

    Arr cell(api::ryCreateCellMatrix(1, 1));
    Arr v(api::ryCreateDoubleScalar(3));
    // Taken before the call to show that the cell adds no reference to the caller's own header.
    const auto before = v->refcount_;
    api::rySetCopyInCell(cell.get(), 0, v.get());
    // The caller keeps its array: the cell holds a shared-data copy of it.
    EXPECT_EQ(v->refcount_, before);
    ryArray_tag* held = api::ryGetCells(cell.get())[0];
    ASSERT_NE(held, nullptr);
    EXPECT_NE(held, v.get());
    EXPECT_EQ(*static_cast<double*>(held->pdata_), 3.0);
}

}  // namespace setter_cases
