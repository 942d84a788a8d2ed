// Copy-on-write sharing through the control block, in a standalone process
// (no library mode: out-of-memory comes back as false).
#include <gtest/gtest.h>

#include <chrono>
#include <new>
#include <thread>

#include "access/accessors.h"
#include "memory/alloc_list.h"
#include "support/sharing_support.h"

namespace {
using namespace ry_test;
using namespace sharing_test;
namespace flags = matrix::flags;
namespace mt = foundation::core::mem::test;
using matrix::detail::noninlined::ry_array_api::ryUnshareOrEmptyOthers;
using matrix::detail::noninlined::ry_array_api::ryUnshareOtherArrays;

// Exercises headers that share one data block through a control block which counts them and, for
// single-threaded data, also lists them. With a list, the header that wants to write keeps the
// buffer and the others are moved to a common copy or emptied; without one, the header itself must
// take the copy. Allocation failures are injected to show that a failed step leaves the sharing
// intact. Replaceable hooks change the sharing halfway through a call, which imitates another
// thread without starting one.
class Sharing : public HeapBalanced {};

// Three headers sharing one 3-by-4 double block, optionally single-threaded.
struct ThreeWay {
    ryArray_tag* a;
    ryArray_tag* b;
    ryArray_tag* c;
    void* original;
    explicit ThreeWay(bool single_threaded)
    {
        a = make_doubles(3, 4);
        if (single_threaded) {
            // This must come before the copies below, because they inherit the flag and are
            // entered in the sharer list as they attach.
            a->set_data_sharing_single_threaded(true);
        }
        b = shared_copy(a);
        c = shared_copy(a);
        original = a->pdata_;
    }
    ~ThreeWay()
    {
        // The destructor destroys whatever the three members point at by then, so a test that
        // destroys one of them early has to put another array in its place.
        matrix::destroyArray(c);
        matrix::destroyArray(b);
        matrix::destroyArray(a);
    }
    // Gives 0 both for a missing list and for an empty one. It reads through a's control block, so
    // a must still have one.
    std::size_t listed() const { return a->cb_->m_sharers != nullptr ? a->cb_->m_sharers->size() : 0; }
};

bool holds_one_to_twelve(const ryArray_tag* a)
{
    for (int i = 0; i < 12; ++i) {
        // Element i holds 1 + i, so the twelve values run from 1.0 to 12.0. These are exact in a
        // double, which makes a plain comparison sufficient.
        if (doubles(a)[i] != 1.0 + i) {
            return false;
        }
    }
    return true;
}

// Emptied sparse sharers stay valid sparse arrays: no entries, no room, and
// column starts of N + 1 zeros.
TEST_F(Sharing, UnshareAndEmptyOthersLeavesValidEmptySparseArrays)
{
    ryArray_tag* a = make_sparse(3, 4, 2);
    static_cast<std::uint64_t*>(a->word2_)[4] = 1;  // one stored entry in the last column
    // Four columns have five starts. With 0 at index 3 and 1 at index 4, the last column covers
    // the range from 0 up to 1 and the other columns are empty.
    static_cast<std::uint64_t*>(a->word2_)[3] = 0;
    static_cast<double*>(a->pdata_)[0] = 9.0;
    a->set_data_sharing_single_threaded(true);
    ryArray_tag* b = shared_copy(a);
    ryArray_tag* c = shared_copy(a);
    void* own = a->pdata_;
    a->unshare_and_empty_others();
    EXPECT_EQ(a->pdata_, own);
    EXPECT_EQ(static_cast<const std::uint64_t*>(a->word2_)[4], 1u);
    for (ryArray_tag* o : {b, c}) {
        EXPECT_TRUE(o->is_sparse());
        EXPECT_EQ(o->get_m(), 0u);
        // Only the row count drops to 0; the four columns remain. That is enough for ryIsEmpty,
        // and it is why five column starts must still exist.
        EXPECT_EQ(o->get_n(), 4u);
        EXPECT_EQ(o->pdata_, nullptr);
        EXPECT_EQ(o->word1_, nullptr);
        EXPECT_EQ(o->word3_, nullptr);
        ASSERT_NE(o->word2_, nullptr);
        for (int k = 0; k <= 4; ++k) {
            EXPECT_EQ(static_cast<const std::uint64_t*>(o->word2_)[k], 0u) << k;
        }
        EXPECT_TRUE(matrix::detail::noninlined::ry_array_api::ryIsEmpty(o));
    }
    matrix::destroyArray(c);
    matrix::destroyArray(b);
    matrix::destroyArray(a);
}

TEST_F(Sharing, AttachMakesTheBlockAndCountsEverySharer)
{
    ryArray_tag* a = make_doubles(2, 3);
    // Set beforehand so that the loop below can show that attaching to a control block clears it.
    a->set_flag(flags::reusable);
    // An ordinary array has no control block until it is first shared.
    ASSERT_EQ(a->cb_, nullptr);
    ryArray_tag* b = shared_copy(a);
    ASSERT_NE(a->cb_, nullptr);
    EXPECT_EQ(a->cb_, b->cb_);
    EXPECT_EQ(share_count(a), 2u);
    EXPECT_EQ(b->pdata_, a->pdata_);
    for (ryArray_tag* h : {a, b}) {
        EXPECT_TRUE(h->has_flag(flags::attached_to_cb));
        EXPECT_FALSE(h->has_flag(flags::reusable));
    }
    EXPECT_TRUE(a->is_data_shared_with_impl(b));
    EXPECT_TRUE(a->is_data_shared_only_with_impl(b));

    ryArray_tag* c = shared_copy(b);
    EXPECT_EQ(share_count(a), 3u);
    EXPECT_TRUE(a->is_data_shared_with_impl(b));
    // With three sharers, a still shares with b but no longer with b alone, so the two queries now
    // differ.
    EXPECT_FALSE(a->is_data_shared_only_with_impl(b));
    matrix::destroyArray(a);
    matrix::destroyArray(b);
    EXPECT_EQ(share_count(c), 1u);
    // The data outlives the header that created it: a and b are gone, and element 5 still reads 1
    // + 5 = 6.
    EXPECT_DOUBLE_EQ(doubles(c)[5], 6.0);
    matrix::destroyArray(c);
}

TEST_F(Sharing, DetachOfTheOnlyHolderChangesNothing)
{
    ryArray_tag* a = make_doubles(1, 4);
    // A custom deleter is kept in the control block, so setting one gives a lone array a block
    // with a count of 1.
    a->setCustomDeleter(&counting_deleter);
    SharedDataControlBlock* cb = a->cb_;
    const std::uint32_t flags_before = a->flags_;
    // False means there was no other holder to leave the data to, so block, count and flags stay
    // exactly as they were.
    EXPECT_FALSE(a->detach_sharer());
    EXPECT_EQ(a->cb_, cb);
    EXPECT_EQ(share_count(a), 1u);
    EXPECT_EQ(a->flags_, flags_before);
    // The result is 1 for the last holder and 0 while others remain. The deleter count after the
    // destroy shows that the buffer was still released just once.
    EXPECT_EQ(a->release_shared_data(), 1);
    matrix::destroyArray(a);
    EXPECT_EQ(deleter_calls, 1);
}

TEST_F(Sharing, ReleaseOfOneOfTwoSharersLeavesTheOtherSole)
{
    ryArray_tag* a = make_doubles(1, 4);
    ryArray_tag* b = shared_copy(a);
    EXPECT_EQ(b->release_shared_data(), 0);
    // The released header must drop its pointers, or destroying it later would reach the buffer
    // that a still uses.
    EXPECT_EQ(b->pdata_, nullptr);
    EXPECT_EQ(b->cb_, nullptr);
    EXPECT_FALSE(b->has_flag(flags::attached_to_cb));
    EXPECT_EQ(share_count(a), 1u);
    EXPECT_EQ(a->release_shared_data(), 1);
    matrix::destroyArray(b);
    matrix::destroyArray(a);
}

TEST_F(Sharing, SingleThreadedFlagKeepsTheSharerListInStep)
{
    ryArray_tag* a = make_doubles(1, 2);
    a->setCustomDeleter(&counting_deleter);  // a block without sharers
    a->set_data_sharing_single_threaded(true);
    // Setting the flag a second time must not list the same header twice, hence the size of 1
    // below.
    a->set_data_sharing_single_threaded(true);
    ASSERT_NE(a->cb_->m_sharers, nullptr);
    EXPECT_EQ(a->cb_->m_sharers->size(), 1u);
    a->set_data_sharing_single_threaded(false);
    ASSERT_NE(a->cb_->m_sharers, nullptr);  // the list stays, empty
    EXPECT_EQ(a->cb_->m_sharers->size(), 0u);
    EXPECT_FALSE(a->has_flag(flags::single_threaded_sharing));
    matrix::destroyArray(a);
}

TEST_F(Sharing, SingleThreadedSharersAreListedAndCopiesInheritTheFlag)
{
    ThreeWay t(true);
    EXPECT_EQ(t.listed(), 3u);
    EXPECT_TRUE(t.c->has_flag(flags::single_threaded_sharing));
    matrix::destroyArray(t.b);
    // The destructor of t will destroy t.b again, so the dead pointer is replaced by a fresh,
    // unrelated array.
    t.b = make_doubles(1, 1);
    EXPECT_EQ(t.listed(), 2u);
}

TEST_F(Sharing, UnshareAndEmptyOthersLeavesTheOthersEmpty)
{
    ThreeWay t(true);
    t.a->unshare_and_empty_others();
    EXPECT_EQ(t.a->pdata_, t.original);
    EXPECT_FALSE(t.a->has_flag(flags::attached_to_cb));
    EXPECT_TRUE(holds_one_to_twelve(t.a));
    for (ryArray_tag* o : {t.b, t.c}) {
        EXPECT_EQ(o->pdata_, nullptr);
        EXPECT_EQ(o->get_m(), 0u);
        EXPECT_EQ(o->get_n(), 4u);
        // The emptied headers stay together on the old control block, although there is no data
        // left behind it.
        EXPECT_EQ(o->cb_, t.b->cb_);
    }
    EXPECT_NE(t.a->cb_, t.b->cb_);
    EXPECT_EQ(share_count(t.b), 2u);  // the old block no longer counts a
}

TEST_F(Sharing, UnshareOthersGivesTheOthersOneCommonCopy)
{
    ThreeWay t(true);
    EXPECT_TRUE(t.a->unshare_others());
    EXPECT_EQ(t.a->pdata_, t.original);
    EXPECT_FALSE(t.a->has_flag(flags::attached_to_cb));
    EXPECT_NE(t.b->pdata_, t.original);
    // One copy serves both remaining sharers, so b and c go on sharing with each other under the
    // old block with a count of 2.
    EXPECT_EQ(t.b->pdata_, t.c->pdata_);
    EXPECT_EQ(share_count(t.b), 2u);
    EXPECT_TRUE(holds_one_to_twelve(t.b));
    doubles(t.a)[0] = -1.0;  // a's writes no longer reach the others
    EXPECT_DOUBLE_EQ(doubles(t.c)[0], 1.0);
}

TEST_F(Sharing, UnshareOthersMovesTheDeleterWithTheHeaderThatKeepsTheBuffer)
{
    {
        ryArray_tag* a = make_doubles(3, 4);
        a->setCustomDeleter(&counting_deleter);
        a->set_data_sharing_single_threaded(true);
        ryArray_tag* b = shared_copy(a);
        ryArray_tag* c = shared_copy(a);
        SharedDataControlBlock* old = a->cb_;
        EXPECT_TRUE(a->unshare_others());
        // The deleter belongs to the original buffer, which a keeps. So a gets a new block
        // carrying the deleter, and the old block, now in front of an ordinary copy, must lose it.
        // Otherwise destroying b and c would run the deleter on memory it was not meant for.
        ASSERT_NE(a->cb_, nullptr);
        EXPECT_NE(a->cb_, old);
        EXPECT_TRUE(a->hasSameCustomDeleter(&counting_deleter));
        EXPECT_EQ(b->cb_, old);
        EXPECT_FALSE(b->hasCustomDeleter());
        matrix::destroyArray(b);
        matrix::destroyArray(c);
        EXPECT_EQ(deleter_calls, 0);  // the copies are the library's own
        matrix::destroyArray(a);
    }
    EXPECT_EQ(deleter_calls, 1);
}

TEST_F(Sharing, UnshareOthersWithoutMemoryChangesNothing)
{
    ThreeWay t(true);
    // Makes the next allocation fail; passing 0 switches the failure off again.
    mt::fail_nth_allocation(1);
    EXPECT_FALSE(t.a->unshare_others());
    mt::fail_nth_allocation(0);
    for (ryArray_tag* h : {t.a, t.b, t.c}) {
        EXPECT_EQ(h->pdata_, t.original);
        EXPECT_TRUE(h->has_flag(flags::attached_to_cb));
        EXPECT_EQ(h->cb_, t.a->cb_);
    }
    EXPECT_EQ(share_count(t.a), 3u);
    EXPECT_EQ(t.listed(), 3u);

    mt::fail_nth_allocation(1);
    // The published function's result is the reverse of the member's: unshare_others returns false
    // on failure, this one returns true. A null array counts as nothing to do and so gives false.
    EXPECT_TRUE(ryUnshareOtherArrays(t.a));  // true reports the failure
    mt::fail_nth_allocation(0);
    EXPECT_FALSE(ryUnshareOtherArrays(t.a));
    EXPECT_FALSE(ryUnshareOtherArrays(nullptr));
    EXPECT_EQ(t.b->pdata_, t.c->pdata_);
    EXPECT_NE(t.b->pdata_, t.original);
}

TEST_F(Sharing, WithoutASharerListTheHeaderItselfTakesTheCopy)
{
    for (bool empty_others : {false, true}) {
        // Without the single-threaded flag there is no sharer list, so a can't find the other
        // headers to move or empty them. Both calls then fall back to giving a its own copy, and
        // the count goes from 3 to 2.
        ThreeWay t(false);
        if (empty_others) {
            t.a->unshare_and_empty_others();
        } else {
            EXPECT_TRUE(t.a->unshare_others());
        }
        EXPECT_NE(t.a->pdata_, t.original);
        EXPECT_FALSE(t.a->has_flag(flags::attached_to_cb));
        EXPECT_TRUE(holds_one_to_twelve(t.a));
        // The others were neither emptied nor left on a buffer a now owns.
        for (ryArray_tag* o : {t.b, t.c}) {
            EXPECT_EQ(o->pdata_, t.original);
            EXPECT_EQ(o->get_m(), 3u);
            EXPECT_TRUE(holds_one_to_twelve(o));
        }
        EXPECT_EQ(share_count(t.b), 2u);
    }
}

TEST_F(Sharing, UnshareOrEmptyOthers)
{
    EXPECT_TRUE(ryUnshareOrEmptyOthers(nullptr));
    {
        ThreeWay t(true);
        EXPECT_TRUE(ryUnshareOrEmptyOthers(t.a));
        EXPECT_EQ(t.b->pdata_, t.c->pdata_);
        EXPECT_NE(t.b->pdata_, nullptr);
    }
    {
        ThreeWay t(true);
        mt::fail_all_allocations(true);
        // False says that the copy for the others could not be made and they were emptied instead.
        // The header asked for still ends up private with the original buffer.
        EXPECT_FALSE(ryUnshareOrEmptyOthers(t.a));
        mt::fail_all_allocations(false);
        EXPECT_EQ(t.a->pdata_, t.original);
        EXPECT_FALSE(t.a->has_flag(flags::attached_to_cb));
        EXPECT_EQ(t.b->pdata_, nullptr);
        EXPECT_EQ(t.c->pdata_, nullptr);
    }
    {
        // Shared without a list and no memory: a could only go on sharing,
        // so the call fails loudly instead of pretending a is private.
        ThreeWay t(false);
        mt::fail_all_allocations(true);
        EXPECT_THROW(ryUnshareOrEmptyOthers(t.a), std::bad_alloc);
        mt::fail_all_allocations(false);
        // The failed call must not have detached a, so all three headers still count as sharers
        // and the data is untouched.
        EXPECT_EQ(share_count(t.a), 3u);
        EXPECT_TRUE(holds_one_to_twelve(t.b));
    }
}

TEST_F(Sharing, UnshareGivesTheHeaderAPrivateCopy)
{
    ryArray_tag* a = make_doubles(3, 4);
    ryArray_tag* b = shared_copy(a);
    EXPECT_TRUE(b->unshare());
    EXPECT_NE(b->pdata_, a->pdata_);
    EXPECT_TRUE(holds_one_to_twelve(b));
    EXPECT_FALSE(b->has_flag(flags::attached_to_cb));
    // When b leaves, the count falls from 2 to 1, but a stays attached to the block until it is
    // unshared itself.
    EXPECT_EQ(share_count(a), 1u);
    EXPECT_TRUE(a->unshare());  // nothing shared: only the flag goes
    EXPECT_FALSE(a->has_flag(flags::attached_to_cb));
    matrix::destroyArray(a);
    matrix::destroyArray(b);
}

TEST_F(Sharing, UnshareWithoutMemoryKeepsTheSharing)
{
    ryArray_tag* a = make_doubles(3, 4);
    ryArray_tag* b = shared_copy(a);
    mt::fail_all_allocations(true);
    // In a standalone process the failure comes back as false, where library mode throws from the
    // same call. In both cases b keeps sharing.
    EXPECT_FALSE(b->unshare());
    mt::fail_all_allocations(false);
    EXPECT_EQ(b->pdata_, a->pdata_);
    EXPECT_EQ(share_count(a), 2u);
    matrix::destroyArray(a);
    matrix::destroyArray(b);
}

TEST_F(Sharing, UnshareCopiesSparseIndexBlocks)
{
    ryArray_tag* s = make_sparse(4, 3, 5);
    auto* jc = static_cast<std::uint64_t*>(s->word2_);
    auto* ir = static_cast<std::uint64_t*>(s->word1_);
    // These starts put one entry in column 0, one in column 1 and none in column 2. The row
    // indices place them in rows 3 and 0.
    jc[1] = 1;
    jc[2] = 2;
    jc[3] = 2;
    ir[0] = 3;
    ir[1] = 0;
    doubles(s)[0] = 7.0;
    doubles(s)[1] = 8.0;
    ryArray_tag* t = shared_copy(s);
    EXPECT_TRUE(t->unshare());
    EXPECT_NE(t->word1_, s->word1_);
    EXPECT_NE(t->word2_, s->word2_);
    EXPECT_EQ(static_cast<std::uint64_t*>(t->word2_)[3], 2u);
    EXPECT_EQ(static_cast<std::uint64_t*>(t->word1_)[0], 3u);
    EXPECT_DOUBLE_EQ(doubles(t)[1], 8.0);
    // This field holds the room for entries as a number stored in the pointer, not an address. The
    // copy keeps the full room of 5 although only two entries are in use.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(t->word3_), 5u);
    matrix::destroyArray(s);
    matrix::destroyArray(t);
}

TEST_F(Sharing, ShallowUnshareSharesNumericElementsAndCopiesContainers)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* num = make_doubles(1, 1);
    ryArray_tag* inner = make_cell(1);
    put(cell, 0, num);
    put(cell, 1, inner);
    ryArray_tag* other = shared_copy(cell);
    EXPECT_TRUE(other->unshare_shallow());
    EXPECT_NE(other->pdata_, cell->pdata_);
    // A numeric element is not copied at all: both cells hold the same header, and its count rises
    // to 2.
    EXPECT_EQ(slot(other, 0), num);
    EXPECT_EQ(num->refcount_, 2u);
    // A nested cell gets a header of its own, since its slots could be changed through either
    // parent. Its data block is still shared.
    ASSERT_NE(slot(other, 1), inner);
    EXPECT_EQ(slot(other, 1)->pdata_, inner->pdata_);  // a shared-data copy
    EXPECT_EQ(slot(other, 1)->scope_, ryMEMBER_SCOPE);
    matrix::destroyArray(other);
    EXPECT_EQ(num->refcount_, 1u);
    matrix::destroyArray(cell);
}

