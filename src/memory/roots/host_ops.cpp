// The host's operations on root records: handles, creation, parent links,
// root and content bits, and the containment questions.
#include <new>

#include "core/init_module.h"
#include "memory/consistency.h"
#include "memory/containment.h"
#include "memory/roots/chain_guard.h"
#include "memory/roots/root_record.h"

using namespace matrix::detail::roots;

namespace matrix::detail {

// Implements the counted handle to a root record and the host's functions that change or query
// records. A handle takes a reference only to a valid record and is otherwise empty, so the
// functions test it before use. A record is either in single-parent mode, with one parent pointer,
// or keeps a map of parents with use counts, and an operation must check the mode before it
// touches either. Functions that need an array's record create it on demand and turn a failed
// creation into std::bad_alloc, while pure queries create nothing.
RootRecordPtr::RootRecordPtr(RootRecord* r) noexcept
{
    if (r != nullptr && r->is_valid()) {
        r->add_ref();
        r_ = r;
    }
}

RootRecordPtr::RootRecordPtr(const RootRecordPtr& o) noexcept : r_(o.r_)
{
    // Validity is not asked again: the source handle holds a reference, so the record still exists
    // even if it has been invalidated since.
    if (r_ != nullptr) {
        r_->add_ref();
    }
}

// Self-assignment is a no-op: retarget returns at once when the record is the same.
// NOLINTNEXTLINE(bugprone-unhandled-self-assignment)
RootRecordPtr& RootRecordPtr::operator=(const RootRecordPtr& o) noexcept
{
    copy(o.r_);
    return *this;
}

// An empty handle passes null, so release_record has to accept it.
RootRecordPtr::~RootRecordPtr() { release_record(r_); }

void RootRecordPtr::copy(RootRecord* r) noexcept { retarget(r_, r); }

namespace {

// The report may return, so callers leave the record alone afterwards and return themselves.
void misuse(const char* what, int line)
{
    matrix::internal::consistency_failure(what, "rootrecord", line, "matrix::detail::noninlined::ry_array_api");
}

// Two outcomes must be kept apart: a failure throws, while null without a failure means the array
// gets no record. Callers therefore still test the result for null.
RootRecord* record_or_throw(ryArray_tag* a)
{
    bool failed = false;
    RootRecord* r = getOrCreateRootRecord(a, failed);
    if (failed) {
        throw std::bad_alloc();
    }
    return r;
}

// The parent map of a host-object record; NULL (reported) for a record in
// single-parent mode, which has none.
ParentMap* multi_map(RootRecord* child, int line)
{
    if (child == nullptr || child->is_single() || child->map() == nullptr) {
        misuse("parent map operation on a record without a parent map", line);
        return nullptr;
    }
    return child->map();
}

// Links an element below its container. Both records are obtained before a link changes, so a
// failure leaves the links as they were, though the element may keep a newly made record. An
// element that gets no record counts as success, as there is nothing to link.
bool add_container(ryArray_tag* a, ryArray_tag* container, bool& failed)
{
    failed = false;
    RootRecord* r = getOrCreateRootRecord(a, failed);
    if (failed) {
        return false;
    }
    RootRecord* c = getOrCreateRootRecord(container, failed);
    if (failed) {
        return false;
    }
    if (r == nullptr) {
        return true;
    }
    // A record with a parent map keeps its parents; only its root bit changes here.
    if (r->is_single()) {
        RootRecord::setParent(r, c);
    }
    // The element is now held through its container, so it no longer counts as a root in its own
    // right.
    RootRecord::setRoot(r, false);
    return true;
}

}  // namespace

// Makes the same link as ryAddRootContainer but reports lack of memory as false instead of
// throwing.
bool parent_to_container_seam(ryArray_tag* element, ryArray_tag* container)
{
    bool failed = false;
    return add_container(element, container, failed) && !failed;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

using matrix::detail::getOrCreateRootRecord;

bool ryHasRootRecord(const ryArray_tag* a) { return a->root_ != nullptr; }

RootRecordPtr ryGetRootRecordForArray(ryArray_tag* a) { return RootRecordPtr(matrix::detail::record_or_throw(a)); }

// Makes a record that belongs to no array header and can have many parents. It starts in map mode
// because its state lacks the single-parent bit.
RootRecordPtr ryCreateRootRecord()
{
    RootRecord* r = matrix::detail::make_spare_record();
    if (r == nullptr) {
        throw std::bad_alloc();
    }
    // The map is built in the host's storage by placement new, so whoever ends it must run its
    // destructor and return the memory the same way, not with delete.
    void* m = storage_allocate(sizeof(ParentMap));
    if (m == nullptr) {
        // The record is not yet held by a handle, so it must be given back by hand before the
        // throw.
        matrix::detail::release_record(r);
        throw std::bad_alloc();
    }
    r->fParent = new (m) ParentMap();
    // This has to come before the handle is made: the handle's constructor refuses a record that
    // is not valid and would come out empty.
    r->state = state::valid;
    RootRecordPtr p(r);
    return p;  // count 2: the creator's and the handle's
}

// Gives up the creator's reference after cutting the record off from its header and links. The
// handle still counts: a new record has count 2, falls to 1 here and goes when the last handle
// does.
void ryReleaseRootRecord(const RootRecordPtr& h)
{
    RootRecord* r = h.get();
    if (r == nullptr) {
        return;
    }
    if (r->fOwner != nullptr && r->fOwner->root_ == r && r->fNext != nullptr) {
        // A sharer's record leaves its ring first: the ring must not keep a
        // record that no header holds, nor the header a ring it has left.
        RootRecord::removeFromRing(r->fOwner);
    }
    // Both directions are cleared, so neither the header nor the record is left pointing at the
    // other.
    if (r->fOwner != nullptr) {
        r->fOwner->root_ = nullptr;
        r->fOwner = nullptr;
    }
    // A record that is already invalid has been unlinked before and must not be unlinked twice.
    if (r->is_valid()) {
        matrix::detail::unlinkRootRecord(r);
    }
    matrix::detail::release_record(r);
}

// Returns the earlier value so that the caller can restore it. Without a record it returns false
// and creates none.
bool rySetIsRootOnArray(ryArray_tag* a, bool value)
{
    RootRecord* r = a->root_;
    if (r == nullptr) {
        return false;
    }
    const bool before = r->is_root();
    RootRecord::setRoot(r, value);
    return before;
}

bool ryGetIsRootOnArray(const ryArray_tag* a) { return a->root_ != nullptr && a->root_->is_root(); }

void rySetIsRoot(const RootRecordPtr& h, bool value)
{
    if (h) {
        RootRecord::setRoot(h.get(), value);
    }
}

bool ryIsRoot(const RootRecordPtr& h) { return h && h.get()->is_root(); }

void rySetIsReferencedByOldSystem(ryArray_tag* a, bool value)
{
    if (a == nullptr || a->root_ == nullptr) {
        matrix::detail::misuse("rySetIsReferencedByOldSystem on an array without a root record", __LINE__);
        return;
    }
    RootRecord::setReferencedByOldSystem(a->root_, value);
}

// With a record, its content bits answer at once; only an array without one has its contents
// examined.
bool ryDoesArrayContainObjects(const ryArray_tag* a)
{
    if (a->root_ != nullptr) {
        return a->root_->has(state::cycle_contents | state::object_contents);
    }
    return ryHasCycleDetectionContents(a);
}

void rySetRootRecordHasCycleDetectionContents(const RootRecordPtr& h)
{
    if (h) {
        h.get()->state |= state::cycle_contents;
    }
}

void rySetRootRecordHasVELTObjectContents(const RootRecordPtr& h)
{
    if (h) {
        h.get()->state |= state::object_contents;
    }
}

// Climbs the parent chain. Reaching a root gives false, reaching a record with a parent map gives
// true, and a chain that ends without either gives true as well. An array without a record gives
// false.
bool ryHasInternalRefs(const ryArray_tag* a)
{
    matrix::detail::ChainGuard guard;
    for (RootRecord* r = a->root_; r != nullptr && guard.step(); r = r->parent()) {
        if (r->is_root()) {
            return false;
        }
        if (!r->is_single()) {
            return true;
        }
    }
    return a->root_ != nullptr;
}

bool ryDoesHVRObjectHaveNUMORAObjectParent(const ryArray_tag* a)
{
    if (a->scope_ == ryPROPERTY_SCOPE) {
        return true;
    }
    if (a->scope_ != ryMEMBER_SCOPE) {
        return false;
    }
    matrix::detail::ChainGuard guard;
    RootRecord* r = a->root_;
    // Both bits of valid_single must be set, hence the comparison with the whole mask. A released
    // record or one with a parent map ends the climb, since parent() has no meaning for the
    // latter.
    while (r != nullptr && (r->state & state::valid_single) == state::valid_single && guard.step()) {
        if (r->is_dummy()) {
            return false;
        }
        r = r->parent();
    }
    // Running off the end of the chain gives true, so a member-scope array without a record does
    // too. Only a climb that meets a link dummy gives false.
    return r == nullptr || !r->is_dummy();
}

namespace {
void mark(RootRecord* r, bool on)
{
    if (r == nullptr) {
        return;
    }
    if (on) {
        r->state |= state::cycle_mark;
    } else {
        // The inverted mask is an int after promotion; the cast brings it back to the width of the
        // field.
        r->state &= static_cast<std::uint8_t>(~state::cycle_mark);
    }
}
}  // namespace

// The mark lives in the record, so a const header can be marked. hasUnmarkedAncestor and
// hasUnmarkedParentWithin read it.
void ryMarkRootRecordForCycleDetection(const ryArray_tag* a) { mark(a->root_, true); }
void ryMarkRootRecordForCycleDetection(const RootRecordPtr& h) { mark(h.get(), true); }
void ryUnmarkRootRecordForCycleDetection(const ryArray_tag* a) { mark(a->root_, false); }
void ryUnmarkRootRecordForCycleDetection(const RootRecordPtr& h) { mark(h.get(), false); }
bool ryIsRootRecordMarkedForCycleDetection(const ryArray_tag* a)
{
    return a->root_ != nullptr && a->root_->has(state::cycle_mark);
}
bool ryIsRootRecordMarkedForCycleDetection(const RootRecordPtr& h) { return h && h.get()->has(state::cycle_mark); }

void ryAddRootContainer(ryArray_tag* a, ryArray_tag* container)
{
    if (a == nullptr) {
        return;
    }
    bool failed = false;
    matrix::detail::add_container(a, container, failed);
    if (failed) {
        throw std::bad_alloc();
    }
}

void ryParentArrayToRoot(ryArray_tag* a, const RootRecordPtr& parent)
{
    RootRecord* r = matrix::detail::record_or_throw(a);
    if (r != nullptr && r->is_single()) {
        RootRecord::setParent(r, parent.get());
        RootRecord::setRoot(r, false);
    }
}

void ryParentRootToArray(const RootRecordPtr& child, ryArray_tag* a)
{
    // The array's record is created when missing, as the link needs something to point at. A child
    // without a parent map is reported and left alone.
    RootRecord* p = matrix::detail::record_or_throw(a);
    if (p != nullptr && matrix::detail::multi_map(child.get(), __LINE__) != nullptr) {
        RootRecord::addParent(child.get(), p);
    }
}

void ryParentRootToPossiblySharedArray(const RootRecordPtr& child, ryArray_tag* a)
{
    RootRecord* p = matrix::detail::record_or_throw(a);
    if (p != nullptr && matrix::detail::multi_map(child.get(), __LINE__) != nullptr) {
        // Links to the ring's dummy instead of the array's own record, so that a search upward
        // from the child goes through the members of that ring.
        RootRecord::addParent(child.get(), RootRecord::findLinkDummy(p));
    }
}

// NOLINTNEXTLINE(performance-unnecessary-value-param): a host-interface signature
void ryUnparentRootFromArray(RootRecordPtr child, ryArray_tag* a)
{
    // No record is created here: an array without one cannot be a recorded parent, so there is
    // nothing to remove.
    if (a->root_ != nullptr && matrix::detail::multi_map(child.get(), __LINE__) != nullptr) {
        RootRecord::removeParent(child.get(), a->root_);
    }
}

void ryAddParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent)
{
    // An empty parent is ignored silently, while an empty child or one in single-parent mode is
    // reported by multi_map.
    if (parent && matrix::detail::multi_map(child.get(), __LINE__) != nullptr) {
        RootRecord::addParent(child.get(), parent.get());
    }
}

void ryRemoveParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent)
{
    if (parent && matrix::detail::multi_map(child.get(), __LINE__) != nullptr) {
        RootRecord::removeParent(child.get(), parent.get());
    }
}

