// Each case of this suite runs in a fresh process (death-test children
// re-execute the program), because the local code page and the text
// switches are read once per process.
#include "support/fresh_process.h"

int main(int argc, char** argv) { return test_support::run_fresh_process_tests(argc, argv); }
