// Writes the starting corpus of fuzz_kernels into the directory given: the
// edges of each kernel's rule.
#include "support/kernel_check.h"
#include "support/seed_files.h"

int main(int argc, char** argv) { return ry_test::write_seed_files(argc, argv, ry_test::kernel_check::seed_inputs()); }
