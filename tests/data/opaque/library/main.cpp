// The opaque, object-hook and function-handle suites again, in a
// library-mode process: creations are temporaries of the array list there.
#include "support/library_mode_main.h"

int main(int argc, char** argv) { return run_library_mode_tests(argc, argv); }
