// Per-channel severities: which named channels report, and at what level.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include "log/log.h"

namespace foundation::log {
namespace {
std::mutex& levels_mutex()
{
    static std::mutex m;
    return m;
}
std::map<std::string, int>& levels()
{
    static std::map<std::string, int> l;
    return l;
}
// Number of configured channels: while 0 (the usual case) a severity query is
// one relaxed load.
std::atomic<int> configured{0};
}  // namespace

int basic_diagnostic_logger::severity() const
{
    if (configured.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(levels_mutex());
    auto it = levels().find(channel_);
    if (it == levels().end() || !enabled(it->second)) {
        return 0;
    }
    return it->second;
}

namespace detail {
void terminate(const std::string& report, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s (%s:%d, %s)\n", report.c_str(), file ? file : "", line, function ? function : "");
    std::fflush(stderr);
    std::abort();
}
}  // namespace detail

namespace test {
void set_channel_severity(const std::string& channel, int severity)
{
    std::lock_guard<std::mutex> lock(levels_mutex());
    if (severity == 0) {
        levels().erase(channel);
    } else {
        levels()[channel] = severity;
    }
    configured.store(static_cast<int>(levels().size()), std::memory_order_relaxed);
}
}  // namespace test
}  // namespace foundation::log