// An empty parent handle clears the link. A record with a parent map is reported and keeps its
// map.
void rySetParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent)
{
    if (child && child.get()->is_single()) {
        RootRecord::setParent(child.get(), parent.get());
    } else if (child) {
        matrix::detail::misuse("rySetParentRoot on a multi-parent record", __LINE__);
    }
}

// Looks for exactly this record among the direct parents. A single-parent child without a parent
// matches an empty parent handle, since both are null.
bool ryIsParentRoot(const RootRecordPtr& child, const RootRecordPtr& parent)
{
    RootRecord* c = child.get();
    if (c == nullptr) {
        return false;
    }
    if (c->is_single()) {
        return c->parent() == parent.get();
    }
    return c->map() != nullptr && c->map()->count(parent.get()) != 0;
}

namespace {
bool in_ring_of(RootRecord* start, RootRecord* wanted)
{
    if (start == wanted) {
        return true;
    }
    // The loop ends both for a closed ring, on coming back to start, and for a record in no ring,
    // whose fNext is null.
    for (RootRecord* r = start->fNext; r != nullptr && r != start; r = r->fNext) {
        if (r == wanted) {
            return true;
        }
    }
    return false;
}
}  // namespace

// NOLINTNEXTLINE(performance-unnecessary-value-param): a host-interface signature
bool ryIsParentRootGeneralized(RootRecordPtr child, RootRecordPtr parent)
{
    RootRecord* c = child.get();
    RootRecord* w = parent.get();
    if (c == nullptr) {
        return false;
    }
    // Also accepts a record that shares a ring with a direct parent: if A and B are in one ring
    // and the child is linked to A, asking for B gives true, where ryIsParentRoot gives false.
    if (c->is_single()) {
        return c->parent() != nullptr && in_ring_of(c->parent(), w);
    }
    if (c->map() != nullptr) {
        for (auto& e : *c->map()) {
            if (in_ring_of(e.first, w)) {
                return true;
            }
        }
    }
    return false;
}

