// Sharing rings: the records of every header sharing one data block, plus
// one link dummy standing for the block (it keeps the place of the first
// header's record as the parent of the block's element records). Every
// ring link counts the record it points at.
#include "memory/roots/root_record.h"

using namespace matrix::detail::roots;

namespace {

void assign(RootRecord*& slot, RootRecord* target) { matrix::detail::retarget(slot, target); }

constexpr std::uint8_t content_bits = state::cycle_contents | state::object_contents;

// A live dead-path token is dropped when it came through the old object
// system or the record's owner is not being destroyed.
void drop_dead_path_if_stale(RootRecord* r)
{
    if (r->is_valid() && r->token_live() && (*r->fPathToken & token::rooted) == 0 &&
        ((*r->fPathToken & token::old_system) != 0 || (r->links & link::owner_destroyed) == 0)) {
        r->drop_token();
    }
}

// Moves s's parent link and token to t (no count changes).
void move_parent_and_token(RootRecord* s, RootRecord* t)
{
    t->fParent = s->fParent;
    s->fParent = nullptr;
    t->fPathToken = s->fPathToken;
    s->fPathToken = nullptr;
}

// Hands root bit, old-system bit, cyclic bit and content bits from s to t.
void hand_over_flags(RootRecord* s, RootRecord* t)
{
    RootRecord::setRoot(t, s->is_root());
    s->state &= static_cast<std::uint8_t>(~state::root);
    RootRecord::setReferencedByOldSystem(t, s->has(state::old_system));
    s->state &= static_cast<std::uint8_t>(~state::old_system);
    t->info = static_cast<std::uint8_t>((t->info & ~1u) | (s->info & 1u));
    t->state = static_cast<std::uint8_t>((t->state & ~content_bits) | (s->state & content_bits));
}

}  // namespace

void RootRecord::insertAfter(RootRecord* x, RootRecord* a)
{
    RootRecord* n = a->fNext;
    if (n != nullptr) {
        n->add_ref();  // held while the links move
        assign(a->fNext, x);
        assign(x->fPrev, a);
        assign(x->fNext, n);
        assign(n->fPrev, x);
        matrix::detail::release_record(n);
    } else {
        assign(a->fNext, x);
        assign(x->fPrev, a);
        assign(x->fNext, a);
        assign(a->fPrev, x);
    }
}

RootRecord* RootRecord::findLinkDummy(RootRecord* x)
{
    if (x->fNext == nullptr) {
        return x;
    }
    for (RootRecord* r = x->fNext; r != nullptr && r != x; r = r->fNext) {
        if (r->is_dummy()) {
            return r;
        }
    }
    return x;
}

bool RootRecord::createForCopy(ryArray_tag* copy, ryArray_tag* source, RootRecord** spare)
{
    *spare = nullptr;
    if (!matrix::detail::is_root_tracked_class(copy->class_id_)) {
        return true;
    }
    bool failed = false;
    matrix::detail::getOrCreateRootRecord(copy, failed);
    if (failed) {
        return false;
    }
    RootRecord* s = matrix::detail::getOrCreateRootRecord(source, failed);
    if (failed) {
        return false;
    }
    if (s != nullptr && s->fNext == nullptr) {
        *spare = matrix::detail::make_spare_record();
        if (*spare == nullptr) {
            return false;
        }
    }
    return true;
}

void RootRecord::linkIntoRing(ryArray_tag* h, ryArray_tag* g, RootRecord* spare)
{
    RootRecord* r = h->root_;
    RootRecord* s = g->root_;
    if (r == nullptr || s == nullptr) {
        matrix::detail::release_record(spare);
        return;
    }
    if (s->fNext == nullptr) {
        if (spare == nullptr) {
            // Nothing to turn into the dummy with: the records stay apart.
            return;
        }
        RootRecord* d = s;  // the old record becomes the link dummy
        move_parent_and_token(d, spare);
        drop_dead_path_if_stale(spare);
        hand_over_flags(d, spare);
        d->links |= link::dummy;
        g->root_ = spare;
        spare->fOwner = g;
        d->fOwner = nullptr;
        insertAfter(spare, d);
        matrix::detail::release_record(d);  // the header's reference moved to the spare
        s = spare;
    } else {
        matrix::detail::release_record(spare);
    }
    r->info = static_cast<std::uint8_t>((r->info & ~1u) | (s->info & 1u));
    r->state = static_cast<std::uint8_t>((r->state & ~content_bits) | (s->state & content_bits));
    propagateFlagsUp(r);
    drop_dead_path_if_stale(s);
    insertAfter(r, s);
}

void RootRecord::removeFromRing(ryArray_tag* h)
{
    RootRecord* r = h->root_;
    if (r == nullptr || r->fNext == nullptr || r->fPrev == nullptr) {
        return;
    }
    r->add_ref();  // held until the record is out of the ring
    RootRecord* p = r->fPrev;
    RootRecord* n = r->fNext;
    assign(p->fNext, n);
    assign(n->fPrev, p);
    assign(r->fNext, nullptr);
    assign(r->fPrev, nullptr);
    if (p->fNext == p->fPrev) {
        RootRecord* m = p->is_dummy() ? p->fNext : p;
        RootRecord* d = m->fNext;
        if (d != nullptr && d->is_dummy() && !m->is_dummy()) {
            // The dummy becomes the remaining header's record again: m's parent
            // link and token go to it.
            RootRecord* old_parent = d->is_single() ? d->parent() : nullptr;
            if (m->is_single() && d->is_single()) {
                d->fParent = m->fParent;
                m->fParent = nullptr;
                matrix::detail::release_record(old_parent);
            }
            if (m->fPathToken != nullptr) {
                d->plain_release_token();
                d->fPathToken = m->fPathToken;
                m->fPathToken = nullptr;
            }
            d->add_ref();
            hand_over_flags(m, d);
            propagateFlagsUp(d);
            d->links &= static_cast<std::uint8_t>(~link::dummy);
            ryArray_tag* owner = m->fOwner;
            if (owner != nullptr) {
                owner->root_ = d;
            }
            d->fOwner = owner;
            m->fOwner = nullptr;
            assign(m->fNext, nullptr);
            assign(m->fPrev, nullptr);
            assign(d->fNext, nullptr);
            assign(d->fPrev, nullptr);
            matrix::detail::release_record(m);
        }
    }
    if (r->is_valid() && r->token_live() && (*r->fPathToken & (token::rooted | token::old_system)) != 0) {
        r->drop_token();
    }
    matrix::detail::release_record(r);
}
