/*
 * Keeps the library mode and the start-up switches in one process-wide record, which initModule
 * fills and the small getters read. Each call that gets past the repeat check stores the mode, but
 * the switches are set only for mode 1. The version functions at the end depend on none of this:
 * they compare a number with fixed bounds.
 */
#include "core/init_module.h"

#include <atomic>

#include "core/class_ops.h"

#include "diag/diag.h"
#include "feature/feature.h"
#include "gc/gc.h"
#include "mem/mem.h"
#include "usm/usm.h"

namespace matrix::detail {

constinit StartupState startup_state_storage{};

void rethrow_if_mode_one()
{
    if (startup_state().mode == 1) {
        throw;
    }
}

}  // namespace matrix::detail

namespace matrix {

void initModule(Mode mode)
{
    auto& s = detail::startup_state();
    std::uint8_t expected = 0;
    // The exchange from 0 to 1 lets one caller be first. A later call ends here only if
    // fl_diag_terminate() is true; otherwise it goes on and sets the mode again.
    bool first = std::atomic_ref<std::uint8_t>(s.initialised).compare_exchange_strong(expected, 1);
    if (!first && foundation::core::diag::fl_diag_terminate()) {
        foundation::core::diag::terminate("Matrix module has already been initialized", "init_module", 63,
                                          "void matrix::initModule(Mode)");
    }
    detail::ClassOperations& ops = detail::class_operations();
    s.mode = mode;
    foundation::feature::Feature mark_sweep("MarkSweepGC");
    foundation::feature::Feature gc_beta("GcBeta");
    if (mode != 1) {
        return;
    }
    s.alloc_list_enabled = true;
    s.array_list_enabled = true;
    s.gc_list_enabled = true;
    bool on = mark_sweep.get() != 0;
    // GcBeta is read only when MarkSweepGC is 0. With MarkSweepGC 0, a GcBeta of 6 turns
    // collection on and a 2 leaves it off.
    if (!on) {
        std::int64_t beta = gc_beta.get();
        on = beta == 1 || beta == 6;
    }
    s.collection_on = on;
    s.gc_diagnostics_supported = Tarnwheel::lifecycle_basis::gc::DiagnosticsAreSupported();
    s.array_cache_enabled = !foundation::core::mem::manager::setting(3) && foundation::core::mem::manager::setting(4);
    if (foundation::usm::Detail<foundation::usm::scope::Wyn>::isRequiredContextActive() &&
        ops.create_library_context != nullptr) {
        ops.create_library_context();
    }
}

Mode getMode() { return static_cast<Mode>(detail::startup_state().mode); }

bool isGcFeatureOn() { return detail::startup_state().collection_on; }

std::u16string get_version_name(std::uint32_t v)
{
    // Zero must be tested first, because it would also pass the 32-bit bound below.
    if (v == 0) {
        return u"unknown";
    }
    if (v <= version_32bit) {
        return u"32-bit";
    }
    if (v <= version_separate_complex) {
        return u"Separate Complex";
    }
    if (v <= version_interleaved_complex) {
        return u"Interleaved Complex";
    }
    return u"incompatible";
}

std::u16string get_current_version_name() { return get_version_name(version_interleaved_complex); }
bool is_compatible_version(std::uint32_t v) { return v <= version_interleaved_complex; }
bool is_current_version(std::uint32_t v) { return v == version_interleaved_complex; }
// Only a lower bound is tested, so a number that get_version_name calls incompatible also gives
// true.
bool is_64bit_version(std::uint32_t v) { return v > version_32bit; }
bool is_interleaved_complex_version(std::uint32_t v) { return v > version_separate_complex; }

}  // namespace matrix
