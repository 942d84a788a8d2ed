// Errors and warnings from the host: raising an error by its numbered code or
// by identifier and text, issuing a warning, and the warning path itself
// (observers, filters, the process-wide handler).
//
// Raised errors are exceptions derived from std::exception; what() gives the
// message text.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "ry.h"
#include "ry/export.h"

namespace matrix::detail::noninlined::ry_array_api {
// Returns for code 0 and every code above 40; code 17 throws the
// out-of-memory exception; every other code raises its
// "NUMORA:legacy_two_part" identifier.
RY_HOST_API void ryErrMsg(ryErrorMessage code);
// Throws an exception with the identifier and the expanded printf-style text
// (at most 8191 bytes); a NULL identifier throws std::logic_error.
[[noreturn]] RY_HOST_API void ryErrMsgIdAndTxt(const char* identifier, const char* format, ...)
    __attribute__((format(printf, 2, 3)));

// Issues a warning under the identifier with the printf-style text (at most
// 8191 bytes); a NULL identifier throws std::logic_error. Exceptions of
// observers, filters and the handler pass to the caller.
RY_HOST_API void ryWarningMsgIdAndTxt(const char* identifier, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same with the format's arguments as a list.
RY_HOST_API void ryVWarningMsgIdAndTxt(const char* identifier, const char* format, std::va_list args);
// A ready text, never logged; true when the warning manager's status was 0.
RY_HOST_API bool ryWarningMsgIdAndTxtNoLog(const std::string& identifier, const std::u16string& text);
}  // namespace matrix::detail::noninlined::ry_array_api

// Rethrows the stored exception (from std::current_exception); the library's
// own user-facing errors first get the once-only message-catalog start. An
// empty pointer throws std::invalid_argument.
[[noreturn]] RY_HOST_API void ryReThrowException(const std::exception_ptr& stored);

namespace matrix {

// A scoped recorder of the warnings shown on its thread while it lives.
// Observers nest: every live observer of the thread records each warning.
// (The members carry the export, not the class, so that what the class
// instantiates of the standard library stays inside the library.)
class WarningObserver {
public:
    RY_HOST_API WarningObserver();
    // Unlinks itself wherever it is in the thread's chain, so destruction out
    // of order leaves the others intact.
    RY_HOST_API ~WarningObserver();
    WarningObserver(const WarningObserver&) = delete;
    WarningObserver& operator=(const WarningObserver&) = delete;

    // Number of warnings recorded.
    std::size_t getNumWarnings() const { return entries_.size(); }
    // Number of warnings recorded under identifier.
    RY_HOST_API std::size_t getNumWarnings(const std::string& identifier) const;
    // The identifiers recorded, in order.
    RY_HOST_API std::vector<std::string> getWarningIds() const;
    // Text of the n-th record with this identifier; "" when there is none.
    RY_HOST_API std::u16string getWarning(const std::string& identifier, std::uint64_t n) const;

    // Appends (text, identifier) to every observer of the calling thread.
    RY_HOST_API static void observe(const std::string& identifier, const std::u16string& text);

private:
    struct Record {
        std::u16string text;
        std::string identifier;
    };
    std::deque<Record> entries_;
    WarningObserver* previous_;
};

// A filter may change the text or drop the warning (false).
using WarningFilterFn = std::function<bool(std::u16string&)>;
// The process-wide handler shows a warning's text.
using WarningHandlerFn = std::function<void(const std::u16string&)>;

struct WarningFilter {
    // Pushes f on the calling thread's filter stack.
    RY_HOST_API static void push(const WarningFilterFn& f);
    RY_HOST_API static void push(WarningFilterFn&& f);
    // Removes the newest filter of the thread; nothing on an empty stack.
    RY_HOST_API static void pop() noexcept;
};

// Runs the thread's filters (newest first, a false drops the warning), then
// the handler; exceptions of either pass to the caller.
RY_HOST_API void handleWarning(const std::u16string& text);
// Installs h as the process-wide handler (the default prints the text and a
// newline). When it returns the old handler is released: it waits until no
// thread is in a call of it (called from inside a handler, until that thread's
// outermost handler call returns).
RY_HOST_API void setWarningHandler(WarningHandlerFn&& h);

}  // namespace matrix
