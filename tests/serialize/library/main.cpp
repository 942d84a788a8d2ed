/*
 * Program entry that passes the command line to run_library_mode_tests and returns its result.
 */
#include "support/library_mode_main.h"

int main(int argc, char** argv) { return run_library_mode_tests(argc, argv); }
