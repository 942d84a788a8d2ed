// Start-up in library mode: the lists, collection tracking, the array cache
// and the library context, and the fatal repeated start-up.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/class_ops.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "diag/diag.h"
#include "feature/feature.h"
#include "gc/gc.h"
#include "mem/mem.h"
#include "usm/usm.h"
#include "support/stack_struct_check.h"
#include "memory/create.h"

namespace {

namespace feature_test = foundation::feature::test;
using foundation::core::mem::manager::set_setting;

// Starts the module again in mode 1 (diagnostics off, so the repeated
// start-up runs all its steps), with the flags and settings of one case.
class LibraryStartup : public ::testing::Test {
protected:
    // The hook is saved before it is replaced, and the counter is zeroed for each test, so a test
    // sees only the context creations of its own restarts.
    void SetUp() override
    {
        foundation::core::diag::set_fl_diag_terminate(false);
        feature_test::clear();
        saved_hook_ = matrix::detail::class_operations().create_library_context;
        context_calls_ = 0;
        // A lambda without captures converts to the plain function pointer that the hook needs. It
        // can still count because context_calls_ is static.
        matrix::detail::class_operations().create_library_context = [] { ++context_calls_; };
    }
    // The order matters: flags, settings and platform answers go back first, then the restart
    // recomputes the start-up state from them. The saved hook returns last, so this final restart
    // still calls the counting lambda and not the saved creator.
    void TearDown() override
    {
        feature_test::clear();
        set_setting(3, false);
        set_setting(4, false);
        Tarnwheel::lifecycle_basis::gc::test::set_diagnostics_supported(false);
        foundation::usm::test::set_context_active(true);
        matrix::initModule(matrix::LibraryMode);
        matrix::detail::class_operations().create_library_context = saved_hook_;
    }
    static void restart() { matrix::initModule(matrix::LibraryMode); }

    static inline int context_calls_ = 0;
    void (*saved_hook_)() = nullptr;
};

// No restart here: the test reads the state that an earlier start-up in mode 1 left behind, and
// SetUp does not touch that state.
TEST_F(LibraryStartup, ModeOneSwitchesTheListsOn)
{
    EXPECT_EQ(matrix::getMode(), matrix::LibraryMode);
    EXPECT_TRUE(matrix::detail::library_mode());
    const auto& s = matrix::detail::startup_state();
    EXPECT_EQ(s.initialised, 1);
    EXPECT_TRUE(s.alloc_list_enabled);
    EXPECT_TRUE(s.array_list_enabled);
    EXPECT_TRUE(s.gc_list_enabled);
}

TEST_F(LibraryStartup, CollectionFollowsTheFeatureFlags)
{
    struct Case {
        bool set_mark_sweep;
        std::int64_t mark_sweep;
        bool set_gc_beta;
        std::int64_t gc_beta;
        bool on;
        int gc_beta_reads;  // "GcBeta" is read only when "MarkSweepGC" gives 0
    };
    // An unset flag acts as 0. With "MarkSweepGC" at 0, "GcBeta" decides: 6 and 1 switch
    // collection on, 2 and 7 do not. A nonzero "MarkSweepGC", even -4, switches it on alone, so
    // "GcBeta" 2 cannot turn it off again.
    const Case cases[] = {
        {false, 0, false, 0, false, 1}, {true, 0, true, 6, true, 1}, {true, 0, true, 2, false, 1},
        {true, 0, true, 1, true, 1},    {true, 1, false, 0, true, 0}, {true, -4, true, 2, true, 0},
        {true, 0, true, 7, false, 1},   {false, 0, true, 6, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "MarkSweepGC " << c.mark_sweep << " GcBeta " << c.gc_beta);
        // Clearing must also reset the read counts, because each row expects exactly one read of
        // "MarkSweepGC" after its own restart.
        feature_test::clear();
        if (c.set_mark_sweep) feature_test::set("MarkSweepGC", c.mark_sweep);
        if (c.set_gc_beta) feature_test::set("GcBeta", c.gc_beta);
        restart();
        EXPECT_EQ(matrix::isGcFeatureOn(), c.on);
        EXPECT_EQ(matrix::detail::startup_state().collection_on, c.on);
        EXPECT_EQ(feature_test::reads("MarkSweepGC"), 1);
        EXPECT_EQ(feature_test::reads("GcBeta"), c.gc_beta_reads);
    }
}

TEST_F(LibraryStartup, ArrayCacheNeedsSettingFourWithoutSettingThree)
{
    const struct {
        bool s3, s4, cache;
    } cases[] = {{false, false, false}, {false, true, true}, {true, true, false}, {true, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "setting 3 " << c.s3 << " setting 4 " << c.s4);
        // Both settings must be in place before the restart, since the cache switch is worked out
        // during start-up. Setting 3 overrides setting 4: with both true the cache stays off.
        set_setting(3, c.s3);
        set_setting(4, c.s4);
        restart();
        EXPECT_EQ(matrix::detail::startup_state().array_cache_enabled, c.cache);
    }
}

TEST_F(LibraryStartup, CollectionDiagnosticsAreCopiedFromThePlatform)
{
    Tarnwheel::lifecycle_basis::gc::test::set_diagnostics_supported(true);
    restart();
    EXPECT_TRUE(matrix::detail::startup_state().gc_diagnostics_supported);
    // The second restart shows that the copy is overwritten each time, so an earlier true does not
    // stick.
    Tarnwheel::lifecycle_basis::gc::test::set_diagnostics_supported(false);
    restart();
    EXPECT_FALSE(matrix::detail::startup_state().gc_diagnostics_supported);
}

TEST_F(LibraryStartup, LibraryContextIsMadeOnlyWhenTheInstanceContextIsActive)
{
    restart();
    EXPECT_EQ(context_calls_, 1);
    // The count stays at 1 although start-up runs again, so an inactive context skips the hook.
    // The first restart needs the context to be active already, which TearDown ensures for later
    // tests.
    foundation::usm::test::set_context_active(false);
    restart();
    EXPECT_EQ(context_calls_, 1);
}

TEST_F(LibraryStartup, RethrowIfModeOneRethrowsTheHandledException)
{
    try {
        try {
            throw std::out_of_range("from a creator");
        } catch (...) {
            // The call has to sit inside a handler, because a rethrow needs a current exception.
            // The outer handler then proves that type and text survive; FAIL is reached only if
            // the call returns.
            matrix::detail::rethrow_if_mode_one();
            FAIL() << "returned in mode 1";
        }
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "from a creator");
    }
}

// The temporary scope depends on mode 1 being in force. The caller holds a raw pointer and has to
// destroy the array itself.
TEST(StackStruct, HandedOutAsATemporary)
{
    ryArray* a = matrix::ryCreateStackStruct(3);
    ry_test::expect_stack_struct(a, 3);
    EXPECT_EQ(a->scope_, ryTEMPORARY_SCOPE);
    matrix::destroyArray(a);
}

TEST(LibraryStartupDeathTest, RepeatedStartUpIsFatalWithDiagnosticsOn)
{
    // The statement runs in a child process, so neither the diagnostics switch nor the aborted
    // start-up reaches the other tests. The pattern is a regular expression, hence the escaped
    // parentheses.
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            matrix::initModule(matrix::LibraryMode);
        },
        "Matrix module has already been initialized \\(init_module:63, void matrix::initModule\\(Mode\\)\\)");
}

}  // namespace
