// Reachability walks and their cached tokens, the cycle detector's question,
// the visitors, sharing rings and the fault-injection pass.
#include "memory/containment.h"
#include "roots_support.h"

using namespace roots_test;

using Walks = RootsTest;

namespace {
bool rooted(RootRecord* r, bool& o) { return api::ryIsRooted(RootRecordPtr(r), o); }
bool rooted(RootRecord* r)
{
    bool o = false;
    return rooted(r, o);
}
bool any_marked(const CellChain& c)
{
    for (ryArray_tag* a : c.cells) {
        if (a->root_->has(st::walk_mark)) {
            return true;
        }
    }
    return false;
}
}  // namespace

TEST_F(Walks, RootsAndInvalidRecords)
{
    RootRecordPtr h = api::ryCreateRootRecord();
    bool o = true;
    EXPECT_FALSE(api::ryIsRooted(h, o));  // no parents, no ring
    EXPECT_FALSE(o);
    api::rySetIsRoot(h, true);
    EXPECT_TRUE(api::ryIsRooted(h, o));
    api::ryReleaseRootRecord(h);
    o = true;
    EXPECT_FALSE(rooted(h.get(), o));  // invalid: a null handle
    EXPECT_FALSE(o);
}

// Two host records that are each other's parent, one also naming released
// parents on both sides of the other: walking the cycle revisits the map
// that an outer step is iterating, which must stay intact. Nothing roots them.
TEST_F(Walks, CycleOverAMapWithReleasedParents)
{
    std::vector<RootRecordPtr> dead;
    for (int i = 0; i < 8; ++i) {
        dead.push_back(api::ryCreateRootRecord());
    }
    RootRecordPtr h1 = api::ryCreateRootRecord();
    for (int i = 0; i < 8; ++i) {
        dead.push_back(api::ryCreateRootRecord());
    }
    RootRecordPtr h2 = api::ryCreateRootRecord();
    for (int i = 0; i < 8; ++i) {
        dead.push_back(api::ryCreateRootRecord());
    }
    api::ryAddParentRoot(h1, h2);
    api::ryAddParentRoot(h2, h1);
    for (RootRecordPtr& d : dead) {
        api::ryAddParentRoot(h1, d);
        api::ryReleaseRootRecord(d);
    }
    bool o = true;
    EXPECT_FALSE(api::ryIsRooted(h1, o));
    EXPECT_FALSE(api::ryIsRooted(h2, o));
    EXPECT_FALSE(o);
    api::ryReleaseRootRecord(h1);
    api::ryReleaseRootRecord(h2);
}

// The bounded search reaches three levels up; a fourth needs the full walk.
// Both leave one rooted token on every record of the path, and a repeat
// query is answered from it.
TEST_F(Walks, RootedChainsShareOneToken)
{
    for (std::size_t distance : {3u, 4u}) {
        SCOPED_TRACE(distance);
        CellChain chain(distance + 1, true);
        EXPECT_TRUE(rooted(chain.at(0)));
        matrix::detail::roots::PathToken* t = chain.at(0)->fPathToken;
        ASSERT_NE(t, nullptr);
        EXPECT_EQ(*t & 7, tk::live | tk::rooted);
        EXPECT_EQ(*t >> 3, distance + 1);
        for (std::size_t i = 0; i <= distance; ++i) {
            EXPECT_EQ(chain.at(i)->fPathToken, t);
        }
        EXPECT_TRUE(chain.at(distance)->links & lk::anchor);
        EXPECT_FALSE(chain.at(0)->links & lk::anchor);
        EXPECT_FALSE(any_marked(chain));
        // Answered from the token: the root bit is cleared behind its back.
        chain.at(distance)->state &= static_cast<std::uint8_t>(~st::root);
        EXPECT_TRUE(rooted(chain.at(1)));
        EXPECT_EQ(chain.at(1)->fPathToken, t);
        // The rules drop it when the anchor stops being a root.
        chain.at(distance)->state |= st::root;
        api::rySetIsRootOnArray(chain.cells[distance], false);
        EXPECT_EQ(chain.at(distance)->fPathToken, nullptr);
        EXPECT_FALSE(rooted(chain.at(0)));
    }
}

