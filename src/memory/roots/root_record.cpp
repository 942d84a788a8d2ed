// Root records: creation, counting, parent links, flag propagation and the
// token rules. Chains are followed with loops and work lists, never by
// recursion per level, so graphs of any depth neither overflow the stack
// nor loop on a cycle.
#include "memory/roots/root_record.h"

#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "core/init_module.h"
#include "memory/consistency.h"
#include "memory/destroy.h"
#include "memory/roots/chain_guard.h"

using namespace matrix::detail::roots;

namespace matrix::detail {
namespace {

// Net counts of this thread's allocations and frees (for leak checks).
thread_local std::int64_t tokens_alive = 0;
// Counted on the calling thread: a record made on one thread and freed on another leaves the first
// at +1 and the second at -1.
thread_local std::int64_t records_alive = 0;
// Zero or below means off. Unlike the counters above, this one is shared by all threads.
std::atomic<int> fail_after{0};
// The width of RootRecord::count.
constexpr std::uint64_t kCountMask = (std::uint64_t{1} << 48) - 1;

// Counts down once per attempt, for records and tokens alike. Set to 3, two attempts pass; the
// third reads 1, fails and leaves 0, which is off again.
bool injected_failure() noexcept
{
    int n = fail_after.load(std::memory_order_relaxed);
    if (n <= 0) {
        return false;
    }
    fail_after.store(n - 1, std::memory_order_relaxed);
    return n == 1;
}

RootRecord* allocate_record() noexcept
{
    if (injected_failure()) {
        return nullptr;
    }
    void* p = header_allocate(sizeof(RootRecord));
    if (p == nullptr) {
        return nullptr;
    }
    ++records_alive;
    auto* r = static_cast<RootRecord*>(p);
    // Zeroing gives null links, no token and no state bits, so callers must set the state before
    // use. The single count belongs to the caller.
    std::memset(static_cast<void*>(r), 0, sizeof(RootRecord));
    r->count = 1;
    return r;
}

// Gives back the memory only. Links, token and parent map must be let go first, as Pending::run
// does.
void free_record(RootRecord* r) noexcept
{
    --records_alive;
    header_free(r);
}

void free_token(PathToken* t) noexcept
{
    --tokens_alive;
    header_free(t);
}

bool text_is(const char* s, const char* t) { return s != nullptr && std::strcmp(s, t) == 0; }

const char* subclass_of(const ryArray_tag* a)
{
    // The host may leave this seam unset; the null result makes text_is false, so no opaque array
    // then passes as a handle.
    auto f = opaque_seams().subclass;
    return f != nullptr ? f(a) : nullptr;
}

bool is_handle_opaque(const ryArray_tag* a)
{
    return a->class_id_ == ryOPAQUE_CLASS && text_is(subclass_of(a), "handle");
}

bool holds_handle(const ryArray_tag* a) { return a->class_id_ == ryFUNCTION_CLASS || is_handle_opaque(a); }

// Records whose count reached zero wait here until the cascade frees them.
struct Pending {
    RootRecord* head = nullptr;
    // Queues a record that reaches zero instead of freeing it, so a long chain is undone by the
    // loop in run. The list is threaded through fPending and needs no memory of its own.
    void decrement(RootRecord* r) noexcept
    {
        if (r == nullptr) {
            return;
        }
        if (r->count == 0) {
            matrix::internal::consistency_failure("root record count below zero", "rootrecord", __LINE__,
                                                  "void RootRecord::release()");
            return;
        }
        --r->count;
        if (r->count == 0) {
            r->fPending = head;
            head = r;
        }
    }
    // Takes off all the uses one child has of a parent in one step. With count 5, n 2 leaves 3,
    // while n 7 is reported and cut to 5, leaving 0.
    void subtract(RootRecord* r, std::uint64_t n) noexcept
    {
        if (n > r->count) {
            matrix::internal::consistency_failure("root record count below zero", "rootrecord", __LINE__,
                                                  "void RootRecord::release()");
            n = r->count;
        }
        r->count = (r->count - n) & kCountMask;  // n <= count: the difference fits the field
        // A record already at zero may be in the list; when n has been cut to 0 it must not be
        // queued a second time.
        if (n > 0 && r->count == 0) {
            r->fPending = head;
            head = r;
        }
    }
    void run() noexcept;
};

// Unlink: token, parents, validity. Parents whose count reaches zero join
// the pending list.
void unlink_into(RootRecord* r, Pending& pending) noexcept
{
    // Has to come before the valid bit is cleared, since the token rule asks is_valid().
    r->unlink_release_token();
    if (r->is_single()) {
        RootRecord* p = r->parent();
        r->fParent = nullptr;
        pending.decrement(p);
    } else if (ParentMap* m = r->map()) {
        for (auto& [p, uses] : *m) {
            pending.subtract(p, uses);
        }
        // Empties the map but keeps its storage, which run destroys together with the record.
        m->clear();
    }
    r->state &= static_cast<std::uint8_t>(~state::valid);
}

void Pending::run() noexcept
{
    while (head != nullptr) {
        RootRecord* r = head;
        head = r->fPending;
        r->fPending = nullptr;
        // A record unlinked earlier is no longer valid but can have gained a token or parent
        // since, so those are looked at again here and below.
        if (r->is_valid()) {
            unlink_into(r, *this);
        } else if (r->fPathToken != nullptr) {
            r->plain_release_token();
        }
        if (!r->is_single()) {
            if (ParentMap* m = r->map()) {
                m->~ParentMap();
                storage_deallocate(m);
            }
        } else if (RootRecord* p = r->parent()) {
            r->fParent = nullptr;
            decrement(p);
        }
        RootRecord* n = r->fNext;
        RootRecord* q = r->fPrev;
        r->fNext = nullptr;
        r->fPrev = nullptr;
        decrement(n);
        decrement(q);
        free_record(r);
    }
}

// Sets bit on r and up its single-parent chain, stopping at a record that
// has it or is not single-parent.
void set_up_single_chain(RootRecord* r, std::uint8_t bit)
{
    ChainGuard guard;
    while (r != nullptr && !r->has(bit) && guard.step()) {
        r->state |= bit;
        // A multi-parent record gets the bit but its parents do not; only the cyclic bit travels
        // through parent maps.
        if (!r->is_single()) {
            break;
        }
        r = r->parent();
    }
}

void propagate_contents(RootRecord* child, RootRecord* parent)
{
    if (parent == nullptr) {
        return;
    }
    if (child->has(state::object_contents)) {
        set_up_single_chain(parent, state::object_contents);
    }
    if (child->has(state::cycle_contents)) {
        set_up_single_chain(parent, state::cycle_contents);
    }
    RootRecord::propagateCyclicUp(child, parent);
}

bool dead_path_token(const RootRecord* r)
{
    return r->token_live() && (*r->fPathToken & token::rooted) == 0;
}

}  // namespace

bool can_contain_cyclic_reference(const ryArray_tag* a)
{
    // Emptiness is tested before the class, so an empty function or handle array gives false.
    if (completed(a)->numel() == 0) {
        return false;
    }
    if (a->class_id_ == ryFUNCTION_CLASS) {
        return true;
    }
    if (a->class_id_ == ryOPAQUE_CLASS) {
        auto name = opaque_seams().subsystem_name;
        const char* n = name != nullptr ? name(a) : nullptr;
        return text_is(n, "HVR") || text_is(n, "java") || text_is(subclass_of(a), "handle");
    }
    return false;
}

std::int64_t live_token_count() noexcept { return tokens_alive; }
std::int64_t live_record_count() noexcept { return records_alive; }
void fail_root_allocation_after(int n) noexcept { fail_after.store(n); }

// Stores the word as given and adds no holder; give_token adds one for each record that takes the
// token.
PathToken* new_token(std::uint64_t word) noexcept
{
    if (injected_failure()) {
        return nullptr;
    }
    auto* t = static_cast<PathToken*>(header_allocate(sizeof(PathToken)));
    if (t != nullptr) {
        ++tokens_alive;
        *t = word;
    }
    return t;
}

void release_record(RootRecord* r) noexcept
{
    if (r == nullptr) {
        return;
    }
    // With another holder left there is nothing to free. Count 1 goes on to the cascade, and count
    // 0 is reported there.
    if (r->count > 1) [[likely]] {
        --r->count;
        return;
    }
    Pending pending;
    pending.decrement(r);
    pending.run();
}

void unlinkRootRecord(RootRecord* r)
{
    if (r->fPathToken == nullptr && r->fParent == nullptr) {
        // Nothing to let go of (a single parent or a parent map alike).
        r->state &= static_cast<std::uint8_t>(~state::valid);
        return;
    }
    Pending pending;
    unlink_into(r, pending);
    pending.run();
}

RootRecord* make_spare_record() noexcept
{
    RootRecord* r = allocate_record();
    if (r != nullptr) {
        // This is the cyclic bit. It starts set, so setParent on a spare marks the new parent's
        // chain cyclic as well; in linkIntoRing, hand_over_flags replaces it with the bit of the
        // old record.
        r->info = 1;
        r->state = state::single_parent | state::valid;
        r->links = link::anchor | link::dead_path_enabled;
    }
    return r;
}

RootRecord* getOrCreateRootRecord(ryArray_tag* a, bool& failed)
{
    failed = false;
    // An existing record is returned as it is; its flags are not worked out again from the array.
    if (a->root_ != nullptr) {
        return a->root_;
    }
    if (!is_root_tracked_class(a->class_id_)) {
        return nullptr;
    }
    RootRecord* r = allocate_record();
    if (r == nullptr) {
        failed = true;
        return nullptr;
    }
    // The host's queries may throw. a->root_ is still unset, so the bare record can simply be
    // freed; lack of memory becomes failed, and other exceptions go on to the caller.
    try {
        r->info = can_contain_cyclic_reference(a) ? 1 : 0;
        r->state = state::single_parent | state::valid;
        if (holds_handle(a)) {
            r->state |= state::cycle_contents;
        }
    } catch (const std::bad_alloc&) {
        free_record(r);
        failed = true;
        return nullptr;
    } catch (...) {
        free_record(r);
        throw;
    }
    // The same scope rule stands in setRootFromScope; the two must agree.
    if (a->scope_ != ryMEMBER_SCOPE && a->scope_ != ryPROPERTY_SCOPE) {
        r->state |= state::root;
    }
    r->links = link::anchor | link::dead_path_enabled;
    r->fOwner = a;
    a->root_ = r;
    return r;
}

}  // namespace matrix::detail

