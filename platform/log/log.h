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

private:
    std::string channel_;
};

namespace test {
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
