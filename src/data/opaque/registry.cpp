/*
 * Keeps the priority-sorted list of subsystem records and lets walks run over it while other
 * threads add or remove entries. Inserting, erasing and walking go through one object, built in
 * place at first use. Insert and erase run inside publish, which claims two ring nodes, changes a
 * private copy of the list and swaps it in; the replaced list waits in a claimed node until
 * reclaim finds no hazard naming it. A walk claims one node, names its list there and visits from
 * back to front. List copies share their entries, so a record keeps one address, its handle,
 * throughout.
 */
#include "data/opaque/registry.h"

#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "log/log.h"

namespace matrix::detail::opaque {

namespace {

using Entry = std::shared_ptr<std::tuple<xxInfo, std::string>>;
using List = std::vector<Entry>;

const xxInfo& info_of(const Entry& e) { return std::get<0>(*e); }

std::atomic<std::size_t> live_lists{0};

// Counted only once the allocation has succeeded, so a throwing new leaves live_lists balanced.
// Copying a list copies shared pointers, not records.
List* new_list(const List* from)
{
    List* l = from != nullptr ? new List(*from) : new List();
    live_lists.fetch_add(1, std::memory_order_relaxed);
    return l;
}

void free_list(List* l) noexcept
{
    if (l != nullptr) {
        delete l;
        live_lists.fetch_sub(1, std::memory_order_relaxed);
    }
}

// One cache line per node: walkers on different threads claim and protect
// through different nodes, so they never write to a shared line.
struct alignas(64) HazardNode {
    std::atomic<std::uint8_t> in_use{0};
    std::atomic<List*> hazard{nullptr};
    // Once the ring is in use, touched only by the thread that holds in_use, hence no lock. Lists
    // still waiting when a claim ends stay with the node and pass to its next holder.
    std::vector<List*> retired;
    std::atomic<HazardNode*> next{nullptr};

    // Four places match publish, which calls reclaim as soon as more than three lists wait.
    HazardNode() { retired.reserve(4); }
};

// Entries removed from the registry. An opaque array keeps its subsystem's
// xxInfo address for as long as it lives, and no count says when the last
// such array is gone: a removed entry therefore stays here until the process
// ends rather than leaving those arrays with a freed record.
std::mutex removed_mutex;
// Callers hold removed_mutex. The vector is never deleted, so the records outlive static
// destruction too, when arrays may still be torn down.
std::vector<Entry>& removed_entries()
{
    static auto* v = new std::vector<Entry>();
    return *v;
}

class OpaqueArrayInfo {
public:
    static OpaqueArrayInfo& instance();

    void* insert(const std::string& name, const xxFcnTable& fcns, int priority);
    void erase(void* handle);
    bool find_if(Visitor visit, void* context);
    std::size_t node_count();

private:
    OpaqueArrayInfo();
    void destroy() noexcept;

    // One claimed node, released on every path.
    class Claim {
    public:
        explicit Claim(OpaqueArrayInfo& r) : node_(r.claim()) {}
        ~Claim()
        {
            // The hazard must be cleared before the node is given up: in the reverse order a new
            // holder could store its hazard and have it wiped here, leaving its list unprotected.
            node_->hazard.store(nullptr);
            node_->in_use.store(0);
        }
        Claim(const Claim&) = delete;
        Claim& operator=(const Claim&) = delete;
        HazardNode* operator->() const { return node_; }
        HazardNode* get() const { return node_; }

    private:
        HazardNode* node_;
    };

    HazardNode* claim();
    HazardNode* claim_from_anchor();
    void push(HazardNode* n);
    List* protect(HazardNode* n);
    void reclaim(HazardNode* a) noexcept;
    void log(int severity, const std::string& text) const;
    // Publishes the list that change makes from a copy of the published
    // one; change returns false to publish nothing. Returns change's last
    // verdict.
    template <class Change>
    bool publish(Change&& change);