using matrix::detail::ChainGuard;

bool RootRecord::has_parents_or_ring() const
{
    if (fNext != nullptr) {
        return true;
    }
    if (is_single()) {
        return fParent != nullptr;
    }
    // unlink_into clears a map without destroying it, so a map that exists may still hold no
    // parents.
    return map() != nullptr && !map()->empty();
}

void RootRecord::release() { matrix::detail::release_record(this); }

// --- tokens ------------------------------------------------------------------------------------

namespace {
void let_go(PathToken*& slot, bool clear_live)
{
    // The word keeps its flags in the low bits and the number of holders above them, in units of
    // token::holder.
    PathToken* t = slot;
    slot = nullptr;
    if (t == nullptr) {
        return;
    }
    if (*t < token::holder) {
        matrix::internal::consistency_failure("path token without holders", "rootrecord", __LINE__,
                                              "void RootRecord::release_token()");
    } else {
        *t -= token::holder;
    }
    // The other holders see the token end here: with two holders and live set, one holder remains
    // on a word that is no longer live.
    if (clear_live) {
        *t &= ~token::live;
    }
    if (*t < token::holder) {
        matrix::detail::free_token(t);
    }
}
}  // namespace

// Ends the token for all its holders and marks this record as an anchor; plain_release_token does
// neither.
void RootRecord::drop_token()
{
    if (fPathToken != nullptr) {
        let_go(fPathToken, true);
        links |= link::anchor;
    }
}

