// Root records: creation per class and scope, counted handles, parent maps,
// the root rules on tokens, flag propagation and misuse that must do nothing.
#include "memory/containment.h"
#include "roots_support.h"

using namespace roots_test;

using Records = RootsTest;

TEST_F(Records, CreationFollowsClassAndScope)
{
    ryArray_tag* d = make_numeric(1, 1);
    EXPECT_FALSE(api::ryGetRootRecordForArray(d));
    EXPECT_FALSE(api::ryHasRootRecord(d));

    ryArray_tag* member = make_cell(1);
    member->scope_ = ryMEMBER_SCOPE;
    {
        RootRecordPtr h = api::ryGetRootRecordForArray(member);
        ASSERT_TRUE(h);
        RootRecord* r = h.get();
        EXPECT_EQ(r->state, st::valid | st::single_parent);
        EXPECT_EQ(r->links, lk::anchor | lk::dead_path_enabled);
        EXPECT_EQ(count(r), 2u);  // the owner's and the handle's
        EXPECT_EQ(r->fOwner, member);
        EXPECT_FALSE(r->cyclic());
        EXPECT_EQ(api::ryGetRootRecordForArray(member).get(), r);  // made once
    }
    ryArray_tag* local = make_cell(1);
    EXPECT_TRUE(rec(local)->is_root());

    ryArray_tag* fh = make_function_handle();
    RootRecord* f = rec(fh);
    EXPECT_TRUE(f->has(st::cycle_contents));
    EXPECT_TRUE(f->cyclic());
    {
        HandleOpaque opaque;
        ryArray_tag* empty = HandleOpaque::make(0);
        ryArray_tag* one = HandleOpaque::make(1);
        EXPECT_FALSE(api::ryHasCycleDetectionContents(empty));  // no record, no element
        EXPECT_TRUE(api::ryHasCycleDetectionContents(one));
        EXPECT_FALSE(rec(empty)->cyclic());
        EXPECT_TRUE(rec(empty)->has(st::cycle_contents));
        EXPECT_TRUE(rec(one)->cyclic());
        matrix::destroyArray(empty);
        matrix::destroyArray(one);
    }
    for (ryArray_tag* a : {d, member, local, fh}) {
        matrix::destroyArray(a);
    }
}

TEST_F(Records, HostRecordsAndHandles)
{
    RootRecordPtr h = api::ryCreateRootRecord();
    RootRecord* r = h.get();
    EXPECT_EQ(r->state, st::valid);  // multi-parent, not a root
    EXPECT_TRUE(r->cyclic());
    EXPECT_EQ(count(r), 2u);
    {
        RootRecordPtr second = h;
        EXPECT_EQ(count(r), 3u);
        second.copy(r);  // same record: nothing
        EXPECT_EQ(count(r), 3u);
    }
    api::ryReleaseRootRecord(h);
    EXPECT_FALSE(r->is_valid());
    EXPECT_EQ(count(r), 1u);
    RootRecordPtr from_invalid(r);
    EXPECT_FALSE(from_invalid);
    // Freed when h goes (the fixture checks it).
}

TEST_F(Records, RepeatedParentsAreCountedUses)
{
    RootRecordPtr child = api::ryCreateRootRecord();
    RootRecordPtr parent = api::ryCreateRootRecord();
    api::ryAddParentRoot(child, parent);
    api::ryAddParentRoot(child, parent);
    ASSERT_EQ(child.get()->map()->size(), 1u);
    EXPECT_EQ(child.get()->map()->at(parent.get()), 2u);
    EXPECT_EQ(count(parent.get()), 4u);
    EXPECT_EQ(api::ryNumParents(child), 1u);
    api::ryRemoveParentRoot(child, parent);
    EXPECT_EQ(child.get()->map()->at(parent.get()), 1u);
    EXPECT_EQ(count(parent.get()), 3u);
    EXPECT_TRUE(api::ryIsParentRoot(child, parent));
    api::ryRemoveParentRoot(child, parent);
    EXPECT_TRUE(child.get()->map()->empty());
    EXPECT_EQ(count(parent.get()), 2u);
    EXPECT_FALSE(api::ryHasParents(child));
    api::ryRemoveParentRoot(child, parent);  // no entry: nothing
    EXPECT_EQ(count(parent.get()), 2u);
    api::ryReleaseRootRecord(child);
    api::ryReleaseRootRecord(parent);
}

