// Where a shown warning goes: the calling thread's observers (which record
// the bare text), the thread's filters (newest first; one may change or drop
// the text) and the process-wide handler (default: print the text and a
// newline).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ry.h"

namespace matrix {

// A scoped recorder of the warnings shown on its thread while it lives.
// Observers nest: every live observer of the thread records each warning.
class WarningObserver {
public:
    WarningObserver();
    // Unlinks itself wherever it is in the thread's chain (the usual case is
    // the head), so destruction out of order leaves the others intact.
    ~WarningObserver();
    WarningObserver(const WarningObserver&) = delete;
    WarningObserver& operator=(const WarningObserver&) = delete;

    std::size_t getNumWarnings() const { return entries_.size(); }
    std::size_t getNumWarnings(const std::string& identifier) const;
    std::vector<std::string> getWarningIds() const;
    // Text of the n-th record with this identifier; "" when there is none.
    std::u16string getWarning(const std::string& identifier, std::uint64_t n) const;

    // Appends (text, identifier) to every observer of the calling thread.
    static void observe(const std::string& identifier, const std::u16string& text);

private:
    struct Record {
        std::u16string text;
        std::string identifier;
    };
    std::deque<Record> entries_;
    WarningObserver* previous_;
};

using WarningFilterFn = std::function<bool(std::u16string&)>;
using WarningHandlerFn = std::function<void(const std::u16string&)>;

struct WarningFilter {
    static void push(const WarningFilterFn& f);
    static void push(WarningFilterFn&& f);
    // Removes the newest filter of the thread; nothing on an empty stack.
    static void pop() noexcept;
};

// Runs the thread's filters (newest first, a false drops the warning), then
// the handler, called outside any lock. The common call writes only memory
// of its own thread (it announces the handler it calls in its own slot, one
// level up for a warning issued by a handler).
void handleWarning(const std::u16string& text);
// Installs h. When it returns the old handler is released: it waits until no
// thread is in a call of it, and releases it outside the lock, so it may
// itself take the lock when it goes. Called from inside a handler call, the
// old handler goes when that thread's outermost handler call returns.
void setWarningHandler(WarningHandlerFn&& h);

}  // namespace matrix

namespace matrix::detail {
// The handler in place until the first setWarningHandler: the UTF-8 text and
// a newline through utPrintf.
void default_warning_handler(const std::u16string& text);
}  // namespace matrix::detail