void RootRecord::plain_release_token() { let_go(fPathToken, false); }

void RootRecord::unlink_release_token()
{
    if (fPathToken == nullptr) {
        return;
    }
    // Read first, because let_go clears the slot and may free the token.
    const std::uint64_t w = *fPathToken;
    const bool clear = is_valid() && (w & token::live) != 0 && (w & (token::rooted | token::old_system)) != 0;
    let_go(fPathToken, clear);
    links |= link::anchor;
}

void RootRecord::give_token(PathToken* t)
{
    // A dummy takes no token, and being given the token it already has must not add a holder.
    if (t == nullptr || is_dummy() || fPathToken == t) {
        return;
    }
    *t += token::holder;
    plain_release_token();
    fPathToken = t;
}

// --- flags and links ---------------------------------------------------------------------------

void RootRecord::propagateCyclicUp(RootRecord* source, RootRecord* record)
{
    if (source == nullptr || !source->cyclic()) {
        return;
    }
    ChainGuard guard;
    std::vector<RootRecord*> work;
    RootRecord* r = record;
    for (;;) {
        // Stopping at records already marked keeps shared ancestors from being climbed twice.
        while (r != nullptr && !r->cyclic() && guard.step()) {
            r->info |= 1;
            if (r->is_single()) {
                r = r->parent();
            } else {
                if (ParentMap* m = r->map()) {
                    try {
                        // Pushed backwards so that pop_back yields the map's first parent first:
                        // for P1 and P2 the list gets P2, then P1, and P1 is followed next.
                        for (auto it = m->rbegin(); it != m->rend(); ++it) {
                            work.push_back(it->first);
                        }
                    } catch (const std::bad_alloc&) {
                        // The bit is a hint for the host: a branch that cannot be
                        // queued stays as it was.
                    }
                }
                break;
            }
        }
        if (work.empty()) {
            return;
        }
        r = work.back();
        work.pop_back();
    }
}