// Misuse on a record without a parent map, or an array without a record,
// does nothing instead of reading a parent as a map.
TEST_F(Records, ParentMapOperationsOnSingleParentRecordsDoNothing)
{
    ryArray_tag* cell = make_cell(0);
    ryArray_tag* other = make_cell(0);
    RootRecordPtr c = api::ryGetRootRecordForArray(cell);
    RootRecordPtr p = api::ryGetRootRecordForArray(other);
    api::ryAddParentRoot(c, p);
    api::ryRemoveParentRoot(c, p);
    api::ryParentRootToArray(c, other);
    EXPECT_EQ(c.get()->parent(), nullptr);
    EXPECT_EQ(count(p.get()), 2u);
    ryArray_tag* d = make_numeric(1, 1);
    api::rySetIsReferencedByOldSystem(d, true);
    EXPECT_FALSE(api::ryGetIsReferencedByOldSystem(d));
    api::rySetIsReferencedByOldSystem(cell, true);
    EXPECT_TRUE(api::ryGetIsReferencedByOldSystem(cell));
    for (ryArray_tag* a : {cell, other, d}) {
        matrix::destroyArray(a);
    }
}

// The root rules over a token's bits: which changes of the root bit drop
// the record's token.
TEST_F(Records, RootRulesOnTokens)
{
    struct Case {
        std::uint64_t word;
        bool anchor;
        bool was_root;
        bool becomes_root;
        bool dropped;
    };
    const Case cases[] = {
        {tk::live | tk::rooted, true, true, false, true},    // ceasing, anchor: rooted token goes
        {tk::live | tk::rooted, false, true, false, false},  // ceasing, not the anchor: kept
        {tk::rooted, true, true, false, false},              // stale: kept
        {tk::live, true, true, false, false},                // dead path: ceasing keeps it
        {tk::live | tk::old_system, false, false, true, true},  // becoming, old-system dead path goes
        {tk::live, false, false, true, false},               // plain dead path: kept
        {tk::old_system, false, false, true, false},         // stale old-system: kept
        {tk::live | tk::rooted, true, false, true, false},   // becoming: rooted kept
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        RootRecordPtr h = api::ryCreateRootRecord();
        RootRecord* r = h.get();
        api::rySetIsRoot(h, c.was_root);
        r->give_token(matrix::detail::new_token(c.word));
        r->links = static_cast<std::uint8_t>(c.anchor ? (r->links | lk::anchor) : (r->links & ~lk::anchor));
        api::rySetIsRoot(h, c.becomes_root);
        EXPECT_EQ(r->fPathToken == nullptr, c.dropped);
        EXPECT_EQ(api::ryIsRoot(h), c.becomes_root);
        api::ryReleaseRootRecord(h);
    }
}

TEST_F(Records, DeadPathSwitchAndCyclicBit)
{
    RootRecordPtr h = api::ryCreateRootRecord();
    RootRecord* r = h.get();
    api::rySetDeadPathEnabled(h, true);
    EXPECT_EQ(r->links, lk::anchor | lk::dead_path_enabled);
    r->give_token(matrix::detail::new_token(tk::live));
    api::rySetDeadPathEnabled(h, false);
    EXPECT_EQ(r->fPathToken, nullptr);
    EXPECT_EQ(r->links & lk::dead_path_enabled, 0);
    api::rySetDeadPathEnabled(h, false);  // once only
    EXPECT_EQ(r->links, lk::anchor);
    api::rySetCanContainCyclicReference(r, false);
    EXPECT_FALSE(r->cyclic());  // no owner array: the bit follows
    api::rySetCanContainCyclicReference(nullptr, true);
    api::ryReleaseRootRecord(h);

    ryArray_tag* fh = make_function_handle();
    api::rySetCanContainCyclicReference(rec(fh), false);
    EXPECT_TRUE(rec(fh)->cyclic());  // stays set while owned
    matrix::destroyArray(fh);
}