// Detaches a single-parent record and makes it a root. A record with a parent map keeps its
// parents and only gains the root bit.
void ryUnrootArray(ryArray_tag* a)
{
    RootRecord* r = a->root_;
    if (r == nullptr) {
        return;
    }
    if (r->is_single()) {
        RootRecord::setParent(r, nullptr);
    }
    if (!r->is_root()) {
        RootRecord::setRoot(r, true);
    }
}

std::uint64_t ryNumParents(const RootRecordPtr& h)
{
    RootRecord* r = h.get();
    if (r == nullptr) {
        return 0;
    }
    if (r->is_single()) {
        return r->fParent != nullptr ? 1 : 0;
    }
    // Counts distinct parents, not uses: a parent that holds the record three times counts once.
    return r->map() != nullptr ? r->map()->size() : 0;
}

bool ryHasParents(const RootRecordPtr& h) { return ryNumParents(h) != 0; }

void ryInvalidateDeadPath(const RootRecordPtr& h)
{
    RootRecord* r = h.get();
    // A live token with neither bit is a cached answer that no root reaches the record. Only that
    // kind is dropped, so the next query has to search again.
    if (r != nullptr && r->is_valid() && r->token_live() &&
        (*r->fPathToken & (token::rooted | token::old_system)) == 0) {
        r->drop_token();
    }
}