void RootRecord::propagateFlagsUp(RootRecord* r)
{
    if (r->has(state::cycle_contents) && r->is_single()) {
        matrix::detail::set_up_single_chain(r->parent(), state::cycle_contents);
    }
    if (r->cyclic()) {
        if (r->is_single()) {
            propagateCyclicUp(r, r->parent());
        } else if (ParentMap* m = r->map()) {
            for (auto& e : *m) {
                propagateCyclicUp(r, e.first);
            }
        }
    }
    if (r->has(state::object_contents) && r->is_single()) {
        matrix::detail::set_up_single_chain(r->parent(), state::object_contents);
    }
}

void RootRecord::setParent(RootRecord* child, RootRecord* parent)
{
    if (!child->is_single()) {
        matrix::internal::consistency_failure("setParent on a multi-parent record", "rootrecord", __LINE__,
                                              "void RootRecord::setParent(RootRecord*)");
        return;
    }
    RootRecord* old = child->parent();
    // Leaving here also keeps the token, since the path has not changed.
    if (old == parent) {
        return;
    }
    matrix::detail::propagate_contents(child, parent);
    if (child->token_live()) {
        const std::uint64_t w = *child->fPathToken;
        // Rooted and old-system tokens end on any change of parent. A live token with neither bit
        // ends only when a new parent comes and the owner is not being destroyed, so plain
        // detaching keeps it.
        if ((w & (token::rooted | token::old_system)) != 0 ||
            (parent != nullptr && (child->links & link::owner_destroyed) == 0)) {
            child->drop_token();
        }
    }
    // The new parent is counted before the old one is released. When a child moves from P to P's
    // own parent G, releasing P may free it and take away its count of G, which could be the last.
    if (parent != nullptr) {
        parent->add_ref();
    }
    child->fParent = parent;
    matrix::detail::release_record(old);
}

void RootRecord::addParent(RootRecord* child, RootRecord* parent)
{
    // The child must be a multi-parent record whose map exists.
    ParentMap* m = child->map();
    auto it = m->try_emplace(parent, 0).first;
    // Uses and counts move together: adding the same parent twice gives uses 2 and two counts,
    // which unlink_into subtracts in one step. If try_emplace throws, neither has changed.
    it->second += 1;
    parent->add_ref();
    matrix::detail::propagate_contents(child, parent);
    if (child->is_valid() && matrix::detail::dead_path_token(child) && child->fPathToken != parent->fPathToken &&
        ((*child->fPathToken & token::old_system) != 0 || (child->links & link::owner_destroyed) == 0)) {
        child->drop_token();
    }
}

