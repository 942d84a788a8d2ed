// The query kernel: choice of path, answers on both paths, cancellation.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_group.h>

#include "equality/kernels.h"

namespace {

using tgk_util::perf_options::check_for_cancellation;

// Predicates that count how often the marked first pair is tested: the
// serial path tests it once, the parallel path twice (before the launch and
// in its chunk). The marker is a left value that occurs nowhere else.
std::atomic<int> probe_hits{0};
std::atomic<long> pairs_tested{0};

struct DoubleProbe {
    bool operator()(double a, double b) const
    {
        pairs_tested.fetch_add(1, std::memory_order_relaxed);
        if (a == 0.5) {
            probe_hits.fetch_add(1, std::memory_order_relaxed);
        }
        return a != b;
    }
};
struct BoolProbe {
    bool operator()(bool a, bool b) const
    {
        if (a) {
            probe_hits.fetch_add(1, std::memory_order_relaxed);
        }
        return a != b;
    }
};
struct ComplexProbe {
    bool operator()(std::complex<double> a, double b) const
    {
        if (a.real() == 0.5) {
            probe_hits.fetch_add(1, std::memory_order_relaxed);
        }
        return a.real() != b || a.imag() != 0.0;
    }
};

enum class Pair { double_double, bool_bool, complex_double };

struct PathCase {
    Pair pair;
    std::ptrdiff_t n;
    std::uint64_t grain;
    std::ptrdiff_t threshold;
    bool parallel;
};

// Runs the probe kernel over n equal pairs; answers whether it took the
// parallel path.
bool took_parallel_path(const PathCase& c)
{
    probe_hits = 0;
    bool found = true;
    const auto n = static_cast<std::size_t>(c.n);
    switch (c.pair) {
        case Pair::double_double: {
            std::vector<double> l(n, 1.0);
            l[0] = 0.5;
            std::vector<double> r = l;
            found = tgk_util::query_binary(l.data(), l.data() + c.n, r.data(), DoubleProbe{}, c.grain, c.threshold,
                                           check_for_cancellation<false>{});
            break;
        }
        case Pair::bool_bool: {
            std::unique_ptr<bool[]> l(new bool[n]()), r(new bool[n]());
            l[0] = r[0] = true;
            found = tgk_util::query_binary(l.get(), l.get() + c.n, r.get(), BoolProbe{}, c.grain, c.threshold,
                                           check_for_cancellation<false>{});
            break;
        }
        case Pair::complex_double: {
            std::vector<std::complex<double>> l(n, {1.0, 0.0});
            l[0] = {0.5, 0.0};
            std::vector<double> r(n, 1.0);
            r[0] = 0.5;
            found = tgk_util::query_binary(l.data(), l.data() + c.n, r.data(), ComplexProbe{}, c.grain, c.threshold,
                                           check_for_cancellation<false>{});
            break;
        }
    }
    EXPECT_FALSE(found);
    EXPECT_TRUE(probe_hits == 1 || probe_hits == 2) << probe_hits;
    return probe_hits == 2;
}

TEST(QueryKernel, SwitchesToTheParallelPathAtTheThresholdOrTheDefaultGrain)
{
    const std::vector<PathCase> cases = {
        {Pair::double_double, 2047, 0, 0, false},   {Pair::double_double, 2048, 0, 0, true},
        {Pair::bool_bool, 16383, 0, 0, false},      {Pair::bool_bool, 16384, 0, 0, true},
        {Pair::complex_double, 1023, 0, 0, false},  {Pair::complex_double, 1024, 0, 0, true},
        {Pair::double_double, 19999, 0, 20000, false}, {Pair::double_double, 20000, 0, 20000, true},
        {Pair::double_double, 499, 500, 0, false},  {Pair::double_double, 500, 500, 0, true},
        {Pair::double_double, 100, 0, 100, true},   {Pair::double_double, 99, 0, 100, false},
        // With a threshold given the grain plays no part in the choice.
        {Pair::double_double, 3000, 500, 4000, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(took_parallel_path(c), c.parallel)
            << "pair " << static_cast<int>(c.pair) << " n " << c.n << " grain " << c.grain << " threshold "
            << c.threshold;
    }
}

TEST(QueryKernel, AFirstPairThatMatchesIsAnsweredBeforeAnyLaunch)
{
    std::vector<double> l(100000, 1.0), r(100000, 1.0);
    l[0] = 0.5;
    probe_hits = 0;
    pairs_tested = 0;
    EXPECT_TRUE(tgk_util::query_binary(l.data(), l.data() + l.size(), r.data(), DoubleProbe{}, 0, 0,
                                       check_for_cancellation<false>{}));
    EXPECT_EQ(probe_hits, 1);
    EXPECT_EQ(pairs_tested, 1);
}

TEST(QueryKernel, EmptyRangesMatchNothingForEveryGrainAndThreshold)
{
    double x = 0.0;
    for (std::uint64_t grain : {0u, 1u, 500u}) {
        for (std::ptrdiff_t threshold : {0, 1, 20000}) {
            EXPECT_FALSE(tgk_util::query_binary(&x, &x, &x, DoubleProbe{}, grain, threshold,
                                                check_for_cancellation<false>{}));
            EXPECT_TRUE(tgk_util::isequal(&x, &x, &x, grain, threshold));
            EXPECT_TRUE(tgk_util::isequaln(&x, &x, &x, grain, threshold));
        }
    }
}

// A single difference at the first, middle or last pair, or none, at sizes
// around each switch-over count: both paths answer alike.
template <class A, class B>
void check_single_difference(std::ptrdiff_t switch_over, std::ptrdiff_t threshold, A base, A changed, B right)
{
    for (std::ptrdiff_t n : {switch_over - 1, switch_over, switch_over + 1, 4 * switch_over + 3}) {
        std::vector<A> l(static_cast<std::size_t>(n), base);
        std::vector<B> r(static_cast<std::size_t>(n), right);
        EXPECT_TRUE(tgk_util::isequal(l.data(), l.data() + n, r.data(), 0, threshold)) << n;
        for (std::ptrdiff_t at : {std::ptrdiff_t{0}, n / 2, n - 1}) {
            l[static_cast<std::size_t>(at)] = changed;
            EXPECT_FALSE(tgk_util::isequal(l.data(), l.data() + n, r.data(), 0, threshold)) << n << " at " << at;
            l[static_cast<std::size_t>(at)] = base;
        }
    }
}

TEST(QueryKernel, ASingleDifferenceIsFoundAnywhereOnBothPaths)
{
    check_single_difference<double, double>(2048, 0, 1.5, 1.25, 1.5);
    check_single_difference<double, double>(20000, 20000, -0.0, 1e-300, 0.0);
    check_single_difference<unsigned char, unsigned char>(16384, 0, 7, 8, 7);
    check_single_difference<int, short>(4096, 0, -3, 65533, -3);
    check_single_difference<long, float>(2048, 0, 1L << 40, (1L << 40) + 1, 0x1p40f);
    check_single_difference<std::complex<double>, double>(1024, 0, {2.0, 0.0}, {2.0, 1e-9}, 2.0);
    check_single_difference<tgk_util::complex_t<unsigned char>, double>(2048, 0, {9, 0}, {9, 1}, 9.0);
}

TEST(QueryKernel, ManyDifferencesOverManyChunks)
{
    const std::ptrdiff_t n = 200000;
    std::vector<double> l(n, 3.0), r(n, 3.0);
    for (std::ptrdiff_t i = 1; i < n; i += 977) {
        r[static_cast<std::size_t>(i)] = 4.0;
    }
    EXPECT_FALSE(tgk_util::isequal(l.data(), l.data() + n, r.data(), 0, 20000));
}

TEST(QueryKernel, NanAtTheSamePlacesOnBothPaths)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    for (std::ptrdiff_t n : {std::ptrdiff_t{19999}, std::ptrdiff_t{20000}, std::ptrdiff_t{60000}}) {
        std::vector<double> l(static_cast<std::size_t>(n), 0.25);
        for (std::ptrdiff_t i = 5; i < n; i += 5000) {
            l[static_cast<std::size_t>(i)] = nan;
        }
        std::vector<double> r = l;
        EXPECT_FALSE(tgk_util::isequal(l.data(), l.data() + n, r.data(), 0, 20000)) << n;
        EXPECT_TRUE(tgk_util::isequaln(l.data(), l.data() + n, r.data(), 0, 20000)) << n;
        // No same-block shortcut: a block holding NaN is unequal to itself.
        EXPECT_FALSE(tgk_util::isequal(l.data(), l.data() + n, l.data(), 0, 20000)) << n;
        EXPECT_TRUE(tgk_util::isequaln(l.data(), l.data() + n, l.data(), 0, 20000)) << n;
        std::vector<float> rf(r.begin(), r.end());
        EXPECT_TRUE(tgk_util::isequaln(l.data(), l.data() + n, rf.data(), 0, 20000)) << n;
        EXPECT_FALSE(tgk_util::isequal(l.data(), l.data() + n, rf.data(), 0, 20000)) << n;
    }
}

TEST(QueryKernel, InsideACancelledOuterLoopTheCallStillAnswersFromItsData)
{
    const std::ptrdiff_t n = 50000;
    std::vector<double> l(n, 1.0), same(n, 1.0), last_differs(n, 1.0);
    last_differs[n - 1] = 2.0;
    bool equal_answer = false;
    bool differing_answer = true;
    tbb::task_group_context outer;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, 1),
        [&](const tbb::blocked_range<int>&) {
            outer.cancel_group_execution();
            equal_answer = tgk_util::isequal(l.data(), l.data() + n, same.data(), 0, 20000);
            differing_answer = tgk_util::isequal(l.data(), l.data() + n, last_differs.data(), 0, 20000);
        },
        tbb::auto_partitioner(), outer);
    EXPECT_TRUE(outer.is_group_execution_cancelled());
    EXPECT_TRUE(equal_answer);
    EXPECT_FALSE(differing_answer);
}

