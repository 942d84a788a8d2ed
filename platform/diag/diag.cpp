/*
 * Answers whether fatal diagnostics end the process, prints and aborts, and records, formats and
 * demangles for traces. The switch is one atomic that starts unset, takes its value from the
 * environment on the first query and can be overwritten at any time; terminate does not consult
 * it. A trace has two steps: capture stores raw return addresses, and format looks up their
 * symbols only when text is wanted.
 */
#include "diag/diag.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace foundation::core::diag {
namespace {
std::atomic<int>& diag_switch()
{
    // -1: not yet read from the environment.
    static std::atomic<int> value{-1};
    return value;
}
}  // namespace

bool fl_diag_terminate()
{
    int v = diag_switch().load(std::memory_order_relaxed);
    if (v < 0) {
        const char* env = std::getenv("FL_DIAG_TERMINATE");
        // Off when unset, empty or starting with '0': "yes" gives 1, "01" gives 0.
        v = (env != nullptr && env[0] != '\0' && env[0] != '0') ? 1 : 0;
        // The exchange replaces only -1, so a value stored meanwhile by a setter wins, and the
        // reload returns it.
        int expected = -1;
        diag_switch().compare_exchange_strong(expected, v);
        v = diag_switch().load(std::memory_order_relaxed);
    }
    return v == 1;
}

void set_fl_diag_terminate(bool on) { diag_switch().store(on ? 1 : 0, std::memory_order_relaxed); }

void terminate(const char* message, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s (%s:%d, %s)\n", message ? message : "", file ? file : "", line,
                 function ? function : "");
    std::fflush(stderr);
    std::abort();
}

void stacktrace_base::capture(std::size_t skip)
{
    void* buf[max_frames + 8];
    int n = ::backtrace(buf, static_cast<int>(max_frames + 8));
    frames_.clear();
    // The extra 1 drops capture's own frame. The 8 spare slots let a skip of up to 7 still yield
    // 128 frames.
    for (int i = static_cast<int>(skip) + 1; i < n && frames_.size() < max_frames; ++i) {
        frames_.push_back(buf[i]);
    }
}

std::string stacktrace_base::format() const
{
    std::string out;
    if (frames_.empty()) {
        return out;
    }
    // One malloc'd block holds the pointers and their strings, so a single free releases all; when
    // it is NULL, each frame prints "?".
    std::unique_ptr<char*, void (*)(void*)> syms(
        ::backtrace_symbols(frames_.data(), static_cast<int>(frames_.size())), std::free);
    for (std::size_t i = 0; i < frames_.size(); ++i) {
        out += "  #";
        out += std::to_string(i);
        out += ' ';
        out += syms ? syms.get()[i] : "?";
        out += '\n';
    }
    return out;
}

namespace detail {
std::string demangle_typeid_name(const char* stored_name)
{
    if (stored_name == nullptr) {
        return {};
    }
    if (*stored_name == '*') {
        ++stored_name;
    }
    int status = 0;
    std::unique_ptr<char, void (*)(void*)> d(abi::__cxa_demangle(stored_name, nullptr, nullptr, &status),
                                             std::free);
    return (status == 0 && d) ? std::string(d.get()) : std::string(stored_name);
}
}  // namespace detail
}  // namespace foundation::core::diag
