// The checks of the fuzz target fuzz_kernels over its text seeds, each also
// cut short at a spread of lengths, so that every build runs what the
// fuzzer starts from.
#include "support/kernel_seeds.h"

TEST(KernelSeeds, TextSeedsMatchIcu) { ry_test::kernel_check::expect_seeds_pass(1); }
