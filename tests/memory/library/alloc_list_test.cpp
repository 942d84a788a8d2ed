#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "except/except.h"
#include "fixture.h"
#include "core/array.h"
#include "core/class_ops.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "memory/alloc_list.h"
#include "support/fatal_text.h"
#include "support/sweep.h"

namespace {
using namespace matrix::detail::noninlined::ry_array_api;
namespace mt = foundation::core::mem::test;
using ry_test::fatal;

class AllocList : public LifetimeTest {
protected:
    matrix::internal::AllocList& list() { return ctx().allocList; }
};

TEST_F(AllocList, EnterGivesDepthAndRestoreReleasesEachContext)
{
    long base = mt::outstanding_blocks();
    EXPECT_EQ(matrix::ryEnterNewAllocListContext(), 2);
    void* outer = ryMalloc(16);
    EXPECT_EQ(matrix::ryEnterNewAllocListContext(), 3);
    ryMalloc(16);
    ryCalloc(4, 8);
    EXPECT_EQ(mt::outstanding_blocks(), base + 3);
    matrix::ryRestorePreviousAllocListContext(3);
    EXPECT_EQ(mt::outstanding_blocks(), base + 1);
    EXPECT_EQ(list().depth(), 2u);
    EXPECT_FALSE(matrix::isAllocListContextEmpty());
    EXPECT_EQ(list().entry(list().entries() - 1), outer);
    matrix::ryRestorePreviousAllocListContext(2);
    EXPECT_EQ(mt::outstanding_blocks(), base);
    EXPECT_EQ(list().depth(), 1u);
}

struct FreeOrder {
    std::vector<int> order;  // indexes into the three blocks
};
class AllocListFreeOrder : public AllocList, public ::testing::WithParamInterface<FreeOrder> {};

// Out-of-order frees leave holes; freeing the newest block drops it and every
// hole before it, so any order ends with the context empty and at its mark.
TEST_P(AllocListFreeOrder, LeavesTheContextAtItsMark)
{
    int depth = matrix::ryEnterNewAllocListContext();
    void* blocks[3] = {ryMalloc(8), ryMalloc(8), ryMalloc(8)};
    for (std::size_t k = 0; k < GetParam().order.size(); ++k) {
        ryFree(blocks[GetParam().order[k]]);
        if (k + 1 < GetParam().order.size()) {
            EXPECT_FALSE(matrix::isAllocListContextEmpty());
        }
    }
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    EXPECT_EQ(list().entries(), list().current_mark());
    matrix::ryRestorePreviousAllocListContext(depth);
}

INSTANTIATE_TEST_SUITE_P(Orders, AllocListFreeOrder,
                         ::testing::Values(FreeOrder{{1, 0, 2}}, FreeOrder{{2, 1, 0}}, FreeOrder{{0, 1, 2}},
                                           FreeOrder{{0, 2, 1}}, FreeOrder{{1, 2, 0}}));

TEST_F(AllocList, HolesOnlyCountAsEmpty)
{
    int depth = matrix::ryEnterNewAllocListContext();
    void* a = ryMalloc(8);
    void* b = ryMalloc(8);
    void* c = ryMalloc(8);
    ryFree(a);
    ryFree(b);
    EXPECT_FALSE(matrix::isAllocListContextEmpty());
    // c stays recorded; a and b are holes.
    EXPECT_EQ(list().entries() - list().current_mark(), 3u);
    matrix::internal::removeFromAllocList(c);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    ryFreeEx(c);
    matrix::ryRestorePreviousAllocListContext(depth);
}

// A block of the enclosing context freed inside a nested one must not be
// released again when the enclosing context closes (ASan reports the double
// free otherwise), and one taken over by an array must survive it.
TEST_F(AllocList, BlocksOfEnclosingContextsComeOffTheirList)
{
    int outer = matrix::ryEnterNewAllocListContext();
    void* freed = ryMalloc(32);
    void* taken = ryMalloc(32);
    void* kept = ryMalloc(32);
    int inner = matrix::ryEnterNewAllocListContext();
    ryFree(freed);
    matrix::internal::removeFromAllocList(taken);
    ryMalloc(8);
    matrix::ryRestorePreviousAllocListContext(inner);
    long before_outer = mt::outstanding_blocks();
    matrix::ryRestorePreviousAllocListContext(outer);
    EXPECT_EQ(mt::outstanding_blocks(), before_outer - 1);  // only `kept`
    (void)kept;
    std::memset(taken, 0x5a, 32);  // still ours
    ryFreeEx(taken);
}

TEST_F(AllocList, ReallocFollowsItsBlock)
{
    int depth = matrix::ryEnterNewAllocListContext();
    void* p = ryRealloc(nullptr, 16);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(matrix::isAllocListContextEmpty());
    std::size_t entries = list().entries();
    void* q = ryRealloc(p, 1 << 20);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(list().entry(list().entries() - 1), q);
    if (q == p) {
        EXPECT_EQ(list().entries(), entries);
    }
    EXPECT_EQ(ryRealloc(q, 0), nullptr);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    EXPECT_EQ(ryRealloc(nullptr, 0), nullptr);
    matrix::ryRestorePreviousAllocListContext(depth);
}

TEST_F(AllocList, ZeroSizesGiveNullAndRecordNothing)
{
    int depth = matrix::ryEnterNewAllocListContext();
    EXPECT_EQ(ryMalloc(0), nullptr);
    EXPECT_EQ(ryCalloc(0, 8), nullptr);
    EXPECT_EQ(ryCalloc(8, 0), nullptr);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    EXPECT_EQ(list().entries(), list().current_mark());
    matrix::ryRestorePreviousAllocListContext(depth);
}

TEST_F(AllocList, ExhaustionThrowsTheLegacyExceptionAndRecordsNothing)
{
    int depth = matrix::ryEnterNewAllocListContext();
    mt::fail_nth_allocation(1);
    EXPECT_THROW(ryMalloc(64), util::detail::legacy_bad_alloc_impl);
    EXPECT_THROW(ryCalloc(std::size_t{1} << 33, std::size_t{1} << 33), util::detail::legacy_bad_alloc_impl);
    mt::fail_nth_allocation(1);
    EXPECT_THROW(ryCalloc(1, 64), util::detail::legacy_bad_alloc_impl);
    mt::fail_nth_allocation(1);
    EXPECT_THROW(ryMallocExCheck(64), util::detail::legacy_bad_alloc_impl);
    mt::fail_nth_allocation(1);
    EXPECT_EQ(ryMallocEx(64), nullptr);
    EXPECT_THROW(ryCallocExCheck(std::size_t{1} << 33, std::size_t{1} << 33), util::detail::legacy_bad_alloc_impl);
    EXPECT_EQ(ryCallocExCheck(0, 8), nullptr);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());

