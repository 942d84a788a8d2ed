// The catenation suites run as a host runs them: in library mode, where
// converted copies are temporaries on the array list and tracked blocks on
// the alloc list, so that a test can see the join give back what it made.
#include "support/library_mode_main.h"

int main(int argc, char** argv) { return run_library_mode_tests(argc, argv); }
