/*
 * Passes records through one Boost.Log sink that can echo them to stderr, store them for tests, or
 * both. The shared state, sink included, is built on first use; log() calls enabled() first, so
 * the sink is registered before log() emits anything. The atomic active flag says whether echo or
 * capture wants records, letting log() return before it builds a logger.
 */
#include "log/log.h"

#include <boost/log/attributes/constant.hpp>
#include <boost/log/core.hpp>
#include <boost/log/expressions.hpp>
#include <boost/log/sinks/basic_sink_backend.hpp>
#include <boost/log/sinks/sync_frontend.hpp>
#include <boost/log/sources/record_ostream.hpp>
#include <boost/log/sources/severity_channel_logger.hpp>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <mutex>

namespace foundation::log {
namespace {
namespace bl = boost::log;
using test::Record;

struct CaptureBackend : bl::sinks::basic_sink_backend<bl::sinks::synchronized_feeding> {
    void consume(const bl::record_view& rec)
    {
        Record r;
        if (auto ch = bl::extract<std::string>("Channel", rec)) {
            r.channel = *ch;
        }
        if (auto sev = bl::extract<int>("Severity", rec)) {
            r.severity = *sev;
        } else {
            r.severity = 0;
        }
        if (auto msg = bl::extract<std::string>("Message", rec)) {
            r.message = *msg;
        }
        if (stderr_echo) {
            std::cerr << "[" << r.channel << ":" << r.severity << "] " << r.message << '\n';
        }
        // The move comes last because the echo above still reads the fields. The lock guards
        // against captured() and start_capture(), which run outside the sink's own serialisation.
        if (capturing) {
            std::lock_guard<std::mutex> lock(mutex);
            records.push_back(std::move(r));
        }
    }
    std::mutex mutex;
    std::vector<Record> records;
    std::atomic<bool> capturing{false};
    bool stderr_echo = false;
};

struct State {
    boost::shared_ptr<CaptureBackend> backend = boost::make_shared<CaptureBackend>();
    std::atomic<bool> active{false};
    State()
    {
        using frontend = bl::sinks::synchronous_sink<CaptureBackend>;
        const char* env = std::getenv("RY_LOG");
        // Only the first character counts: 1 and 10 turn the echo on, 0 or an unset variable
        // leaves it off. Set before the sink is added, so no record meets a half-configured
        // backend.
        backend->stderr_echo = env != nullptr && env[0] == '1';
        bl::core::get()->add_sink(boost::make_shared<frontend>(backend));
        active = backend->stderr_echo;  // NOLINT(cppcoreguidelines-prefer-member-initializer): once the sink is in
    }
};

State& state()
{
    static State s;
    return s;
}

using logger_t = bl::sources::severity_channel_logger_mt<int, std::string>;
}  // namespace

basic_diagnostic_logger::basic_diagnostic_logger(std::string channel) : channel_(std::move(channel)) {}

bool basic_diagnostic_logger::enabled(int) const { return state().active.load(std::memory_order_relaxed); }

void basic_diagnostic_logger::log(int severity, const std::string& message) const
{
    if (!enabled(severity)) {
        return;
    }
    logger_t lg(bl::keywords::channel = channel_);
    BOOST_LOG_SEV(lg, severity) << message;
}

namespace test {
void start_capture()
{
    State& s = state();
    {
        std::lock_guard<std::mutex> lock(s.backend->mutex);
        s.backend->records.clear();
    }
    // Old records are cleared first, and active rises last, once the backend is ready to store.
    s.backend->capturing = true;
    s.active = true;
}

void stop_capture()
{
    State& s = state();
    s.backend->capturing = false;
    // The echo keeps logging active after a capture; stored records stay readable until the next
    // start_capture.
    s.active = s.backend->stderr_echo;
}

std::vector<Record> captured()
{
    State& s = state();
    std::lock_guard<std::mutex> lock(s.backend->mutex);
    return s.backend->records;
}

std::vector<Record> captured(const std::string& channel)
{
    std::vector<Record> out;
    for (auto& r : captured()) {
        if (r.channel == channel) {
            out.push_back(r);
        }
    }
    return out;
}
}  // namespace test
}  // namespace foundation::log