TEST(QueryKernel, CallsInsideAnOuterLoopDoNotCancelIt)
{
    const std::ptrdiff_t n = 30000;
    std::vector<double> l(n, 1.0), r(n, 1.0);
    r[n / 2] = 5.0;
    std::vector<int> answers(16, -1);
    tbb::task_group_context outer;
    tbb::parallel_for(
        tbb::blocked_range<int>(0, 16, 1),
        [&](const tbb::blocked_range<int>& range) {
            for (int i = range.begin(); i < range.end(); ++i) {
                const double* other = (i % 2 == 0) ? l.data() : r.data();
                answers[static_cast<std::size_t>(i)] =
                    tgk_util::isequal(l.data(), l.data() + n, const_cast<double*>(other), 0, 20000);
            }
        },
        tbb::auto_partitioner(), outer);
    EXPECT_FALSE(outer.is_group_execution_cancelled());
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(answers[static_cast<std::size_t>(i)], i % 2 == 0 ? 1 : 0) << i;
    }
}

TEST(QueryKernel, UnaryQueryFindsAMatchOnBothPaths)
{
    struct NonZeroImag {
        bool operator()(std::complex<double> c) const { return !(c.imag() == 0.0); }
    };
    for (std::ptrdiff_t n : {std::ptrdiff_t{1023}, std::ptrdiff_t{1024}, std::ptrdiff_t{9000}}) {
        std::vector<std::complex<double>> v(static_cast<std::size_t>(n), {1.0, -0.0});
        EXPECT_FALSE(tgk_util::query(v.data(), v.data() + n, NonZeroImag{}, 0, 0, check_for_cancellation<false>{}));
        v[static_cast<std::size_t>(n - 1)] = {1.0, std::numeric_limits<double>::quiet_NaN()};
        EXPECT_TRUE(tgk_util::query(v.data(), v.data() + n, NonZeroImag{}, 0, 0, check_for_cancellation<false>{}));
    }
}

}  // namespace