// The other sharer of g_cell disappears while g_cell's copy is being made,
// as if it had been destroyed on another thread.
ryArray_tag* g_other = nullptr;
// Takes the place of the parent_to_container hook and so runs in the middle of a copy. It acts
// once, because g_other is cleared afterwards. The detach has to come first, while the sharing is
// still recorded; forgetting the data then keeps the other header from freeing it when it is
// destroyed.
bool vanish_other(ryArray_tag*, ryArray_tag*)
{
    if (g_other != nullptr) {
        EXPECT_TRUE(g_other->detach_sharer());
        g_other->forget_data();
        g_other = nullptr;
    }
    return true;
}

TEST_F(Sharing, UnshareThatFindsItselfSoleKeepsItsDataAndDropsTheCopy)
{
    ryArray_tag* cell = make_cell(2);
    put(cell, 0, make_doubles(2, 2));
    put(cell, 1, make_doubles(1, 3));
    ryArray_tag* other = shared_copy(cell);
    void* block = cell->pdata_;
    g_other = other;
    matrix::detail::root_record_seams().parent_to_container = &vanish_other;
    // The count is 2 when the call starts and 1 by the time the copy is made. Since cell is now
    // the only holder, it keeps its own block and discards the copy, which also gives back any
    // holds on the elements and leaves their counts at 1.
    EXPECT_TRUE(cell->unshare());
    EXPECT_EQ(cell->pdata_, block);
    EXPECT_FALSE(cell->has_flag(flags::attached_to_cb));
    EXPECT_EQ(slot(cell, 0)->refcount_, 1u);
    // This header has already forgotten its data, so destroying it leaves the cell's block alone.
    matrix::destroyArray(other);
    matrix::destroyArray(cell);
}

