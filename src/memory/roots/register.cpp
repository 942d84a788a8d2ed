// What root records bring to the layers that share, copy, move, scope and
// destroy arrays: the record seams of the class-operations registry and the
// host's object reference counting.
#include "memory/containment.h"
#include "memory/roots/chain_guard.h"
#include "memory/roots/root_record.h"

using namespace matrix::detail::roots;

namespace matrix::detail {

bool parent_to_container_seam(ryArray_tag* element, ryArray_tag* container);
void object_add_reference(ryArray_tag* a, bool old_system);
void object_remove_reference(ryArray_tag* a);

namespace {

// An array of an untracked class gets no record but counts as no failure, so true means only that
// nothing failed; root_ may still be null.
bool get_or_create(ryArray_tag* a)
{
    bool failed = false;
    getOrCreateRootRecord(a, failed);
    return !failed;
}

RootRecord* make_spare(bool& failed)
{
    RootRecord* r = make_spare_record();
    failed = r == nullptr;
    return r;
}

// Copies the parent, root bit and old-system bit onto the replacement's own record and leaves
// old_array's links as they are. Unless both arrays have a record it does nothing.
void replace_links(ryArray_tag* old_array, ryArray_tag* replacement)
{
    RootRecord* o = old_array->root_;
    RootRecord* r = replacement->root_;
    if (o == nullptr || r == nullptr) {
        return;
    }
    if (r->is_single()) {
        RootRecord::setParent(r, o->is_single() ? o->parent() : nullptr);
    }
    RootRecord::setRoot(r, o->is_root());
    RootRecord::setReferencedByOldSystem(r, o->has(state::old_system));
}

bool is_child_of(const ryArray_tag* e, const ryArray_tag* container)
{
    const RootRecord* r = e->root_;
    RootRecord* c = container->root_;
    if (r == nullptr || c == nullptr) {
        return false;
    }
    // The parent slot holds either one parent or a map of parents, and is_single tells which. Only
    // direct parents count: a grandparent gives false.
    if (r->is_single()) {
        return r->parent() == c;
    }
    return r->map() != nullptr && r->map()->count(c) != 0;
}

bool record_cycle_contents(const ryArray_tag* a) { return a->root_ != nullptr && a->root_->has(state::cycle_contents); }

bool should_contain_internal_reference(const ryArray_tag* a)
{
    const RootRecord* r = a->root_;
    ChainGuard guard;
    // Climbs while records are valid, single-parent and without the old-system bit. Running off a
    // parentless end gives false; the answer is true only when the climb stops at a valid
    // multi-parent record without that bit.
    while (r != nullptr && (r->state & state::valid_single) == state::valid_single && !r->has(state::old_system)) {
        if (!guard.step()) {
            return false;
        }
        r = r->parent();
    }
    return r != nullptr && (r->state & (state::valid | state::old_system)) == state::valid;
}

bool is_referenced_by_old_system(const ryArray_tag* a)
{
    return a->root_ != nullptr && a->root_->has(state::old_system);
}

bool holds_tracked_references(const ryArray_tag* a)
{
    if (a->class_id_ == ryOPAQUE_CLASS && noninlined::ry_array_api::ryHasCycleDetectionContents(a)) {
        return true;
    }
    return is_referenced_by_old_system(a);
}

void release_root_record(ryArray_tag* a)
{
    RootRecord* r = a->root_;
    if (r == nullptr) {
        return;
    }
    // Ring neighbours or child records may still count r after this, so the pointers between
    // header and record are cut first; a surviving record would otherwise name a header that is
    // gone. Parents and token are let go at once, not when the count reaches zero.
    a->root_ = nullptr;
    r->fOwner = nullptr;
    if (r->is_valid()) {
        unlinkRootRecord(r);
    }
    release_record(r);
}

// The header move: h's record R survives the move when s brings no record
// of its own but is of a class that has them; the links R had wait in a
// temporary record T meanwhile (T's pending link names R).
void move_begin(ryArray_tag* h, ryArray_tag* s, void** state_out)
{
    *state_out = nullptr;
    RootRecord* R = h->root_;
    if (R == nullptr) {
        return;
    }
    const bool o = R->has(state::old_system);
    using noninlined::ry_array_api::ryHasCycleDetectionContents;
    using noninlined::ry_array_api::ryShouldArrayContainInternalReference;
    const bool internal = ryShouldArrayContainInternalReference(h);
    if (internal && ryHasCycleDetectionContents(s)) {
        object_add_reference(s, o);
    }
    const bool h_contents = internal && ryHasCycleDetectionContents(h);
    // When s has its own record, that record takes R's links and the state stays null, so move_end
    // just hands it to h.
    if (s->root_ != nullptr) {
        RootRecord::copyLinksFrom(R, s->root_);
    } else if (is_root_tracked_class(s->class_id_)) {
        if (RootRecord* T = make_spare_record()) {
            RootRecord::copyLinksFrom(R, T);
            // Setting fPending counts nothing by itself; this count keeps R alive while h is
            // emptied between the two calls.
            R->add_ref();
            T->fPending = R;
            *state_out = T;
        }
    }
    if (h_contents) {
        object_remove_reference(h);
    }
}

void move_end(ryArray_tag* h, ryArray_tag* s, void* state_in)
{
    if (auto* T = static_cast<RootRecord*>(state_in)) {
        RootRecord* R = T->fPending;
        T->fPending = nullptr;
        // Emptying h released the holder's count of R (h->root_ was
        // cleared): the count that kept R through the move becomes h's.
        const bool holder_count_kept = h->root_ == R;
        // Emptying h may have gone through release_root_record, which clears the valid bit, so it
        // is set again before the links return.
        R->state |= state::valid;
        RootRecord::moveLinksFrom(T, R);
        h->root_ = R;
        R->fOwner = h;
        RootRecord::updateHandleFlag(h);
        release_record(T);
        // Say R had count 1, which move_begin made 2. If h let go, the 1 left is now h's; if h
        // still held R, the extra one is given back here.
        if (holder_count_kept) {
            release_record(R);
        }
    } else {
        RootRecord* S = s->root_;
        // The header's count travels with S, so no count changes, and s must forget S or it could
        // be released twice.
        h->root_ = S;
        s->root_ = nullptr;
        if (S != nullptr) {
            S->fOwner = h;
        }
    }
    RootRecord::setRootFromScope(h);
}

void clear_root_bit(ryArray_tag* a)
{
    if (a->root_ != nullptr) {
        RootRecord::setRoot(a->root_, false);
    }
}

}  // namespace

void register_root_records(ClassOperations& ops) noexcept
{
    RootRecordSeams& s = ops.roots;
    // Allocates the records a share needs, the spare included, so that link_into_ring has no
    // record left to allocate.
    s.prepare_for_copy = &RootRecord::createForCopy;
    s.make_spare = &make_spare;
    s.release_spare = &release_record;
    s.link_into_ring = &RootRecord::linkIntoRing;
    s.remove_from_ring = &RootRecord::removeFromRing;
    s.get_or_create = &get_or_create;
    s.parent_to_container = &parent_to_container_seam;
    s.reachable_elsewhere = &isSharedDataReachableElsewhere;
    s.replace_links = &replace_links;
    s.is_child_of = &is_child_of;
    s.add_root_container = &noninlined::ry_array_api::ryAddRootContainer;
    s.has_cycle_detection_contents = &record_cycle_contents;
    s.should_contain_internal_reference = &should_contain_internal_reference;
    s.holds_tracked_references = &holds_tracked_references;
    s.is_referenced_by_old_system = &is_referenced_by_old_system;
    s.unroot = &noninlined::ry_array_api::ryUnrootArray;
    // The state from move_begin must reach move_end: it may be a spare record that holds a count
    // on R, and move_end releases both.
    s.move_begin = &move_begin;
    s.move_end = &move_end;
    s.release_root_record = &release_root_record;
    s.root_from_scope = &RootRecord::setRootFromScope;
    s.clear_root_bit = &clear_root_bit;
    ops.object_refs.add_reference = &object_add_reference;
    ops.object_refs.remove_reference = &object_remove_reference;
}

}  // namespace matrix::detail