void RootRecord::removeParent(RootRecord* child, RootRecord* parent)
{
    ParentMap* m = child->map();
    auto it = m->find(parent);
    if (it == m->end()) {
        return;
    }
    // Only the last use ends the link: going from 2 uses to 1 leaves the token alone and gives
    // back one count.
    if (--it->second == 0) {
        m->erase(it);
        if (child->is_valid() && child->token_live()) {
            const std::uint64_t w = *child->fPathToken;
            if ((w & token::rooted) == 0 && (w & token::old_system) != 0) {
                child->drop_token();
            } else if ((w & token::rooted) != 0 && parent->is_valid() && parent->fPathToken == child->fPathToken) {
                child->drop_token();
                // The child's drop ended the shared token for everyone, so the parent gives up its
                // hold too. Its anchor bit is set by hand because a plain release does not do so.
                parent->plain_release_token();
                parent->links |= link::anchor;
            }
        }
    }
    // Comes last because it may free parent, which is read above.
    matrix::detail::release_record(parent);
}

void RootRecord::setReferencedByOldSystem(RootRecord* r, bool value)
{
    if (value) {
        r->state |= state::old_system;
    } else {
        r->state &= static_cast<std::uint8_t>(~state::old_system);
    }
    // Applies whichever value was set: a live unrooted token that came through the old system does
    // not outlast this call on a valid record.
    if (r->is_valid() && matrix::detail::dead_path_token(r) && (*r->fPathToken & token::old_system) != 0) {
        r->drop_token();
    }
}

void RootRecord::setRoot(RootRecord* r, bool value)
{
    if (value) {
        if (matrix::detail::dead_path_token(r) && (*r->fPathToken & token::old_system) != 0) {
            r->drop_token();
        }
        r->state |= state::root;
    } else {
        // A rooted token ends here only if the record has the anchor bit; otherwise the record
        // loses its root bit and keeps the token.
        if (r->token_live() && (*r->fPathToken & token::rooted) != 0 && (r->links & link::anchor) != 0) {
            r->drop_token();
        }
        r->state &= static_cast<std::uint8_t>(~state::root);
    }
}

void RootRecord::setRootFromScope(ryArray_tag* a)
{
    if (a->root_ != nullptr) {
        setRoot(a->root_, a->scope_ != ryMEMBER_SCOPE && a->scope_ != ryPROPERTY_SCOPE);
    }
}

void RootRecord::copyLinksFrom(RootRecord* source, RootRecord* target)
{
    // A multi-parent source passes on no parent. The target must be single-parent, and the source
    // keeps its own links.
    setParent(target, source->is_single() ? source->parent() : nullptr);
    setRoot(target, source->is_root());
    setReferencedByOldSystem(target, source->has(state::old_system));
}

void RootRecord::moveLinksFrom(RootRecord* source, RootRecord* target)
{
    // The target gains the parent before the source lets go, so a parent counted only by the
    // source goes 1, 2, 1 and survives.
    setParent(target, source->is_single() ? source->parent() : nullptr);
    setParent(source, nullptr);
    setRoot(target, source->is_root());
    setReferencedByOldSystem(target, source->has(state::old_system));
    // Needed even after setParent, which returns early and passes nothing up when the target
    // already had this parent.
    propagateFlagsUp(target);
}

void RootRecord::updateHandleFlag(ryArray_tag* a)
{
    RootRecord* r = a->root_;
    if (r == nullptr) {
        return;
    }
    // The flag is only ever set here, not cleared when the array no longer holds a handle.
    if (!r->has(state::cycle_contents) && matrix::detail::holds_handle(a)) {
        r->state |= state::cycle_contents;
    }
    // Passed up even if the flag was set before, because the record may have a different parent by
    // now.
    if (r->has(state::cycle_contents) && r->is_single()) {
        matrix::detail::set_up_single_chain(r->parent(), state::cycle_contents);
    }
}