    // A failed resize throws and leaves p recorded and allocated.
    void* p = ryMalloc(16);
    mt::fail_nth_allocation(1);
    EXPECT_THROW(ryRealloc(p, 1 << 20), util::detail::legacy_bad_alloc_impl);
    EXPECT_EQ(list().entry(list().entries() - 1), p);
    mt::fail_nth_allocation(1);
    EXPECT_THROW(ryReallocExCheck(p, 1 << 20), util::detail::legacy_bad_alloc_impl);
    mt::fail_nth_allocation(0);
    matrix::ryRestorePreviousAllocListContext(depth);
}

TEST_F(AllocList, FallbackAllocations)
{
    bool got = false;
    EXPECT_EQ(matrix::detail::ryMallocExWithFallback(0, 8, got), nullptr);
    EXPECT_TRUE(got);
    mt::fail_nth_allocation(1);
    void* p = matrix::detail::ryMallocExWithFallback(64, 8, got);
    EXPECT_NE(p, nullptr);
    EXPECT_FALSE(got);
    ryFreeEx(p);
    mt::fail_nth_allocation(1);
    EXPECT_EQ(matrix::detail::ryMallocExWithFallback(64, 0, got), nullptr);
    EXPECT_FALSE(got);
    mt::fail_all_allocations(true);
    EXPECT_THROW(matrix::detail::ryMallocExWithFallback(64, 8, got), util::detail::legacy_bad_alloc_impl);
    EXPECT_THROW(matrix::detail::ryCallocExWithFallback(8, 4, 8, got), util::detail::legacy_bad_alloc_impl);
    mt::fail_all_allocations(false);

    EXPECT_EQ(matrix::detail::ryCallocExWithFallback(0, 4, 8, got), nullptr);
    EXPECT_TRUE(got);
    EXPECT_EQ(matrix::detail::ryCallocExWithFallback(4, 4, 0, got), nullptr);
    EXPECT_FALSE(got);
    // A preferred product beyond 64 bits falls back.
    p = matrix::detail::ryCallocExWithFallback(std::size_t{1} << 40, 4, std::size_t{1} << 30, got);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(got);
    ryFreeEx(p);
    EXPECT_THROW(matrix::detail::ryCallocExWithFallback(std::size_t{1} << 40, std::size_t{1} << 40,
                                                         std::size_t{1} << 30, got),
                 util::detail::legacy_bad_alloc_impl);
}

