// Library mode: out-of-memory passes to the caller as an exception and the
// array list records temporaries.
#include "support/library_mode_main.h"

int main(int argc, char** argv) { return run_library_mode_tests(argc, argv); }
