// The fuzz target's checks over its seed corpus, and over inputs cut short
// and with bytes changed, so that every build runs what the fuzzer starts
// from.
#include <gtest/gtest.h>

#include <cstddef>

#include "support/stream_check.h"

namespace {

using namespace ry_test::stream_check;

TEST(SeedCorpus, EverySeedReadsAndRoundTrips)
{
    const auto seeds = seed_inputs();
    ASSERT_EQ(seeds.size(), 20u);  // four forms x (buffer, file, compressed file, inner, zlib)
    for (const Seed& s : seeds) {
        EXPECT_EQ(check_input(s.input), "") << s.name;
    }
}

// Every seed cut at a spread of lengths, and with single bytes changed
// across it: the malformed streams must end in statuses or the library's
// own exceptions.
TEST(SeedCorpus, DamagedSeedsFailCleanly)
{
    for (const Seed& s : seed_inputs()) {
        const std::size_t n = s.input.size();
        for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{9}, n / 3, n / 2, n - 1}) {
            if (cut == 0 || cut >= n) {
                continue;
            }
            const Bytes shorter(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(cut));
            EXPECT_EQ(check_input(shorter), "") << s.name << " cut at " << cut;
        }
        const std::size_t step = n / 16 + 1;
        for (std::size_t at = 1; at < n; at += step) {
            for (std::uint8_t flip : {std::uint8_t{0x01}, std::uint8_t{0x80}, std::uint8_t{0xFF}}) {
                Bytes changed = s.input;
                changed[at] ^= flip;
                EXPECT_EQ(check_input(changed), "") << s.name << " byte " << at << " ^ " << int{flip};
            }
        }
    }
}

}  // namespace
