// Each case of this suite runs in a fresh process (death-test children
// re-execute the program), because the local code page and the text
// switches are read once per process.
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    return RUN_ALL_TESTS();
}
