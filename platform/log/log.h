// Logging layer: named channels with numeric severities over Boost.Log.
// Records go nowhere unless RY_LOG=1 (stderr) or a test capture is active.
#pragma once
#include <string>
#include <vector>

namespace foundation::log {

class basic_diagnostic_logger {
public:
    explicit basic_diagnostic_logger(std::string channel);
    const std::string& channel() const { return channel_; }
    // Cheap test: false when no sink would take the record.
    bool enabled(int severity) const;
    void log(int severity, const std::string& message) const;
    // The severity this channel is configured to write at; 0 when the
    // channel is off (the default) or no sink would take its records.
    int severity() const;
    // True when a record of this severity is to be written: the channel is
    // configured (severity() is not 0) at this severity or below it.
    bool enables(int severity) const;

private:
    std::string channel_;
};

// Channels configured at this severity end the process after the record
// that made them report (detail::terminate).
inline constexpr int fatal_severity = 4096;

namespace detail {
// Writes the report, its source location and function to stderr and aborts.
[[noreturn]] void terminate(const std::string& report, const char* file, int line, const char* function);
}  // namespace detail

namespace test {
// Configures the severity of a channel (0 switches it off).
void set_channel_severity(const std::string& channel, int severity);
struct Record {
    std::string channel;
    int severity;
    std::string message;
};
// Starts collecting every record (all channels) until stop_capture.
void start_capture();
void stop_capture();
std::vector<Record> captured();
std::vector<Record> captured(const std::string& channel);
}  // namespace test

}  // namespace foundation::log
