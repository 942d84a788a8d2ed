// Writes the starting corpus of fuzz_serialize_stream into the directory
// given: the seeds of tests/support/stream_check.cpp, one file each.
#include "support/seed_files.h"
#include "support/stream_check.h"

int main(int argc, char** argv) { return ry_test::write_seed_files(argc, argv, ry_test::stream_check::seed_inputs()); }
