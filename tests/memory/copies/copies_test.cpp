// Shared, deep, empty and skeleton copies, reshaped views and the published
// copy and unshare functions, in a standalone process.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "memory/array_cache.h"
#include "access/accessors.h"
#include "access/last_error.h"
#include "core/field_names.h"
#include "memory/roots/root_record.h"
#include "memory/scope.h"
#include "support/sharing_support.h"
#include "support/sweep.h"
#include "usm/usm.h"

namespace {
using namespace ry_test;
using namespace sharing_test;
namespace flags = matrix::flags;
namespace mt = foundation::core::mem::test;
using namespace matrix::detail::noninlined::ry_array_api;

// Adds nothing to its base, so a test that changes process-wide state, such as the cache switch or
// the allocation failure switch, has to put it back itself.
class Copies : public HeapBalanced {};

// --- shared-data copies ------------------------------------------------------------------

struct SharedCase {
    const char* name;
    // Each call builds a fresh array that the caller owns. A plain function pointer is enough
    // because the makers capture nothing, and it lets a sweep build the source again on each
    // attempt.
    ryArray_tag* (*make)();
};

// The container is held while its element is made, so that a maker run
// under an allocation sweep leaves nothing behind when the element fails.
ryArray_tag* make_names_struct()
{
    const char* names[] = {"a", "b"};
    matrix::unique_ryarray_ptr s(make_struct(2, names, 2));
    // Two elements with two fields give four slots, and only slot 1 is filled. The others stay
    // null, so copies of this struct also have to cope with missing elements; the struct deep copy
    // test relies on slot 0 being null.
    put(s.get(), 1, make_doubles(1, 1));
    return s.release();
}

// One source for each way of storing data: plain blocks, containers of arrays, a struct with its
// name table, and a sparse matrix with its index blocks. Adding 32 to a class id asks make_numeric
// for complex data. Each case has a data block, which lets the tests tell shared from copied data
// by comparing pointers.
const SharedCase kSharedCases[] = {
    {"double", [] { return make_doubles(3, 4); }},
    {"complex single", [] { return make_numeric(2, 2, rySINGLE_CLASS + 32); }},
    {"int8", [] { return make_numeric(1, 5, ryINT8_CLASS); }},
    {"uint64", [] { return make_numeric(5, 1, ryUINT64_CLASS); }},
    {"logical", [] { return make_numeric(2, 2, ryLOGICAL_CLASS); }},
    {"char", [] { return make_numeric(1, 3, ryCHAR_CLASS); }},
    {"cell", [] {
         matrix::unique_ryarray_ptr c(make_cell(2));
         put(c.get(), 0, make_doubles(1, 1));
         return c.release();
     }},
    {"struct", &make_names_struct},
    {"sparse", [] { return make_sparse(5, 5, 10); }},
    {"function handle", [] { return make_numeric(1, 1, ryFUNCTION_CLASS); }},
};

// A shared copy is a second header over the same data. The test compares the two headers field by
// field, then destroys the source first to show that the data stays with the copy.
TEST_F(Copies, SharedCopySharesTheDataOfEveryClass)
{
    for (const auto& c : kSharedCases) {
        SCOPED_TRACE(c.name);
        ryArray_tag* s = c.make();
        ryArray_tag* h = shared_copy(s);
        EXPECT_EQ(h->class_id_, s->class_id_);
        EXPECT_EQ(h->pdata_, s->pdata_);
        EXPECT_EQ(h->cb_, s->cb_);
        // Two separate counts are at work: the share count covers the headers using one data
        // block, while refcount_ covers the holders of one header. Sharing therefore raises the
        // first to 2 and leaves the copy's own reference count at 1.
        EXPECT_EQ(share_count(s), 2u);
        EXPECT_EQ(h->refcount_, 1u);
        EXPECT_EQ(h->scope_, ryLOCAL_SCOPE);
        EXPECT_EQ(h->numel(), s->numel());
        EXPECT_EQ(h->is_complex(), s->is_complex());
        if (s->is_sparse()) {
            // A sparse matrix has more than pdata_ to share: word1_ points to the row indices,
            // word2_ to the column starts, and word3_ holds the capacity as a number.
            EXPECT_EQ(h->word1_, s->word1_);
            EXPECT_EQ(h->word2_, s->word2_);
            EXPECT_EQ(h->word3_, s->word3_);
        }
        if (s->class_id_ == rySTRUCT_CLASS) {
            EXPECT_EQ(h->get_struct_field_names(), s->get_struct_field_names());
            // The name table is not duplicated either; source and copy each hold one reference to
            // the same table.
            EXPECT_EQ(matrix::detail::struct_name_table(s).use_count(), 2);
        }
        // The source goes first on purpose. The count falls from 2 to 1, and the block must remain
        // until the copy is destroyed too.
        matrix::destroyArray(s);
        EXPECT_EQ(share_count(h), 1u);
        matrix::destroyArray(h);
    }
}

TEST_F(Copies, FailedSharedOrDeepCopyOfAFreshSourceLeavesNothingBehind)
{
    // Source and copy are made under the sweep: for a shared copy of a
    // container the copy's record, the source's record, the ring's spare and
    // the control block are each failed in turn, and every attempt must give
    // every block back.
    for (bool shared : {true, false}) {
        for (const auto& c : kSharedCases) {
            SCOPED_TRACE(std::string(c.name) + (shared ? " shared" : " deep"));
            const auto r = ry_test::sweep_allocations([&] {
                // Both arrays sit in owning pointers because a failed allocation leaves by an
                // exception. If the copy fails, unwinding has to free the source that was already
                // made.
                matrix::unique_ryarray_ptr s(c.make());
                matrix::unique_ryarray_ptr copy =
                    shared ? matrix::detail::do_shared_copy(s.get()) : matrix::detail::do_deep_copy(s.get());
                // The data pointer is what tells the two kinds apart: equal for a shared copy,
                // different for a deep one.
                EXPECT_EQ(copy->pdata_ == s->pdata_, shared);
                return true;
            });
            EXPECT_TRUE(r.completed);
        }
    }
}

TEST_F(Copies, SharedCopyWhoseSourceRecordFailsReleasesTheCopysRecord)
{
    // The copy's record is made first; the source's (the second record) or
    // the ring's spare (the third) then fails.
    for (int failing : {2, 3}) {
        SCOPED_TRACE(failing);
        ryArray_tag* s = make_names_struct();
        // Counted after the source exists but before it has a root record of its own, so the
        // figure is the level to which the count must return once the source is destroyed.
        const std::int64_t records = matrix::detail::live_record_count();
        // With the second record failing, the source gets none and the count is unchanged. With
        // the third failing, the source's record is already in place and stays, which makes the
        // count one higher.
        const long long gained_by_source = failing == 3 ? 1 : 0;  // the source keeps its own record
        matrix::detail::fail_root_allocation_after(failing);
        EXPECT_THROW(matrix::detail::do_shared_copy(s), std::bad_alloc);
        // Zero disarms the failure. This comes before the checks so that the rest of the test runs
        // with normal record allocation.
        matrix::detail::fail_root_allocation_after(0);
        EXPECT_EQ(matrix::detail::live_record_count(), records + gained_by_source);
        EXPECT_EQ(s->root_ != nullptr, failing == 3);
        // Zero, not 1: the source must look as if it had never been shared, unlike a header that
        // is the last one left of a group of sharers.
        EXPECT_EQ(share_count(s), 0u);
        matrix::destroyArray(s);
        EXPECT_EQ(matrix::detail::live_record_count(), records);
    }
}

// Data marked data_private alone must not gain a second header. The attempt ends the process
// instead of throwing, so a caller cannot catch it and carry on.
TEST_F(Copies, SharedCopyOfPrivateDataEndsTheProcess)
{
    // The statement runs in a child process, so the array made there and the abrupt end do not
    // disturb the heap of the test process.
    EXPECT_DEATH(
        {
            ryArray_tag* a = make_doubles(1, 1);
            a->set_flag(flags::data_private);
            matrix::detail::do_shared_copy(a);
        },
        ry_test::fatal("ERROR: sharing /* PRIVATE */ data ryArray.",
                             "matrix::unique_ryarray_ptr matrix::detail::do_shared_copy(const ryArray*)"));
}

// Adding share_data_private to data_private makes sharing possible. The copy must then carry
// data_private as well, since a header without that flag would release the block as its own.
TEST_F(Copies, ShareDataPrivateDataStaysForeignInEverySharer)
{
    // The block belongs to its provider: neither header may free it, in
    // whichever order they go.
    auto* foreign = static_cast<double*>(foundation::core::mem::aligned_heap::allocate(4 * sizeof(double)));
    // The same block serves both rounds. If either header freed it in the first round, the second
    // round and the final free would be working on released memory.
    for (bool source_first : {true, false}) {
        // The header starts at 0 by 0 so that it has no data block of its own to lose when pdata_
        // is pointed at the foreign one. The dimensions are set afterwards to match the four
        // doubles.
        ryArray_tag* a = make_numeric(0, 0);
        const std::uint64_t dims[2] = {2, 2};
        a->set_dimensions(dims, 2);
        a->pdata_ = foreign;
        a->set_flag(flags::data_private | flags::share_data_private);
        ryArray_tag* b = shared_copy(a);
        EXPECT_TRUE(b->has_flag(flags::data_private));
        matrix::destroyArray(source_first ? a : b);
        matrix::destroyArray(source_first ? b : a);
    }
    foundation::core::mem::aligned_heap::free(foreign);
}

// The cache flag and the bin bits have to travel with the copy, because either header may be the
// last holder and that one must know to which bin the block belongs.
TEST_F(Copies, SharedCopyOfACachedArrayKeepsItsBin)
{
    matrix::cache::setEnabled(true);
    const std::uint64_t dims[2] = {1, 5};
    ryArray_tag* a = matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, true).release();
    ASSERT_TRUE(a->has_flag(flags::from_cache));
    ryArray_tag* b = shared_copy(a);
    EXPECT_EQ(b->flags_ & (flags::from_cache | flags::cache_bin_mask), a->flags_ & (flags::from_cache | flags::cache_bin_mask));
    matrix::destroyArray(a);
    matrix::destroyArray(b);  // the last holder takes the block back to the bin
    // The block now sits in its bin, not on the heap's free list. Switching the cache off and then
    // clearing it leaves nothing parked there for later tests.
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

// --- deep copies -----------------------------------------------------------------------------

std::vector<std::pair<ryArray_tag*, ryArray_tag*>> g_links;
// Takes the place of the function that links an element to its container and notes each pair in
// call order. Returning true reports success; a false return makes the deep copy fail, as a later
// test shows.
bool record_link(ryArray_tag* e, ryArray_tag* container)
{
    g_links.emplace_back(e, container);
    return true;
}

// The source mixes a null slot, two numeric elements and a nested cell, so one copy covers
// skipping, copying and descending. Installing record_link also reveals the order in which the
// copies are linked.
TEST_F(Copies, DeepCopyOfACellCopiesEveryElementAndLinksItToTheCopy)
{
    // The list is global and keeps its entries between runs, so it is emptied before the pairs are
    // counted.
    g_links.clear();
    matrix::detail::root_record_seams().parent_to_container = &record_link;
    const std::uint64_t dims[2] = {2, 2};
    ryArray_tag* cell = new ryArray_tag(ryCELL_CLASS, 32, true, dims, 2);
    put(cell, 0, make_doubles(1, 2));
    // The third argument is the first value and the rest count up from it: 10, 11, 12. Index 2 of
    // the copy is therefore expected to hold 12.
    put(cell, 2, make_doubles(3, 1, 10.0));
    put(cell, 3, make_cell(1));
    put(slot(cell, 3), 0, make_doubles(1, 1, 42.0));
    ryArray_tag* copy = matrix::detail::do_deep_copy(cell).release();
    EXPECT_NE(copy->pdata_, cell->pdata_);
    EXPECT_EQ(slot(copy, 1), nullptr);
    // Slot 1 is left out because it was never filled. The others must be new headers with member
    // scope and no control block, meaning that they share data with nobody.
    for (int i : {0, 2, 3}) {
        ASSERT_NE(slot(copy, i), nullptr);
        EXPECT_NE(slot(copy, i), slot(cell, i));
        EXPECT_EQ(slot(copy, i)->scope_, ryMEMBER_SCOPE);
        EXPECT_EQ(slot(copy, i)->cb_, nullptr);
    }
    EXPECT_NE(slot(copy, 0)->pdata_, slot(cell, 0)->pdata_);
    EXPECT_DOUBLE_EQ(doubles(slot(copy, 2))[2], 12.0);
    ryArray_tag* inner = slot(slot(copy, 3), 0);
    EXPECT_DOUBLE_EQ(doubles(inner)[0], 42.0);
    // Every element copy was linked to the container copy that holds it.
    ASSERT_EQ(g_links.size(), 4u);
    // Pairs come in slot order: slots 0, 2 and 3 of the outer cell, then the content of the nested
    // cell. The nested cell is thus linked to its parent before its own element is linked to it.
    EXPECT_EQ(g_links[0], std::make_pair(slot(copy, 0), copy));
    EXPECT_EQ(g_links[2], std::make_pair(slot(copy, 3), copy));
    EXPECT_EQ(g_links[3], std::make_pair(inner, slot(copy, 3)));
    matrix::destroyArray(cell);
    matrix::destroyArray(copy);
}

TEST_F(Copies, DeepCopyOfAStructKeepsItsFieldNames)
{
    ryArray_tag* s = make_names_struct();
    ryArray_tag* copy = matrix::detail::do_deep_copy(s).release();
    EXPECT_EQ(copy->get_number_of_struct_fields(), 2);
    EXPECT_STREQ(copy->get_struct_field_names()[1], "b");
    // An unset field stays unset; the copy does not make an empty array to fill it.
    EXPECT_EQ(slot(copy, 0), nullptr);
    ASSERT_NE(slot(copy, 1), nullptr);
    EXPECT_NE(slot(copy, 1), slot(s, 1));
    matrix::destroyArray(s);
    matrix::destroyArray(copy);
}

TEST_F(Copies, DeepCopyOfASparseMatrixCopiesTheStoredEntriesAndKeepsTheCapacity)
{
    ryArray_tag* s = make_sparse(5, 5, 10);
    // For n columns this block holds n + 1 starts, here 6. Column j owns the entries from jc[j] up
    // to but not including jc[j + 1], and the last start is the number of stored entries.
    auto* jc = static_cast<std::uint64_t*>(s->word2_);
    auto* ir = static_cast<std::uint64_t*>(s->word1_);
    // Columns 0, 2 and 3 hold one entry each and columns 1 and 4 none. With the row indices below,
    // the entries are (4,0), (0,2) and (2,3) with values 0.5, 1.5 and 2.5.
    const std::uint64_t starts[6] = {0, 1, 1, 2, 3, 3};
    std::memcpy(jc, starts, sizeof starts);
    ir[0] = 4;
    ir[1] = 0;
    ir[2] = 2;
    for (int i = 0; i < 3; ++i) {
        doubles(s)[i] = 0.5 + i;
    }
    ryArray_tag* copy = matrix::detail::do_deep_copy(s).release();
    // The capacity is kept as a number in a pointer-sized field. It must stay 10 although only 3
    // entries are stored, so that the copy has the same room to grow.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(copy->word3_), 10u);
    EXPECT_NE(copy->word1_, s->word1_);
    EXPECT_EQ(std::memcmp(copy->word2_, s->word2_, 6 * 8), 0);
    // Only the first 3 row indices and values are compared. The other 7 places are spare capacity
    // whose contents carry no meaning.
    EXPECT_EQ(std::memcmp(copy->word1_, s->word1_, 3 * 8), 0);
    EXPECT_EQ(std::memcmp(copy->pdata_, s->pdata_, 3 * 8), 0);
    EXPECT_FALSE(copy->has_flag(flags::data_private));
    matrix::destroyArray(s);
    matrix::destroyArray(copy);
}

// For these two classes a copy is just a header: same class, no data block. The copy must still be
// a real array, not null.
TEST_F(Copies, DeepCopyOfClassFiveCopiesNothingLikeClassZero)
{
    for (int cls : {ryUNKNOWN_CLASS, ryVOID_CLASS}) {
        const std::uint64_t dims[2] = {0, 0};
        ryArray_tag* a = new ryArray_tag(cls, 0, true, dims, 2);
        ryArray_tag* copy = matrix::detail::do_deep_copy(a).release();
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->class_id_, cls);
        EXPECT_EQ(copy->pdata_, nullptr);
        matrix::destroyArray(a);
        matrix::destroyArray(copy);
    }
}

