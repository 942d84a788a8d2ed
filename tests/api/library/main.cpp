#include <gtest/gtest.h>

#include "core/init_module.h"
#include "usm/usm.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    matrix::initModule(matrix::LibraryMode);
    const int rc = RUN_ALL_TESTS();
    // The host instance ends: its library context goes with it.
    foundation::usm::test::end_instance();
    return rc;
}
