// Reachability over the reference graph: whether a record can be reached
// from a root, whether a marked candidate of the cycle detector still has
// an unmarked holder, and the host's visitors. Answers are cached in path
// tokens shared by the records along a searched path. Deep graphs are
// walked with explicit stacks; every walk mark set by a walk is undone
// before it returns, also when it ends by an exception.
#include <boost/container/small_vector.hpp>
#include <boost/variant.hpp>
#include <set>
#include <vector>

#include "core/init_module.h"
#include "memory/roots/chain_guard.h"
#include "memory/roots/root_record.h"

using namespace matrix::detail::roots;

namespace matrix::detail {

// The parents of one record that carry a given walk mark (0 or 1). From a
// link dummy upward means to the members of its ring.
class RootIterator {
public:
    // The filter is the mark value wanted in a parent. The walks here pass 0, so records they have
    // already marked are not entered again.
    RootIterator(RootRecord* r, std::uint8_t filter) : record_(r), filter_(filter) {}
    virtual ~RootIterator() = default;
    virtual bool hasNext() = 0;
    virtual RootRecord* next() = 0;
    RootRecord* record() const { return record_; }

protected:
    // The mark is read when hasNext runs, not when the iterator is made. An iterator waiting on a
    // stack therefore skips parents that were marked in the meantime.
    bool wanted(const RootRecord* p) const { return ((p->state & state::walk_mark) != 0) == (filter_ != 0); }
    RootRecord* record_;
    std::uint8_t filter_;
};

// Goes from the dummy along fNext until it meets a dummy again or null. It does not test validity,
// so its users must. As with the other iterators, next makes no check of its own and may be called
// only after hasNext has returned true.
class LinkDummyIterator final : public RootIterator {
public:
    LinkDummyIterator(RootRecord* r, std::uint8_t filter) : RootIterator(r, filter), pos_(r->fNext) {}
    bool hasNext() override
    {
        while (pos_ != nullptr && !pos_->is_dummy()) {
            if (wanted(pos_)) {
                return true;
            }
            pos_ = pos_->fNext;
        }
        return false;
    }
    RootRecord* next() override
    {
        RootRecord* r = pos_;
        pos_ = pos_->fNext;
        return r;
    }

private:
    RootRecord* pos_;
};

// Yields at most one record: next empties the position, so the following hasNext gives false.
class SingleParentIterator final : public RootIterator {
public:
    SingleParentIterator(RootRecord* r, std::uint8_t filter) : RootIterator(r, filter), pos_(r->parent()) {}
    bool hasNext() override
    {
        if (pos_ == nullptr) {
            return false;
        }
        // A released parent is unlinked here, so a mere query can change the graph. The local
        // position is cleared first because the parent may not outlive the unlinking.
        if (!pos_->is_valid()) {
            pos_ = nullptr;
            RootRecord::setParent(record_, nullptr);
            return false;
        }
        return wanted(pos_);
    }
    RootRecord* next() override
    {
        RootRecord* r = pos_;
        pos_ = nullptr;
        return r;
    }

private:
    RootRecord* pos_;
};

class MultiParentsIterator final : public RootIterator {
public:
    // Without a map the position is a default iterator that must not be used; hasNext returns
    // false before it gets that far.
    MultiParentsIterator(RootRecord* r, std::uint8_t filter)
        : RootIterator(r, filter), map_(r->map()), pos_(map_ != nullptr ? map_->begin() : ParentMap::iterator{})
    {
    }
    bool hasNext() override
    {
        if (map_ == nullptr) {
            return false;
        }
        // Released parents are skipped, never erased: a walk may hold
        // another iterator over this same map further up its path (the
        // records form a cycle), and an erase would pull its entry away.
        while (pos_ != map_->end()) {
            RootRecord* p = pos_->first;
            if (p->is_valid() && wanted(p)) {
                return true;
            }
            ++pos_;
        }
        return false;
    }
    RootRecord* next() override
    {
        RootRecord* r = pos_->first;
        // The position moves on before the parent is handed out, so the iterator can wait on a
        // stack and later resume with the next entry.
        ++pos_;
        return r;
    }

private:
    ParentMap* map_;
    ParentMap::iterator pos_;
};

namespace {

using AnyIterator = boost::variant<LinkDummyIterator, SingleParentIterator, MultiParentsIterator>;

// The mode is tested first because parent() is meaningful only for a single-parent record. Among
// those, a dummy leads to its ring members, the others to their one parent.
AnyIterator iterator_for(RootRecord* r, std::uint8_t filter)
{
    if (!r->is_single()) {
        return MultiParentsIterator(r, filter);
    }
    if (r->is_dummy()) {
        return LinkDummyIterator(r, filter);
    }
    return SingleParentIterator(r, filter);
}

// The reference points into the variant itself, so it is lost when the stack holding the variant
// grows or pops.
RootIterator& base(AnyIterator& v)
{
    return boost::apply_visitor([](auto& it) -> RootIterator& { return it; }, v);
}

bool collection_on() { return startup_state().collection_on; }

void set_anchor(RootRecord* r, bool on)
{
    if (on) {
        r->links |= link::anchor;
    } else {
        r->links &= static_cast<std::uint8_t>(~link::anchor);
    }
}

// The records a walk has marked, so that every mark is cleared again.
class MarkList {
public:
    MarkList() = default;
    MarkList(const MarkList&) = delete;
    MarkList& operator=(const MarkList&) = delete;
    ~MarkList() { clear(nullptr); }
    // The list runs through the records' own fMarked fields, so marking allocates nothing. A
    // record already marked must not be added again: its fMarked would be overwritten and the rest
    // of the list lost.
    void mark(RootRecord* r)
    {
        if ((r->state & state::walk_mark) == 0) {
            r->state |= state::walk_mark;
            r->fMarked = head_;
            head_ = r;
        }
    }
    // Clears every mark; each record except skip is given t (anchor set).
    void clear(PathToken* t, RootRecord* skip = nullptr)
    {
        while (head_ != nullptr) {
            RootRecord* r = head_;
            // The head moves on before the record is changed, and the list ends up empty, so the
            // destructor's own clear then finds nothing to do.
            head_ = r->fMarked;
            r->fMarked = nullptr;
            r->state &= static_cast<std::uint8_t>(~state::walk_mark);
            if (t != nullptr && r != skip) {
                r->give_token(t);
                set_anchor(r, true);
            }
        }
    }

private:
    RootRecord* head_ = nullptr;
};

// A token no record took is freed again.
void settle(PathToken* t)
{
    // The word keeps flag bits below token::holder and counts holders in steps of it, so a value
    // under one step means nobody holds the token.
    if (t != nullptr && *t < token::holder) {
        // A temporary record poses as the single holder, so that the ordinary release sees the
        // count fall to zero and frees the token.
        RootRecord tmp{};
        tmp.fPathToken = t;
        *t += token::holder;
        tmp.plain_release_token();
    }
}

}  // namespace

// Searches at most three levels above path[0], which needs a path of four entries. The entries up
// to i are the chain from the start to the record looked at now. o is only ever raised, when the
// old system is met on the way. c becomes false when the depth limit cut off further parents, so
// that a false result is not final.
bool boundedRootSearch(RootRecord** path, int i, bool& o, bool& c)
{
    RootRecord* x = path[i];
    if (!x->is_valid()) {
        return false;
    }
    o = o || x->has(state::old_system);
    bool result = false;
    bool root_found = false;
    // A rooted token answers for the whole chain: the records below x take it over, and their
    // anchor bit goes off because they depend on what is above them.
    if (x->token_live() && (*x->fPathToken & token::rooted) != 0) {
        PathToken* t = x->fPathToken;
        for (int k = 0; k < i; ++k) {
            path[k]->give_token(t);
            set_anchor(path[k], false);
        }
        result = true;
    } else if (x->token_live()) {
        if (!o) {
            o = (*x->fPathToken & token::old_system) != 0;
        }
        if (x->is_root()) {
            root_found = true;
        } else if (i < 3) {
            // A live token without the rooted bit is a cached "no", so the parents are not
            // searched and c stays as it is.
            return false;
        }
    } else if (x->is_root()) {
        root_found = true;
    } else if (i < 3) {
        // No marks are set here; the depth limit alone ends a cycle. Filter 0 still keeps out a
        // record the caller has marked.
        AnyIterator it = iterator_for(x, 0);
        while (base(it).hasNext()) {
            // Siblings reuse the same entry, so the path describes only the chain being followed
            // now.
            path[i + 1] = base(it).next();
            if (boundedRootSearch(path, i + 1, o, c)) {
                return true;
            }
        }
        return false;
    }
    if (root_found) {
        PathToken* t = new_token(token::live | token::rooted);
        // If no token can be had the answer is still true; it is just not cached.
        if (t != nullptr) {
            for (int k = 0; k <= i; ++k) {
                path[k]->give_token(t);
                // Only the root itself gets the anchor: with i = 2, entries 0 and 1 are cleared
                // and entry 2 is set.
                set_anchor(path[k], k == i);
            }
            settle(t);
        }
        result = true;
    }
    // Reached without a root only at i = 3. If there is more above, the caller has to run
    // fullRootWalk to know.
    if (x->has_parents_or_ring()) {
        c = false;
    }
    return result;
}

// Depth-first search upward without a depth limit, using an explicit stack. e, if given, is marked
// from the start so that no path leads through it. A found root is cached along the path that led
// to it; a failed search is cached on the visited records only where the flags below still allow
// it.
bool fullRootWalk(RootRecord* r, bool& o, RootRecord* e)
{
    o = false;
    if (!r->is_valid()) {
        return false;
    }
    if (r->is_root()) {
        return true;
    }
    if (r->fPathToken != nullptr) {
        if (r->token_live()) {
            if ((*r->fPathToken & token::rooted) != 0) {
                return true;
            }
            o = (*r->fPathToken & token::old_system) != 0;
            return false;
        }
        // A token that is no longer live says nothing, so r lets it go and can take a new one.
        r->plain_release_token();
    }
    MarkList marks;
    // If the caller has already marked e, it stays out of the list; its mark is cleared separately
    // at the end.
    if (e != nullptr && (e->state & state::walk_mark) == 0) {
        marks.mark(e);
    }
    marks.mark(r);
    // The first 20 levels need no heap memory.
    boost::container::small_vector<AnyIterator, 20> stack;
    stack.push_back(iterator_for(r, 0));
    // The last live token without the rooted bit met on the way. A failed walk can hand it out
    // again instead of making a new one.
    PathToken* candidate = nullptr;
    // Together these two say what a failed walk may cache: enabled allows a plain dead-path token,
    // old_sys one that carries the old-system bit. With both false nothing is cached.
    bool enabled = true;
    bool old_sys = true;
    PathToken* found = nullptr;
    bool result = false;
    // Final for this walk: no later step turns either flag on again once both are false.
    auto rule_z = [&] {
        candidate = nullptr;
        old_sys = false;
        enabled = false;
    };
    // Gives up the plain token but keeps the old-system one possible, unless that was already
    // ruled out.
    auto rule_j = [&] {
        if (old_sys) {
            enabled = false;
        } else {
            rule_z();
        }
    };
    // Settles on the plain token. If an old-system token turns up later, rule_j then finds old_sys
    // false and gives up caching altogether.
    auto rule_k = [&] {
        enabled = true;
        old_sys = false;
    };
    while (!stack.empty()) {
        RootIterator& top = base(stack.back());
        if (!top.hasNext()) {
            stack.pop_back();
            continue;
        }
        RootRecord* p = top.next();
        bool fresh = false;
        if (!o && !p->has(state::old_system)) {
            if (enabled) {
                // One parent with dead paths switched off is enough to rule out a plain token for
                // the whole walk.
                enabled = (p->links & link::dead_path_enabled) != 0;
            }
            fresh = true;
        } else {
            // Once raised, o stays true for the rest of the walk, and each later parent takes this
            // branch.
            o = true;
            enabled = false;
        }
        if (p->fPathToken != nullptr && !p->token_live()) {
            // After this a stale token counts as none, and the record is explored like a new one.
            p->plain_release_token();
        }
        if (p->token_live() && (*p->fPathToken & token::rooted) != 0) {
            marks.mark(p);
            // Here p may have its answer from further up, so it is an anchor only if it is a root
            // itself.
            set_anchor(p, p->is_root());
            found = p->fPathToken;
            result = true;
            break;
        }
        // A cached "no": the records above p are not walked and p is not marked. Only the caching
        // flags are brought up to date.
        if (p->token_live()) {
            PathToken* t = p->fPathToken;
            const bool t_old = (*t & token::old_system) != 0;
            candidate = t;
            if (fresh) {
                if (t_old) {
                    o = true;
                    rule_j();
                } else {
                    o = false;
                    if (enabled) {
                        rule_k();
                    } else {
                        rule_z();
                    }
                }
            } else if (!enabled) {
                if (!old_sys) {
                    rule_z();
                } else {
                    old_sys = t_old;
                    rule_j();
                }
            } else if (!t_old) {
                rule_k();
            } else {
                rule_j();
            }
            continue;
        }
        // Marked before its parents are pushed, so a cycle leading back to p is skipped by the
        // iterators' filter.
        marks.mark(p);
        if (p->is_root()) {
            found = new_token(token::live | token::rooted);
            if (found != nullptr) {
                p->give_token(found);
                set_anchor(p, true);
            }
            result = true;
            break;
        }
        if (p->has_parents_or_ring()) {
            // The push may move the stack's storage, so top must not be used after this.
            stack.push_back(iterator_for(p, 0));
        }
    }
    PathToken* dead = nullptr;
    if (result) {
        if (found != nullptr) {
            // The iterators still on the stack belong to the records between r and the one just
            // found. Branches that were searched in vain have been popped and get no token.
            for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
                RootRecord* q = base(*it).record();
                q->give_token(found);
                set_anchor(q, false);
            }
            settle(found);
        }
        stack.clear();
    } else if (enabled) {
        // A walk that met no old-system holder is cached as plainly dead, on an existing token if
        // one was met.
        dead = candidate != nullptr ? candidate : new_token(token::live);
    } else if (o && old_sys) {
        // The bit must be in the token: later queries answer from the token alone and would
        // otherwise not report the old-system holder.
        dead = candidate != nullptr && (*candidate & token::old_system) != 0 ? candidate
                                                                             : new_token(token::live | token::old_system);
    }
    // Unmark: every marked record but e is given the dead-path token (if any).
    marks.clear(dead, e);
    if (e != nullptr) {
        // Needed also when the caller set the mark, as e is then not in the list. A caller that
        // wants e kept out of its next walk must mark it again.
        e->state &= static_cast<std::uint8_t>(~state::walk_mark);
    }
    // Frees a new token that no record took; a reused one still has its holders and stays.
    settle(dead);
    return result;
}

}  // namespace matrix::detail

