// The published C interface again, with the module started in library mode.
#include "support/library_mode_main.h"

int main(int argc, char** argv) { return run_library_mode_tests(argc, argv); }
