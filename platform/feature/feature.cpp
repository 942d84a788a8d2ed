/*
 * Resolves a flag from the stored values first, then the environment, then 0, and counts the
 * lookups by name. One mutex guards both maps, so the accessors that return them must be called
 * with it held.
 */
#include "feature/feature.h"

#include <cstdlib>
#include <map>
#include <mutex>

namespace foundation::feature {
namespace {
std::mutex mutex;
std::map<std::string, std::int64_t>& values()
{
    static std::map<std::string, std::int64_t> v;
    return v;
}
std::map<std::string, int>& read_counts()
{
    static std::map<std::string, int> r;
    return r;
}
}  // namespace

std::int64_t Feature::get() const
{
    std::lock_guard<std::mutex> lock(mutex);
    // Counted before the lookup, so reads of unset flags count too.
    ++read_counts()[name_];
    auto it = values().find(name_);
    if (it != values().end()) {
        return it->second;
    }
    std::string env = "FL_FEATURE_" + name_;
    // Nothing is stored here, so the environment is consulted again next time; "12x" reads as 12.
    if (const char* v = std::getenv(env.c_str())) {
        return std::strtoll(v, nullptr, 10);
    }
    return 0;
}

namespace test {
void set(const std::string& name, std::int64_t value)
{
    std::lock_guard<std::mutex> lock(mutex);
    values()[name] = value;
}
void clear()
{
    std::lock_guard<std::mutex> lock(mutex);
    values().clear();
    read_counts().clear();
}
int reads(const std::string& name)
{
    std::lock_guard<std::mutex> lock(mutex);
    auto it = read_counts().find(name);
    return it == read_counts().end() ? 0 : it->second;
}
}  // namespace test
}  // namespace foundation::feature
