// The main of a library-mode test program: the module is started in mode 1
// before any test runs, as a host does. Death tests re-run the program, so
// their children start the same way.
#pragma once
#include <gtest/gtest.h>

#include "core/init_module.h"
#include "diag/diag.h"
#include "usm/usm.h"

inline int run_library_mode_tests(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    foundation::core::diag::set_fl_diag_terminate(false);
    matrix::initModule(matrix::LibraryMode);
    const int rc = RUN_ALL_TESTS();
    // The host instance ends: its library context goes with it.
    foundation::usm::test::end_instance();
    return rc;
}
