/*
 * Checks how temporary arrays are held on a stack of contexts, which of them go when a context
 * closes, and what is reported or fatal on the way. Most tests open a context, make arrays with
 * temp(), close it through the matrix functions and then compare the recorded deletions with what
 * current() still lists. The base context has depth 1, so the first context a test opens is number
 * 2. The record of deletions is a file-wide vector which SetUp clears, and a block's address has
 * to be read before its array can go. Death tests switch diagnostics on inside the statement, so
 * the setting stays in the child process.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/destroy.h"
#include "fixture.h"
#include "memory/array_list.h"
#include "memory/scope.h"
#include "support/fatal_text.h"
#include "support/makers.h"

namespace {
using namespace matrix::detail::noninlined::ry_array_api;
using ry_test::fatal;
using ry_test::make_numeric;

// Arrays whose destruction is observable: each data block goes through a
// deleter that records it.
std::vector<void*> destroyed;
// Records the address before the block is freed; later code only compares these addresses and does
// not read through them. It has to hand the block back to the aligned heap, because the base
// fixture's TearDown compares the number of outstanding blocks with the count taken at the start.
void recording_deleter(void* p) noexcept
{
    destroyed.push_back(p);
    foundation::core::mem::aligned_heap::free(p);
}

// Within its tests the fixture's own name hides the class under test, which is why that class is
// written out in full as matrix::internal::ArrayList.
class ArrayList : public LifetimeTest {
protected:
    void SetUp() override
    {
        // The base SetUp ends the previous instance, which may destroy arrays left on its lists
        // and so record more deletions. Clearing the vector has to come after it, or a test could
        // start with foreign entries.
        LifetimeTest::SetUp();
        destroyed.clear();
    }
    // Looks the list up through ctx() on each call, so no reference is held across the tests that
    // end the instance halfway.
    matrix::internal::ArrayList& list() { return ctx().arrayList; }
    // A temporary 1x1 double whose destruction is recorded.
    ryArray_tag* temp()
    {
        // The scope change is what puts the array on the current context's list. From then on
        // closing that context destroys it, so callers may drop the returned pointer. An array
        // that is kept or leaves temporary scope outlives the context it was made in.
        ryArray_tag* a = make_numeric(1, 1);
        a->setCustomDeleter(&recording_deleter);
        rySetArrayScope(a, ryTEMPORARY_SCOPE);
        return a;
    }
    // Compares addresses only, so the caller must have saved the data pointer while the array
    // still existed.
    static bool was_destroyed(void* data)
    {
        return std::find(destroyed.begin(), destroyed.end(), data) != destroyed.end();
    }
    // Lists the entries of the innermost context alone, from its mark up to the end, oldest first.
    // An entry whose array was taken off from a nested context would show up here as a null
    // pointer.
    std::vector<ryArray_tag*> current()
    {
        std::vector<ryArray_tag*> v;
        for (std::size_t i = list().current_mark(); i < list().entries(); ++i) {
            v.push_back(list().entry(i));
        }
        return v;
    }
};

// The keep list names c before a, yet the survivors are expected as a, c: they move to the
// enclosing context in the order they were added, not in the order they were named.
TEST_F(ArrayList, ExitKeepsNamedArraysInOrderAndDestroysTheRest)
{
    int outer = matrix::ryEnterNewArrayListContext();
    int depth = matrix::ryEnterNewArrayListContext();
    EXPECT_EQ(depth, outer + 1);
    ryArray_tag* a = temp();
    ryArray_tag* b = temp();
    ryArray_tag* c = temp();
    // The header of b is gone after the exit, so its data address is taken now.
    void* b_data = b->pdata_;
    ryArray_tag* keep[] = {c, a};
    matrix::ryExitArrayListContext(depth, keep, 2, true);
    EXPECT_EQ(destroyed, std::vector<void*>{b_data});
    EXPECT_EQ(list().depth(), static_cast<std::size_t>(outer));
    EXPECT_EQ(current(), (std::vector<ryArray_tag*>{a, c}));
    EXPECT_TRUE(ryIsTemp(a));
    EXPECT_TRUE(ryIsTemp(c));
    // a and c belong to the outer context by now, and this call is what destroys them.
    matrix::ryExitArrayListContext(outer, nullptr, 0, true);
}

// Destruction runs from the newest entry to the oldest, so three arrays added as a, b, c are
// recorded as c, b, a.
TEST_F(ArrayList, ExitWithoutKeepsDestroysNewestFirst)
{
    int depth = matrix::ryEnterNewArrayListContext();
    ryArray_tag* a = temp();
    ryArray_tag* b = temp();
    ryArray_tag* c = temp();
    c->refcount_ = 3;  // an orphan is destroyed whatever its count
    c->internal_refs_ = 2;
    std::vector<void*> expected = {c->pdata_, b->pdata_, a->pdata_};
    matrix::ryExitArrayListContext(depth, nullptr, 0, true);
    EXPECT_EQ(destroyed, expected);
    EXPECT_TRUE(matrix::isArrayListContextEmpty());
}

// A NULL keep list or a negative count keeps nothing (and reads nothing).
TEST_F(ArrayList, NullKeepOrNegativeCountKeepsNothing)
{
    int depth = matrix::ryEnterNewArrayListContext();
    // The result can be dropped because the list holds the array.
    temp();
    matrix::ryExitArrayListContext(depth, nullptr, 3, true);
    EXPECT_EQ(destroyed.size(), 1u);
    depth = matrix::ryEnterNewArrayListContext();
    ryArray_tag* a = temp();
    ryArray_tag* keep[] = {a};
    // The list is valid and names a, but the count of -1 makes it count as empty, so a is
    // destroyed too and the total rises from 1 to 2.
    matrix::ryExitArrayListContext(depth, keep, -1, true);
    EXPECT_EQ(destroyed.size(), 2u);
    EXPECT_EQ(list().depth(), 1u);
}

// The keep list names an array that is not in the closing context, and names it twice. It must
// neither be destroyed nor gain another entry: the outer context still lists it exactly once.
TEST_F(ArrayList, KeepingAnArrayOfTheEnclosingContextChangesNothingForIt)
{
    int outer = matrix::ryEnterNewArrayListContext();
    ryArray_tag* a = temp();
    int inner = matrix::ryEnterNewArrayListContext();
    void* b_data = temp()->pdata_;
    ryArray_tag* keep[] = {a, a};
    matrix::ryExitArrayListContext(inner, keep, 2, true);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_TRUE(was_destroyed(b_data));
    EXPECT_EQ(current(), std::vector<ryArray_tag*>{a});
    matrix::ryExitArrayListContext(outer, nullptr, 0, true);
}

// A temporary of an enclosing context that stops being temporary inside a
// nested context comes off the enclosing list: closing that context must not
// destroy it while its new holder has it (ASan reports the use otherwise).
TEST_F(ArrayList, AnOuterTemporaryLeavingTemporaryScopeComesOffItsList)
{
    int outer = matrix::ryEnterNewArrayListContext();
    ryArray_tag* a = temp();
    void* other_data = temp()->pdata_;
    int inner = matrix::ryEnterNewArrayListContext();
    // The inner context is current here while the entry of a lies in the outer one, so the removal
    // has to reach below the current context's mark.
    rySetArrayScope(a, ryGLOBAL_SCOPE);
    matrix::ryExitArrayListContext(inner, nullptr, 0, true);
    matrix::ryExitArrayListContext(outer, nullptr, 0, true);
    // Neither exit may touch a; the one recorded block belongs to the other temporary of the outer
    // context.
    EXPECT_EQ(destroyed, std::vector<void*>{other_data});
    EXPECT_EQ(a->scope_, ryGLOBAL_SCOPE);
    EXPECT_EQ(a->refcount_, 1u);
    // In global scope a is on no context's list, so the test has to destroy it itself or the block
    // count in TearDown would not match.
    matrix::destroyArray(a);
}

// Clearing empties the current context without closing it: the depth stays the same and new
// temporaries can be added. The push and pop pair that follows does the same work as enter and
// exit, but without a depth number to check.
TEST_F(ArrayList, ClearDestroysButKeepsTheContext)
{
    int depth = matrix::ryEnterNewArrayListContext();
    temp();
    temp();
    EXPECT_FALSE(matrix::isArrayListContextEmpty());
    matrix::clearArrayListContext(true);
    EXPECT_EQ(destroyed.size(), 2u);
    EXPECT_TRUE(matrix::isArrayListContextEmpty());
    EXPECT_EQ(list().depth(), static_cast<std::size_t>(depth));
    matrix::pushArrayListContext();
    temp();
    ryArray_tag* kept = temp();
    ryArray_tag* keep[] = {kept};
    // Two arrays went with the clear. The pop destroys the one that is not named, which makes
    // three, and moves the kept one into the context below.
    matrix::popArrayListContext(keep, true);
    EXPECT_EQ(destroyed.size(), 3u);
    EXPECT_EQ(current(), std::vector<ryArray_tag*>{kept});
    matrix::ryExitArrayListContext(depth, nullptr, 0, true);
}

// With diagnostics off, closing the base context with arrays to keep leaves
// them in the base context (there is nothing to fold them into) and keeps the
// context open for the next temporary.
TEST_F(ArrayList, TheBaseContextIsNeverClosed)
{
    // No context has been entered yet, so both arrays land in the base context.
    ryArray_tag* kept = temp();
    temp();
    ryArray_tag* keep[] = {kept};
    matrix::ryExitArrayListContext(1, keep, 1, true);
    EXPECT_EQ(list().depth(), 1u);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(current(), std::vector<ryArray_tag*>{kept});
    // The base context still counts as 1 after the attempt to close it, so the next one is number
    // 2.
    EXPECT_EQ(matrix::ryEnterNewArrayListContext(), 2);
    temp();
    matrix::ryExitArrayListContext(2, nullptr, 0, true);
    // With nothing to keep, the base context is emptied but stays open. The count is one array
    // from the first exit, one from context 2 and now the one kept earlier: 3.
    matrix::ryExitArrayListContext(1, nullptr, 0, true);
    EXPECT_EQ(destroyed.size(), 3u);
    EXPECT_EQ(list().depth(), 1u);
}

// The number passed is that of the outer context while the inner one is current. With diagnostics
// off the mismatch closes just the current context, so the first call ends at the outer depth and
// the second call, with the same number, closes the outer one. The next test shows the same
// mismatch ending the process.
TEST_F(ArrayList, WrongDepthClosesTheCurrentContextWithDiagnosticsOff)
{
    int outer = matrix::ryEnterNewArrayListContext();
    matrix::ryEnterNewArrayListContext();
    temp();
    matrix::ryExitArrayListContext(outer, nullptr, 0, true);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(list().depth(), static_cast<std::size_t>(outer));
    matrix::ryExitArrayListContext(outer, nullptr, 0, true);
}

// Three misuses end the process once diagnostics are on: keeping arrays when the base context is
// popped, closing with the wrong depth, and closing a context when no library context exists.
TEST_F(ArrayList, ConsistencyFailuresAreFatalWithDiagnosticsOn)
{
    const std::string popping = "Array list consistency error: Popping incorrect array list context";
    const std::string exit_fn = "void matrix::ryExitArrayListContext(int, ryArray**, int, bool)";
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            ryArray_tag* a = temp();
            list().popContext({&a, 1}, true);
        },
        fatal("No prior array list context into which to fold ryArrays",
              "void matrix::internal::ArrayList::popContext(std::span<ryArray_tag* const>, bool)"));
    // Opened outside the death statement, so both contexts already exist when the child passes the
    // outer depth while the inner one is current.
    int outer = matrix::ryEnterNewArrayListContext();
    matrix::ryEnterNewArrayListContext();
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            matrix::ryExitArrayListContext(outer, nullptr, 0, true);
        },
        fatal(popping, exit_fn));
    // From here there is no library context. Depth 0, which a refused enter hands out, must pass
    // without complaint, so the death has to come from the call with 2.
    foundation::usm::test::end_instance();
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            matrix::ryExitArrayListContext(0, nullptr, 0, true);  // accepted without a context
            matrix::ryExitArrayListContext(2, nullptr, 0, true);
        },
        fatal(popping, exit_fn));
}

// The consistency checks of the stack channel, one child process each.
TEST_F(ArrayList, StackChannelChecksAreFatalWithDiagnosticsOn)
{
    const std::string another =
        "Array list consistency error: Array is on array list in another context:\n"
        "Possible call to rySetCell, rySetField, rySetFieldByNumber or ryDestroyArray\non input argument";
    const std::string add_fn = "void matrix::internal::ArrayList::addArrayDebug(ryArray_tag*)";
    const std::string remove_fn = "void matrix::internal::ArrayList::removeArrayDebug(ryArray_tag*)";
    // Turning this channel on is what makes add and remove check their arguments against the
    // recorded arrays. Each child calls it for itself, and where it is called decides which arrays
    // have a record.
    auto on = [] {
        foundation::log::test::start_capture();
        foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 4);
        foundation::core::diag::set_fl_diag_terminate(true);
    };
    EXPECT_DEATH({ on(); list().add(nullptr); },
                 fatal("Array list consistency error: Cannot add null to array list", add_fn));
    EXPECT_DEATH({ on(); list().remove(nullptr); },
                 fatal("Array list consistency error: Cannot remove null from array list", remove_fn));
    // temp() has already added the array in this same context, so the second add is a duplicate.
    EXPECT_DEATH(
        {
            on();
            ryArray_tag* a = temp();
            list().add(a);
        },
        fatal("Array list consistency error: Array is already on array list", add_fn));
    EXPECT_DEATH(
        {
            ryArray_tag* a = temp();  // recorded before the channel is on
            on();
            list().remove(a);
        },
        fatal("Array list consistency error: Array is not on array list", remove_fn));
    // The array is recorded at depth 1 and leaves temporary scope while depth 2 is current. With
    // the channel off this is allowed, as the test of an outer temporary shows; with it on, the
    // difference in depth is fatal.
    EXPECT_DEATH(
        {
            on();
            ryArray_tag* a = temp();
            matrix::ryEnterNewArrayListContext();
            rySetArrayScope(a, ryMEMBER_SCOPE);
        },
        fatal(another, remove_fn));
    // The same difference in depth seen from add: the array is already listed, but in an outer
    // context, so the message is the one about another context and not the one about a duplicate.
    EXPECT_DEATH(
        {
            on();
            ryArray_tag* a = temp();
            matrix::ryEnterNewArrayListContext();
            list().add(a);
        },
        fatal(another, add_fn));
}

// The event suffix: "\n( Event generated in <function> at line <n> from array_list )".
bool ends_with_event_suffix(const std::string& m)
{
    const std::string head =
        "\n( Event generated in void matrix::internal::ArrayList::clearContextImpl(bool) at line ";
    const std::string tail = " from array_list )";
    // Searches from the end, so an earlier occurrence of the same words in the message is passed
    // over.
    std::size_t at = m.rfind(head);
    // The length test has to come before compare: for a message shorter than the tail the
    // subtraction would wrap round and compare would throw.
    if (at == std::string::npos || m.size() < tail.size() || m.compare(m.size() - tail.size(), tail.size(), tail) != 0) {
        return false;
    }
    std::size_t digits_begin = at + head.size(), digits_end = m.size() - tail.size();
    // An empty range, or a tail that starts inside the head, holds no number.
    if (digits_end <= digits_begin) {
        return false;
    }
    for (std::size_t i = digits_begin; i < digits_end; ++i) {
        if (m[i] < '0' || m[i] > '9') {
            return false;
        }
    }
    return true;
}

// With just the report channel on, an exit that is not quiet writes a single summary, however many
// orphans there were. The text after "from:" is not compared in full, only its closing lines.
TEST_F(ArrayList, SummaryReportOnTheReportChannel)
{
    foundation::log::test::start_capture();
    foundation::log::test::set_channel_severity("matrix::arraylist", 4);
    int depth = matrix::ryEnterNewArrayListContext();
    temp();
    temp();
    matrix::ryExitArrayListContext(depth, nullptr, 0, false);
    auto records = foundation::log::test::captured("matrix::arraylist");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_TRUE(foundation::log::test::captured("matrix::arraylist_stacks").empty());
    const std::string& m = records[0].message;
    EXPECT_EQ(records[0].severity, 4);
    // rfind with position 0 can only match at the start, so this is a test for the prefix. Both
    // temporaries lie in context 2, hence "2 orphan" and "context 2".
    EXPECT_EQ(m.rfind("2 orphan ryArrays found exiting array list context 2 from:\n", 0), 0u) << m;
    EXPECT_NE(m.find("\n====> Re-run with full diagnostics for details\n( Event generated in "), std::string::npos)
        << m;
    EXPECT_TRUE(ends_with_event_suffix(m)) << m;
}

// When the stack channel is on as well, it takes over the whole report and the report channel gets
// nothing. It carries the summary followed by one message for each orphan, newest first.
TEST_F(ArrayList, DetailedReportOnTheStackChannel)
{
    foundation::log::test::start_capture();
    int depth = matrix::ryEnterNewArrayListContext();
    ryArray_tag* unrecorded = temp();  // added before the channel was on
    foundation::log::test::set_channel_severity("matrix::arraylist", 4);
    foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 8);
    ryArray_tag* recorded = temp();
    // The record holds the depth at which the array was added.
    EXPECT_EQ(list().debug_records().at(recorded).depth, 2u);
    // The addresses are turned into text before the exit, through the stream's own pointer format,
    // so that they can be matched with the messages.
    std::ostringstream newer, older;
    newer << static_cast<const void*>(recorded);
    older << static_cast<const void*>(unrecorded);
    matrix::ryExitArrayListContext(depth, nullptr, 0, false);

    EXPECT_TRUE(foundation::log::test::captured("matrix::arraylist").empty());
    auto records = foundation::log::test::captured("matrix::arraylist_stacks");
    // One summary and two orphans. The array added last is numbered 1 of 2 and has a recorded
    // origin; the older one, added before the channel was on, has none.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[0].message.rfind("2 orphan ryArrays found exiting array list context 2 from:\n", 0), 0u);
    EXPECT_TRUE(ends_with_event_suffix(records[0].message)) << records[0].message;
    EXPECT_EQ(records[1].message.rfind("ryArray@" + newer.str() +
                                           " (1 of 2) orphaned in context 2 at exit. Originally pushed onto array "
                                           "list from:\n",
                                       0),
              0u)
        << records[1].message;
    // Nothing follows this text, so the whole message can be compared and not just its start.
    EXPECT_EQ(records[2].message, "ryArray@" + older.str() +
                                      " (2 of 2) orphaned in context 2 at exit. **No record of this array being "
                                      "pushed onto list**");
    EXPECT_EQ(records[1].severity, 8);
    // Destroying the orphans also has to drop their records.
    EXPECT_TRUE(list().debug_records().empty());
}

// Folding a kept array into the enclosing context must rewrite the depth in its record, here from
// 2 to 1.
TEST_F(ArrayList, KeptArraysTakeTheEnclosingDepthInTheirRecords)
{
    foundation::log::test::start_capture();
    foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 8);
    int depth = matrix::ryEnterNewArrayListContext();
    ryArray_tag* a = temp();
    ryArray_tag* keep[] = {a};
    matrix::ryExitArrayListContext(depth, keep, 1, true);
    EXPECT_EQ(list().debug_records().at(a).depth, 1u);
    // Leaving temporary scope at that depth is consistent.
    foundation::core::diag::set_fl_diag_terminate(true);
    // Diagnostics are fatal now, so a record that still said 2 would end the process here as an
    // array of another context.
    matrix::destroyArray(a);
    EXPECT_TRUE(list().debug_records().empty());
}

// A record left by an array that left the list while the channel was off
// must not make a later array at the same address look like a duplicate.
TEST_F(ArrayList, RecordsDoNotOutliveTheirArrays)
{
    foundation::log::test::start_capture();
    foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 8);
    ryArray_tag* a = temp();
    foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 0);
    matrix::destroyArray(a);
    EXPECT_TRUE(list().debug_records().empty());
}

// Both channels are on and an orphan exists, so the silence comes from the last argument of the
// exit call alone.
TEST_F(ArrayList, QuietWritesNothing)
{
    foundation::log::test::start_capture();
    foundation::log::test::set_channel_severity("matrix::arraylist", 4);
    foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 4);
    int depth = matrix::ryEnterNewArrayListContext();
    temp();
    matrix::ryExitArrayListContext(depth, nullptr, 0, true);
    EXPECT_TRUE(foundation::log::test::captured("matrix::arraylist").empty());
    EXPECT_TRUE(foundation::log::test::captured("matrix::arraylist_stacks").empty());
}

// At the fatal severity the summary still has to come out before the process ends, since the death
// test matches it in the child's error output. The wording does not change for a single orphan.
TEST_F(ArrayList, AFatalChannelEndsTheProcessAfterTheReport)
{
    EXPECT_DEATH(
        {
            foundation::log::test::start_capture();
            foundation::log::test::set_channel_severity("matrix::arraylist", foundation::log::fatal_severity);
            int depth = matrix::ryEnterNewArrayListContext();
            temp();
            matrix::ryExitArrayListContext(depth, nullptr, 0, false);
        },
        "1 orphan ryArrays found exiting array list context 2 from:");
}

// While lookups are refused no list can be reached: entering gives 0 in place of a depth and
// exiting does nothing.
TEST_F(ArrayList, RefusedLookupsLeaveEverythingAlone)
{
    ryArray_tag* a = make_numeric(1, 1);
    foundation::usm::test::refuse_lookups(true);
    EXPECT_EQ(matrix::ryEnterNewArrayListContext(), 0);
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    // The array could not be put on a list, so its scope must not change either; a temporary that
    // no context holds would be destroyed by nobody.
    EXPECT_EQ(a->scope_, ryLOCAL_SCOPE);
    EXPECT_TRUE(matrix::isArrayListContextEmpty());
    matrix::ryExitArrayListContext(2, nullptr, 0, true);
    foundation::usm::test::refuse_lookups(false);
    matrix::destroyArray(a);
}

// The guard opens a context on both the array list and the allocation list and swaps the error
// mode; its destructor undoes all three. Mode 5 is set beforehand so that restoring the previous
// mode can be told from falling back to the default.
TEST_F(ArrayList, GuardKeepsItsListAndRestoresTheErrorMode)
{
    matrix::setErrorMode(static_cast<matrix::ErrorMode>(5));
    ryArray_tag* kept = nullptr;
    {
        matrix::arraylist_alloclist_errormode_guard guard(static_cast<matrix::ErrorMode>(0xFFFFFFFF));
        EXPECT_EQ(matrix::getErrorMode(), static_cast<matrix::ErrorMode>(0xFFFFFFFF));
        EXPECT_EQ(guard.previous, static_cast<matrix::ErrorMode>(5));
        kept = temp();
        temp();
        ryMalloc(64);
        // The destructor reads this list, so an array has to be added before the block ends. The
        // second temporary is not named and is destroyed.
        guard.keep.push_back(kept);
    }
    EXPECT_EQ(matrix::getErrorMode(), static_cast<matrix::ErrorMode>(5));
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_EQ(current(), std::vector<ryArray_tag*>{kept});
    // Depth 1 shows that the context in which the ryMalloc block was made has been closed.
    EXPECT_EQ(ctx().allocList.depth(), 1u);
    EXPECT_EQ(list().depth(), 1u);
}

// The guard is destroyed during unwinding, before the handler runs. Nothing was added to its keep
// list, so the temporary goes, and although the report channel is on no orphan is reported.
TEST_F(ArrayList, GuardRestoresTheErrorModeWhenTheCodeThrows)
{
    foundation::log::test::start_capture();
    foundation::log::test::set_channel_severity("matrix::arraylist", 4);
    try {
        matrix::arraylist_alloclist_errormode_guard guard(static_cast<matrix::ErrorMode>(7));
        temp();
        throw std::runtime_error("getter failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(matrix::getErrorMode(), matrix::default_error_mode);
    EXPECT_EQ(destroyed.size(), 1u);
    EXPECT_TRUE(foundation::log::test::captured("matrix::arraylist").empty());  // quiet while unwinding
}

// The pointer refers to the stored mode itself, so a write through it shows in getErrorMode(). The
// stream operator prints the mode as its number.
TEST_F(ArrayList, ErrorMode)
{
    EXPECT_EQ(matrix::getErrorMode(), matrix::default_error_mode);
    matrix::ErrorMode* p = matrix::dko_access::getCurrentErrorModePtr();
    ASSERT_NE(p, nullptr);
    *p = static_cast<matrix::ErrorMode>(42);
    EXPECT_EQ(matrix::getErrorMode(), static_cast<matrix::ErrorMode>(42));
    std::ostringstream os;
    os << matrix::getErrorMode();
    EXPECT_EQ(os.str(), "42");
    // The mode lives with the instance: once that has ended the default is back, and p is not used
    // again.
    foundation::usm::test::end_instance();
    EXPECT_EQ(matrix::getErrorMode(), matrix::default_error_mode);
}

}  // namespace

namespace {
// A host switches the report on through the environment (read at load, so
// the check runs in a fresh process that inherits it).
TEST_F(ArrayList, TheReportChannelCanBeSwitchedOnFromTheEnvironment)
{
    ::setenv("RY_LOG_CHANNELS", "matrix::arraylist=4,bogus,=3,matrix::other=x", 1);
    // Three malformed entries surround the valid one: no value, no name, and a value that is no
    // number. They must not stop the valid entry from taking effect. The child answers through its
    // exit code, 0 only for exactly one record of severity 4, because expectations failing there
    // would not reach the parent.
    EXPECT_EXIT(
        {
            foundation::log::test::start_capture();
            int depth = matrix::ryEnterNewArrayListContext();
            temp();
            matrix::ryExitArrayListContext(depth, nullptr, 0, false);
            auto records = foundation::log::test::captured("matrix::arraylist");
            std::exit(records.size() == 1 && records[0].severity == 4 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("RY_LOG_CHANNELS");
}
// The header's list slot follows its entry: kept arrays move to the
// enclosing context at new positions, nested contexts add above them, and a
// removal in any order after that still takes off exactly its own entry. A
// slot that names another entry (here: cleared or pointed at a hole) falls
// back to the search.
TEST_F(ArrayList, ListSlotsSurviveMovesAndNestedContexts)
{
    // Trace of the positions: o is the outer context's entry, and a, b, c and d are added to the
    // middle one above it. Closing that with b and d kept leaves o, b, d at mark, mark + 1 and
    // mark + 2.
    int outer = matrix::ryEnterNewArrayListContext();
    ryArray_tag* o = temp();
    int middle = matrix::ryEnterNewArrayListContext();
    void* a_data = temp()->pdata_;
    ryArray_tag* b = temp();
    void* c_data = temp()->pdata_;
    ryArray_tag* d = temp();
    void* b_data = b->pdata_;
    ryArray_tag* keep[] = {d, b};
    matrix::ryExitArrayListContext(middle, keep, 2, true);  // a and c go; b, d move in front
    EXPECT_EQ(destroyed, (std::vector<void*>{c_data, a_data}));
    // The outer context is current again, so this is the position of o.
    const std::size_t mark = list().current_mark();
    ASSERT_EQ(list().entries(), mark + 3);
    EXPECT_EQ(list().entry(mark + 1), b);
    EXPECT_EQ(list().entry(mark + 2), d);

    int inner = matrix::ryEnterNewArrayListContext();
    ryArray_tag* e = temp();
    // b leaves from inside the nested context: its entry in the enclosing
    // context becomes a hole; o and d stay.
    rySetArrayScope(b, ryLOCAL_SCOPE);
    // The entry turns null and the ones above it do not slide down, so the positions of o and d
    // stay valid for their own later removal.
    EXPECT_EQ(list().entry(mark + 1), nullptr);
    EXPECT_EQ(list().entry(mark), o);
    EXPECT_EQ(list().entry(mark + 2), d);
    // A stale slot is searched for.
    e->list_slot_ = 0;
    // The cleared slot does not lead to e, so the removal succeeds only if the list is searched.
    rySetArrayScope(e, ryLOCAL_SCOPE);
    EXPECT_TRUE(matrix::isArrayListContextEmpty());
    // d itself sits at entry mark + 2. The value names b's hole at mark + 1 because slots are
    // counted from one, which leaves 0 free to mean no slot.
    d->list_slot_ = static_cast<std::uint32_t>(mark + 2);  // names b's hole
    rySetArrayScope(d, ryLOCAL_SCOPE);
    // d lay in the enclosing context: its entry became a hole there.
    EXPECT_EQ(list().entries(), list().current_mark());
    EXPECT_EQ(list().entry(mark + 2), nullptr);
    EXPECT_EQ(list().entry(mark), o);
    matrix::ryExitArrayListContext(inner, nullptr, 0, true);
    // Holes still count: the outer context spans three entries, of which only o is an array.
    EXPECT_EQ(list().entries(), mark + 3);
    matrix::ryExitArrayListContext(outer, nullptr, 0, true);
    EXPECT_EQ(destroyed.size(), 3u);  // a, c and o; never b, d or e
    EXPECT_FALSE(was_destroyed(b_data));
    // These three went to local scope and are on no list, so the test has to destroy them.
    matrix::destroyArray(b);
    matrix::destroyArray(d);
    matrix::destroyArray(e);
}

}  // namespace