// Unrooted: a chain the bounded search covers caches nothing; a longer one
// gets a dead-path token from the full walk, which answers the next query
// and is removed by ryInvalidateDeadPath.
TEST_F(Walks, UnrootedChains)
{
    {
        CellChain chain(4, false);
        EXPECT_FALSE(rooted(chain.at(0)));
        EXPECT_EQ(chain.at(0)->fPathToken, nullptr);
    }
    CellChain chain(5, false);
    bool o = true;
    EXPECT_FALSE(rooted(chain.at(0), o));
    EXPECT_FALSE(o);
    matrix::detail::roots::PathToken* t = chain.at(0)->fPathToken;
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(*t & 7, tk::live);
    EXPECT_EQ(*t >> 3, 5u);
    EXPECT_FALSE(any_marked(chain));
    EXPECT_FALSE(rooted(chain.at(2)));
    RootRecordPtr h(chain.at(0));
    api::ryInvalidateDeadPath(h);
    EXPECT_EQ(chain.at(0)->fPathToken, nullptr);
}

TEST_F(Walks, OldSystemDeadPath)
{
    CellChain chain(6, false);
    RootRecord::setReferencedByOldSystem(chain.at(4), true);
    bool o = false;
    EXPECT_FALSE(rooted(chain.at(0), o));
    EXPECT_TRUE(o);
    ASSERT_NE(chain.at(0)->fPathToken, nullptr);
    EXPECT_EQ(*chain.at(0)->fPathToken & 7, tk::live | tk::old_system);
    // Becoming a root drops an old-system dead path.
    api::rySetIsRootOnArray(chain.cells[0], true);
    EXPECT_EQ(chain.at(0)->fPathToken, nullptr);
}

TEST_F(Walks, DeepChainWalkedWithoutRecursion)
{
    constexpr std::size_t n = 100000;
    HostChain chain(n, true);
    EXPECT_TRUE(rooted(chain.chain[0].get()));
    EXPECT_EQ(holders(chain.chain[0].get()), n);
    EXPECT_EQ(chain.chain[n / 2].get()->fPathToken, chain.chain[0].get()->fPathToken);
    for (std::size_t i = 0; i < n; i += 997) {
        EXPECT_FALSE(chain.chain[i].get()->has(st::walk_mark));
    }
}

TEST_F(Walks, UnmarkedParentsForTheCycleDetector)
{
    CellChain chain(3, true);
    RootRecordPtr bottom(chain.at(0));
    EXPECT_TRUE(api::ryIsThereAnUnmarkedParent(bottom));  // itself unmarked
    for (ryArray_tag* c : chain.cells) {
        api::ryMarkRootRecordForCycleDetection(c);
    }
    EXPECT_FALSE(api::ryIsThereAnUnmarkedParent(bottom));
    api::ryUnmarkRootRecordForCycleDetection(chain.cells[2]);
    EXPECT_TRUE(api::ryIsThereAnUnmarkedParent(bottom));
    EXPECT_FALSE(api::ryIsRootRecordMarkedForCycleDetection(chain.cells[2]));

    RootRecordPtr host = api::ryCreateRootRecord();
    api::ryParentRootToArray(host, chain.cells[0]);
    api::ryMarkRootRecordForCycleDetection(chain.cells[2]);
    EXPECT_FALSE(api::ryIsThereAnUnmarkedParent(host));
    api::ryUnmarkRootRecordForCycleDetection(chain.cells[0]);
    EXPECT_TRUE(api::ryIsThereAnUnmarkedParent(host));
    api::ryReleaseRootRecord(host);
}