// Builds the whole expected report, such as a message followed by "(sharing:147, bool
// ryArray_tag::unshare())". The number and the signature are part of the match, so a change to
// either in the diagnostic fails the test.
std::string fatal_at(const std::string& message, int line, const std::string& function)
{
    return ry_test::literal(message + " (sharing:" + std::to_string(line) + ", " + function + ")");
}

TEST_F(Sharing, CrossThreadUnshareOfAContainerIsFatalWithDiagnostics)
{
    // The statement runs in a child process, so the hook and the globals it sets do not carry over
    // into later tests. The same disappearance was tolerated in the test before last lines above;
    // here the diagnostic switch is turned on first, and it becomes fatal.
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            ryArray_tag* cell = make_cell(1);
            put(cell, 0, make_doubles(1, 1));
            g_other = shared_copy(cell);
            matrix::detail::root_record_seams().parent_to_container = &vanish_other;
            cell->unshare();
        },
        fatal_at("Attempt to share unsupported ryArray type across threads", 147, "bool ryArray_tag::unshare()"));
}

TEST_F(Sharing, CrossThreadShallowUnshareIsFatal)
{
    EXPECT_DEATH(
        {
            ryArray_tag* cell = make_cell(1);
            put(cell, 0, make_cell(1));
            g_other = shared_copy(cell);
            matrix::detail::root_record_seams().parent_to_container = &vanish_other;
            cell->unshare_shallow();
        },
        fatal_at("Attempt to share unsupported ryArray type across threads", 185,
                 "bool ryArray_tag::unshare_shallow()"));
}

