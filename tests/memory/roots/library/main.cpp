// Library mode with the mark-sweep collector on: the host's collector finds
// unreachable objects itself, so every reachability question is answered yes.
#include "feature/feature.h"
#include "support/library_mode_main.h"

int main(int argc, char** argv)
{
    foundation::feature::test::set("MarkSweepGC", 1);
    return run_library_mode_tests(argc, argv);
}