namespace {

// Every lane of a vector block and the tail after the last whole block, for
// the same-type floating pairs, in both vector widths.
template <class T>
void check_every_position()
{
    const T nan = std::numeric_limits<T>::quiet_NaN();
    const std::ptrdiff_t n = 2 * tgk_util::detail::block_pairs + 7;
    for (std::ptrdiff_t at = 0; at < n; ++at) {
        std::vector<T> l(static_cast<std::size_t>(n), T(1.5)), r = l;
        auto* a = l.data();
        auto* b = r.data();
        auto at_u = static_cast<std::size_t>(at);
        r[at_u] = T(2.5);
        EXPECT_FALSE(tgk_util::isequal(a, a + n, b, 0, 0)) << at;
        EXPECT_FALSE(tgk_util::isequaln(a, a + n, b, 0, 0)) << at;
        r[at_u] = nan;
        EXPECT_FALSE(tgk_util::isequal(a, a + n, b, 0, 0)) << at;
        EXPECT_FALSE(tgk_util::isequaln(a, a + n, b, 0, 0)) << at;
        l[at_u] = -nan;
        EXPECT_FALSE(tgk_util::isequal(a, a + n, b, 0, 0)) << at;
        EXPECT_TRUE(tgk_util::isequaln(a, a + n, b, 0, 0)) << at;
        l[at_u] = T(-0.0);
        r[at_u] = T(0.0);
        EXPECT_TRUE(tgk_util::isequal(a, a + n, b, 0, 0)) << at;
        EXPECT_TRUE(tgk_util::isequaln(a, a + n, b, 0, 0)) << at;
    }
}

TEST(QueryKernel, VectorBlocksOfFloatingPairsTestEveryLane)
{
    for (bool narrow : {false, true}) {
        tgk_util::predicates::test::force_128bit_scans(narrow);
        check_every_position<double>();
        check_every_position<float>();
    }
    tgk_util::predicates::test::force_128bit_scans(false);
}

}  // namespace

