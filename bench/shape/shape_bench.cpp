// Growing a large double matrix by one row in place with the block move
// kernel, beside a memmove of the same bytes; a colon fill of 10^8 doubles
// beside a plain loop; the colon array 1:n (allocation and fill, then its
// destruction) from 10^3 to 10^8 beside the same allocation, plain fill loop
// and free done by hand, and beside NumPy's np.arange(1, n + 1) when
// scripts/bench passes its figures (--peer=numpy_arange/n=ns).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "memory/destroy.h"
#include "memory/alloc_list.h"
#include "shape/block_move.h"
#include "shape/colon.h"
#include "support/ratios.h"

namespace ry_bench {
// The one-thread mid-size transpose rows' ratios (transpose_bench.cpp).
void add_transpose_ratios(std::vector<Ratio>& ratios);
}  // namespace ry_bench

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

// One matrix is 4000 x 4000 x 8 = 128,000,000 bytes. The benchmark names and the ratio pairs in
// main spell these sizes out as text, so a change here has to be carried into both.
constexpr std::uint64_t kRows = 4000, kCols = 4000;  // 128 MB

// Source and destination are the same block. Each iteration reads it as 4000 x 4000 again without
// restoring it, so the values change from pass to pass while the amount moved stays the same.
void grow_one_row(benchmark::State& state)
{
    // Sized for the grown matrix, 16,004,000 doubles, because the result has to fit where the
    // source lies.
    std::vector<double> block((kRows + 1) * kCols, 1.0);
    const std::uint64_t src[2] = {kRows, kCols}, dst[2] = {kRows + 1, kCols};
    const double fill = 0.0;
    for (auto _ : state) {
        matrix::detail::growBlockMove<double>(block.data(), src, block.data(), dst, 2, true, &fill);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * kCols * 8));
}

// Counting from 0, column j moves by j elements when a row is added, so the last one moves by
// 3999. Shifting 16,000,000 doubles by that much ends at 16,003,999, inside the block. The ranges
// overlap, which rules out memcpy.
void memmove_same_bytes(benchmark::State& state)
{
    std::vector<double> block((kRows + 1) * kCols, 1.0);
    for (auto _ : state) {
        // The same bytes moved by the same distance as the last column.
        std::memmove(block.data() + kCols - 1, block.data(), kRows * kCols * 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * kCols * 8));
}

constexpr std::size_t kFill = 100000000;  // 10^8

void colon_fill(benchmark::State& state, double first, double step)
{
    // The first value counts as an element, hence kFill - 1 steps: from 1 in steps of 1 the end is
    // 1 + 99,999,999 = 10^8.
    const double last = first + step * static_cast<double>(kFill - 1);
    // This count sizes the buffer and is also handed to the fill, so both agree even if rounding
    // in last shifts it.
    const double count = api::ryColonop_size(first, step, last, ryDOUBLE_CLASS);
    std::vector<double> out(static_cast<std::size_t>(count));
    for (auto _ : state) {
        api::ryColonop_fill_with_doubles(out.data(), count, first, step, last);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

// Uses the start and step of the fractional colon fill, and is the baseline for the integral one
// too. The vector zero-fills itself, so its pages are touched before timing starts.
void plain_loop(benchmark::State& state)
{
    std::vector<double> out(kFill);
    const double first = 0, step = 1e-8;
    for (auto _ : state) {
        double* p = out.data();
        for (std::int64_t i = 0; i < static_cast<std::int64_t>(kFill); ++i) {
            p[i] = static_cast<double>(i) * step + first;
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kFill));
}

// These five are registered without UseRealTime, so their reported names carry no suffix and main
// can quote them as they stand.
BENCHMARK(memmove_same_bytes)->Name("baseline_memmove_4000x4000_doubles")->Unit(benchmark::kMillisecond);
BENCHMARK(grow_one_row)->Name("growBlockMove_4000x4000_to_4001x4000")->Unit(benchmark::kMillisecond);
BENCHMARK(plain_loop)->Name("baseline_plain_loop_1e8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colon_fill, fractional, 0.0, 1e-8)->Name("colon_fill_1e8_fractional_step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colon_fill, integral, 1.0, 1.0)->Name("colon_fill_1e8_integral_step")->Unit(benchmark::kMillisecond);

void colon_array(benchmark::State& state)
{
    const double n = static_cast<double>(state.range(0));
    for (auto _ : state) {
        // The array goes out of scope at the end of each iteration, which puts its destruction
        // inside the measured time.
        matrix::unique_ryarray_ptr a = matrix::create_colon_array(1.0, 1.0, n, ryDOUBLE_CLASS);
        benchmark::DoNotOptimize(a->pdata_);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

void malloc_fill_free(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        auto* p = static_cast<double*>(api::ryMallocEx(n * sizeof(double)));
        for (std::size_t i = 0; i < n; ++i) {
            p[i] = static_cast<double>(i + 1);
        }
        // Exposing the pointer and then clobbering memory makes the stores count as observed;
        // otherwise the compiler could drop a fill whose block is freed straight away.
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
        api::ryFreeEx(p);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}

// Gives both benchmarks the sizes 1000, 10000 and so on up to 10^8. UseRealTime appends
// "/real_time" to the names, as in "colon_array_1_to_n/1000/real_time".
void colon_sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n = 1000; n <= 100000000; n *= 10) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

BENCHMARK(colon_array)->Name("colon_array_1_to_n")->Apply(colon_sizes);
BENCHMARK(malloc_fill_free)->Name("baseline_malloc_fill_free")->Apply(colon_sizes);

}  // namespace

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    std::vector<ry_bench::Ratio> ratios = {
        {"growBlockMove_4000x4000_to_4001x4000", "baseline_memmove_4000x4000_doubles", false},
        {"colon_fill_1e8_fractional_step", "baseline_plain_loop_1e8", false},
        {"colon_fill_1e8_integral_step", "baseline_plain_loop_1e8", false},
    };
    // Has to step through the same sizes as colon_sizes, since a pair whose name has no figure is
    // left out of the table.
    for (std::int64_t n = 1000; n <= 100000000; n *= 10) {
        using ry_bench::with_arg;
        ratios.push_back({with_arg("colon_array_1_to_n", n, "/real_time"),
                          with_arg("baseline_malloc_fill_free", n, "/real_time")});
        // Peer names have no "/real_time" tail: the key is "numpy_arange/1000", exactly as given
        // to --peer.
        ratios.push_back({with_arg("colon_array_1_to_n", n, "/real_time"), with_arg("numpy_arange", n)});
    }
    ry_bench::add_transpose_ratios(ratios);
    return ry_bench::finish(rep, ratios);
}