namespace {
struct Collect final : matrix::detail::RootRecordVisitor {
    std::vector<std::pair<RootRecord*, bool>> seen;
    bool visit(const RootRecordPtr&, const RootRecordPtr& current, bool ring) override
    {
        for (auto& s : seen) {
            if (s.first == current.get()) {
                return false;
            }
        }
        seen.emplace_back(current.get(), ring);
        return true;
    }
};
}  // namespace

TEST_F(Walks, VisitorsEndInRings)
{
    ryArray_tag* cell = make_cell(1);
    ryArray_tag* e = make_cell(0);
    put(cell, 0, e);
    api::ryAddRootContainer(e, cell);
    ryArray_tag* copy = matrix::detail::do_shared_copy(cell).release();
    Collect v;
    api::ryVisitRootRecords(RootRecordPtr(e->root_), v);
    ASSERT_EQ(v.seen.size(), 4u);  // the element, the dummy, both headers' records
    EXPECT_EQ(v.seen[0].first, e->root_);
    EXPECT_TRUE(v.seen[1].first->is_dummy());
    EXPECT_TRUE(v.seen[2].second);

    RootRecordPtr host = api::ryCreateRootRecord();
    api::ryParentRootToPossiblySharedArray(host, cell);
    std::vector<ryArray_tag*> owners;
    api::ryVisitRootRecordDirectParents(host, [&](ryArray_tag* a) { owners.push_back(a); });
    EXPECT_EQ(owners, (std::vector<ryArray_tag*>{cell, copy}));
    owners.clear();
    api::ryVisitRootRecordDirectParents(RootRecordPtr(e->root_), [&](ryArray_tag* a) { owners.push_back(a); });
    EXPECT_TRUE(owners.empty());  // single-parent: nothing
    api::ryReleaseRootRecord(host);
    matrix::destroyArray(copy);
    matrix::destroyArray(cell);
}

// A shared copy of a cell forms a ring of three; a third sharer goes right
// after the record it was copied from; destroying sharers shrinks the ring
// until it dissolves into the former dummy.
TEST_F(Walks, SharingRingLifecycle)
{
    ryArray_tag* cell = make_cell(1);
    ryArray_tag* e = make_cell(0);
    put(cell, 0, e);
    api::ryAddRootContainer(e, cell);
    RootRecord* old = cell->root_;
    EXPECT_EQ(RootRecord::findLinkDummy(old), old);  // in no ring

    ryArray_tag* copy = matrix::detail::do_shared_copy(cell).release();
    RootRecord* d = old;
    ASSERT_TRUE(d->is_dummy());
    EXPECT_EQ(d->fOwner, nullptr);
    EXPECT_FALSE(d->is_root());
    EXPECT_EQ(e->root_->parent(), d);  // still the elements' parent
    RootRecord* s = cell->root_;
    ASSERT_NE(s, d);
    EXPECT_TRUE(s->is_root());
    EXPECT_EQ(d->fNext, s);
    EXPECT_EQ(s->fNext, copy->root_);
    EXPECT_EQ(copy->root_->fNext, d);
    EXPECT_EQ(d->fPrev, copy->root_);
    EXPECT_EQ(RootRecord::findLinkDummy(s), d);

    ryArray_tag* third = matrix::detail::do_shared_copy(copy).release();
    EXPECT_EQ(copy->root_->fNext, third->root_);
    EXPECT_EQ(third->root_->fNext, d);

    matrix::destroyArray(third);
    EXPECT_EQ(copy->root_->fNext, d);
    matrix::destroyArray(cell);  // one of two: the ring dissolves
    EXPECT_EQ(copy->root_, d);
    EXPECT_FALSE(d->is_dummy());
    EXPECT_EQ(d->fNext, nullptr);
    EXPECT_EQ(d->fPrev, nullptr);
    EXPECT_EQ(d->fOwner, copy);
    EXPECT_EQ(slot(copy, 0)->root_->parent(), d);
    matrix::destroyArray(copy);
}

