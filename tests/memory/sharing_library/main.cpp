// Library mode: out-of-memory passes to the caller as an exception and the
// array list records temporaries.
#include <gtest/gtest.h>

#include "core/init_module.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    matrix::initModule(matrix::LibraryMode);
    return RUN_ALL_TESTS();
}
