// Diagnostics layer: fatal consistency diagnostics and stack traces.
#pragma once
#include <atomic>
#include <cstddef>
#include <string>
#include <typeinfo>
#include <vector>

namespace foundation::core::diag {

// Whether fatal diagnostics end the process. Off by default (a release
// runtime carries on); the environment variable FL_DIAG_TERMINATE=1 or a test
// switches it on.
bool fl_diag_terminate();
void set_fl_diag_terminate(bool on);

// Prints "message (file:line, function)" to stderr and aborts. Callers test
// fl_diag_terminate() first unless the failure ends the process in every mode.
[[noreturn]] void terminate(const char* message, const char* file, int line, const char* function);

// Up to 128 return addresses of the calling thread, formatted one per line.
class stacktrace_base {
public:
    static constexpr std::size_t max_frames = 128;
    void capture(std::size_t skip = 0);
    std::string format() const;
    std::size_t size() const { return frames_.size(); }

private:
    std::vector<void*> frames_;
};

namespace detail {
// Demangled type name; a leading '*' of the stored name is skipped.
std::string demangle_typeid_name(const char* stored_name);
inline std::string demangle_typeid_name(const std::type_info& ti) { return demangle_typeid_name(ti.name()); }
}  // namespace detail

}  // namespace foundation::core::diag
