// Growing a large double matrix by one row in place with the block move
// kernel, beside a memmove of the same bytes; a colon fill of 10^8 doubles
// beside a plain loop.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "shape/block_move.h"
#include "shape/colon.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

constexpr std::uint64_t kRows = 4000, kCols = 4000;  // 128 MB

void grow_one_row(benchmark::State& state)
{
    std::vector<double> block((kRows + 1) * kCols, 1.0);
    const std::uint64_t src[2] = {kRows, kCols}, dst[2] = {kRows + 1, kCols};
    const double fill = 0.0;
    for (auto _ : state) {
        matrix::detail::growBlockMove<double>(block.data(), src, block.data(), dst, 2, true, &fill);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kRows * kCols * 8));
}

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
    const double last = first + step * static_cast<double>(kFill - 1);
    const double count = api::ryColonop_size(first, step, last, ryDOUBLE_CLASS);
    std::vector<double> out(static_cast<std::size_t>(count));
    for (auto _ : state) {
        api::ryColonop_fill_with_doubles(out.data(), count, first, step, last);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
}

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

BENCHMARK(memmove_same_bytes)->Name("baseline_memmove_4000x4000_doubles")->Unit(benchmark::kMillisecond);
BENCHMARK(grow_one_row)->Name("growBlockMove_4000x4000_to_4001x4000")->Unit(benchmark::kMillisecond);
BENCHMARK(plain_loop)->Name("baseline_plain_loop_1e8")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colon_fill, fractional, 0.0, 1e-8)->Name("colon_fill_1e8_fractional_step")->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(colon_fill, integral, 1.0, 1.0)->Name("colon_fill_1e8_integral_step")->Unit(benchmark::kMillisecond);

}  // namespace