SharedDataControlBlock* g_block = nullptr;
// Forces the count to 1 while unshare_others is asking for a spare record, as if the other sharers
// had let go in the meantime. It returns null because no record is needed for the test.
RootRecord* count_drops_to_one(bool&)
{
    g_block->m_shareCount.store(1);
    return nullptr;
}

TEST_F(Sharing, SingleThreadedDataReleasedOnAnotherThreadIsFatal)
{
    EXPECT_DEATH(
        {
            ThreeWay t(true);
            t.b->root_ = reinterpret_cast<RootRecord*>(&t);  // only tested for NULL
            g_block = t.a->cb_;
            matrix::detail::root_record_seams().make_spare = &count_drops_to_one;
            t.a->unshare_others();
        },
        fatal_at("Attempt to share single-threaded data across threads", 254, "bool ryArray_tag::unshare_others()"));
}

void never_called(void*, ryArray_tag*) { ADD_FAILURE() << "the action ran"; }

TEST_F(Sharing, SeparateSharerRefusesABlockWithOneSharer)
{
    ryArray_tag* a = make_doubles(1, 1);
    a->setCustomDeleter(&counting_deleter);
    SharedDataControlBlock* cb = a->cb_;
    // Separating needs at least one other sharer to stay behind on the block. With a count of 1
    // the call refuses before running the action, and a keeps its block and deleter.
    EXPECT_FALSE(SharedDataControlBlock::separate_sharer(cb, a, &never_called, nullptr));
    EXPECT_EQ(a->cb_, cb);
    EXPECT_EQ(share_count(a), 1u);
    EXPECT_TRUE(a->hasCustomDeleter());
    matrix::destroyArray(a);
}