void rySetOwnerBeingDestroyed(const RootRecordPtr& h)
{
    if (h) {
        h.get()->links |= link::owner_destroyed;
    }
}

// Works one way only: true does nothing, and a record already switched off returns at once.
void rySetDeadPathEnabled(const RootRecordPtr& h, bool value)
{
    RootRecord* r = h.get();
    if (value || r == nullptr || (r->links & link::dead_path_enabled) == 0) {
        return;
    }
    if (r->fPathToken != nullptr) {
        // The token word is shared, so clearing its live bit makes the answer stale for every
        // record that holds it. A rooted token stays live for the others.
        if ((*r->fPathToken & token::rooted) == 0) {
            *r->fPathToken &= ~token::live;
        }
        // The share is given up only after the write above, since the token may be freed with its
        // last holder.
        r->plain_release_token();
    }
    r->links |= link::anchor;
    r->links &= static_cast<std::uint8_t>(~link::dead_path_enabled);
}

void rySetCanContainCyclicReference(RootRecord* r, bool value)
{
    if (r == nullptr) {
        return;
    }
    if (value) {
        // Setting the bit is possible for any record; clearing it is refused while an array header
        // owns the record.
        r->info |= 1;
    } else if (r->fOwner == nullptr) {
        r->info &= static_cast<std::uint8_t>(~1u);
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
