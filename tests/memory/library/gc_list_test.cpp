/*
 * Checks the set of arrays that collection has to know about: when arrays join it, when they leave
 * it, and what a walk over it visits. Arrays that need root tracking join as they are built and
 * leave as they are destroyed, so most tests build cells, compare the size of the set and the
 * header's membership flag, and destroy the cells again. The later tests take away something the
 * set relies on, such as the instance, the feature or the lookup. Those that change the startup
 * state have to put it back themselves, since it is not part of the instance.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/array.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "fixture.h"
#include "gc/gc.h"
#include "memory/gc_list.h"
#include "support/fatal_text.h"
#include "support/makers.h"

namespace {
using ry_test::make_cell;
using ry_test::make_numeric;

class GcList : public LifetimeTest {
protected:
    // Collects the visited arrays. The action only stores pointers, so it cannot disturb the walk.
    std::vector<ryArray_tag*> walk()
    {
        std::vector<ryArray_tag*> seen;
        matrix::gclist::forEachElement([&](ryArray_tag* a) { seen.push_back(a); });
        return seen;
    }
};

// A cell joins as part of its construction and a numeric array does not, so the size is 1 with
// both alive.
TEST_F(GcList, RootTrackedHeadersJoinWhenBuiltAndLeaveWhenDestroyed)
{
    ASSERT_TRUE(matrix::isGcFeatureOn());
    ryArray_tag* c = make_cell(2);
    EXPECT_TRUE(c->has_flag(matrix::flags::gc_list_member));
    EXPECT_EQ(matrix::gclist::getGcListSize(), 1u);
    ryArray_tag* d = make_numeric(1, 1);
    EXPECT_FALSE(d->has_flag(matrix::flags::gc_list_member));
    EXPECT_EQ(walk(), std::vector<ryArray_tag*>{c});
    matrix::destroyArray(c);
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
    matrix::destroyArray(d);
}

TEST_F(GcList, AddingTwiceKeepsOneMember)
{
    ryArray_tag* c = make_cell(0);
    // The cell joined when it was built, so this second add must change nothing; one removal is
    // then enough to empty the set.
    matrix::gclist::addToGcList(c);
    EXPECT_EQ(matrix::gclist::getGcListSize(), 1u);
    matrix::gclist::removeFromGcList(c);
    EXPECT_FALSE(c->has_flag(matrix::flags::gc_list_member));
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
    EXPECT_FALSE(matrix::internal::GcList::contains(c));
    matrix::destroyArray(c);
}

// Adding by hand takes in any array, so the size counts the numeric one, but a walk passes over
// it.
TEST_F(GcList, PlainArraysAreCountedButNotWalked)
{
    ryArray_tag* d = make_numeric(1, 1);
    matrix::gclist::addToGcList(d);
    EXPECT_EQ(matrix::gclist::getGcListSize(), 1u);
    EXPECT_TRUE(walk().empty());
    matrix::destroyArray(d);  // leaves the set with its flag
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
}

// The three members are the outer cell, the cell in it and the cell inside that one; the numeric
// element is not counted. Destroying the outermost has to take out the nested ones as well.
TEST_F(GcList, NestedElementsLeaveTheSetWithTheirContainer)
{
    ryArray_tag* outer = make_cell(2);
    ry_test::put(outer, 0, make_cell(1));
    ry_test::put(ry_test::slot(outer, 0), 0, make_cell(0));
    ry_test::put(outer, 1, make_numeric(1, 1));
    EXPECT_EQ(matrix::gclist::getGcListSize(), 3u);
    matrix::destroyArray(outer);
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
}

// The first call destroys the other three members, so the walk must notice that they are gone and
// stop after one call instead of visiting freed headers.
TEST_F(GcList, ActionsMayDestroyOtherMembers)
{
    std::vector<ryArray_tag*> cells = {make_cell(0), make_cell(0), make_cell(0), make_cell(0)};
    int calls = 0;
    matrix::gclist::forEachElement([&](ryArray_tag* a) {
        ++calls;
        for (auto*& c : cells) {
            if (c != nullptr && c != a) {
                matrix::destroyArray(c);
                c = nullptr;
            }
        }
    });
    EXPECT_EQ(calls, 1);
    // Three of the pointers are null by now; the remaining one is the cell that was being visited.
    for (auto* c : cells) {
        matrix::destroyArray(c);
    }
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
}

// The cell outlives its instance. Removing it must clear the flag without creating a new context
// just to look for the entry.
TEST_F(GcList, RemovingFromAnEndedInstanceOnlyClearsTheFlag)
{
    ryArray_tag* c = make_cell(0);
    foundation::usm::test::end_instance();
    matrix::gclist::removeFromGcList(c);
    EXPECT_FALSE(c->has_flag(matrix::flags::gc_list_member));
    EXPECT_EQ(matrix::internal::contextIfPresent(), nullptr);
    matrix::destroyArray(c);
}

// An exception must not leave a walk, whether it comes from the action or from calling an empty
// std::function, which throws bad_function_call.
TEST_F(GcList, AThrowingActionEndsTheProcess)
{
    ryArray_tag* c = make_cell(0);
    EXPECT_DEATH(matrix::gclist::forEachElement([](ryArray_tag*) { throw 1; }),
                 ry_test::fatal(
                     "Exception thrown during action performed",
                     "void matrix::internal::GcList::forEachElement(std::function<void(ryArray_tag*)>) const"));
    EXPECT_DEATH(matrix::gclist::forEachElement(std::function<void(ryArray_tag*)>()),
                 "Exception thrown during action performed");
    matrix::destroyArray(c);
}

TEST_F(GcList, InactiveWithTheFeatureOff)
{
    auto& s = matrix::detail::startup_state();
    s.collection_on = false;
    ryArray_tag* c = make_cell(0);
    matrix::gclist::addToGcList(c);
    EXPECT_FALSE(c->has_flag(matrix::flags::gc_list_member));
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
    EXPECT_TRUE(walk().empty());
    // Switched back before the cell is destroyed, and needed by the tests that follow.
    s.collection_on = true;
    matrix::destroyArray(c);
}

// Building, removing and destroying each have to verify the thread at least once, hence the lower
// bound of three calls.
TEST_F(GcList, TheThreadIsCheckedWhenDiagnosticsAreSupported)
{
    auto& s = matrix::detail::startup_state();
    s.gc_diagnostics_supported = true;
    int before = Tarnwheel::lifecycle_basis::gc::test::verify_calls();
    ryArray_tag* c = make_cell(0);
    matrix::gclist::removeFromGcList(c);
    matrix::destroyArray(c);
    EXPECT_GE(Tarnwheel::lifecycle_basis::gc::test::verify_calls(), before + 3);
    s.gc_diagnostics_supported = false;
}

}  // namespace

namespace {
TEST_F(GcList, ARefusedLookupAddsNothing)
{
    foundation::usm::test::refuse_lookups(true);
    ryArray_tag* c = make_cell(0);
    EXPECT_FALSE(c->has_flag(matrix::flags::gc_list_member));
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
    EXPECT_TRUE(walk().empty());
    foundation::usm::test::refuse_lookups(false);
    // Checked again once lookups work, to show that the refused add was not merely put off.
    EXPECT_EQ(matrix::gclist::getGcListSize(), 0u);
    matrix::destroyArray(c);
}
}  // namespace