    std::atomic<List*> published_{nullptr};
    // Start and end of the circular ring, and a usable node itself. It is a member, so destroy
    // deletes the other nodes but not this one.
    HazardNode anchor_;
    std::optional<foundation::log::basic_diagnostic_logger> logger_;
};

// 0 means not built, 1 being built by one thread, 2 ready. The object in storage is never
// destroyed, so hazard nodes and claim_hint stay valid until the process ends.
std::atomic<int> state{0};
alignas(OpaqueArrayInfo) unsigned char storage[sizeof(OpaqueArrayInfo)];

OpaqueArrayInfo::OpaqueArrayInfo()
{
    published_.store(new_list(nullptr));
    anchor_.next.store(&anchor_);
    // The destructor does not run for a constructor that throws, so the nodes pushed so far and
    // the empty list are freed by hand. The 31 nodes and the anchor make the 32 of the initial
    // ring.
    try {
        for (int i = 0; i < 31; ++i) {
            push(new HazardNode());
        }
        logger_.emplace("matrix::opaque");
    } catch (...) {
        destroy();
        throw;
    }
}

void OpaqueArrayInfo::destroy() noexcept
{
    HazardNode* n = anchor_.next.load();
    for (HazardNode* m = &anchor_;;) {
        for (List* l : m->retired) {
            free_list(l);
        }
        m->retired.clear();
        if (m->next.load() == &anchor_) {
            break;
        }
        m = m->next.load();
    }
    free_list(published_.exchange(nullptr));
    while (n != &anchor_) {
        HazardNode* next = n->next.load();
        delete n;
        n = next;
    }
    anchor_.next.store(&anchor_);
}

// The winner of the exchange from 0 to 1 builds the object while others yield. A failed
// construction puts 0 back, so a waiting or later caller tries again. The release store of 2 pairs
// with the acquire load, which makes the finished object visible.
OpaqueArrayInfo& OpaqueArrayInfo::instance()
{
    auto* r = reinterpret_cast<OpaqueArrayInfo*>(storage);
    for (;;) {
        int s = state.load(std::memory_order_acquire);
        if (s == 2) {
            return *r;
        }
        if (s == 0 && state.compare_exchange_strong(s, 1, std::memory_order_acq_rel)) {
            try {
                new (storage) OpaqueArrayInfo();
            } catch (...) {
                state.store(0, std::memory_order_release);
                throw;
            }
            state.store(2, std::memory_order_release);
            return *r;
        }
        std::this_thread::yield();
    }
}

// Links n directly behind the anchor. Its next is set before the exchange because walkers may
// follow it at once; a failed exchange reloads after, and next is written again.
void OpaqueArrayInfo::push(HazardNode* n)
{
    HazardNode* after = anchor_.next.load();
    do {
        n->next.store(after);
    } while (!anchor_.next.compare_exchange_weak(after, n));
}

// The node this thread claimed last: tried first, so that a thread keeps
// walking through its own node instead of competing for the first free one
// near the anchor.
thread_local HazardNode* claim_hint = nullptr;

// The hinted node can be busy when this thread already holds it, as with the second claim in
// publish or a walk started from inside a visit. The search then finds another node, which becomes
// the new hint.
HazardNode* OpaqueArrayInfo::claim()
{
    if (HazardNode* h = claim_hint) {
        std::uint8_t free_mark = 0;
        if (h->in_use.load(std::memory_order_relaxed) == 0 && h->in_use.compare_exchange_strong(free_mark, 1)) {
            return h;
        }
    }
    HazardNode* n = claim_from_anchor();
    claim_hint = n;
    return n;
}

HazardNode* OpaqueArrayInfo::claim_from_anchor()
{
    HazardNode* n = &anchor_;
    do {
        std::uint8_t free_mark = 0;
        if (n->in_use.load(std::memory_order_relaxed) == 0 && n->in_use.compare_exchange_strong(free_mark, 1)) {
            return n;
        }
        n = n->next.load();
    } while (n != &anchor_);
    auto* fresh = new HazardNode();
    // Marked as taken before it enters the ring, or another thread could claim it between push and
    // return.
    fresh->in_use.store(1);
    push(fresh);
    return fresh;
}

// Loading published_ again after storing the hazard closes the gap in which a writer could retire
// and free the list before seeing the hazard. If both loads agree, any later reclaim finds l
// named; otherwise the newer list is tried.
List* OpaqueArrayInfo::protect(HazardNode* n)
{
    List* l = published_.load();
    for (;;) {
        n->hazard.store(l);
        List* again = published_.load();
        if (again == l) {
            return l;
        }
        l = again;
    }
}

void OpaqueArrayInfo::reclaim(HazardNode* a) noexcept
{
    // Fixed room for the usual ring; a grown ring falls back to the heap, and
    // when even that fails every list stays retired for a later writer.
    std::vector<List*> hazards;
    try {
        hazards.reserve(64);
        for (HazardNode* n = a->next.load();; n = n->next.load()) {
            hazards.push_back(n->hazard.load());
            if (n == a) {
                break;
            }
        }
    } catch (...) {
        return;
    }
    std::sort(hazards.begin(), hazards.end());
    std::size_t kept = 0;
    // Compacts in place: with retired lists L1 to L4 and a hazard on L2, L2 moves to slot 0, the
    // other three are freed and kept ends at 1.
    for (List* l : a->retired) {
        if (std::binary_search(hazards.begin(), hazards.end(), l)) {
            a->retired[kept++] = l;
        } else {
            free_list(l);
        }
    }
    a->retired.resize(kept);
}

void OpaqueArrayInfo::log(int severity, const std::string& text) const
{
    if (logger_ && logger_->enabled(severity)) {
        logger_->log(severity, text);
    }
}

// Losing the swap to another writer discards the copy and starts over from the newer list, so
// change may run several times and must overwrite, not accumulate, what it leaves outside. If it
// throws, the copy is freed, both nodes are released and the published list is untouched.
template <class Change>
bool OpaqueArrayInfo::publish(Change&& change)
{
    Claim a(*this);
    Claim b(*this);
    a->retired.reserve(a->retired.size() + 1);
    for (;;) {
        // The hazard keeps old from being freed, so its address cannot be reused for a newer list;
        // a successful swap therefore proves that nothing was published in between.
        List* old = protect(a.get());
        std::unique_ptr<List, void (*)(List*)> copy(new_list(old), [](List* l) { free_list(l); });
        if (!change(*copy)) {
            return false;
        }
        b->hazard.store(copy.get());
        List* expected = old;
        if (published_.compare_exchange_strong(expected, copy.get())) {
            static_cast<void>(copy.release());  // published_ holds it now
            a->retired.push_back(old);  // room reserved above
            // Cleared before reclaim, which also reads this node's hazard and would otherwise keep
            // old for no reader.
            a->hazard.store(nullptr);
            if (a->retired.size() > 3) {
                reclaim(a.get());
            }
            return true;
        }
        b->hazard.store(nullptr);
    }
}

struct DuplicateSubsystem : std::runtime_error {
    DuplicateSubsystem() : std::runtime_error("Duplicate opaque subsystem") {}
};

// Only the address of fcns is stored, so the table must outlive the record, which is kept even
// after erase.
void* OpaqueArrayInfo::insert(const std::string& name, const xxFcnTable& fcns, int priority)
{
    if (logger_ && logger_->enabled(2)) {
        std::ostringstream s;
        s << " subclass=" << name << " &fcns=" << static_cast<const void*>(&fcns) << " priority=" << priority;
        log(2, s.str());
    }
    auto entry = std::make_shared<std::tuple<xxInfo, std::string>>(xxInfo{&fcns, nullptr, priority}, name);
    // Set only now that the string has its final place inside the shared tuple; a pointer taken
    // from an earlier copy would dangle.
    std::get<0>(*entry).name = std::get<1>(*entry).c_str();
    std::string listing;
    try {
        publish([&](List& v) {
            for (const Entry& e : v) {
                if (strcasecmp(info_of(e).name != nullptr ? info_of(e).name : "", name.c_str()) == 0) {
                    // Leaves through publish, which frees the copy; insert catches it below and
                    // answers NULL.
                    throw DuplicateSubsystem();
                }
            }
            v.push_back(entry);
            // Ascending and stable, because find_if walks backwards. Inserting A with priority 0,
            // C with 5, then B with 0 gives A, B, C, so a walk visits C, B, A.
            std::stable_sort(v.begin(), v.end(), [](const Entry& x, const Entry& y) {
                return info_of(x).priority < info_of(y).priority;
            });
            if (logger_ && logger_->enabled(4)) {
                std::ostringstream s;
                for (const Entry& e : v) {
                    s << static_cast<const void*>(&info_of(e)) << " : " << info_of(e).name << ", ";
                }
                listing = s.str();
            }
            return true;
        });
    } catch (const DuplicateSubsystem&) {
        log(256, name + " already registered");
        return nullptr;
    }
    if (!listing.empty()) {
        log(4, listing);
    }
    return &std::get<0>(*entry);
}

// The handle is compared by address and never dereferenced. Removed records are not freed, so an
// old handle cannot come to match a newer entry.
void OpaqueArrayInfo::erase(void* handle)
{
    if (logger_ && logger_->enabled(2)) {
        std::ostringstream s;
        s << " info=" << handle;
        log(2, s.str());
    }
    // Reserved before the list changes, so that keeping the removed entry
    // cannot fail after its removal was published.
    {
        std::lock_guard<std::mutex> lock(removed_mutex);
        removed_entries().reserve(removed_entries().size() + 1);
    }
    Entry removed;
    publish([&](List& v) {
        auto it = std::find_if(v.begin(), v.end(), [&](const Entry& e) { return &info_of(e) == handle; });
        if (it == v.end()) {
            // An earlier round may have found the entry and then lost the swap to another erase of
            // the same handle. Without the reset, this call would also log and keep an entry it
            // did not remove.
            removed.reset();
            return false;
        }
        removed = *it;
        v.erase(it);
        return true;
    });
    if (removed) {
        log(16, std::string(info_of(removed).name) + " erased");
        std::lock_guard<std::mutex> lock(removed_mutex);
        removed_entries().push_back(std::move(removed));
    }
}

// The node stays claimed during the visits, so the list survives even if visit inserts or erases
// subsystems; such changes show only in later walks. A throwing visit still releases the node.
bool OpaqueArrayInfo::find_if(Visitor visit, void* context)
{
    Claim node(*this);
    const List* l = protect(node.get());
    for (auto it = l->rbegin(); it != l->rend(); ++it) {
        if (visit(info_of(*it), context)) {
            return true;
        }
    }
    return false;
}

std::size_t OpaqueArrayInfo::node_count()
{
    std::size_t n = 1;
    for (HazardNode* m = anchor_.next.load(); m != &anchor_; m = m->next.load()) {
        ++n;
    }
    return n;
}

}  // namespace

void* registry_insert(const std::string& name, const xxFcnTable& fcns, int priority)
{
    return OpaqueArrayInfo::instance().insert(name, fcns, priority);
}

void registry_erase(void* handle) { OpaqueArrayInfo::instance().erase(handle); }

bool registry_find_if(Visitor visit, void* context) { return OpaqueArrayInfo::instance().find_if(visit, context); }

bool is_registered(const void* handle)
{
    // No entry has a NULL address, so the answer is known without building the registry.
    if (handle == nullptr) {
        return false;
    }
    return find_if([handle](const xxInfo& info) { return &info == handle; });
}

std::size_t hazard_node_count() { return OpaqueArrayInfo::instance().node_count(); }

// Includes copies that a writer is still changing, so the number may briefly rise during an insert
// or erase.
std::size_t lists_alive() { return live_lists.load(); }

}  // namespace matrix::detail::opaque