TEST_F(Records, ContentFlagsStopAtTheFirstRecordThatHasThem)
{
    CellChain chain(4, true);
    chain.at(2)->state |= st::object_contents;
    ryArray_tag* fh = make_function_handle();
    fh->scope_ = ryMEMBER_SCOPE;
    RootRecord* f = rec(fh);
    f->state |= st::object_contents;
    api::ryAddRootContainer(fh, chain.cells[0]);
    EXPECT_TRUE(chain.at(0)->has(st::cycle_contents));
    EXPECT_TRUE(chain.at(3)->has(st::cycle_contents));
    EXPECT_TRUE(chain.at(1)->has(st::object_contents));
    EXPECT_FALSE(chain.at(3)->has(st::object_contents));  // stopped at 2, which had it
    EXPECT_TRUE(chain.at(3)->cyclic());
    EXPECT_TRUE(api::ryShouldArrayContainInternalReference(chain.cells[0]) == false);  // chain ends at a null parent
    EXPECT_FALSE(api::ryHasInternalRefs(chain.cells[0]));  // the top is a root
    matrix::destroyArray(fh);
}

TEST_F(Records, InternalReferencesStopAtHostRecords)
{
    ryArray_tag* cell = make_cell(0);
    cell->scope_ = ryMEMBER_SCOPE;
    RootRecordPtr host = api::ryCreateRootRecord();
    api::ryParentArrayToRoot(cell, host);
    EXPECT_TRUE(api::ryShouldArrayContainInternalReference(cell));
    EXPECT_TRUE(api::ryHasInternalRefs(cell));
    EXPECT_TRUE(matrix::detail::holdsTrackedReferences(cell) == false);
    RootRecord::setReferencedByOldSystem(host.get(), true);
    EXPECT_FALSE(api::ryShouldArrayContainInternalReference(cell));
    EXPECT_TRUE(api::ryIsParentRootGeneralized(api::ryGetRootRecordForArray(cell), host));
    matrix::destroyArray(cell);
    api::ryReleaseRootRecord(host);
}

// A deep chain is released by one cascade, without recursion.
TEST_F(Records, DeepChainReleasedByOneCascade)
{
    constexpr std::size_t n = 100000;
    std::vector<RootRecordPtr> chain;
    chain.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        chain.push_back(api::ryCreateRootRecord());
        if (i > 0) {
            api::ryAddParentRoot(chain[i - 1], chain[i]);
        }
    }
    for (auto& h : chain) {
        h.get()->release();  // the creators let go: only handles and child links hold them
    }
    for (std::size_t i = n; i-- > 1;) {
        chain.pop_back();
    }
    EXPECT_EQ(count(chain[0].get()), 1u);
    chain.clear();  // the cascade frees all n (checked by the fixture)
}

// A parent cycle among single-parent records (a fault elsewhere) ends the
// chain loops instead of spinning.
TEST_F(Records, CyclicParentChainsEnd)
{
    ryArray_tag* a = make_cell(0);
    ryArray_tag* b = make_cell(0);
    a->scope_ = b->scope_ = ryMEMBER_SCOPE;
    RootRecordPtr ha = api::ryGetRootRecordForArray(a);
    RootRecordPtr hb = api::ryGetRootRecordForArray(b);
    api::rySetParentRoot(ha, hb);
    api::rySetParentRoot(hb, ha);
    EXPECT_TRUE(api::ryHasInternalRefs(a));
    EXPECT_FALSE(api::ryShouldArrayContainInternalReference(a));
    bool o = false;
    EXPECT_FALSE(api::ryIsRooted(ha, o));
    api::rySetParentRoot(ha, RootRecordPtr());
    matrix::destroyArray(a);
    matrix::destroyArray(b);
}

// A record holder moved onto by an array of a record class that has no
// record yet: the holder's record survives, stays its own and is counted once.
TEST_F(Records, MoveOntoARecordHolderKeepsItsRecord)
{
    for (const bool handle : {false, true}) {
        ryArray_tag* h = make_cell(1);
        RootRecord* r = rec(h);
        ryArray_tag* s = handle ? make_function_handle() : make_cell(0);
        ASSERT_EQ(s->root_, nullptr);
        api::ryMoveArrayOntoHeader(h, s);
        EXPECT_EQ(h->root_, r);
        EXPECT_EQ(r->fOwner, h);
        EXPECT_EQ(count(r), 1u);
        EXPECT_TRUE(r->is_valid());
        matrix::destroyArray(h);
    }
}