// The host releases one sharer's record: it leaves the ring, and
// destroying the sharers in either order touches no freed record and
// leaves none behind (the fixture counts them).
TEST_F(Walks, ReleasedSharerRecordLeavesItsRing)
{
    for (const bool released_goes_first : {false, true}) {
        ryArray_tag* cell = make_cell(1);
        ryArray_tag* e = make_cell(0);
        put(cell, 0, e);
        api::ryAddRootContainer(e, cell);
        ryArray_tag* copy = matrix::detail::do_shared_copy(cell).release();
        api::ryReleaseRootRecord(api::ryGetRootRecordForArray(cell));
        EXPECT_EQ(cell->root_, nullptr);
        ASSERT_NE(copy->root_, nullptr);
        EXPECT_EQ(copy->root_->fNext, nullptr);
        EXPECT_TRUE(rooted(slot(copy, 0)->root_));
        matrix::destroyArray(released_goes_first ? cell : copy);
        matrix::destroyArray(released_goes_first ? copy : cell);
    }
}

TEST_F(Walks, RingMembersMakeSharedElementsReachable)
{
    ryArray_tag* cell = make_cell(1);
    ryArray_tag* fh = make_function_handle();
    put(cell, 0, fh);
    api::ryAddRootContainer(fh, cell);
    ryArray_tag* copy = matrix::detail::do_shared_copy(cell).release();
    EXPECT_TRUE(rooted(fh->root_));
    // Both sharers are variables: leaving is safe.
    EXPECT_TRUE(matrix::detail::isSharedDataReachableElsewhere(copy));
    api::rySetIsRootOnArray(cell, false);
    cell->scope_ = ryMEMBER_SCOPE;
    EXPECT_FALSE(matrix::detail::isSharedDataReachableElsewhere(copy));
    EXPECT_FALSE(copy->root_->has(st::walk_mark));
    cell->scope_ = ryLOCAL_SCOPE;
    matrix::destroyArray(copy);
    matrix::destroyArray(cell);
}

TEST_F(Walks, RemoveFromRingWithoutRingDoesNothing)
{
    ryArray_tag* cell = make_cell(0);
    RootRecord* r = rec(cell);
    RootRecord::removeFromRing(cell);
    EXPECT_EQ(cell->root_, r);
    EXPECT_EQ(count(r), 1u);
    ryArray_tag* other = make_cell(0);
    RootRecord::linkIntoRing(other, cell, nullptr);  // the new sharer has no record
    EXPECT_EQ(r->fNext, nullptr);
    matrix::destroyArray(cell);
    matrix::destroyArray(other);
}

// Every record or token allocation of a shared copy and of a full walk is
// made to fail in turn: the copy reports exhaustion or succeeds, the walk
// still answers, and nothing is leaked or left marked.
TEST_F(Walks, FaultInjectionOverRecordsAndTokens)
{
    for (int n = 1; n <= 8; ++n) {
        SCOPED_TRACE(n);
        {
            ryArray_tag* cell = make_cell(1);
            ryArray_tag* e = make_cell(0);
            put(cell, 0, e);
            matrix::detail::fail_root_allocation_after(n);
            try {
                api::ryAddRootContainer(e, cell);
                ryArray_tag* copy = matrix::detail::do_shared_copy(cell).release();
                matrix::destroyArray(copy);
            } catch (const std::bad_alloc&) {
            }
            matrix::detail::fail_root_allocation_after(0);
            matrix::destroyArray(cell);
        }
        {
            CellChain chain(6, true);
            matrix::detail::fail_root_allocation_after(n);
            EXPECT_TRUE(rooted(chain.at(0)));
            EXPECT_FALSE(any_marked(chain));
            matrix::detail::fail_root_allocation_after(0);
        }
        {
            CellChain chain(6, false);
            matrix::detail::fail_root_allocation_after(n);
            EXPECT_FALSE(rooted(chain.at(0)));
            EXPECT_FALSE(any_marked(chain));
            matrix::detail::fail_root_allocation_after(0);
        }
    }
}
