// The body of the seed suites of fuzz_kernels: every seed of one kind, cut
// short at a spread of lengths, must pass the target's checks.
#pragma once
#include <gtest/gtest.h>

#include "support/kernel_check.h"

namespace ry_test::kernel_check {

inline void expect_seeds_pass(int kind)
{
    const std::vector<Seed> seeds = seeds_with_cuts(kind);
    ASSERT_FALSE(seeds.empty());
    for (const Seed& s : seeds) {
        EXPECT_EQ(check_input(s.input), "") << s.name;
    }
}

}  // namespace ry_test::kernel_check
