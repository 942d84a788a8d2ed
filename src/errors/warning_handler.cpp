#include "errors/warning_handler.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <thread>

#include "i18n/i18n.h"
#include "ut/ut.h"

namespace matrix {
namespace {
thread_local WarningObserver* observer_head = nullptr;
thread_local std::vector<WarningFilterFn> filters;

std::mutex& handler_mutex()
{
    static std::mutex m;
    return m;
}

// The installed handler is owned by one shared pointer under the handler
// lock; handleWarning reads the raw pointer beside it and announces the one
// it calls in its thread's hazard slot, so the common call writes only
// memory of its own thread. A replacement waits until no slot holds the old
// handler before releasing it: when setWarningHandler returns the old
// handler is gone (or, when a handler replaces itself, it goes as soon as
// that call returns).
using HandlerPtr = std::shared_ptr<const WarningHandlerFn>;
HandlerPtr& handler_ref()
{
    static HandlerPtr h = std::make_shared<const WarningHandlerFn>(&matrix::detail::default_warning_handler);
    return h;
}
std::atomic<const WarningHandlerFn*>& handler_raw()
{
    static std::atomic<const WarningHandlerFn*> raw{handler_ref().get()};
    return raw;
}

// One per thread that has shown a warning; slots are never freed, a thread
// that ends hands its slot to the next thread that needs one. A handler
// that issues warnings itself announces the nested handler one level up;
// nesting deeper than the levels takes the lock instead.
constexpr int hazard_levels = 4;
struct HazardSlot {
    std::atomic<const WarningHandlerFn*> hazard[hazard_levels] = {};
    std::atomic<bool> taken{true};
    HazardSlot* next = nullptr;
};
std::atomic<HazardSlot*> hazard_slots{nullptr};

HazardSlot* acquire_slot()
{
    for (HazardSlot* s = hazard_slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        bool free_slot = false;
        if (s->taken.compare_exchange_strong(free_slot, true, std::memory_order_acq_rel)) {
            return s;
        }
    }
    auto* s = new HazardSlot;
    HazardSlot* head = hazard_slots.load(std::memory_order_relaxed);
    do {
        s->next = head;
    } while (!hazard_slots.compare_exchange_weak(head, s, std::memory_order_acq_rel, std::memory_order_relaxed));
    return s;
}

struct HandlerCache {
    HazardSlot* slot = nullptr;
    int depth = 0;  // handler calls of this thread in progress
    // Handlers replaced by a handler call of this thread: released when the
    // outermost call returns.
    std::vector<HandlerPtr> retired;
    ~HandlerCache()
    {
        if (slot != nullptr) {
            for (auto& h : slot->hazard) {
                h.store(nullptr, std::memory_order_release);
            }
            slot->taken.store(false, std::memory_order_release);
        }
    }
};
thread_local HandlerCache handler_cache;

// Waits until no thread's hazard slot names h.
void wait_for_readers(const WarningHandlerFn* h)
{
    for (HazardSlot* s = hazard_slots.load(std::memory_order_acquire); s != nullptr; s = s->next) {
        for (const auto& level : s->hazard) {
            while (level.load(std::memory_order_seq_cst) == h) {
                std::this_thread::yield();
            }
        }
    }
}
}  // namespace

WarningObserver::WarningObserver() : previous_(observer_head) { observer_head = this; }

WarningObserver::~WarningObserver()
{
    for (WarningObserver** link = &observer_head; *link != nullptr; link = &(*link)->previous_) {
        if (*link == this) {
            *link = previous_;
            break;
        }
    }
}

std::size_t WarningObserver::getNumWarnings(const std::string& identifier) const
{
    std::size_t n = 0;
    for (const Record& r : entries_) {
        n += r.identifier == identifier ? 1 : 0;
    }
    return n;
}

std::vector<std::string> WarningObserver::getWarningIds() const
{
    std::vector<std::string> ids;
    ids.reserve(entries_.size());
    for (const Record& r : entries_) {
        ids.push_back(r.identifier);
    }
    return ids;
}

std::u16string WarningObserver::getWarning(const std::string& identifier, std::uint64_t n) const
{
    for (const Record& r : entries_) {
        if (r.identifier == identifier && n-- == 0) {
            return r.text;
        }
    }
    return {};
}

void WarningObserver::observe(const std::string& identifier, const std::u16string& text)
{
    for (WarningObserver* o = observer_head; o != nullptr; o = o->previous_) {
        o->entries_.push_back({text, identifier});
    }
}

void WarningFilter::push(const WarningFilterFn& f) { filters.push_back(f); }
void WarningFilter::push(WarningFilterFn&& f) { filters.push_back(std::move(f)); }
void WarningFilter::pop() noexcept
{
    if (!filters.empty()) {
        filters.pop_back();
    }
}

void handleWarning(const std::u16string& text)
{
    std::u16string copy = text;
    // Index walk: a filter may push or pop filters of its own thread.
    for (std::size_t i = filters.size(); i-- > 0;) {
        if (i >= filters.size()) {
            continue;
        }
        WarningFilterFn& f = filters[i];
        if (!f(copy)) {
            return;
        }
    }
    HandlerCache& cache = handler_cache;
    if (cache.depth < hazard_levels) {
        if (cache.slot == nullptr) {
            cache.slot = acquire_slot();
        }
        std::atomic<const WarningHandlerFn*>& mine = cache.slot->hazard[cache.depth];
        // Announce, then confirm the handler is still the installed one: a
        // replacement that missed the announcement has changed the pointer.
        std::atomic<const WarningHandlerFn*>& raw = handler_raw();
        const WarningHandlerFn* h = raw.load(std::memory_order_acquire);
        for (;;) {
            mine.store(h, std::memory_order_seq_cst);
            const WarningHandlerFn* now = raw.load(std::memory_order_seq_cst);
            if (now == h) {
                break;
            }
            h = now;
        }
        struct Release {
            HandlerCache& cache;
            std::atomic<const WarningHandlerFn*>& mine;
            ~Release()
            {
                --cache.depth;
                mine.store(nullptr, std::memory_order_release);
                if (cache.depth != 0) {
                    return;
                }
                std::vector<HandlerPtr> gone = std::move(cache.retired);
                cache.retired.clear();
                for (const HandlerPtr& old : gone) {
                    wait_for_readers(old.get());
                }
            }
        };
        ++cache.depth;
        Release release{cache, mine};
        if (*h) {
            (*h)(copy);
        }
        return;
    }
    // Nested deeper than the levels: rare, so it takes the lock and holds its
    // own reference for the call.
    HandlerPtr h;
    {
        std::lock_guard<std::mutex> lock(handler_mutex());
        h = handler_ref();
    }
    if (h && *h) {
        (*h)(copy);
    }
}

void setWarningHandler(WarningHandlerFn&& h)
{
    auto fresh = std::make_shared<const WarningHandlerFn>(std::move(h));
    HandlerPtr old;
    {
        std::lock_guard<std::mutex> lock(handler_mutex());
        handler_raw().store(fresh.get(), std::memory_order_seq_cst);
        old = std::exchange(handler_ref(), std::move(fresh));
    }
    // Released outside the lock: the old handler may take it when it goes.
    HandlerCache& cache = handler_cache;
    if (cache.depth > 0) {
        // This thread is inside a handler call, which may be the old one.
        cache.retired.push_back(std::move(old));
        return;
    }
    wait_for_readers(old.get());
    old.reset();
}

}  // namespace matrix

void matrix::detail::default_warning_handler(const std::u16string& text)
{
    const std::string utf8 = fl::i18n::ustring_to_utf8(text);
    utPrintf("%s\n", utf8.c_str());
    std::fflush(stdout);
}