TEST_F(Copies, DeepCopyOfACachedArrayUsesTheThreadsBin)
{
    matrix::cache::clear();
    matrix::cache::setEnabled(true);
    const std::uint64_t dims[2] = {2, 3};
    ryArray_tag* a = matrix::detail::do_create_cached(ryINT16_CLASS, dims, 2, true).release();
    // This is the last of the 2 by 3 elements, so finding it in the copy shows that the copying
    // reached the end of the block.
    static_cast<std::int16_t*>(a->pdata_)[5] = 77;
    matrix::destroyArray(matrix::detail::do_create_cached(ryINT16_CLASS, dims, 2, true).release());  // one free header
    // Each CacheInfo holds the figures from the moment it is constructed, so the place of these
    // two declarations around the copy matters.
    matrix::cache::CacheInfo before;
    ryArray_tag* copy = matrix::detail::do_deep_copy(a).release();
    matrix::cache::CacheInfo after;
    // One cached item fewer means that the copy was served by the header parked just before, not
    // by a new allocation.
    EXPECT_EQ(after.totalCount + 1, before.totalCount);
    EXPECT_TRUE(copy->has_flag(flags::from_cache));
    EXPECT_EQ(copy->flags_ & flags::cache_bin_mask, a->flags_ & flags::cache_bin_mask);
    EXPECT_NE(copy->pdata_, a->pdata_);
    EXPECT_EQ(static_cast<std::int16_t*>(copy->pdata_)[5], 77);
    EXPECT_EQ(copy->get_m(), 2u);
    matrix::destroyArray(a);
    matrix::destroyArray(copy);
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

// A copy that called itself for each level would exhaust the stack here. The same holds for the
// two destroyArray calls at the end, which must also get through 200001 nested cells.
TEST_F(Copies, DeepCopyOfAVeryDeepCellNeedsNoStack)
{
    constexpr int kDepth = 200000;
    ryArray_tag* top = make_cell(1);
    ryArray_tag* cur = top;
    for (int i = 0; i < kDepth; ++i) {
        ryArray_tag* next = make_cell(1);
        put(cur, 0, next);
        cur = next;
    }
    put(cur, 0, make_doubles(1, 1, 5.0));
    ryArray_tag* copy = matrix::detail::do_deep_copy(top).release();
    // The walk down is a loop for the same reason. After kDepth steps it stands on the innermost
    // cell, whose only slot holds the value 5.
    ryArray_tag* walk = copy;
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_NE(slot(walk, 0), nullptr);
        walk = slot(walk, 0);
    }
    EXPECT_DOUBLE_EQ(doubles(slot(walk, 0))[0], 5.0);
    matrix::destroyArray(top);
    matrix::destroyArray(copy);
}