TEST_F(AllocList, ClearKeepsTheContextOpen)
{
    int depth = matrix::ryEnterNewAllocListContext();
    long base = mt::outstanding_blocks();
    ryMalloc(8);
    ryMalloc(8);
    matrix::clearAllocListContext();
    EXPECT_EQ(mt::outstanding_blocks(), base);
    EXPECT_EQ(list().depth(), 2u);
    matrix::pushAllocListContext();
    EXPECT_EQ(list().depth(), 3u);
    ryMalloc(8);
    matrix::popAllocListContext();
    EXPECT_EQ(mt::outstanding_blocks(), base);
    matrix::ryRestorePreviousAllocListContext(depth);
}

// With diagnostics off, closing at depth 1 releases the base context's
// blocks but never closes it: later blocks still have a context.
TEST_F(AllocList, TheBaseContextIsNeverClosed)
{
    long base = mt::outstanding_blocks();
    ryMalloc(8);
    matrix::ryRestorePreviousAllocListContext(1);
    EXPECT_EQ(list().depth(), 1u);
    EXPECT_EQ(mt::outstanding_blocks(), base);
    ryMalloc(8);
    matrix::popAllocListContext();
    EXPECT_EQ(list().depth(), 1u);
    EXPECT_EQ(mt::outstanding_blocks(), base);
    matrix::ryRestorePreviousAllocListContext(2);  // wrong depth at the base
    EXPECT_EQ(list().depth(), 1u);
    EXPECT_EQ(matrix::ryEnterNewAllocListContext(), 2);
    matrix::ryRestorePreviousAllocListContext(2);
}

TEST_F(AllocList, WrongDepthClosesTheCurrentContextWithDiagnosticsOff)
{
    matrix::ryEnterNewAllocListContext();
    matrix::ryEnterNewAllocListContext();
    matrix::ryRestorePreviousAllocListContext(2);
    EXPECT_EQ(list().depth(), 2u);
    matrix::ryRestorePreviousAllocListContext(2);
}

TEST_F(AllocList, WrongDepthIsFatalWithDiagnosticsOn)
{
    matrix::ryEnterNewAllocListContext();
    matrix::ryEnterNewAllocListContext();
    const auto expected = fatal("Alloc list consistency error: Popping incorrect alloc list context",
                                "void matrix::ryRestorePreviousAllocListContext(int)");
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            matrix::ryRestorePreviousAllocListContext(2);
        },
        expected);
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            matrix::ryRestorePreviousAllocListContext(3);
            matrix::ryRestorePreviousAllocListContext(2);
            matrix::ryRestorePreviousAllocListContext(1);
        },
        expected);
}

