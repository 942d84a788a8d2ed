// The checks of the fuzz target fuzz_kernels over its conversion seeds, each also
// cut short at a spread of lengths, so that every build runs what the
// fuzzer starts from.
#include "support/kernel_seeds.h"

TEST(KernelSeeds, ConversionSeedsMatchTheElementRule) { ry_test::kernel_check::expect_seeds_pass(0); }