TEST_F(Copies, FailedDeepCopyLeavesNothingBehind)
{
    // Fails the 1st, 2nd, ... block of the copy until the copy completes.
    ryArray_tag* cell = make_cell(3);
    put(cell, 0, make_doubles(2, 2));
    put(cell, 1, make_cell(2));
    put(slot(cell, 1), 1, make_doubles(1, 3));
    put(cell, 2, make_sparse(3, 3, 2));
    const auto r = ry_test::sweep_allocations(
        [&] {
            matrix::destroyArray(matrix::detail::do_deep_copy(cell).release());
            return true;
        },
        [&] {
            // The source must come through failed attempts unchanged. Its doubles count up from 1,
            // so the 2 by 2 element ends in 4 and the 1 by 3 element in 3.
            EXPECT_DOUBLE_EQ(doubles(slot(cell, 0))[3], 4.0);
            EXPECT_DOUBLE_EQ(doubles(slot(slot(cell, 1), 1))[2], 3.0);
            // A failed copy must not leave an extra reference on the source.
            EXPECT_EQ(cell->refcount_, 1u);
        });
    EXPECT_TRUE(r.completed);
    EXPECT_GE(r.failed_attempts, 6);  // at least one block per array
    EXPECT_DOUBLE_EQ(doubles(slot(slot(cell, 1), 1))[2], 3.0);
    matrix::destroyArray(cell);
}

