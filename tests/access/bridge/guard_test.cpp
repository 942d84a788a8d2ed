/*
 * Checks the guard that wraps an extension call using separate real and imaginary views of complex
 * data. On entry it drops the views of the inputs; on exit it folds the outputs' views back into
 * interleaved storage and releases the arrays it was asked to keep. Guards nest, and the innermost
 * one is current. Without a guard the outcome depends on a process-wide diagnostics switch and an
 * environment variable, so those cases run in child processes.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "data/complex/sc_view.h"
#include "support/data_support.h"
#include "diag/diag.h"
#include "memory/copies.h"
#include "ry/guard.h"

namespace sc = matrix::detail::noninlined::ry_array_compat_sc_api;
using data_test::full;
using matrix::ZepFunctionGuard;
using matrix::unique_ryarray_ptr;
using matrix::detail::isIC;

namespace {
// An array that is not in interleaved form has a live separate view.
bool has_valid_view(const ryArray* a) { return !isIC(a); }
}  // namespace

TEST(Guard, InputsViewsAreInvalidatedAndOutputsConvertedBack)
{
    auto in = full<double>(ryDOUBLE_CLASS, 1, 2, {1, -1, 2, -2}, true);
    // Asking for the imaginary part is what creates the view that the guard must later drop.
    ASSERT_NE(sc::ryGetPi(in.get()), nullptr);
    ASSERT_TRUE(has_valid_view(in.get()));
    auto out = full<double>(ryDOUBLE_CLASS, 1, 1, {0, 0}, true);
    ryArray* plhs[1] = {out.get()};
    ryArray* prhs[1] = {in.get()};
    {
        ZepFunctionGuard g(0, plhs, 1, prhs);
        EXPECT_FALSE(has_valid_view(in.get()));
        EXPECT_EQ(&ZepFunctionGuard::getCurrent(), &g);
        // The module writes its output through the older interface.
        double* pi = sc::ryGetPi(out.get());
        pi[0] = 7;
        EXPECT_TRUE(has_valid_view(out.get()));
    }
    // Slot 0 is handed back even with nlhs 0.
    EXPECT_FALSE(has_valid_view(out.get()));
    // Interleaved storage is real, imaginary, real and so on, so the imaginary part of the first
    // element lands at index 1.
    EXPECT_EQ(static_cast<double*>(out->pdata_)[1], 7);
}

TEST(Guard, KeptArraysAreSharedUntilTheGuardEnds)
{
    auto kept = full<double>(ryDOUBLE_CLASS, 1, 1, {5});
    {
        ZepFunctionGuard g;
        g.trackParam(kept.get(), ZepFunctionGuard::keep);
        EXPECT_TRUE(kept->is_data_shared_impl());
        // Null arrays and an unknown parameter kind are accepted and ignored.
        g.trackParam(nullptr, ZepFunctionGuard::keep);
        g.trackParam(nullptr, ZepFunctionGuard::output);
        g.trackParam(kept.get(), static_cast<ZepFunctionGuard::ParamType>(9));
    }
    EXPECT_FALSE(kept->is_data_shared_impl());
}

TEST(Guard, GuardsNestPerThread)
{
    ZepFunctionGuard outer;
    {
        ZepFunctionGuard inner;
        EXPECT_EQ(&ZepFunctionGuard::getCurrent(), &inner);
    }
    EXPECT_EQ(&ZepFunctionGuard::getCurrent(), &outer);
}

TEST(Guard, WithoutAGuardGetCurrentThrowsWhenDiagnosticsAreOff)
{
    // The switch is process-wide. It is set here so that the missing guard shows up as an
    // exception and not as the end of the process.
    foundation::core::diag::set_fl_diag_terminate(false);
    EXPECT_THROW(ZepFunctionGuard::getCurrent(), std::logic_error);
    ZepFunctionGuard::checkGuardedImpl();  // nothing happens with the switch off
}

TEST(GuardDeathTest, FatalDiagnosticsWithoutAGuard)
{
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            ZepFunctionGuard::getCurrent();
        },
        "without calling matrix::ZepFunctionGuard");
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            ZepFunctionGuard::checkGuardedImpl();
        },
        "Attempting to access compatibility APIs without calling matrix::ZepFunctionGuard.");
}

TEST(GuardDeathTest, TheEnvironmentSwitchIsReadOnce)
{
    // Only an unset variable or exactly "0" leaves the check on; "00" already turns it off.
    struct Case {
        const char* value;
        bool checked;
    } cases[] = {{"0", true}, {"00", false}, {"1", false}, {nullptr, true}};
    for (const Case& c : cases) {
        // Each run happens in a child process of its own, so a value that is read once can still
        // differ from case to case. The exit with 0 is reached only if the check lets the call
        // through.
        auto run = [&] {
            if (c.value != nullptr) {
                setenv("ZT_DISABLE_ZEP_FUNCTION_GUARD_CHECK", c.value, 1);
            } else {
                unsetenv("ZT_DISABLE_ZEP_FUNCTION_GUARD_CHECK");
            }
            foundation::core::diag::set_fl_diag_terminate(true);
            ZepFunctionGuard::checkGuardedImpl();
            std::exit(0);
        };
        if (c.checked) {
            EXPECT_DEATH(run(), "ZepFunctionGuard") << (c.value ? c.value : "(unset)");
        } else {
            EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "") << c.value;
        }
    }
}