TEST_F(Sharing, DestroyingASharerThatMustUnshareWithoutMemoryStillCompletes)
{
    expect_unsharing_destroy_without_memory_completes(0);
}

TEST_F(Sharing, DestroyingASharerThatMustUnshareFreesItsPrivateCopy)
{
    ryArray_tag* cell = make_cell(1);
    put(cell, 0, make_doubles(2, 2));
    ryArray_tag* other = shared_copy(cell);
    ASSERT_NE(other->root_, nullptr);  // the shared copy's root record
    auto& seams = matrix::detail::root_record_seams();
    const auto reachable = seams.reachable_elsewhere;
    // Replacing this check makes the destroy take the path where the header first has to unshare,
    // so a private copy is created only to be thrown away. The original is saved above and put
    // back before the cell is destroyed.
    seams.reachable_elsewhere = &not_reachable;
    const long before = mt::outstanding_blocks();
    matrix::destroyArray(other);
    EXPECT_EQ(mt::outstanding_blocks(), before);
    EXPECT_EQ(share_count(cell), 1u);
    seams.reachable_elsewhere = reachable;
    matrix::destroyArray(cell);
}

scData* build_view(ryArray_tag* a)
{
    auto* v = new scData{};
    // Eight bytes for each element, so 32 for a 2-by-2 array. There is no second buffer, which
    // m_pi records with a special marker rather than null.
    v->m_pr = matrix::detail::noninlined::ry_array_api::ryMallocEx(8 * a->numel());
    v->m_pi = matrix::detail::scData_no_plane;
    v->m_valid = true;
    return v;
}