TEST_F(Copies, FailedLinkOfAnElementCopyDestroysTheCopiesMade)
{
    // The elements are 1, 2 and 3 columns wide, so the width identifies the one to refuse. By then
    // two element copies are already linked into the container copy, and all of them have to be
    // released as the exception leaves.
    matrix::detail::root_record_seams().parent_to_container = [](ryArray_tag* e, ryArray_tag*) {
        return e->get_n() != 3;  // the third element cannot be linked
    };
    ryArray_tag* cell = make_cell(3);
    put(cell, 0, make_doubles(1, 1));
    put(cell, 1, make_doubles(1, 2));
    put(cell, 2, make_doubles(1, 3));
    EXPECT_THROW(matrix::detail::do_deep_copy(cell), std::bad_alloc);
    matrix::destroyArray(cell);
}

// --- empty, skeleton and reshaped copies ---------------------------------------------------------

TEST_F(Copies, EmptyCopyKeepsClassAndFieldNames)
{
    const char* names[] = {"a", "b"};
    const std::uint64_t dims[2] = {3, 4};
    ryArray_tag* s = new ryArray_tag(dims, 2, names, 2);
    // The source is 3 by 4 but the result is 0 by 0 with no data. What remains is the class and
    // the field names.
    ryArray_tag* e = ryCreateEmptyCopy(s);
    EXPECT_EQ(e->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(e->get_m(), 0u);
    EXPECT_EQ(e->get_n(), 0u);
    EXPECT_EQ(e->pdata_, nullptr);
    EXPECT_EQ(e->get_number_of_struct_fields(), 2);
    EXPECT_STREQ(e->get_struct_field_names()[0], "a");
    matrix::destroyArray(e);
    matrix::destroyArray(s);

    ryArray_tag* d = make_doubles(1, 1);
    ryArray_tag* ed = ryCreateEmptyCopy(d);
    // The flag describes a real 1 by 1 double, so taking the source's flags over unchanged would
    // be wrong for a 0 by 0 result.
    EXPECT_FALSE(ed->has_flag(flags::scalar_double));
    EXPECT_EQ(ryCreateEmptyCopy(nullptr), nullptr);
    matrix::destroyArray(ed);
    matrix::destroyArray(d);
}

TEST_F(Copies, EmptySparseCopyHasRoomForOneEntry)
{
    ryArray_tag* s = make_sparse(4, 4, 8);
    ryArray_tag* e = ryCreateEmptyCopy(s);
    EXPECT_TRUE(e->is_sparse());
    // Even an empty sparse matrix keeps usable index blocks: capacity 1, and for 0 columns a
    // single column start, which must be 0.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(e->word3_), 1u);
    ASSERT_NE(e->word2_, nullptr);
    EXPECT_EQ(static_cast<std::uint64_t*>(e->word2_)[0], 0u);
    EXPECT_EQ(e->get_n(), 0u);
    matrix::destroyArray(e);
    matrix::destroyArray(s);
}

// A skeleton copy has the source's class and size but no contents. For containers the slots must
// be zero, since destroyArray would otherwise take leftover bytes for element pointers.
TEST_F(Copies, SkeletonCopiesAreSafeToDestroyAsTheyAre)
{
    const char* names[] = {"p", "q"};
    struct Case {
        const char* name;
        // The names are passed in because a function pointer cannot come from a lambda that
        // captures them.
        ryArray_tag* (*make)(const char* const* names);
        // Size of the whole data block to check: 6 cell slots of 8 bytes give 48, as do 3 struct
        // elements with 2 fields of 8 bytes each.
        std::size_t bytes;
    };
    const Case cases[] = {
        {"cell", [](const char* const*) { return make_numeric(2, 3, ryCELL_CLASS); }, 48},
        {"function handle", [](const char* const*) { return make_numeric(1, 2, ryFUNCTION_CLASS); }, 64},
        {"opaque", [](const char* const*) { return make_numeric(2, 2, ryOPAQUE_CLASS); }, 32},
        {"struct", [](const char* const* n) { return make_struct(3, n, 2); }, 48},
        {"object", [](const char* const* n) {
             ryArray_tag* o = make_struct(3, n, 2);
             // The object case is a struct with its class id changed, so it has the same slots and
             // field names.
             o->class_id_ = ryOBJECT_CLASS;
             return o;
         }, 48},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ryArray_tag* s = c.make(names);
        ryArray_tag* k = ryCreateSkeletonCopy(s, ryCOMPLEX);
        EXPECT_EQ(k->class_id_, s->class_id_);
        EXPECT_EQ(k->get_m(), s->get_m());
        EXPECT_EQ(k->get_n(), s->get_n());
        const auto* bytes = static_cast<const unsigned char*>(k->pdata_);
        ASSERT_NE(bytes, nullptr);
        bool zero = true;
        for (std::size_t i = 0; i < c.bytes; ++i) {
            // The result is gathered in one flag so that a bad block gives one failure per case,
            // not one for each byte.
            zero = zero && bytes[i] == 0;
        }
        EXPECT_TRUE(zero);
        matrix::destroyArray(k);
        matrix::destroyArray(s);
    }
}

TEST_F(Copies, SkeletonCopyKeepsTheSourcesComplexity)
{
    ryArray_tag* z = make_numeric(2, 3, ryINT32_CLASS + 32);
    // The request says real, yet the source is complex and the copy must be too: the source
    // decides, not the argument.
    ryArray_tag* k = ryCreateSkeletonCopy(z, ryREAL);
    EXPECT_TRUE(k->is_complex());
    EXPECT_NE(k->pdata_, nullptr);
    EXPECT_NE(k->pdata_, z->pdata_);
    matrix::destroyArray(k);
    matrix::destroyArray(z);
}

TEST_F(Copies, SparseSkeletonCopyIsAValidAllZeroMatrix)
{
    ryArray_tag* s = make_sparse(6, 4, 7);
    // With 4 columns, index 4 is the final start, so the source now claims 3 stored entries. The
    // skeleton must not take this over, because its own entries are blank.
    static_cast<std::uint64_t*>(s->word2_)[4] = 3;
    ryArray_tag* k = ryCreateSkeletonCopy(s, ryREAL);
    ASSERT_TRUE(k->is_sparse());
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(k->word3_), 7u);
    ASSERT_NE(k->word1_, nullptr);
    ASSERT_NE(k->word2_, nullptr);
    for (int j = 0; j <= 4; ++j) {
        EXPECT_EQ(static_cast<std::uint64_t*>(k->word2_)[j], 0u);
    }
    EXPECT_EQ(ryGetNumNonZeroEl(k), 0u);
    EXPECT_DOUBLE_EQ(ryGetScalar(k), 0.0);
    matrix::destroyArray(k);
    matrix::destroyArray(s);
}

