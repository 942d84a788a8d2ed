// The extension-call guard: one stack of guards per thread, through the
// guards' previous-guard fields.
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "data/complex/sc_view.h"
#include "diag/diag.h"
#include "memory/copies.h"
#include "ry/guard.h"
#include "ry/module.h"
#include "usm/usm.h"

namespace matrix {

namespace {

// Top of this thread's stack; previous_ links downwards, so guards must be destroyed in reverse
// order of construction, on the thread that made them.
thread_local ZepFunctionGuard* current_guard = nullptr;

// Set to anything but exactly "0", the variable switches the check off.
bool check_disabled()
{
    // The variable is read once, at the first check that gets here; later changes have no effect.
    static const bool disabled = [] {
        const char* v = std::getenv("ZT_DISABLE_ZEP_FUNCTION_GUARD_CHECK");
        return v != nullptr && std::strcmp(v, "0") != 0;
    }();
    return disabled;
}

}  // namespace

ZepFunctionGuard::ZepFunctionGuard() : previous_(current_guard) { current_guard = this; }

// plhs is only stored here and read by the destructor, once the outputs exist, so that pointer
// array must outlive the guard.
ZepFunctionGuard::ZepFunctionGuard(int nlhs, ryArray** plhs, int nrhs, ryArray** prhs)
    : previous_(current_guard), nlhs_(nlhs), plhs_(plhs)
{
    // Becomes current only once every input is prepared: a constructor that
    // throws leaves the thread's stack as it was.
    for (int i = 0; prhs != nullptr && i < nrhs; ++i) {
        trackParam(prhs[i], input);
    }
    current_guard = this;
}

ZepFunctionGuard::~ZepFunctionGuard()
{
    try {
        if (plhs_ != nullptr) {
            // At least one slot is looked at: nlhs 0 gives n = 1, so plhs needs room for one
            // pointer even then.
            const int n = nlhs_ > 1 ? nlhs_ : 1;
            for (int i = 0; i < n; ++i) {
                if (plhs_[i] != nullptr) {
                    trackParam(plhs_[i], output);
                }
            }
        }
        // These are the references that keep took; each is converted and then given up.
        for (ryArray* a : tracked_) {
            trackParam(a, output);
            matrix::destroyArray(a);
        }
    } catch (...) {
        std::terminate();
    }
    tracked_.clear();
    current_guard = previous_;
}

void ZepFunctionGuard::trackParam(ryArray* a, ParamType type)
{
    switch (type) {
    case input:
        if (a != nullptr) {
            matrix::invalidateSeparateComplexViews(a);
        }
        break;
    case keep: {
        if (a == nullptr) {
            break;
        }
        // Room is made first so that push_back cannot throw after release has given up the copy,
        // which would then leak.
        tracked_.reserve(tracked_.size() + 1);
        unique_ryarray_ptr copy = detail::do_shared_copy(a);
        tracked_.push_back(copy.release());
        break;
    }
    case output:
        if (a != nullptr) {
            matrix::switchToInterleaved(a);
        }
        break;
    default: break;
    }
}

ZepFunctionGuard& ZepFunctionGuard::getCurrent()
{
    if (current_guard == nullptr) {
        if (foundation::core::diag::fl_diag_terminate()) {
            foundation::core::diag::terminate(
                "Attempting to access compatibility APIs without calling matrix::ZepFunctionGuard.",
                "zep_function_guard", 119, "static matrix::ZepFunctionGuard& matrix::ZepFunctionGuard::getCurrent()");
        }
        throw std::logic_error("No matrix::ZepFunctionGuard is active on this thread");
    }
    return *current_guard;
}

// Returns quietly when the check is off, a guard is active, the mode is standalone or the required
// context is inactive. Past those it terminates only if diagnostics ask for it; unlike getCurrent
// it does not throw.
void ZepFunctionGuard::checkGuardedImpl()
{
    if (check_disabled() || current_guard != nullptr || matrix::getMode() == StandaloneMode ||
        !foundation::usm::Detail<foundation::usm::scope::Wyn>::isRequiredContextActive()) {
        return;
    }
    if (foundation::core::diag::fl_diag_terminate()) {
        foundation::core::diag::terminate(
            "Attempting to access compatibility APIs without calling matrix::ZepFunctionGuard.",
            "zep_function_guard", 111, "static void matrix::ZepFunctionGuard::checkGuardedImpl()");
    }
}

}  // namespace matrix
