#include "errors/warning_handler.h"

#include <cstdio>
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

WarningHandlerFn& handler_ref()
{
    static WarningHandlerFn h(&matrix::detail::default_warning_handler);
    return h;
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
    WarningHandlerFn h;
    {
        std::lock_guard<std::mutex> lock(handler_mutex());
        h = handler_ref();
    }
    if (h) {
        h(copy);
    }
}

void setWarningHandler(WarningHandlerFn&& h)
{
    WarningHandlerFn old;
    {
        std::lock_guard<std::mutex> lock(handler_mutex());
        old = std::exchange(handler_ref(), std::move(h));
    }
}

}  // namespace matrix

void matrix::detail::default_warning_handler(const std::u16string& text)
{
    const std::string utf8 = fl::i18n::ustring_to_utf8(text);
    utPrintf("%s\n", utf8.c_str());
    std::fflush(stdout);
}
