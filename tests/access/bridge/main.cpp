// The bridge and the extension-call guard run in a library-mode process, as
// a host calls them.
#include "support/library_mode_main.h"

int main(int argc, char** argv) { return run_library_mode_tests(argc, argv); }