TEST_F(Sharing, ViewIsBuiltOnceUnderTheLockForComplexArrays)
{
    const std::uint64_t dims[2] = {2, 2};
    ryArray_tag* z = new ryArray_tag(ryDOUBLE_CLASS + 32, 64, true, dims, 2);
    ryArray_tag* r = make_doubles(2, 2);
    auto& seam = matrix::detail::separate_complex_seams();
    const auto registered = seam.build;
    EXPECT_NE(registered, nullptr);  // start-up registered the complex-storage builder
    seam.build = nullptr;
    // A failed attempt must not be remembered, because the same call succeeds once a builder is
    // registered below.
    EXPECT_EQ(z->get_or_create_scData(false), nullptr);  // nothing can build one
    seam.build = &build_view;
    scData* v = z->get_or_create_scData(false);
    ASSERT_NE(v, nullptr);
    // The view is stored with the array, so a second request returns the same pointer instead of
    // building another.
    EXPECT_EQ(z->get_or_create_scData(false), v);
    EXPECT_EQ(z->get_scData(), v);
    EXPECT_EQ(r->get_or_create_scData(false), nullptr);  // real and not forced
    EXPECT_NE(r->get_or_create_scData(true), nullptr);
    // The lock taken while building must have been released again, or the next user of the block
    // would wait forever.
    EXPECT_FALSE(z->cb_->is_locked());
    seam.build = registered;
    matrix::destroyArray(z);
    matrix::destroyArray(r);
}

TEST_F(Sharing, SpinLockWaiterYieldsWhileTheHolderKeepsTheLock)
{
    ryArray_tag* a = make_doubles(1, 1);
    // Setting a deleter is a way to give an unshared array a control block, and with it a lock to
    // test.
    a->setCustomDeleter(&counting_deleter);
    SharedDataControlBlock* cb = a->cb_;
    // Taken before the waiter starts, so the waiter is certain to find the lock held.
    cb->lock();
    std::atomic<bool> got{false};
    std::uint64_t yields = 0;
    std::thread waiter([&] {
        cb->lock();
        got = true;
        // The yield counter belongs to the calling thread, so it must be read inside the waiter.
        // The plain variable is fine for the result because the main thread reads it only after
        // the join.
        yields = matrix::detail::spin_lock_yields_of_this_thread();
        cb->unlock();
    });
    // Gives the waiter time to start and to go from spinning to yielding while the lock is still
    // held.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(got.load());
    cb->unlock();
    waiter.join();
    EXPECT_TRUE(got.load());
    EXPECT_GT(yields, 0u);
    matrix::destroyArray(a);
}

}  // namespace
