// Library mode with collection on: the lists, the collection set and the
// library context are active in this process.
#include "feature/feature.h"
#include "support/library_mode_main.h"

int main(int argc, char** argv)
{
    foundation::feature::test::set("MarkSweepGC", 1);
    return run_library_mode_tests(argc, argv);
}
