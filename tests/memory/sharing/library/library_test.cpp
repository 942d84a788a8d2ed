// Sharing and copies in library mode.
#include <gtest/gtest.h>

#include <new>

#include "memory/array_list.h"
#include "memory/library_context.h"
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

// Checks what unsharing and the published copy functions do when memory runs out in library mode.
// Unsharing and copying raise std::bad_alloc, while unshare_others still answers with false, and
// in either case the arrays must be left as they were. The fixture ends the allocator instance
// before both the base set-up and the base tear-down. Tests switch the injected failure off again
// before they inspect or destroy arrays.
class LibraryMode : public HeapBalanced {
protected:
    void SetUp() override
    {
        foundation::usm::test::end_instance();
        HeapBalanced::SetUp();
    }
    void TearDown() override
    {
        foundation::usm::test::end_instance();
        HeapBalanced::TearDown();
    }
};

TEST_F(LibraryMode, UnshareWithoutMemoryThrowsAndKeepsTheSharing)
{
    ryArray_tag* a = make_doubles(3, 3);
    ryArray_tag* b = shared_copy(a);
    mt::fail_all_allocations(true);
    EXPECT_THROW(b->unshare(), std::bad_alloc);
    EXPECT_THROW(ryUnshare(b), std::bad_alloc);
    mt::fail_all_allocations(false);
    // Both failed calls must leave b attached: it still points at a's buffer, and the count has
    // not dropped from 2.
    EXPECT_EQ(b->pdata_, a->pdata_);
    EXPECT_EQ(share_count(a), 2u);

    ryArray_tag* cell = make_cell(1);
    put(cell, 0, make_cell(1));
    ryArray_tag* other = shared_copy(cell);
    mt::fail_all_allocations(true);
    EXPECT_THROW(other->unshare_shallow(), std::bad_alloc);
    mt::fail_all_allocations(false);
    EXPECT_EQ(other->pdata_, cell->pdata_);
    matrix::destroyArray(other);
    matrix::destroyArray(cell);
    matrix::destroyArray(b);
    matrix::destroyArray(a);
}

TEST_F(LibraryMode, UnshareOthersReportsExhaustionAsFalse)
{
    ryArray_tag* a = make_doubles(3, 3);
    // The flag has to be set before the copy is made, because b inherits it and unshare_others
    // then has a listed sharer to supply with new data.
    a->set_data_sharing_single_threaded(true);
    ryArray_tag* b = shared_copy(a);
    mt::fail_all_allocations(true);
    EXPECT_FALSE(a->unshare_others());
    mt::fail_all_allocations(false);
    EXPECT_EQ(share_count(a), 2u);
    matrix::destroyArray(b);
    matrix::destroyArray(a);
}

TEST_F(LibraryMode, UnshareInsideDestructionNeverThrowsOutOfTheDestroy)
{
    expect_unsharing_destroy_without_memory_completes(1);
}

TEST_F(LibraryMode, PublishedCopiesRethrowAndGiveTemporaries)
{
    ryArray_tag* a = make_doubles(8, 8);
    mt::fail_all_allocations(true);
    EXPECT_THROW(ryCreateDeepCopy(a), std::bad_alloc);
    EXPECT_THROW(ryCreateSkeletonCopy(a, ryREAL), std::bad_alloc);
    mt::fail_all_allocations(false);
    auto& list = matrix::internal::contextForAdding()->arrayList;
    const std::size_t before = list.getNumItems();
    ryArray_tag* copies[] = {ryCreateSharedDataCopy(a), ryCreateDeepCopy(a), ryCreateEmptyCopy(a),
                             ryCreateSkeletonCopy(a, ryREAL)};
    for (ryArray_tag* c : copies) {
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(c->scope_, ryTEMPORARY_SCOPE);
    }
    // All four kinds of copy, including the one that shares a's data, are entered in the context's
    // list as temporaries.
    EXPECT_EQ(list.getNumItems(), before + 4);
    for (ryArray_tag* c : copies) {
        matrix::destroyArray(c);
    }
    matrix::destroyArray(a);
}

// The empty copy of a sparse array takes three blocks; when a later one
// cannot be had (the allocator throws in library mode) the earlier ones go
// back.
TEST_F(LibraryMode, EmptyCopyOfASparseArrayLeaksNothingWhenABlockFails)
{
    ryArray_tag* s = make_sparse(4, 5, 3);
    const auto r = ry_test::sweep_allocations(
        [&] {
            ryArray_tag* e = ryCreateEmptyCopy(s);
            EXPECT_TRUE(e->is_sparse());
            EXPECT_EQ(e->get_m(), 0u);
            EXPECT_EQ(static_cast<const std::uint64_t*>(e->word2_)[0], 0u);
            matrix::destroyArray(e);
            return true;
        },
        [&] {
            EXPECT_EQ(s->get_m(), 4u);
            EXPECT_EQ(s->get_n(), 5u);
            // Five columns need six column starts, so index 5 is the last. It stays 0 because s
            // has room for three entries but stores none.
            EXPECT_EQ(static_cast<const std::uint64_t*>(s->word2_)[5], 0u);
        });
    EXPECT_TRUE(r.completed);
    EXPECT_GE(r.failed_attempts, 4);  // header, then each of the three blocks
    matrix::destroyArray(s);
}

TEST_F(LibraryMode, ReplacingByNothingRaisesOutOfMemory)
{
    ryArray_tag* a = make_doubles(1, 1);
    // A null replacement is treated as the result of a failed allocation, so the call throws
    // before it touches a.
    EXPECT_THROW(matrix::detail::replaceArray(a, nullptr), std::bad_alloc);
    EXPECT_EQ(a->refcount_, 1u);
    matrix::destroyArray(a);
}

TEST_F(LibraryMode, UnshareOfAnArrayHeldTwiceHandsTheScopeOver)
{
    ryArray_tag* a = make_doubles(2, 2);
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    // The count is raised by hand to act as a second holder. ryUnshare then can't change the
    // header in place: it returns a new one with the same scope and gives up one hold on a, taking
    // its count from 2 to 1.
    a->refcount_ = 2;
    ryArray_tag* u = ryUnshare(a);
    ASSERT_NE(u, a);
    EXPECT_EQ(u->scope_, ryTEMPORARY_SCOPE);
    EXPECT_EQ(a->refcount_, 1u);
    matrix::destroyArray(u);
    matrix::destroyArray(a);
}

}  // namespace
