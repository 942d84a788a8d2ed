// Library mode with collection on: the lists, the collection set and the
// library context are active in this process.
#include <gtest/gtest.h>

#include "core/init_module.h"
#include "feature/feature.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    foundation::feature::test::set("MarkSweepGC", 1);
    matrix::initModule(matrix::LibraryMode);
    return RUN_ALL_TESTS();
}
