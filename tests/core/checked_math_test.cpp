// Checked size arithmetic: the named caps of the saturating forms, the
// narrowing to int, and a scan of the tree for overflow builtins used
// anywhere but the one checked header.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "core/checked_math.h"

namespace {

namespace ck = matrix::checked;
constexpr std::uint64_t u64_max = std::numeric_limits<std::uint64_t>::max();

// An overflow is reported through the return value; the stored result is checked only where the
// operation fits. 2^32 * 2^31 = 2^63 still fits 64 unsigned bits, while 2^32 * 2^32 = 2^64 is just
// too large.
TEST(CheckedMath, OverflowFormsReportAndStoreTheExactResult)
{
    std::uint64_t r = 0;
    EXPECT_FALSE(ck::mul_overflows(std::uint64_t{1} << 32, std::uint64_t{1} << 31, &r));
    EXPECT_EQ(r, std::uint64_t{1} << 63);
    EXPECT_TRUE(ck::mul_overflows(std::uint64_t{1} << 32, std::uint64_t{1} << 32, &r));
    EXPECT_FALSE(ck::add_overflows(u64_max - 1, 1u, &r));
    EXPECT_EQ(r, u64_max);
    EXPECT_TRUE(ck::add_overflows(u64_max, 1u, &r));
    // The width of the result decides, not the width of the operands.
    std::int32_t small = 0;
    // 65536 * 32768 = 2^31 fits the operands' type easily but is one more than an int32_t can
    // hold.
    EXPECT_TRUE(ck::mul_overflows(std::uint64_t{65536}, std::uint64_t{32768}, &small));
    std::int64_t signed_sum = 0;
    EXPECT_TRUE(ck::add_overflows(std::numeric_limits<std::int64_t>::max(), std::int64_t{1}, &signed_sum));
}

TEST(CheckedMath, SaturatingFormsStopAtTheirNamedCap)
{
    // One pair of operands with the four results expected from it: product and sum, each under the
    // count cap and under the byte cap.
    struct Case {
        std::uint64_t a, b;
        std::uint64_t count_product, byte_product, count_sum, byte_sum;
    };
    const std::uint64_t bcap = ck::byte_size_cap;
    // The rows sit at the edges of the caps. 2^24 * 2^24 = 2^48 is exact as a count but one above
    // the byte cap, so only the byte form is cut. The byte cap times 1 is returned as it is, and
    // adding 1 exceeds only the byte form. The last row's sum would wrap to 1 without saturation.
    const Case cases[] = {
        {0, u64_max, 0, 0, u64_max, bcap},
        {3, 5, 15, 15, 8, 8},
        {std::uint64_t{1} << 24, std::uint64_t{1} << 24, std::uint64_t{1} << 48, bcap, std::uint64_t{1} << 25,
         std::uint64_t{1} << 25},
        {bcap, 1, bcap, bcap, bcap + 1, bcap},
        {std::uint64_t{1} << 32, std::uint64_t{1} << 32, u64_max, bcap, std::uint64_t{1} << 33,
         std::uint64_t{1} << 33},
        {u64_max, 2, u64_max, bcap, u64_max, bcap},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.a << " , " << c.b);
        EXPECT_EQ(ck::sat_mul<ck::count_cap>(c.a, c.b), c.count_product);
        EXPECT_EQ(ck::sat_mul<ck::byte_size_cap>(c.a, c.b), c.byte_product);
        EXPECT_EQ(ck::sat_add<ck::count_cap>(c.a, c.b), c.count_sum);
        EXPECT_EQ(ck::sat_add<ck::byte_size_cap>(c.a, c.b), c.byte_sum);
    }
    // The table takes the byte cap from the header under test, so its value is fixed here
    // separately.
    EXPECT_EQ(ck::byte_size_cap, (std::uint64_t{1} << 48) - 1);
    EXPECT_EQ(ck::count_cap, u64_max);
}

// The first two extents already multiply to 2^80, but a later zero must still give 0, so the
// product cannot return at the first overflow. No extents at all give 1, the empty product.
TEST(CheckedMath, ProductOfExtentsSaturatesButAZeroStillWins)
{
    const std::uint64_t big[] = {std::uint64_t{1} << 40, std::uint64_t{1} << 40, 0};
    EXPECT_EQ(ck::saturating_product(big, 2), u64_max);
    EXPECT_EQ(ck::saturating_product(big, 3), 0u);
    const std::uint64_t plain[] = {2, 3, 7};
    EXPECT_EQ(ck::saturating_product(plain, 3), 42u);
    EXPECT_EQ(ck::saturating_product(plain, 0), 1u);
}

TEST(CheckedMath, NarrowingToInt)
{
    // The value -7 shows that a failed conversion leaves the output untouched. The limits are
    // tested on both sides: 2147483647 and -2147483648 are accepted, and the next value outward is
    // refused.
    int out = -7;
    EXPECT_TRUE(ck::to_int(std::uint64_t{2147483647}, &out));
    EXPECT_EQ(out, 2147483647);
    out = -7;
    EXPECT_FALSE(ck::to_int(std::uint64_t{2147483648}, &out));
    EXPECT_EQ(out, -7);
    EXPECT_FALSE(ck::to_int(std::int64_t{-2147483649LL}, &out));
    EXPECT_TRUE(ck::to_int(std::int64_t{-2147483648LL}, &out));
    EXPECT_EQ(out, std::numeric_limits<int>::min());
    // Reinterpreted as signed this value would be -1, which fits an int, so the check has to
    // respect the source's unsigned type.
    EXPECT_FALSE(ck::to_int(u64_max, &out));
}

// Size arithmetic on caller or stream values goes through the checked header
// only, so that every such computation has one reviewed form.
TEST(CheckedMath, NoOverflowBuiltinOutsideTheCheckedHeader)
{
    namespace fs = std::filesystem;
    const fs::path top = RY_SOURCE_DIR;
    const fs::path allowed = top / "src" / "core" / "checked_math.h";
    // Built from pieces so that this file does not find itself.
    const std::vector<std::string> needles = {std::string("__builtin_") + "mul_overflow",
                                              std::string("__builtin_") + "add_overflow",
                                              std::string("__builtin_") + "sub_overflow"};
    std::vector<std::string> offenders;
    std::size_t scanned = 0;
    for (const char* folder : {"src", "platform", "fuzz", "bench", "examples", "tests"}) {
        // An absent folder is skipped without a failure, which is why the number of scanned files
        // is checked at the end.
        if (!fs::exists(top / folder)) {
            continue;
        }
        for (const auto& e : fs::recursive_directory_iterator(top / folder)) {
            const std::string ext = e.path().extension().string();
            if (!e.is_regular_file() || (ext != ".h" && ext != ".cpp" && ext != ".c" && ext != ".def")) {
                continue;
            }
            // Compares the files themselves and not the path text, so a different spelling of the
            // same path is still recognised as the allowed header.
            if (fs::equivalent(e.path(), allowed)) {
                continue;
            }
            std::ifstream in(e.path());
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            ++scanned;
            for (const std::string& n : needles) {
                // This is a plain text search, so naming a builtin in a comment or a string counts
                // as a use.
                if (text.find(n) != std::string::npos) {
                    offenders.push_back(fs::relative(e.path(), top).string() + ": " + n);
                }
            }
        }
    }
    // With a wrong source directory nothing would be scanned and the list of offenders would be
    // empty, so this minimum keeps the test from passing without having looked at anything.
    EXPECT_GT(scanned, 50u) << "the source tree was not found at " << top;
    EXPECT_TRUE(offenders.empty()) << testing::PrintToString(offenders);
}

}  // namespace