// The view borrows the source's data, so the source has to outlive it. Here 2 by 6 and 3 by 4 both
// make 12 elements.
TEST_F(Copies, ReshapedViewShowsTheSameDataAndNeverFreesIt)
{
    ryArray_tag* a = make_doubles(2, 6);
    const std::uint64_t dims[2] = {3, 4};
    ryArray_tag* v = matrix::createReshapedView(a, dims).release();
    EXPECT_EQ(v->pdata_, a->pdata_);
    EXPECT_EQ(v->get_m(), 3u);
    EXPECT_EQ(v->get_n(), 4u);
    matrix::destroyArray(v);
    EXPECT_DOUBLE_EQ(doubles(a)[11], 12.0);
    // A view may cover fewer elements than the source has, and one dimension is enough to describe
    // it.
    const std::uint64_t fewer[1] = {5};
    v = matrix::createReshapedView(a, fewer).release();
    EXPECT_EQ(v->numel(), 5u);
    matrix::destroyArray(v);
    matrix::destroyArray(a);
}

TEST_F(Copies, ReshapedViewRefusesWhatItCouldNotShowSafely)
{
    ryArray_tag* a = make_doubles(2, 6);
    // 16 elements would reach past the 12 that exist.
    const std::uint64_t more[2] = {4, 4};
    EXPECT_THROW(matrix::createReshapedView(a, more), std::invalid_argument);
    // The product is 2^81, which wraps to 0 in 64 bits. A check on the wrapped product would
    // accept the shape as smaller than 12 elements, so overflow has to be noticed on its own.
    const std::uint64_t huge[3] = {1ull << 40, 1ull << 40, 2};
    EXPECT_THROW(matrix::createReshapedView(a, huge), std::invalid_argument);
    ryArray_tag* cell = make_cell(4);
    // Four elements match both the cell and the 2 by 2 sparse matrix, so the refusals below come
    // from the kind of array and not from its size.
    const std::uint64_t same[2] = {2, 2};
    EXPECT_THROW(matrix::createReshapedView(cell, same), std::invalid_argument);
    ryArray_tag* sp = make_sparse(2, 2, 2);
    EXPECT_THROW(matrix::createReshapedView(sp, same), std::invalid_argument);
    matrix::destroyArray(sp);
    matrix::destroyArray(cell);
    matrix::destroyArray(a);
}

