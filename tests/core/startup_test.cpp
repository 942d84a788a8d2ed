// Start-up outside library mode, and the interface-version names. This
// executable never starts the module in mode 1.
#include <gtest/gtest.h>

#include <stdexcept>

#include "core/class_ops.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "diag/diag.h"
#include "feature/feature.h"
#include "mem/mem.h"
#include "support/stack_struct_check.h"
#include "usm/usm.h"
#include "memory/create.h"

namespace {

namespace feature_test = foundation::feature::test;
using foundation::core::mem::manager::set_setting;

// Every switch that start-up can set.
bool any_switch_on()
{
    // The initialised field is left out on purpose of the question asked: start-up sets it to 1 in
    // mode 0 as well.
    const auto& s = matrix::detail::startup_state();
    return s.collection_on || s.gc_diagnostics_supported || s.alloc_list_enabled || s.array_list_enabled ||
           s.gc_list_enabled || s.array_cache_enabled;
}

class StandaloneStartup : public ::testing::Test {
protected:
    // The module is not started here, because the first test also looks at the mode before
    // start-up. With diagnostics off, later tests may start it repeatedly.
    void SetUp() override
    {
        foundation::core::diag::set_fl_diag_terminate(false);
        feature_test::clear();
        // Everything that would switch something on in mode 1.
        feature_test::set("MarkSweepGC", 1);
        // "GcBeta" 6 would switch collection on by itself in mode 1, so neither flag depends on
        // the other to make the tests meaningful.
        feature_test::set("GcBeta", 6);
        set_setting(4, true);
        saved_hook_ = matrix::detail::class_operations().create_library_context;
        context_calls_ = 0;
        // The replacement only counts, so a call that should not happen shows up as a nonzero
        // context_calls_.
        matrix::detail::class_operations().create_library_context = [] { ++context_calls_; };
    }
    // No restart is made here, so the mode that a test stored last stays in force for the next
    // one.
    void TearDown() override
    {
        set_setting(4, false);
        feature_test::clear();
        matrix::detail::class_operations().create_library_context = saved_hook_;
    }
    static inline int context_calls_ = 0;
    void (*saved_hook_)() = nullptr;
};

TEST_F(StandaloneStartup, ModeZeroSwitchesNothingOnAndReadsNoFlags)
{
    EXPECT_EQ(matrix::getMode(), matrix::StandaloneMode) << "before start-up";
    matrix::initModule(matrix::StandaloneMode);
    EXPECT_EQ(matrix::getMode(), 0);
    EXPECT_EQ(matrix::detail::startup_state().initialised, 1);
    EXPECT_FALSE(any_switch_on());
    EXPECT_FALSE(matrix::isGcFeatureOn());
    EXPECT_FALSE(matrix::detail::library_mode());
    // Zero reads show that the flags are not even looked up in mode 0, which is stronger than
    // reading them and ignoring the values.
    EXPECT_EQ(feature_test::reads("MarkSweepGC"), 0);
    EXPECT_EQ(feature_test::reads("GcBeta"), 0);
    EXPECT_EQ(context_calls_, 0);
}

TEST_F(StandaloneStartup, OnlyModeOneHasBehaviourOfItsOwn)
{
    // A repeated start-up with diagnostics off runs again and stores the new mode.
    matrix::initModule(matrix::StandaloneMode);
    // The cast passes the value 2 straight through; it is stored as given, but every branch meant
    // for mode 1 stays untaken.
    matrix::initModule(static_cast<matrix::Mode>(2));
    EXPECT_EQ(matrix::getMode(), 2);
    EXPECT_FALSE(any_switch_on());
    EXPECT_FALSE(matrix::detail::library_mode());
    EXPECT_EQ(context_calls_, 0);
    // Puts mode 0 back by hand, since the fixture does not and another test expects that mode
    // before its own start-up.
    matrix::initModule(matrix::StandaloneMode);
}

TEST_F(StandaloneStartup, RethrowIfModeOneReturnsOutsideLibraryMode)
{
    matrix::initModule(matrix::StandaloneMode);
    bool returned = false;
    try {
        throw std::runtime_error("creation failed");
    } catch (...) {
        // In this mode the call comes back with the exception still being handled, so the caller
        // can go on with its own error path. A rethrow would skip the assignment and leave the
        // test.
        matrix::detail::rethrow_if_mode_one();
        returned = true;
    }
    EXPECT_TRUE(returned);
}

TEST(VersionNames, NamesAndTests)
{
    // Each range includes its upper bound: 0x7000000 is still "32-bit" and 0x7000001 opens the
    // next range. 0 has a name of its own, and everything above 0x8000000 is "incompatible".
    const struct {
        std::uint32_t version;
        const char16_t* name;
    } names[] = {{0, u"unknown"},
                 {1, u"32-bit"},
                 {0x7000000, u"32-bit"},
                 {0x7000001, u"Separate Complex"},
                 {0x7300000, u"Separate Complex"},
                 {0x7300001, u"Interleaved Complex"},
                 {0x8000000, u"Interleaved Complex"},
                 {0x8000001, u"incompatible"},
                 {0xFFFFFFFF, u"incompatible"}};
    for (const auto& n : names) {
        // The hexadecimal output affects only the failure message.
        EXPECT_EQ(matrix::get_version_name(n.version), n.name) << std::hex << n.version;
    }
    EXPECT_EQ(matrix::get_current_version_name(), u"Interleaved Complex");

    // Version 0 is accepted as compatible although its name is "unknown"; the first refused
    // version is 0x8000001.
    EXPECT_TRUE(matrix::is_compatible_version(0));
    EXPECT_TRUE(matrix::is_compatible_version(0x8000000));
    EXPECT_FALSE(matrix::is_compatible_version(0x8000001));
    EXPECT_TRUE(matrix::is_current_version(0x8000000));
    EXPECT_FALSE(matrix::is_current_version(0x7300000));
    // The 64-bit and interleaved tests change their answers at the same boundaries as the names,
    // just above 0x7000000 and 0x7300000.
    EXPECT_FALSE(matrix::is_64bit_version(0x7000000));
    EXPECT_TRUE(matrix::is_64bit_version(0x7000001));
    EXPECT_FALSE(matrix::is_interleaved_complex_version(0x7300000));
    EXPECT_TRUE(matrix::is_interleaved_complex_version(0x7300001));
}

}  // namespace

namespace {

// The returned owner holds the only reference, hence a count of 1, and the array is in local
// scope.
TEST(StackStruct, FieldsFileNameLineAllEmpty)
{
    matrix::unique_ryarray_ptr a = matrix::createStackStruct(4);
    ry_test::expect_stack_struct(a.get(), 4);
    EXPECT_EQ(a->scope_, ryLOCAL_SCOPE);
    EXPECT_EQ(a->refcount_, 1u);
    // Zero elements still give a real array, which can be asked for its size, and not a null
    // pointer.
    matrix::unique_ryarray_ptr none = matrix::createStackStruct(0);
    ry_test::expect_stack_struct(none.get(), 0);
    EXPECT_EQ(none->numel(), 0u);
}

// Needs the module outside mode 1. The raw pointer has no owner object, so the test destroys the
// array itself.
TEST(StackStruct, OutsideLibraryModeTheTemporaryStaysLocal)
{
    ryArray* a = matrix::ryCreateStackStruct(2);
    ry_test::expect_stack_struct(a, 2);
    EXPECT_EQ(a->scope_, ryLOCAL_SCOPE) << "no array list to enter";
    matrix::destroyArray(a);
}

}  // namespace
