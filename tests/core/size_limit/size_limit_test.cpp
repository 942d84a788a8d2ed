/*
 * Tests the checks that refuse an array before it is created, either at fixed caps on elements and
 * bytes or above an optional limit set as a percentage of memory. A cap refusal throws PmaxSize
 * and a preference refusal throws SizeLimitExceeded, while the _nothrow forms answer with a bool
 * and an out value. The limit is one shared instance, so the fixture fakes a memory size and
 * resets the preference around each test. The first-use test runs in a process of its own, because
 * that instance is built only once.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/size_limit.h"
#include "log/log.h"
#include "mem/mem.h"

namespace {
using namespace matrix::detail::noninlined::ry_array_api;
using matrix::detail::check_creation_size;
using matrix::detail::checked_numel;
using matrix::internal::SizeLimitExceeded;
using PmaxSize = foundation::core::except::Exception<NUMORA::legacy_two_part::pmaxsize, std::exception, void>;
constexpr std::uint64_t GiB = std::uint64_t{1} << 30;
// The smallest refused count. The checks that report a clamped count write cap - 1.
constexpr std::uint64_t cap = std::uint64_t{1} << 48;

class SizeLimit : public ::testing::Test {
protected:
    // The limit is switched off before the percentage is set, because a percentage is validated
    // only while the limit is on. Tests thus begin with 16 GiB of memory, 100 percent and no
    // active limit.
    void SetUp() override
    {
        foundation::core::mem::test::set_ram_total(16 * GiB);
        limit().setEnabled(false);
        limit().setPercent(100);
    }
    // Switching off comes first here too: a test may leave a tiny memory size behind, against
    // which an active limit could refuse a new percentage.
    void TearDown() override
    {
        limit().setEnabled(false);
        limit().setPercent(100);
        foundation::core::mem::test::set_ram_total(0);
        foundation::log::test::stop_capture();
    }
    static matrix::ArraySizeLimit& limit() { return matrix::ArraySizeLimit::getInstance(); }
};

// The expected count in numel is compared only when passes is true; refused rows leave it at 0.
struct CapCase {
    std::vector<std::uint64_t> dims;
    std::size_t element_size;
    bool passes;
    std::uint64_t numel;
};

// Taking SetUp from the fixture keeps the preference off, so only the fixed caps can refuse a row.
class Caps : public SizeLimit, public ::testing::WithParamInterface<CapCase> {};

TEST_P(Caps, ElementAndByteCaps)
{
    const CapCase& c = GetParam();
    if (c.passes) {
        EXPECT_EQ(check_creation_size(c.dims.data(), c.dims.size(), c.element_size), c.numel);
    } else {
        EXPECT_THROW(check_creation_size(c.dims.data(), c.dims.size(), c.element_size), PmaxSize);
    }
}

// Reaching a cap is already too much: 2^24 x 2^24 = 2^48 elements fail, one column fewer passes,
// and 2^45 elements of 8 bytes fail on bytes. A zero dimension gives 0 even after a product that
// would overflow. With element size 0 the byte count is 0, yet the element cap still refuses the
// last row.
INSTANTIATE_TEST_SUITE_P(
    Table, Caps,
    ::testing::Values(CapCase{{1u << 24, 1u << 24}, 1, false, 0},
                      CapCase{{1u << 24, (1u << 24) - 1}, 1, true, (std::uint64_t{1} << 48) - (1u << 24)},
                      CapCase{{std::uint64_t{1} << 45}, 8, false, 0},  // 2^48 bytes
                      CapCase{{(std::uint64_t{1} << 45) - 1}, 8, true, (std::uint64_t{1} << 45) - 1},
                      CapCase{{}, 8, true, 0}, CapCase{{0, std::numeric_limits<std::uint64_t>::max()}, 8, true, 0},
                      CapCase{{std::numeric_limits<std::uint64_t>::max(), 2, 0}, 8, true, 0},
                      CapCase{{std::numeric_limits<std::uint64_t>::max(), 2}, 0, false, 0}));

TEST_F(SizeLimit, SaturatingAndCheckedCounts)
{
    const std::uint64_t huge[] = {std::uint64_t{1} << 40, std::uint64_t{1} << 40};
    // 2^40 x 2^40 = 2^80 does not fit in 64 bits, so the count sticks at the maximum instead of
    // wrapping to 0.
    EXPECT_EQ(matrix::detail::saturating_numel(huge, 2), std::numeric_limits<std::uint64_t>::max());
    // No dimensions count as 0 elements, not as the empty product 1.
    EXPECT_EQ(matrix::detail::saturating_numel(huge, 0), 0u);
    EXPECT_THROW(checked_numel(huge, 2), PmaxSize);
    EXPECT_EQ(checked_numel(huge, 1), std::uint64_t{1} << 40);
}

// A NULL list with a count is no dimensions, as the creators take it: the
// checks count 0 elements and read nothing.
TEST_F(SizeLimit, ANullDimensionListCountsNoElements)
{
    EXPECT_EQ(ryCheckDim(nullptr, 2, std::size_t{8}), 0u);
    EXPECT_EQ(ryCheckDim(nullptr, 3, ryDOUBLE_CLASS, ryCOMPLEX), 0u);
    EXPECT_EQ(ryCheckDimForIndexing(nullptr, 2), 0u);
    // Preset to 7 so that the written 0 can be told from an untouched value.
    std::uint64_t out = 7;
    EXPECT_TRUE(ryCheckDim_nothrow(nullptr, 2, std::size_t{8}, &out));
    EXPECT_EQ(out, 0u);
    out = 7;
    EXPECT_TRUE(ryCheckDimForIndexing_nothrow(nullptr, 5, &out));
    EXPECT_EQ(out, 0u);
}

TEST_F(SizeLimit, APreferenceAboveMemoryIsRefusedWithItsArguments)
{
    limit().setEnabled(true);
    EXPECT_EQ(matrix::detail::size_limit_bytes(), 16 * GiB);
    foundation::log::test::start_capture();
    try {
        // 3 x 2^30 doubles are 24 GiB, above the 16 GiB limit but far below the caps, so the
        // refusal can come only from the preference.
        ryCheckMN(3, GiB, ryDOUBLE_CLASS, ryREAL);
        FAIL() << "no exception";
    } catch (const SizeLimitExceeded& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:array:SizeLimitExceeded");
        const auto& args = e.GetBaseMsgIDObj().arguments();
        ASSERT_EQ(args.size(), 3u);
        EXPECT_EQ(std::get<std::string>(args[0]), "3x1073741824");
        EXPECT_EQ(std::get<std::string>(args[1]), "24.0GB");
        EXPECT_EQ(std::get<std::string>(args[2]), "16.0GB");
    }
    auto records = foundation::log::test::captured("matrix::sizelimit");
    // One refusal writes one log record. Only the start of its message is compared, since the text
    // after the line break is left open.
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].severity, 512);
    EXPECT_EQ(records[0].message.rfind("Attempt to create 3x1073741824 array exceeds size limit at \n", 0), 0u);

    // A single dimension is reported with a trailing 1, as "5x1"; 5 x 8 GiB = 40 GiB is over the
    // limit.
    const std::uint64_t five[] = {5};
    try {
        check_creation_size(five, 1, 8 * GiB);
        FAIL() << "no exception";
    } catch (const SizeLimitExceeded& e) {
        EXPECT_EQ(std::get<std::string>(e.GetBaseMsgIDObj().arguments()[0]), "5x1");
    }
    // clone and rethrow keep the type.
    SizeLimitExceeded e(five, 1, 2);
    // The clone is owned through the base interface, so catching the derived type shows that
    // rethrow uses the object's real type.
    std::unique_ptr<foundation::core::except::IException> c(e.clone());
    EXPECT_THROW(c->rethrow(), SizeLimitExceeded);
}

TEST_F(SizeLimit, DisabledRefusesNothingBelowTheCaps)
{
    EXPECT_FALSE(limit().isEnabled());
    EXPECT_EQ(matrix::detail::size_limit_bytes(), 0u);
    // 2^44 elements of 8 bytes are 2^47 bytes, half the byte cap but far above the memory size;
    // with the preference off that passes.
    EXPECT_EQ(ryCheckMN(1u << 20, 1u << 24, 8), std::uint64_t{1} << 44);
    limit().setPercent(1);
    EXPECT_EQ(limit().getPercent(), 1u);
    // 0 bytes stands for "no limit". A percentage stored while the limit is off has no effect
    // until it is switched on.
    EXPECT_EQ(matrix::detail::size_limit_bytes(), 0u);
    limit().setEnabled(true);
    // One percent of 16 GiB is 171798691.84, cut down to whole bytes.
    EXPECT_EQ(matrix::detail::size_limit_bytes(), static_cast<std::uint64_t>(0.01 * 16.0 * GiB));
}

// A percentage whose limit rounds to 0 bytes would read as "no limit": it is
// refused and the preference stays as it was.
TEST_F(SizeLimit, APercentageOfNoBytesIsRefused)
{
    // With 50 bytes of memory, 50 percent is 25 bytes, while 1 percent is half a byte and rounds
    // down to 0.
    foundation::core::mem::test::set_ram_total(50);
    limit().setPercent(50);
    limit().setEnabled(true);
    EXPECT_EQ(matrix::detail::size_limit_bytes(), 25u);
    EXPECT_THROW(limit().setPercent(1), std::invalid_argument);
    EXPECT_EQ(limit().getPercent(), 50u);
    EXPECT_EQ(matrix::detail::size_limit_bytes(), 25u);
    EXPECT_THROW(limit().setPercent(0), std::invalid_argument);
    limit().setEnabled(false);
    limit().setPercent(0);  // stored while off
    // The check left out while the limit was off is made up for here: enabling with 0 percent
    // throws and the limit stays off.
    EXPECT_THROW(limit().setEnabled(true), std::invalid_argument);
    EXPECT_FALSE(limit().isEnabled());
    EXPECT_EQ(matrix::detail::size_limit_bytes(), 0u);
}

TEST_F(SizeLimit, AHugePercentageSaturates)
{
    foundation::core::mem::test::set_ram_total(std::uint64_t{1} << 62);
    // This is 40 million times the memory size of 2^62 bytes, beyond 64 bits, so the limit is
    // clamped to the maximum.
    limit().setPercent(4000000000u);
    limit().setEnabled(true);
    EXPECT_EQ(matrix::detail::size_limit_bytes(), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(SizeLimit, PublishedChecksAndTheirOutValues)
{
    limit().setPercent(1);
    limit().setEnabled(true);  // about 171 MB
    const std::uint64_t big[] = {1u << 20, 1u << 10};  // 8 GiB of doubles
    const std::uint64_t over_cap[] = {1u << 24, 1u << 24};
    std::uint64_t out = 7;
    // 2^30 elements of 8 bytes exceed the preference but not the caps. The forms taking a
    // dimension list, and the class form of ryCheckMN_nothrow, leave out alone in that case.
    EXPECT_FALSE(ryCheckDim_nothrow(big, 2, 8, &out));
    EXPECT_EQ(out, 7u);
    EXPECT_FALSE(ryCheckDim_nothrow(big, 2, ryDOUBLE_CLASS, ryREAL, &out));
    EXPECT_EQ(out, 7u);
    EXPECT_FALSE(ryCheckMN_nothrow(1u << 20, 1u << 10, ryDOUBLE_CLASS, ryCOMPLEX, &out));
    EXPECT_EQ(out, 7u);
    EXPECT_FALSE(ryCheckMN_nothrow(1u << 20, 1u << 10, 8, &out));
    // The element-size form does write on a preference refusal, so out must be set back to 7
    // before the next call.
    EXPECT_EQ(out, cap - 1);
    out = 7;
    EXPECT_FALSE(ryCheckDimForIndexing_nothrow(over_cap, 2, &out));
    EXPECT_EQ(out, cap - 1);
    out = 7;
    EXPECT_FALSE(ryCheckMNForIndexing_nothrow(1u << 24, 1u << 24, &out));
    EXPECT_EQ(out, cap - 1);
    // The indexing checks look at the element cap only, so the same dimensions pass although the
    // preference is on.
    EXPECT_TRUE(ryCheckMNForIndexing_nothrow(1u << 20, 1u << 10, &out));  // no preference here
    EXPECT_EQ(out, std::uint64_t{1} << 30);
    EXPECT_EQ(ryCheckDimForIndexing(big, 2), std::uint64_t{1} << 30);
    // With element size 0 the request counts as 0 bytes, so the preference cannot refuse it.
    EXPECT_TRUE(ryCheckDim_nothrow(big, 2, rySTRUCT_CLASS, ryREAL, &out));  // element size 0
    EXPECT_EQ(out, std::uint64_t{1} << 30);
    // The out pointer may be null when the caller wants only the answer.
    EXPECT_TRUE(ryCheckDim_nothrow(nullptr, 0, 8, nullptr));
    EXPECT_THROW(ryCheckDim(big, 2, 8), SizeLimitExceeded);
    EXPECT_THROW(ryCheckMNForIndexing(1u << 24, 1u << 24), PmaxSize);
    EXPECT_EQ(ryCheckMN(0, 0, ryCHAR_CLASS, ryREAL), 0u);
}

TEST_F(SizeLimit, SparseAndStructRequests)
{
    foundation::core::mem::test::set_ram_total(1000);
    // SetUp left the percentage at 100, so the limit equals the whole memory size.
    limit().setEnabled(true);  // 1000 bytes
    using matrix::detail::AllocationRequest;
    using matrix::detail::check_allocation_request;
    const std::uint64_t dims[] = {10, 9};
    // Sparse: nzmax x (8 + 8) + (N + 1) x 8 = 60 x 16 + 80 = 1040.
    AllocationRequest sparse{dims, 2, ryDOUBLE_CLASS, 0, true, 60, nullptr, 0};
    EXPECT_THROW(check_allocation_request(sparse), SizeLimitExceeded);
    // 57 x 16 + 80 = 992 fits under 1000; the 80 bytes come from 9 columns plus one.
    sparse.nzmax = 57;  // 992
    EXPECT_NO_THROW(check_allocation_request(sparse));
    // Struct: elements x fields x 8 = 90 x 2 x 8.
    AllocationRequest st{dims, 2, rySTRUCT_CLASS, 0, false, 1, nullptr, 2};
    // 1440 bytes for two fields are refused, while one field halves the request to 720.
    EXPECT_THROW(check_allocation_request(st), SizeLimitExceeded);
    st.nfields = 1;  // 720
    EXPECT_NO_THROW(check_allocation_request(st));
    // Classes outside the numeric, char, logical, cell and struct ones pass.
    AllocationRequest fh{dims, 2, ryFUNCTION_CLASS, 0, false, 1, nullptr, 0};
    EXPECT_NO_THROW(check_allocation_request(fh));
    AllocationRequest none{nullptr, 0, ryDOUBLE_CLASS, 0, false, 1, nullptr, 0};
    EXPECT_NO_THROW(check_allocation_request(none));
}

// In a fresh process, so that the threads race for the very first use.
TEST(SizeLimitFirstUse, ConcurrentFirstUseBuildsOneState)
{
    // This style runs the test program again for the child, so the instance has not been used
    // there, whatever ran before in the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::vector<std::thread> threads;
            std::vector<matrix::ArraySizeLimit*> seen(8);
            for (int i = 0; i < 8; ++i) {
                // The index is captured by value because the loop changes it. Each thread writes
                // only its own element of a vector sized beforehand, so no lock is needed.
                threads.emplace_back([&, i] {
                    (void)matrix::detail::size_limit_bytes();
                    seen[i] = &matrix::ArraySizeLimit::getInstance();
                });
            }
            for (auto& t : threads) {
                // All threads must finish before their results are read.
                t.join();
            }
            for (auto* p : seen) {
                // Every thread must have got the same instance, still at its initial 100 percent
                // and off; otherwise the child exits with 1 and the expectation fails.
                if (p != seen[0] || p->getPercent() != 100 || p->isEnabled()) {
                    std::exit(1);
                }
            }
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