// --- references and unsharing ------------------------------------------------------------------

TEST_F(Copies, CreateReferenceAddsOneReference)
{
    ryArray_tag* a = make_doubles(1, 1);
    a->set_flag(flags::reusable);
    EXPECT_EQ(ryCreateReference(a), a);
    EXPECT_EQ(a->refcount_, 2u);
    // A second holder now exists, so the array may no longer be marked as free for reuse.
    EXPECT_FALSE(a->has_flag(flags::reusable));
    EXPECT_EQ(ryCreateReference(nullptr), nullptr);
    // Two references need two calls: the first only lowers the count, the second frees the array.
    matrix::destroyArray(a);
    matrix::destroyArray(a);
}

TEST_F(Copies, UnshareOfAnArrayHeldTwiceGivesADeepCopyInItsPlace)
{
    ryArray_tag* a = make_doubles(2, 2);
    // The count is set by hand to stand for a second holder; no other pointer exists. ryUnshare
    // gives up one of the two references and returns a separate array with the same scope.
    a->refcount_ = 2;
    a->scope_ = ryGLOBAL_SCOPE;
    ryArray_tag* u = ryUnshare(a);
    ASSERT_NE(u, a);
    EXPECT_EQ(u->scope_, ryGLOBAL_SCOPE);
    EXPECT_EQ(a->refcount_, 1u);
    EXPECT_NE(u->pdata_, a->pdata_);
    EXPECT_DOUBLE_EQ(doubles(u)[3], 4.0);
    matrix::destroyArray(u);
    matrix::destroyArray(a);
}