TEST_F(AllocList, RestoreWithoutALibraryContext)
{
    foundation::usm::test::end_instance();
    foundation::core::diag::set_fl_diag_terminate(true);
    matrix::ryRestorePreviousAllocListContext(0);  // accepted silently
    foundation::core::diag::set_fl_diag_terminate(false);
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            matrix::ryRestorePreviousAllocListContext(2);
        },
        fatal("Alloc list consistency error: Popping incorrect alloc list context",
              "void matrix::ryRestorePreviousAllocListContext(int)"));
}

TEST_F(AllocList, AMissingContextIsCreatedByTheFirstBlock)
{
    foundation::usm::test::end_instance();
    void* p = ryMalloc(8);
    ASSERT_NE(matrix::internal::contextIfPresent(), nullptr);
    EXPECT_EQ(list().entry(list().entries() - 1), p);
    ryFree(p);
}

TEST_F(AllocList, ARefusedLookupTracksNothing)
{
    foundation::usm::test::refuse_lookups(true);
    EXPECT_EQ(matrix::ryEnterNewAllocListContext(), 0);
    void* p = ryMalloc(8);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    matrix::ryRestorePreviousAllocListContext(2);  // does nothing
    ryFree(p);
    foundation::usm::test::refuse_lookups(false);
    EXPECT_EQ(list().depth(), 1u);
}

// Whichever allocation fails, the tracked functions leave nothing behind and
// the list consistent; the test's teardown checks the heap.
TEST_F(AllocList, EveryFailurePointLeavesTheListConsistent)
{
    const auto r = ry_test::sweep_allocations([] {
        int depth = matrix::ryEnterNewAllocListContext();
        std::vector<void*> got;
        bool failed = false;
        for (int i = 0; i < 5; ++i) {
            try {
                got.push_back(ryMalloc(24));
                got.back() = ryRealloc(got.back(), 4096);
            } catch (const util::detail::legacy_bad_alloc_impl&) {
                failed = true;
            }
        }
        for (void* p : got) {
            ryFree(p);
        }
        EXPECT_TRUE(matrix::isAllocListContextEmpty());
        matrix::ryRestorePreviousAllocListContext(depth);
        return !failed;
    });
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.failed_attempts, 10);  // five allocations and five resizes
}

}  // namespace