namespace {

// The generic block test and the four-pair steps after it, at every
// position, for pairs without a vector scan.
template <class A, class B>
void check_every_position_generic(A same, A other, B right)
{
    const std::ptrdiff_t n = 2 * tgk_util::detail::block_pairs + 7;
    std::vector<A> l(static_cast<std::size_t>(n), same);
    std::vector<B> r(static_cast<std::size_t>(n), right);
    EXPECT_TRUE(tgk_util::isequal(l.data(), l.data() + n, r.data(), 0, 0));
    for (std::ptrdiff_t at = 0; at < n; ++at) {
        l[static_cast<std::size_t>(at)] = other;
        EXPECT_FALSE(tgk_util::isequal(l.data(), l.data() + n, r.data(), 0, 0)) << at;
        l[static_cast<std::size_t>(at)] = same;
    }
}

TEST(QueryKernel, GenericBlocksTestEveryPosition)
{
    check_every_position_generic<int, short>(-7, 7, -7);
    check_every_position_generic<std::complex<double>, double>({4.0, -0.0}, {4.0, 0.5}, 4.0);
    check_every_position_generic<double, float>(0.5, 0.25, 0.5f);
    check_every_position_generic<double, long>(-0x1p60, -0x1p60 + 256.0, -(1L << 60));
}

}  // namespace

