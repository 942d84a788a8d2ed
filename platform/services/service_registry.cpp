/*
 * Owns one process-wide framework: start and stop serialise on a mutex, while getFramework reads
 * an atomic pointer without locking.
 */
#include "services/service_registry.h"

#include <atomic>

namespace foundation::cppmicroservices {

namespace {
std::mutex g_mutex;
std::unique_ptr<Framework> g_framework;
std::atomic<Framework*> g_current{nullptr};
}  // namespace

Framework* getFramework() { return g_current.load(std::memory_order_acquire); }

Framework* startFramework()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!g_framework) {
        g_framework = std::make_unique<Framework>();
        g_current.store(g_framework.get(), std::memory_order_release);
    }
    return g_framework.get();
}

void stopFramework()
{
    std::lock_guard<std::mutex> lock(g_mutex);
    // Cleared before the reset, so new lookups get null during destruction; pointers obtained
    // earlier become invalid.
    g_current.store(nullptr, std::memory_order_release);
    g_framework.reset();
}

}  // namespace foundation::cppmicroservices
