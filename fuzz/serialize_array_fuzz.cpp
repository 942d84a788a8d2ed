// libFuzzer target for the array item reader: every input goes through the
// checks the regression suite also runs over the seed corpus
// (tests/support/array_check.h says what an input holds). A round trip
// that does not read back, or any failure other than a status or one of
// the library's exceptions, is a finding.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/array_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string mismatch = ry_test::array_check::check_input(data, size);
    if (!mismatch.empty()) {
        std::fprintf(stderr, "%s\n", mismatch.c_str());
        std::abort();
    }
    return 0;
}
