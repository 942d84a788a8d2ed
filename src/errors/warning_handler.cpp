#include "errors/warning_handler.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>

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

// Held behind a shared pointer so that handleWarning copies one pointer
// (an atomic increment) under the lock, never the callable itself, which may
// allocate: the lock is held for a few nanoseconds however large the handler.
using HandlerPtr = std::shared_ptr<const WarningHandlerFn>;
HandlerPtr& handler_ref()
{
    static HandlerPtr h = std::make_shared<const WarningHandlerFn>(&matrix::detail::default_warning_handler);
    return h;
}
// Bumped under the handler lock by every replacement.
std::atomic<std::uint64_t> handler_generation{1};

struct HandlerCache {
    std::uint64_t generation = 0;
    HandlerPtr handler;
    int depth = 0;  // handler calls of this thread in progress
};
thread_local HandlerCache handler_cache;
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
    // The common case reads one shared word (the generation) and nothing
    // else that other threads write: the thread's cached handler serves until
    // a replacement bumps the generation. A handler that issues warnings
    // itself takes the locked copy, so its own frame keeps it alive.
    HandlerCache& cache = handler_cache;
    if (cache.depth == 0) {
        const std::uint64_t g = handler_generation.load(std::memory_order_acquire);
        if (cache.generation != g) {
            HandlerPtr retired = std::move(cache.handler);
            {
                std::lock_guard<std::mutex> lock(handler_mutex());
                cache.handler = handler_ref();
                cache.generation = handler_generation.load(std::memory_order_relaxed);
            }
        }
        if (cache.handler && *cache.handler) {
            ++cache.depth;
            try {
                (*cache.handler)(copy);
            } catch (...) {
                --cache.depth;
                throw;
            }
            --cache.depth;
        }
        return;
    }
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
        old = std::exchange(handler_ref(), std::move(fresh));
        handler_generation.fetch_add(1, std::memory_order_release);
    }
}

}  // namespace matrix

void matrix::detail::default_warning_handler(const std::u16string& text)
{
    const std::string utf8 = fl::i18n::ustring_to_utf8(text);
    utPrintf("%s\n", utf8.c_str());
    std::fflush(stdout);
}
