// The struct field-name table: copy-on-write appends and removals, the
// capacity steps, the hash index from 64 names and the look-ups.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/field_names.h"
#include "mem/mem.h"
#include "ut/ut.h"

namespace {

using matrix::internal::add_field_name;
using matrix::internal::find_field_name;
using matrix::internal::get_field_names_size;
using matrix::internal::make_name_index_info;
using matrix::internal::name_table_ptr;
using matrix::internal::remove_field_name;

// Each index gives a different name, so a look-up of nth(i) has a single right answer.
std::string nth(int i)
{
    std::string s(1, 'f');
    s += std::to_string(i);
    return s;
}

// Appends names f0 .. f(n-1) one by one to an unshared table.
name_table_ptr grown(int n)
{
    // The table starts out null and the first append creates it. The result must be assigned back
    // each time, since an append may return a different table.
    name_table_ptr t;
    for (int i = 0; i < n; ++i) {
        t = add_field_name(t, nth(i).c_str());
    }
    return t;
}

// Works only for tables without duplicate names, as each name must be found at its own index. A
// failed ASSERT leaves this helper but not the calling test.
void expect_all_found(const name_table_ptr& t)
{
    for (int i = 0; i < t->count(); ++i) {
        // The first look-up passes the table's own pointer and the second a copy of the text, so a
        // match by address alone would fail the second.
        ASSERT_EQ(find_field_name(t, t->name(i)), i) << t->name(i);
        // The same text through another pointer.
        ASSERT_EQ(find_field_name(t, std::string(t->name(i)).c_str()), i);
    }
}

TEST(FieldNameTable, IndexFromExactly64Names)
{
    // 63 names are searched without an index; the 64th append builds one, and every earlier name
    // must be in it.
    name_table_ptr t = grown(63);
    EXPECT_FALSE(t->has_index());
    expect_all_found(t);
    t = add_field_name(t, nth(63).c_str());
    EXPECT_TRUE(t->has_index());
    expect_all_found(t);
    EXPECT_EQ(find_field_name(t, "absent"), -1);

    // Going from 64 to 63 names yields a new table and drops the index. Names behind the removed
    // one move down by one, so f11 is now at 10.
    name_table_ptr fewer = remove_field_name(t, 10);
    EXPECT_NE(fewer.get(), t.get());
    EXPECT_EQ(fewer->count(), 63);
    EXPECT_FALSE(fewer->has_index());
    EXPECT_EQ(find_field_name(fewer, nth(11).c_str()), 10);
    EXPECT_EQ(find_field_name(fewer, nth(10).c_str()), -1);

    std::vector<std::string> names;
    std::vector<const char*> ptrs;
    for (int i = 0; i < 64; ++i) {
        names.push_back(nth(i));
    }
    // Pointers are taken only after all the strings are stored: growing the vector moves the
    // strings, and a short string's characters move with it.
    for (auto& s : names) {
        ptrs.push_back(s.c_str());
    }
    EXPECT_TRUE(make_name_index_info(64, ptrs.data())->has_index());
    EXPECT_FALSE(make_name_index_info(63, ptrs.data())->has_index());
}

TEST(FieldNameTable, CapacitySteps)
{
    struct Step {
        int count;
        int slots;
        bool same_table_as_before;
    };
    // Slots double when the table is full: name 257 moves from 256 slots to a new table of 512,
    // names 258 to 512 fill that one in place, and name 513 moves to 1024.
    const Step steps[] = {
        {256, 256, false}, {257, 512, false}, {258, 512, true}, {512, 512, true}, {513, 1024, false},
    };
    name_table_ptr t = grown(255);
    int have = 255;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.count);
        const auto* before = t.get();
        while (have < s.count) {
            // Refreshed before each append, so the comparison below concerns only the last append
            // of the step and not the whole run up to it.
            before = t.get();
            t = add_field_name(t, nth(have++).c_str());
        }
        EXPECT_EQ(t->count(), s.count);
        EXPECT_EQ(t->slot_count(), s.slots);
        EXPECT_EQ(t.get() == before, s.same_table_as_before);
    }
    expect_all_found(t);
}

TEST(FieldNameTable, InPlaceRemovalKeepsTheIndexRight)
{
    // 300 names sit in 512 slots, and an unshared table of this size is edited in place. The index
    // must then follow the shift: f8 moves from 7 to 6 + 1 - 0 places behind f6, that is to 7 from
    // 8.
    name_table_ptr t = grown(300);
    ASSERT_EQ(t->slot_count(), 512);
    const auto* same = t.get();
    t = remove_field_name(t, 7);
    EXPECT_EQ(t.get(), same);
    EXPECT_EQ(t->count(), 299);
    EXPECT_TRUE(t->has_index());
    expect_all_found(t);
    EXPECT_EQ(find_field_name(t, nth(7).c_str()), -1);
    EXPECT_EQ(find_field_name(t, nth(8).c_str()), 7);
}