// Here the header has one holder and just the data is shared, so ryUnshare can keep the header and
// give it its own data block.
TEST_F(Copies, UnshareOfSharedDataKeepsTheHeader)
{
    ryArray_tag* a = make_doubles(2, 2);
    ryArray_tag* b = shared_copy(a);
    EXPECT_EQ(ryUnshare(b), b);
    EXPECT_NE(b->pdata_, a->pdata_);
    EXPECT_EQ(ryUnshare(nullptr), nullptr);
    ryArray_tag* c = shared_copy(a);
    mt::fail_all_allocations(true);
    EXPECT_EQ(ryUnshare(c), nullptr);
    mt::fail_all_allocations(false);
    // A failed unshare returns null but must leave the array usable, still sharing its data as
    // before.
    EXPECT_EQ(c->pdata_, a->pdata_);
    matrix::destroyArray(c);
    matrix::destroyArray(b);
    matrix::destroyArray(a);
}

// A shallow unshare copies only the top level. The number is taken over by adding a reference,
// while the nested struct gets a new header that shares its data.
TEST_F(Copies, ShallowUnshareOfAStructHeldTwice)
{
    const char* names[] = {"num", "sub"};
    ryArray_tag* s = make_struct(1, names, 2);
    ryArray_tag* num = make_doubles(1, 1);
    ryArray_tag* sub = make_struct(1, names, 2);
    put(s, 0, num);
    put(s, 1, sub);
    s->refcount_ = 2;
    ryArray_tag* u = ryUnshareShallow(s);
    ASSERT_NE(u, s);
    EXPECT_EQ(s->refcount_, 1u);
    EXPECT_EQ(slot(u, 0), num);
    EXPECT_EQ(num->refcount_, 2u);
    ASSERT_NE(slot(u, 1), sub);
    EXPECT_EQ(slot(u, 1)->pdata_, sub->pdata_);
    EXPECT_EQ(share_count(sub), 2u);
    // Destroying the new struct gives back its reference to the number, so the count drops from 2
    // to 1 and the source's element survives.
    matrix::destroyArray(u);
    EXPECT_EQ(num->refcount_, 1u);
    matrix::destroyArray(s);

    ryArray_tag* d = make_doubles(1, 2);
    ryArray_tag* e = shared_copy(d);
    EXPECT_EQ(ryUnshareShallow(e), e);  // not a container: a plain unshare
    EXPECT_NE(e->pdata_, d->pdata_);
    matrix::destroyArray(e);
    matrix::destroyArray(d);
}

