// Children of the death-test machinery re-execute this program, so each one
// starts with a process that has not touched the message catalog.
#include "support/fresh_process.h"

int main(int argc, char** argv) { return test_support::run_fresh_process_tests(argc, argv); }
