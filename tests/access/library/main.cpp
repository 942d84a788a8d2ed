// The setter cases again, with the module started in library mode.
#include <gtest/gtest.h>

#include "core/init_module.h"
#include "diag/diag.h"
#include "usm/usm.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    foundation::core::diag::set_fl_diag_terminate(false);
    matrix::initModule(matrix::LibraryMode);
    const int rc = RUN_ALL_TESTS();
    foundation::usm::test::end_instance();
    return rc;
}