// With one holder the array itself comes back. With two, the caller's reference is exchanged for a
// new header over the same data, in contrast to ryUnshare, which copies the data.
TEST_F(Copies, UnreferenceReplacesAnArrayHeldTwiceByASharedCopy)
{
    ryArray_tag* a = make_doubles(2, 2);
    EXPECT_EQ(ryUnreference(a), a);
    a->refcount_ = 2;
    ryArray_tag* r = ryUnreference(a);
    ASSERT_NE(r, a);
    EXPECT_EQ(r->pdata_, a->pdata_);
    EXPECT_EQ(a->refcount_, 1u);
    matrix::destroyArray(r);
    matrix::destroyArray(a);
}

TEST_F(Copies, CopyHeaderWithDataOfSharesTheElements)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* num = make_doubles(1, 1);
    put(cell, 1, num);
    ryArray_tag* h = matrix::detail::copyHeaderWithDataOf(cell, *cell).release();
    // The slot block is new but the element pointers in it are the same, each with one more
    // reference. That is why the element's count is 2, and why a numeric array, which has no
    // elements, is refused.
    EXPECT_NE(h->pdata_, cell->pdata_);
    EXPECT_EQ(slot(h, 0), nullptr);
    EXPECT_EQ(slot(h, 1), num);
    EXPECT_EQ(num->refcount_, 2u);
    matrix::destroyArray(h);
    matrix::destroyArray(cell);
    ryArray_tag* d = make_doubles(1, 1);
    EXPECT_THROW(matrix::detail::copyHeaderWithDataOf(d, *d), std::invalid_argument);
    matrix::destroyArray(d);
}

TEST_F(Copies, PublishedCopiesGiveNullForNullAndOnExhaustion)
{
    EXPECT_EQ(ryCreateSharedDataCopy(nullptr), nullptr);
    EXPECT_EQ(ryCreateDeepCopy(nullptr), nullptr);
    EXPECT_EQ(ryCreateSkeletonCopy(nullptr, ryREAL), nullptr);
    ryArray_tag* a = make_doubles(40, 40);
    // Under exhaustion do_deep_copy throws, but the published function has to turn that into a
    // null result here.
    mt::fail_all_allocations(true);
    EXPECT_EQ(ryCreateDeepCopy(a), nullptr);
    EXPECT_EQ(ryCreateSkeletonCopy(a, ryREAL), nullptr);
    mt::fail_all_allocations(false);
    ryArray_tag* s = ryCreateSharedDataCopy(a);
    EXPECT_EQ(s->pdata_, a->pdata_);
    matrix::destroyArray(s);
    matrix::destroyArray(a);
}

TEST_F(Copies, TheLastErrorRecordKeepsADeepCopy)
{
    foundation::usm::test::end_instance();
    ryArray_tag* cell = make_cell(2);
    put(cell, 1, make_doubles(1, 2, 3.0));
    matrix::setLastError("x:cell", u"m", cell);
    // The record owns this array, so the test only reads it and must not destroy it. The casts
    // below are there because slot takes a pointer to a non-const array.
    const ryArray_tag* kept = std::get<2>(matrix::getLastError());
    ASSERT_NE(kept, nullptr);
    EXPECT_NE(kept, cell);
    EXPECT_EQ(slot(const_cast<ryArray_tag*>(kept), 0), nullptr);
    ryArray_tag* element = slot(const_cast<ryArray_tag*>(kept), 1);
    ASSERT_NE(element, nullptr);
    EXPECT_NE(element, slot(cell, 1));
    EXPECT_DOUBLE_EQ(doubles(element)[1], 4.0);
    matrix::destroyArray(cell);
    foundation::usm::test::end_instance();  // releases the record's copy
}

TEST_F(Copies, ContainmentCopiesAreSharedDataCopies)
{
    ryArray_tag* a = make_doubles(1, 3);
    a->refcount_ = 2;
    // An element held elsewhere cannot itself become a member. One of its two references is
    // exchanged for a shared copy with member scope, and the other holder keeps the original.
    ryArray_tag* e = matrix::detail::prepareElementForContainment(a);
    ASSERT_NE(e, a);
    EXPECT_EQ(e->pdata_, a->pdata_);
    EXPECT_EQ(e->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(a->refcount_, 1u);
    matrix::destroyArray(e);
    matrix::destroyArray(a);
}

}  // namespace