namespace {

TEST(QueryKernel, ThePollingVariantGivesTheSameAnswers)
{
    const std::ptrdiff_t n = 100000;
    std::vector<double> l(n, 2.0), r(n, 2.0);
    auto ask = [&] {
        return tgk_util::query_binary(l.data(), l.data() + n, r.data(), tgk_util::predicates::isequal<double, double>{},
                                      0, 20000, check_for_cancellation<true>{});
    };
    EXPECT_FALSE(ask());
    r[n - 1] = 3.0;
    EXPECT_TRUE(ask());
    r[n - 1] = 2.0;
    r[n / 3] = 3.0;
    EXPECT_TRUE(ask());
}

// Running chunks stop at their next poll once a difference is found, and a
// chunk whose poll comes after a cancellation must not turn a found
// difference into "equal", nor an equal range into a difference. Differences
// sit at the edges of the poll strides (32 KiB of the wider operand, so 4096
// doubles or 8192 floats) and of the range, on both polling variants.
TEST(QueryKernel, PollingLeavesAnswerLikeTheSerialScan)
{
    const std::ptrdiff_t n = 1 << 20;
    std::vector<double> l(static_cast<std::size_t>(n), 1.0), r = l;
    auto ask = [&](auto tag) {
        return tgk_util::query_binary(l.data(), l.data() + n, r.data(), tgk_util::predicates::isequal<double, double>{},
                                      0, 20000, tag);
    };
    EXPECT_FALSE(ask(check_for_cancellation<false>{}));
    EXPECT_FALSE(ask(check_for_cancellation<true>{}));
    for (std::ptrdiff_t at : {std::ptrdiff_t{1}, std::ptrdiff_t{4095}, std::ptrdiff_t{4096}, std::ptrdiff_t{4097},
                              std::ptrdiff_t{8191}, n / 2 - 1, n / 2, n - 4096, n - 1}) {
        r[static_cast<std::size_t>(at)] = 2.0;
        EXPECT_TRUE(ask(check_for_cancellation<false>{})) << at;
        EXPECT_TRUE(ask(check_for_cancellation<true>{})) << at;
        r[static_cast<std::size_t>(at)] = 1.0;
    }
    // Many differences: many chunks find one and cancel at once.
    for (std::ptrdiff_t i = 3; i < n; i += 5000) {
        r[static_cast<std::size_t>(i)] = 0.0;
    }
    EXPECT_TRUE(ask(check_for_cancellation<false>{}));

    // A mixed pair polls by the wider operand.
    std::vector<float> f(static_cast<std::size_t>(n), 1.0f);
    std::vector<double> d(static_cast<std::size_t>(n), 1.0);
    EXPECT_TRUE(tgk_util::isequal(d.data(), d.data() + n, f.data(), 0, 20000));
    d[static_cast<std::size_t>(n - 1)] = 1.5;
    EXPECT_FALSE(tgk_util::isequal(d.data(), d.data() + n, f.data(), 0, 20000));
}

// Every chunk polls, so a difference at the start of a long range stops the
// others after a stride each: far fewer pairs are tested than the chunks
// already running hold (without the polling they finished, about a quarter
// of the range). A run whose calling thread was descheduled for long may
// test more, so the best of three runs counts.
TEST(QueryKernel, AnEarlyDifferenceStopsTheOtherChunks)
{
    const std::ptrdiff_t n = 1 << 22;
    std::vector<double> l(static_cast<std::size_t>(n), 1.0), r = l;
    r[1000] = 2.0;
    long fewest = n;
    for (int run = 0; run < 3 && fewest >= n / 16; ++run) {
        pairs_tested = 0;
        EXPECT_TRUE(tgk_util::query_binary(l.data(), l.data() + n, r.data(), DoubleProbe{}, 0, 20000,
                                           check_for_cancellation<false>{}));
        fewest = std::min(fewest, pairs_tested.load());
    }
    EXPECT_LT(fewest, n / 16);
}

// The parallel path takes the range from the front: a difference at k is
// found without any pair past the window that holds k ever being tested, and
// differences on either side of every window edge are found. The windows are
// the serial head of 128 KiB, then parallel windows of 1 MiB doubling.
TEST(QueryKernel, TheParallelPathNeverTestsPastTheWindowThatHoldsTheDifference)
{
    const std::ptrdiff_t head = 131072 / 8;
    std::vector<std::ptrdiff_t> window_ends = {head};
    for (std::ptrdiff_t w = 1048576 / 8; window_ends.back() < (1 << 22); w *= 2) {
        window_ends.push_back(window_ends.back() + w);
    }
    const std::ptrdiff_t n = (1 << 22) + 77;
    std::vector<double> l(static_cast<std::size_t>(n), 1.0), r = l;
    auto end_of_window = [&](std::ptrdiff_t k) {
        for (std::ptrdiff_t e : window_ends) {
            if (k < e) {
                return std::min(e, n);
            }
        }
        return n;
    };
    std::vector<std::ptrdiff_t> at = {1, head - 1, head, n - 1};
    for (std::size_t i = 1; i + 1 < window_ends.size(); ++i) {
        at.push_back(window_ends[i] - 1);
        at.push_back(window_ends[i]);
    }
    for (std::ptrdiff_t k : at) {
        r[static_cast<std::size_t>(k)] = 2.0;
        pairs_tested = 0;
        EXPECT_TRUE(tgk_util::query_binary(l.data(), l.data() + n, r.data(), DoubleProbe{}, 0, 20000,
                                           check_for_cancellation<false>{}))
            << k;
        // Pair 0 is tested twice on the parallel path, and the chunk that finds
        // the difference tests the 16-pair block that holds it once more.
        EXPECT_LE(pairs_tested.load(), end_of_window(k) + 1 + 16) << k;
        EXPECT_TRUE(tgk_util::query(r.data(), r.data() + n, [](double x) { return x == 2.0; }, 0, 20000,
                                    check_for_cancellation<false>{}))
            << k;
        r[static_cast<std::size_t>(k)] = 1.0;
    }
    EXPECT_FALSE(tgk_util::query_binary(l.data(), l.data() + n, r.data(), DoubleProbe{}, 0, 20000,
                                        check_for_cancellation<false>{}));
    EXPECT_FALSE(tgk_util::query(r.data(), r.data() + n, [](double x) { return x == 2.0; }, 0, 20000,
                                 check_for_cancellation<false>{}));
}

}  // namespace
