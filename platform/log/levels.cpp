// Per-channel severities: which named channels report, and at what level.
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "log/log.h"

namespace foundation::log {
namespace {
// Guards the map from levels(). Being created on first use, it is ready even for code that runs
// while static objects are still being set up.
std::mutex& levels_mutex()
{
    static std::mutex m;
    return m;
}
// Number of configured channels: while 0 (the usual case) a severity query is
// one relaxed load.
std::atomic<int> configured{0};

// RY_LOG_CHANNELS="channel=severity,channel=severity" configures channels
// at start (records still need a sink: RY_LOG=1 or a test capture).
std::map<std::string, int> from_environment()
{
    std::map<std::string, int> l;
    const char* env = std::getenv("RY_LOG_CHANNELS");
    if (env == nullptr) {
        return l;
    }
    std::string list(env);
    std::size_t pos = 0;
    while (pos < list.size()) {
        std::size_t end = list.find(',', pos);
        if (end == std::string::npos) {
            end = list.size();
        }
        std::string item = list.substr(pos, end - pos);
        // The last '=' separates the severity, so a channel name may itself contain one; an item
        // with an empty name is skipped.
        std::size_t eq = item.rfind('=');
        if (eq != std::string::npos && eq > 0) {
            char* tail = nullptr;
            long sev = std::strtol(item.c_str() + eq + 1, &tail, 10);
            // The number must be present, run to the end of the item and lie in 1 to 1048576.
            // Other items are dropped silently, and a repeated channel keeps its last valid value.
            if (tail != item.c_str() + eq + 1 && *tail == '\0' && sev > 0 && sev <= 1 << 20) {
                l[item.substr(0, eq)] = static_cast<int>(sev);
            }
        }
        pos = end + 1;
    }
    configured.store(static_cast<int>(l.size()), std::memory_order_relaxed);
    return l;
}

std::map<std::string, int>& levels()
{
    static std::map<std::string, int> l = from_environment();
    return l;
}
// Forces the environment to be read at load. Otherwise configured would stay 0, and severity()
// would return early without ever calling levels().
[[maybe_unused]] const bool levels_read_at_load = (levels(), true);
}  // namespace

int basic_diagnostic_logger::severity() const
{
    if (configured.load(std::memory_order_relaxed) == 0) {
        return 0;
    }
    std::lock_guard<std::mutex> lock(levels_mutex());
    auto it = levels().find(channel_);
    // 0 means the channel is off: it is not configured, or enabled() rejects its level.
    if (it == levels().end() || !enabled(it->second)) {
        return 0;
    }
    return it->second;
}

bool basic_diagnostic_logger::enables(int record_severity) const
{
    const int configured_at = severity();
    // The threshold is inclusive: a channel set to 3 passes records of severity 3 and 4 but not 2.
    return configured_at != 0 && record_severity >= configured_at;
}

namespace detail {
void terminate(const std::string& report, const char* file, int line, const char* function)
{
    std::fprintf(stderr, "%s (%s:%d, %s)\n", report.c_str(), file ? file : "", line, function ? function : "");
    // Flushed explicitly because abort need not write out buffered output.
    std::fflush(stderr);
    std::abort();
}
}  // namespace detail

namespace test {
void set_channel_severity(const std::string& channel, int severity)
{
    std::lock_guard<std::mutex> lock(levels_mutex());
    if (severity == 0) {
        // Erasing the entry instead of storing 0 lets the count fall back to 0 and restores the
        // lock-free path in severity().
        levels().erase(channel);
    } else {
        levels()[channel] = severity;
    }
    configured.store(static_cast<int>(levels().size()), std::memory_order_relaxed);
}
}  // namespace test
}  // namespace foundation::log