TEST(FieldNameTable, SharedTableIsNeverChanged)
{
    // The sizes cover a table without index (3), one with an index (70) and one with spare slots
    // (300), which would be changed in place if it were not shared.
    for (int n : {3, 70, 300}) {
        SCOPED_TRACE(n);
        name_table_ptr mine = grown(n);
        name_table_ptr other = mine;  // another array holds it too
        name_table_ptr after = add_field_name(mine, "extra");
        EXPECT_NE(after.get(), other.get());
        EXPECT_EQ(other->count(), n);
        EXPECT_EQ(find_field_name(other, "extra"), -1);
        EXPECT_EQ(find_field_name(after, "extra"), n);
        expect_all_found(other);
        expect_all_found(after);
        // The table is still held by both variables, so removal has to copy as well; the other
        // holder keeps all n names.
        name_table_ptr removed = remove_field_name(mine, 0);
        EXPECT_EQ(other->count(), n);
        EXPECT_EQ(removed->count(), n - 1);
    }
}

TEST(FieldNameTable, RemovalEdges)
{
    const char* abc[] = {"a", "b", "c"};
    name_table_ptr t = make_name_index_info(3, abc);
    name_table_ptr bc = remove_field_name(t, 0);
    EXPECT_STREQ(bc->name(0), "b");
    EXPECT_EQ(find_field_name(bc, "c"), 1);
    // Removing the last remaining name gives a null table and not an empty one, so callers must be
    // ready for null.
    name_table_ptr one = remove_field_name(remove_field_name(bc, 0), 0);
    EXPECT_FALSE(one);
    // Valid indices run from 0 to count - 1; 3 is just past the end of this table.
    EXPECT_THROW(remove_field_name(t, 3), std::out_of_range);
    EXPECT_THROW(remove_field_name(t, -1), std::out_of_range);
    EXPECT_EQ(find_field_name(name_table_ptr{}, "a"), -1);
    name_table_ptr fresh = add_field_name(name_table_ptr{}, "z");
    EXPECT_EQ(fresh->count(), 1);
    // Names are interned: equal names are one pointer.
    EXPECT_EQ(fresh->name(0), ut_symtab_add("z"));
}

TEST(FieldNameTable, IndexedLookUpDoesNotIntern)
{
    // 100 names are enough for an index. The 50 misses below use different texts, so a look-up
    // that interned its argument would enlarge the symbol table by 50.
    name_table_ptr t = grown(100);
    const std::size_t before = ut_symtab_size();
    for (int i = 0; i < 50; ++i) {
        std::string name = "never-interned-";
        name += std::to_string(i);
        EXPECT_EQ(find_field_name(t, name.c_str()), -1);
    }
    EXPECT_EQ(ut_symtab_size(), before);
}

TEST(FieldNameTable, SizeCountsSlotsNamesAndIndex)
{
    const char* ab[] = {"ab", "cde"};
    // A fixed 16 bytes, two slots of 8 bytes, and 2 + 3 characters without terminators make 37.
    EXPECT_EQ(get_field_names_size(make_name_index_info(2, ab)), 16u + 16u + 5u);
    EXPECT_EQ(get_field_names_size(name_table_ptr{}), 0u);
    name_table_ptr big = grown(64);
    // 16 + 512 bytes, plus 182 characters (ten names of 2 and 54 of 3), make 710. The real size
    // must be larger because 64 names also carry an index.
    std::uint64_t plain = 16 + 8 * 64;
    for (int i = 0; i < 64; ++i) {
        plain += nth(i).size();
    }
    EXPECT_GT(get_field_names_size(big), plain);
}

TEST(FieldNameTable, FailedGrowthKeepsTheOldTable)
{
    name_table_ptr t = grown(256);
    name_table_ptr kept = t;
    // Dropping the second holder leaves the table unshared, so the append below must allocate
    // because all 256 slots are full, not because of sharing.
    kept.reset();
    foundation::core::mem::test::fail_all_allocations(true);
    EXPECT_THROW(add_field_name(t, "one-more"), std::bad_alloc);
    // EXPECT_THROW does not leave the test on failure, so allocations are always switched on again
    // before the old table is examined.
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_EQ(t->count(), 256);
    EXPECT_TRUE(t->has_index());
    expect_all_found(t);
}

}  // namespace
