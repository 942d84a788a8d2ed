// Standalone programs: no start-up in library mode, so nothing is tracked
// and failures come back as NULL.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/init_module.h"
#include "mem/mem.h"
#include "memory/alloc_list.h"
#include "memory/array_list.h"
#include "memory/gc_list.h"
#include "memory/library_context.h"
#include "memory/scope.h"
#include "memory/sharing.h"
#include "support/makers.h"
#include "usm/usm.h"

namespace {
using namespace matrix::detail::noninlined::ry_array_api;
namespace mt = foundation::core::mem::test;

// Each check reads a switch that library mode would turn on. The later tests in this program rely
// on all four being off, because NULL results and untracked memory are expected only in that
// state.
TEST(Standalone, NothingIsSwitchedOn)
{
    EXPECT_NE(matrix::getMode(), matrix::LibraryMode);
    EXPECT_FALSE(matrix::internal::isAllocListEnabled());
    EXPECT_FALSE(matrix::internal::isArrayListEnabled());
    EXPECT_FALSE(matrix::internal::GcList::isActive());
}

TEST(Standalone, TrackedMemoryIsUntrackedAndFailsWithNull)
{
    // Entering a context hands back 0 here, and the list still counts as empty after a successful
    // ryMalloc, so the caller alone must free p.
    EXPECT_EQ(matrix::ryEnterNewAllocListContext(), 0);
    void* p = ryMalloc(32);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(matrix::isAllocListContextEmpty());
    matrix::ryRestorePreviousAllocListContext(2);  // nothing to restore
    mt::fail_nth_allocation(1);
    EXPECT_EQ(ryMalloc(32), nullptr);
    // With a 64-bit size_t the product is 2^66, which wraps to 0. A multiplication without an
    // overflow check would therefore ask for a tiny block and appear to succeed.
    EXPECT_EQ(ryCalloc(std::size_t{1} << 33, std::size_t{1} << 33), nullptr);
    EXPECT_EQ(ryCallocEx(std::size_t{1} << 33, std::size_t{1} << 33), nullptr);
    EXPECT_EQ(ryCallocExCheck(std::size_t{1} << 33, std::size_t{1} << 33), nullptr);
    mt::fail_nth_allocation(1);
    EXPECT_EQ(ryRealloc(p, 1 << 20), nullptr);  // p stays allocated and ours
    // Writes the last of the 32 bytes to show that the failed ryRealloc left the old block usable.
    // The same block goes through another failing call and is freed once, further down.
    static_cast<char*>(p)[31] = 1;
    mt::fail_nth_allocation(1);
    EXPECT_EQ(ryReallocExCheck(p, 1 << 20), nullptr);
    mt::fail_nth_allocation(1);
    EXPECT_EQ(ryMallocExCheck(8), nullptr);
    // Every allocation fails here, not just the next one, so no second attempt inside the call can
    // succeed. The flag starts as true so that the false seen afterwards must have been written by
    // the call.
    mt::fail_all_allocations(true);
    bool got = true;
    EXPECT_EQ(matrix::detail::ryMallocExWithFallback(64, 8, got), nullptr);
    EXPECT_FALSE(got);
    mt::fail_all_allocations(false);
    ryFree(p);
    void* q = ryReallocEx(nullptr, 8);
    EXPECT_EQ(ryReallocEx(q, 0), nullptr);
}

TEST(Standalone, TemporaryScopeStoresLocal)
{
    ryArray_tag* a = ry_test::make_numeric(1, 1);
    // Outside library mode a request for temporary scope is stored as local. No list will destroy
    // the array, so the test does it at the end.
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    EXPECT_EQ(a->scope_, ryLOCAL_SCOPE);
    EXPECT_FALSE(ryIsTemp(a));
    EXPECT_EQ(matrix::ryEnterNewArrayListContext(), 0);
    matrix::ryExitArrayListContext(2, nullptr, 0, false);
    EXPECT_TRUE(matrix::isArrayListContextEmpty());
    matrix::detail::registerTemporaryOrThrow(nullptr);  // no exception outside library mode
    matrix::destroyArray(a);
}

TEST(Standalone, CollectionListIsInactive)
{
    ryArray_tag* c = ry_test::make_cell(1);
    EXPECT_FALSE(c->has_flag(matrix::flags::gc_list_member));
    // Even an explicit add is ignored: the size stays 0 and the visitor below is never called.
    matrix::gclist::addToGcList(c);
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
    int calls = 0;
    matrix::gclist::forEachElement([&](ryArray_tag*) { ++calls; });
    EXPECT_EQ(calls, 0);
    matrix::destroyArray(c);
}

// A failed containment copy gives NULL outside library mode; the passed
// reference is gone all the same.
TEST(Standalone, FailedContainmentCopyGivesNull)
{
    // The copy of a function handle fails when its root record cannot be made.
    auto& seams = matrix::detail::root_record_seams();
    // The hook is reached through a reference to shared state, so the old one is put back at the
    // end. Otherwise later copies of function handles in this program would fail too.
    const auto saved = seams.get_or_create;
    seams.get_or_create = [](ryArray_tag*) { return false; };
    ryArray_tag* f = new ryArray_tag(ryFUNCTION_CLASS, 0, true, nullptr, 0);
    // Two references: one is handed to prepareElementForContainment, the other stays with the
    // test. The failed call still uses up its own, 2 - 1 = 1, which leaves f valid for the second
    // failing copy and for destroyArray.
    f->refcount_ = 2;
    EXPECT_EQ(matrix::detail::prepareElementForContainment(f), nullptr);
    EXPECT_EQ(f->refcount_, 1u);
    EXPECT_EQ(ryCreateSharedCopyNotOnArrayList(f), nullptr);
    matrix::destroyArray(f);
    seams.get_or_create = saved;
}

TEST(Standalone, ErrorModeLivesInTheContext)
{
    matrix::setErrorMode(static_cast<matrix::ErrorMode>(3));
    EXPECT_EQ(matrix::getErrorMode(), static_cast<matrix::ErrorMode>(3));
    // With lookups refused the stored mode 3 cannot be reached, so the getter falls back to the
    // default and the pointer form gives NULL.
    foundation::usm::test::refuse_lookups(true);
    EXPECT_EQ(matrix::getErrorMode(), matrix::default_error_mode);
    EXPECT_EQ(matrix::dko_access::getCurrentErrorModePtr(), nullptr);
    foundation::usm::test::refuse_lookups(false);
    // Ends the instance so that mode 3 does not carry over into later tests.
    foundation::usm::test::end_instance();
}

}  // namespace
