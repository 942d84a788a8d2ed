/*
 * Answers the collection checks from three process-wide atomics, which the test functions set or
 * read.
 */
#include "gc/gc.h"

#include <atomic>
#include <stdexcept>

namespace Tarnwheel::lifecycle_basis::gc {
namespace {
std::atomic<bool> supported{false};
std::atomic<bool> throws{false};
std::atomic<int> calls{0};
}  // namespace

void VerifyThreadIsGcCompatible()
{
    // Counted before the possible throw, so failed checks are included; the count runs for the
    // life of the process.
    calls.fetch_add(1, std::memory_order_relaxed);
    if (throws.load(std::memory_order_relaxed)) {
        throw std::runtime_error("thread is not compatible with collection");
    }
}

bool DiagnosticsAreSupported() { return supported.load(std::memory_order_relaxed); }

namespace test {
void set_diagnostics_supported(bool on) { supported.store(on); }
void set_verify_throws(bool on) { throws.store(on); }
int verify_calls() { return calls.load(); }
}  // namespace test
}  // namespace Tarnwheel::lifecycle_basis::gc