namespace {
using namespace matrix::detail::noninlined::ry_array_api;

// An array that takes a tracked block over owns it: neither the context that
// recorded it (enclosing or current) nor a later data replacement frees it
// a second time. ASan reports a double free otherwise.
TEST_F(AllocList, AnArrayTakingOverABlockOwnsIt)
{
    const std::uint64_t dims[2] = {1, 2};
    int outer = matrix::ryEnterNewAllocListContext();
    void* first = ryMalloc(16);
    void* second = ryMalloc(16);
    int inner = matrix::ryEnterNewAllocListContext();
    ryArray_tag* a = new ryArray_tag(ryDOUBLE_CLASS, 0, true, dims, 2);
    a->set_pdata_untrusted(first, nullptr);
    a->reset_pdata_untrusted(second, ryDOUBLE_CLASS, ryREAL);  // `first` goes with ryFree
    EXPECT_EQ(a->pdata_, second);
    matrix::ryRestorePreviousAllocListContext(inner);
    matrix::ryRestorePreviousAllocListContext(outer);
    static_cast<double*>(a->pdata_)[1] = 1.0;
    matrix::destroyArray(a);
}

TEST_F(AllocList, ABlockWithACustomDeleterStaysOnTheList)
{
    const std::uint64_t dims[2] = {1, 1};
    int depth = matrix::ryEnterNewAllocListContext();
    void* p = ryMalloc(8);
    ryArray_tag* a = new ryArray_tag(ryDOUBLE_CLASS, 0, true, dims, 2);
    a->set_pdata_untrusted(p, [](void*) noexcept {});
    EXPECT_FALSE(matrix::isAllocListContextEmpty());  // the deleter's owner frees it
    matrix::destroyArray(a);
    matrix::ryRestorePreviousAllocListContext(depth);
}

TEST_F(AllocList, StartUpMakesTheContext)
{
    foundation::usm::test::end_instance();
    ASSERT_NE(matrix::detail::class_operations().create_library_context, nullptr);
    matrix::detail::class_operations().create_library_context();
    EXPECT_NE(matrix::internal::contextIfPresent(), nullptr);
    matrix::detail::class_operations().create_library_context();  // a second call keeps the first
    EXPECT_EQ(list().depth(), 1u);
}

// ryFree in any order, across three nested contexts and with blocks of the
// enclosing contexts freed from inside: each free releases exactly its block,
// every other block stays tracked where it was, and closing the contexts
// releases exactly the rest (a second release or a lost block shows in the
// heap's count and under ASan).
TEST_F(AllocList, FreesInRandomOrderKeepEveryOtherBlockTracked)
{
    const long base = mt::outstanding_blocks();
    std::vector<int> depths;
    std::vector<void*> blocks;
    for (int c = 0; c < 3; ++c) {
        depths.push_back(matrix::ryEnterNewAllocListContext());
        for (int i = 0; i < 300; ++i) {
            blocks.push_back(ryMalloc(16 + static_cast<std::size_t>(i % 5) * 16));
        }
    }
    std::vector<std::size_t> order(blocks.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        order[i] = i;
    }
    std::uint64_t x = 88172645463325252ull;  // xorshift: a fixed shuffle
    for (std::size_t i = order.size(); i > 1; --i) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        std::swap(order[i - 1], order[x % i]);
    }
    std::vector<bool> freed(blocks.size(), false);
    for (std::size_t k = 0; k < 2 * order.size() / 3; ++k) {
        ryFree(blocks[order[k]]);
        freed[order[k]] = true;
        EXPECT_EQ(mt::outstanding_blocks(), base + static_cast<long>(blocks.size() - k - 1));
    }
    // What stays listed is exactly what was not freed, in its own context.
    for (std::size_t i = 0; i < blocks.size(); ++i) {
        bool listed = false;
        for (std::size_t e = 0; e < list().entries(); ++e) {
            listed |= list().entry(e) == blocks[i];
        }
        EXPECT_EQ(listed, !freed[i]) << i;
    }
    std::size_t left_in_inner = 0;
    for (std::size_t i = 600; i < 900; ++i) {
        left_in_inner += freed[i] ? 0 : 1;
    }
    const long before_inner = mt::outstanding_blocks();
    matrix::ryRestorePreviousAllocListContext(depths[2]);
    EXPECT_EQ(mt::outstanding_blocks(), before_inner - static_cast<long>(left_in_inner));
    EXPECT_EQ(list().depth(), 3u);
    matrix::ryRestorePreviousAllocListContext(depths[1]);
    matrix::ryRestorePreviousAllocListContext(depths[0]);
    EXPECT_EQ(mt::outstanding_blocks(), base);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    EXPECT_EQ(list().entries(), 0u);
}

// A block recorded twice (it went back to the heap untracked and came out
// again at the same address) is taken off once per removal, newest entry
// first, and blocks never recorded change nothing.
TEST_F(AllocList, ABlockRecordedTwiceComesOffOncePerRemoval)
{
    namespace heap = foundation::core::mem::aligned_heap;
    matrix::internal::AllocList l;
    void* p = heap::allocate(8);
    void* q = heap::allocate(8);
    void* stranger = heap::allocate(8);
    l.add(p);
    l.add(q);
    l.add(p);
    l.remove(stranger);
    EXPECT_EQ(l.entries(), 3u);
    l.remove(p);  // the newest entry: popped
    EXPECT_EQ(l.entries(), 2u);
    EXPECT_EQ(l.entry(0), p);
    l.remove(p);  // the older one: a hole
    EXPECT_EQ(l.entry(0), nullptr);
    EXPECT_FALSE(l.empty());
    l.remove(p);
    l.remove(q);  // the newest again, with the hole below it
    EXPECT_EQ(l.entries(), 0u);
    EXPECT_TRUE(l.empty());
    l.add(q);  // released by the list's end
    heap::free(p);
    heap::free(stranger);
}

}  // namespace
