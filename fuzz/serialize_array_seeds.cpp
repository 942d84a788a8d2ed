// Writes the starting corpus of fuzz_serialize_array into the directory
// given: streams of every class made by the library's own writer.
#include "support/array_check.h"
#include "support/seed_files.h"

int main(int argc, char** argv) { return ry_test::write_seed_files(argc, argv, ry_test::array_check::seed_inputs()); }