namespace matrix::detail {

// Tests start itself too, not only what is above it. Parents and ring members are followed through
// a work list, and the set of records seen ends cycles. It reads the detector's cycle mark, which
// is separate from the walk mark.
bool hasUnmarkedAncestor(RootRecord* start)
{
    std::vector<RootRecord*> work{start};
    std::set<RootRecord*> seen;
    while (!work.empty()) {
        RootRecord* x = work.back();
        work.pop_back();
        // Released records and records with a parent map are passed over; the map case is left to
        // hasUnmarkedParentWithin.
        if ((x->state & state::valid_single) != state::valid_single || !seen.insert(x).second) {
            continue;
        }
        // A dummy only ties a ring together and is no holder, so its missing mark means nothing.
        if ((x->state & state::cycle_mark) == 0 && !x->is_dummy()) {
            return true;
        }
        if (x->parent() != nullptr) {
            work.push_back(x->parent());
        }
        for (RootRecord* m = x->fNext; m != nullptr && m != x; m = m->fNext) {
            if (m->is_dummy()) {
                continue;
            }
            if (m->is_valid() && (m->state & state::cycle_mark) == 0) {
                return true;
            }
            if (m->is_single() && m->parent() != nullptr) {
                // Only the member's parent is queued, not the member: this loop already covers the
                // whole ring.
                work.push_back(m->parent());
            }
        }
    }
    return false;
}

// d limits the levels of parents with maps: with 2, parents and grandparents are tested and the
// search stops there with false. Single-parent records are followed by hasUnmarkedAncestor without
// that limit.
bool hasUnmarkedParentWithin(RootRecord* x, int d)
{
    if (d == 0) {
        return false;
    }
    AnyIterator it = iterator_for(x, 0);
    while (base(it).hasNext()) {
        RootRecord* p = base(it).next();
        if (!p->is_valid()) {
            continue;
        }
        if (!p->is_single()) {
            if ((p->state & state::cycle_mark) == 0 || hasUnmarkedParentWithin(p, d - 1)) {
                return true;
            }
        } else if (hasUnmarkedAncestor(p)) {
            return true;
        }
    }
    return false;
}

// Asks whether a root reaches one of the arrays in a's ring without going through a. True is also
// the cautious answer, given while collection is on or when the record or its contents do not call
// for a search.
bool isSharedDataReachableElsewhere(ryArray_tag* a)
{
    RootRecord* r = a->root_;
    if (collection_on() || r == nullptr || !r->cyclic() ||
        !r->has(state::cycle_contents | state::object_contents)) {
        return true;
    }
    int looked = 0;
    // A cheap first look at up to five sharers: one whose header is in neither member nor property
    // scope, and which the old system does not hold, settles the question without a search.
    for (RootRecord* m = r->fNext; m != nullptr && m != r && looked < 5; m = m->fNext) {
        if (m->is_dummy()) {
            continue;
        }
        ++looked;
        if (!m->has(state::old_system) && m->fOwner != nullptr && m->fOwner->scope_ != ryMEMBER_SCOPE &&
            m->fOwner->scope_ != ryPROPERTY_SCOPE) {
            return true;
        }
    }
    if (r->is_valid() && r->token_live() && (*r->fPathToken & (token::rooted | token::old_system)) != 0) {
        r->drop_token();
    }
    looked = 0;
    for (RootRecord* m = r->fNext; m != nullptr && m != r && looked < 101; m = m->fNext) {
        if (m->is_dummy()) {
            continue;
        }
        ++looked;
        // Asked again for each sharer, so the loop stops searching once collection is on.
        if (collection_on()) {
            return true;
        }
        // The mark on r keeps the searches from passing through it. It is set afresh for each
        // sharer because fullRootWalk clears it, and the destructor removes it on every way out,
        // continue and return included.
        struct MarkR {
            RootRecord* r;
            explicit MarkR(RootRecord* x) : r(x) { r->state |= state::walk_mark; }
            ~MarkR() { r->state &= static_cast<std::uint8_t>(~state::walk_mark); }
        } guard(r);
        bool complete = true;
        bool o = m->has(state::old_system);
        if (!m->is_valid()) {
            continue;
        }
        // A live token answers without a search, but the root bit is read as well, since the
        // sharer itself may be a root.
        if (m->token_live()) {
            if ((*m->fPathToken & token::rooted) != 0 || m->is_root()) {
                return true;
            }
            continue;
        }
        if (m->is_root()) {
            return true;
        }
        if (m->has_parents_or_ring()) {
            RootRecord* path[4] = {m, nullptr, nullptr, nullptr};
            AnyIterator it = iterator_for(m, 0);
            while (base(it).hasNext()) {
                path[1] = base(it).next();
                if (boundedRootSearch(path, 1, o, complete)) {
                    return true;
                }
            }
            // The full walk is needed only when the short search was cut off by its depth limit.
            if (!complete && fullRootWalk(m, o, r)) {
                return true;
            }
        }
    }
    return false;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// Tries the cheap answers first: the cached token, the root bit, a search of three levels, then
// the full walk. o tells whether the old system was met as a holder; while collection is on the
// answer is true and o is left untouched.
bool ryIsRooted(const RootRecordPtr& h, bool& o)
{
    if (matrix::detail::collection_on()) {
        return true;
    }
    o = false;
    RootRecord* r = h.get();
    if (r == nullptr || !r->is_valid()) {
        return false;
    }
    o = r->has(state::old_system);
    if (r->token_live()) {
        if ((*r->fPathToken & token::rooted) != 0) {
            return true;
        }
        if (!r->has(state::old_system)) {
            o = (*r->fPathToken & token::old_system) != 0;
        }
        // The token says no, but the record itself may carry the root bit, which counts on its
        // own.
        return r->is_root();
    }
    if (r->is_root()) {
        return true;
    }
    if (!r->has_parents_or_ring()) {
        return false;
    }
    bool complete = true;
    // r takes entry 0, so it shares the token when a root is found above it.
    RootRecord* path[4] = {r, nullptr, nullptr, nullptr};
    {
        matrix::detail::AnyIterator it = matrix::detail::iterator_for(r, 0);
        while (matrix::detail::base(it).hasNext()) {
            path[1] = matrix::detail::base(it).next();
            if (matrix::detail::boundedRootSearch(path, 1, o, complete)) {
                return true;
            }
        }
    }
    // Every branch ended within three levels, so the negative answer is final.
    if (complete) {
        return false;
    }
    return matrix::detail::fullRootWalk(r, o, nullptr);
}

bool ryIsThereAnUnmarkedParent(const RootRecordPtr& h)
{
    RootRecord* r = h.get();
    if (r == nullptr) {
        return false;
    }
    // The single-parent search includes r itself, so an unmarked r gives true at once; with a
    // parent map only the holders above r are tested.
    return r->is_single() ? matrix::detail::hasUnmarkedAncestor(r) : matrix::detail::hasUnmarkedParentWithin(r, 2);
}

// Visits each link once, so a record with two children is shown once for each of them. A false
// from the visitor stops the climb above that record but not the rest of the visit. The work list
// holds bare pointers, so the visitor must not let go of records still waiting.
void ryVisitRootRecords(const RootRecordPtr& h, RootRecordVisitor& v)
{
    RootRecord* start = h.get();
    if (start == nullptr) {
        return;
    }
    struct Step {
        RootRecord* previous;
        RootRecord* current;
        bool ring;
    };
    std::vector<Step> work{{nullptr, start, false}};
    std::set<std::pair<RootRecord*, RootRecord*>> visited;
    while (!work.empty()) {
        Step s = work.back();
        work.pop_back();
        if (!visited.insert({s.previous, s.current}).second) {
            continue;  // this edge was followed already (a ring, or a shared ancestor)
        }
        // The handles hold both records during the call. For the starting record, prev is empty.
        const RootRecordPtr prev(s.previous);
        const RootRecordPtr cur(s.current);
        if (!v.visit(prev, cur, s.ring)) {
            continue;
        }
        RootRecord* c = s.current;
        // Pushed in reverse so that the parents are visited in order, before the ring.
        if (c->fNext != nullptr) {
            // The list is taken from its end, so the ring link, pushed first, is followed last.
            work.push_back({c, c->fNext, true});
        }
        if (c->is_single()) {
            if (c->parent() != nullptr) {
                work.push_back({c, c->parent(), false});
            }
        } else if (c->map() != nullptr) {
            for (auto it = c->map()->rbegin(); it != c->map()->rend(); ++it) {
                work.push_back({c, it->first, false});
            }
        }
    }
}

// Works in two passes: the owners are collected first and f is called afterwards, so f may change
// the parent map without upsetting the iteration.
void ryVisitRootRecordDirectParents(const RootRecordPtr& h, const std::function<void(ryArray_tag*)>& f)
{
    RootRecord* r = h.get();
    if (r == nullptr || r->is_single() || r->map() == nullptr) {
        return;
    }
    std::vector<ryArray_tag*> owners;
    ParentMap* m = r->map();
    for (auto it = m->begin(); it != m->end();) {
        RootRecord* p = it->first;
        if (!p->is_valid()) {
            // The count is read before the erase destroys the entry. The child holds one reference
            // for each use, so a released parent with 3 uses needs three releases.
            const std::uint32_t uses = it->second;
            it = m->erase(it);
            for (std::uint32_t k = 0; k < uses; ++k) {
                matrix::detail::release_record(p);
            }
            continue;
        }
        ++it;
        if (p->has(state::walk_mark)) {
            continue;
        }
        if (p->is_single() && p->fOwner != nullptr) {
            owners.push_back(p->fOwner);
        } else if (p->is_dummy() && p->fOwner == nullptr) {
            // A dummy without an owner stands for a ring of sharers, so each member's owner is
            // reported in its place.
            for (RootRecord* q = p->fNext; q != nullptr && !q->is_dummy(); q = q->fNext) {
                if (!q->has(state::walk_mark) && q->fOwner != nullptr) {
                    owners.push_back(q->fOwner);
                }
            }
        }
    }
    for (ryArray_tag* a : owners) {
        f(a);
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
