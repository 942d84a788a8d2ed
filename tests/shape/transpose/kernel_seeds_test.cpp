// The checks of the fuzz target fuzz_kernels over its transpose seeds, each also
// cut short at a spread of lengths, so that every build runs what the
// fuzzer starts from.
#include <gtest/gtest.h>

#include "support/kernel_check.h"

namespace {

using namespace ry_test::kernel_check;

TEST(KernelSeeds, TransposeSeedsMatchTheElementwiseTranspose)
{
    const std::vector<Seed> seeds = seeds_with_cuts(2);
    ASSERT_FALSE(seeds.empty());
    for (const Seed& s : seeds) {
        EXPECT_EQ(check_input(s.input), "") << s.name;
    }
}

}  // namespace
