/*
 * Runs the linked GoogleTest cases after initialising the matrix module in library mode.
 */
#include <gtest/gtest.h>

#include "core/init_module.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    matrix::initModule(matrix::LibraryMode);
    return RUN_ALL_TESTS();
}
