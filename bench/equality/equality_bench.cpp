// The equality kernels against memcmp on the same bytes.
//
//  - Equal/1e8 one thread: the double kernel (IEEE semantics) against one
//    memcmp; the kernel inside a one-thread arena, under a parallelism limit
//    of one, and its serial loop alone (threshold above n).
//  - Equal/1e8 all cores: the kernel against a memcmp split over the same
//    threads; read bandwidth counts both operands.
//  - EarlyDifference: a difference inside the first 64 KiB of 1e8 doubles.
//  - Small/1e4: below the switch-over count, against a plain serial loop and
//    memcmp.
// Read the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "equality/equality.h"
#include "equality/kernels.h"

namespace {

constexpr std::ptrdiff_t big_n = 100000000;
constexpr std::ptrdiff_t threshold = matrix::detail::equality::kernel_threshold;  // what array equality passes

struct Blocks {
    std::unique_ptr<double[]> a;
    std::unique_ptr<double[]> b;
    std::ptrdiff_t n;
    explicit Blocks(std::ptrdiff_t count) : a(new double[count]), b(new double[count]), n(count)
    {
        tbb::parallel_for(tbb::blocked_range<std::ptrdiff_t>(0, n), [&](const tbb::blocked_range<std::ptrdiff_t>& r) {
            for (std::ptrdiff_t i = r.begin(); i < r.end(); ++i) {
                a[i] = b[i] = static_cast<double>(i % 1000) * 0.5;
            }
        });
    }
    std::size_t bytes() const { return static_cast<std::size_t>(n) * sizeof(double); }
};

Blocks& big()
{
    static Blocks blocks(big_n);
    return blocks;
}

bool kernel_equal(Blocks& blk) { return tgk_util::isequal(blk.a.get(), blk.a.get() + blk.n, blk.b.get(), 0, threshold); }

bool memcmp_equal(Blocks& blk) { return std::memcmp(blk.a.get(), blk.b.get(), blk.bytes()) == 0; }

// memcmp over the threads of the current arena: one slice per thread, each
// compared whole; a differing slice cancels the rest.
bool parallel_memcmp_equal(Blocks& blk)
{
    const int slices = tbb::this_task_arena::max_concurrency();
    const std::ptrdiff_t per = (blk.n + slices - 1) / slices;
    tbb::task_group_context ctx(tbb::task_group_context::isolated);
    tbb::parallel_for(
        tbb::blocked_range<int>(0, slices, 1),
        [&](const tbb::blocked_range<int>& r) {
            for (int s = r.begin(); s < r.end(); ++s) {
                const std::ptrdiff_t lo = s * per;
                const std::ptrdiff_t hi = std::min(blk.n, lo + per);
                if (lo < hi && std::memcmp(blk.a.get() + lo, blk.b.get() + lo,
                                           static_cast<std::size_t>(hi - lo) * sizeof(double)) != 0) {
                    ctx.cancel_group_execution();
                }
            }
        },
        tbb::static_partitioner(), ctx);
    return !ctx.is_group_execution_cancelled();
}

void count_bytes(benchmark::State& state, const Blocks& blk)
{
    // Both operands are read.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 *
                            static_cast<std::int64_t>(blk.bytes()));
}

void BM_Equal1e8_OneThread_Kernel(benchmark::State& state)
{
    Blocks& blk = big();
    tbb::task_arena one(1);
    for (auto _ : state) {
        bool r = false;
        one.execute([&] { r = kernel_equal(blk); });
        benchmark::DoNotOptimize(r);
    }
    count_bytes(state, blk);
}
void BM_Equal1e8_OneThread_Memcmp(benchmark::State& state)
{
    Blocks& blk = big();
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcmp_equal(blk));
    }
    count_bytes(state, blk);
}
void BM_Equal1e8_AllCores_Kernel(benchmark::State& state)
{
    Blocks& blk = big();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel_equal(blk));
    }
    count_bytes(state, blk);
}
void BM_Equal1e8_AllCores_Memcmp(benchmark::State& state)
{
    Blocks& blk = big();
    for (auto _ : state) {
        benchmark::DoNotOptimize(parallel_memcmp_equal(blk));
    }
    count_bytes(state, blk);
}

// A difference at the last double of the first 64 KiB.
void BM_EarlyDifference_Kernel(benchmark::State& state)
{
    Blocks& blk = big();
    const std::ptrdiff_t at = 65536 / sizeof(double) - 1;
    const double saved = blk.b[at];
    blk.b[at] = -1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel_equal(blk));
    }
    blk.b[at] = saved;
}
void BM_EarlyDifference_Memcmp(benchmark::State& state)
{
    Blocks& blk = big();
    const std::ptrdiff_t at = 65536 / sizeof(double) - 1;
    const double saved = blk.b[at];
    blk.b[at] = -1.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcmp_equal(blk));
    }
    blk.b[at] = saved;
}

Blocks& small()
{
    static Blocks blocks(10000);
    return blocks;
}
void BM_Small1e4_Kernel(benchmark::State& state)
{
    Blocks& blk = small();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel_equal(blk));
    }
    count_bytes(state, blk);
}
void BM_Small1e4_SerialLoop(benchmark::State& state)
{
    Blocks& blk = small();
    for (auto _ : state) {
        const double* a = blk.a.get();
        const double* b = blk.b.get();
        bool equal = true;
        for (std::ptrdiff_t i = 0; i < blk.n; ++i) {
            if (!(a[i] == b[i])) {
                equal = false;
                break;
            }
        }
        benchmark::DoNotOptimize(equal);
    }
    count_bytes(state, blk);
}
void BM_Small1e4_Memcmp(benchmark::State& state)
{
    Blocks& blk = small();
    for (auto _ : state) {
        benchmark::DoNotOptimize(memcmp_equal(blk));
    }
    count_bytes(state, blk);
}

}  // namespace

BENCHMARK(BM_Equal1e8_OneThread_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Equal1e8_OneThread_Memcmp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Equal1e8_AllCores_Kernel)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_Equal1e8_AllCores_Memcmp)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EarlyDifference_Kernel)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_EarlyDifference_Memcmp)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_Small1e4_Kernel)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small1e4_SerialLoop)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Small1e4_Memcmp)->Unit(benchmark::kMicrosecond);

namespace {
// The serial loop alone over 1e8 (threshold above n): separates the loop
// from the parallel machinery in the one-thread figure.
void BM_Equal1e8_OneThread_SerialLoopOnly(benchmark::State& state)
{
    Blocks& blk = big();
    for (auto _ : state) {
        benchmark::DoNotOptimize(tgk_util::isequal(blk.a.get(), blk.a.get() + blk.n, blk.b.get(), 0, blk.n + 1));
    }
    count_bytes(state, blk);
}
}  // namespace
BENCHMARK(BM_Equal1e8_OneThread_SerialLoopOnly)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

namespace {
void BM_Equal1e8_OneThread_KernelGlobalControl(benchmark::State& state)
{
    Blocks& blk = big();
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel_equal(blk));
    }
    count_bytes(state, blk);
}
}  // namespace
BENCHMARK(BM_Equal1e8_OneThread_KernelGlobalControl)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

namespace {
// At each memcmp cut-over of array equality: one memcmp of the bytes against
// the same-type kernel with the cut-over as its threshold (what array
// equality runs from that count on). Near 1 is where the cut-over belongs.
template <class T>
void BM_CutOver(benchmark::State& state, bool kernel)
{
    const std::ptrdiff_t n = matrix::detail::equality::memcmp_cutover_for(sizeof(T));
    std::vector<T> a(static_cast<std::size_t>(n), T{3});
    std::vector<T> b(a);
    for (auto _ : state) {
        bool r = kernel ? tgk_util::isequal(a.data(), a.data() + n, b.data(), 0, n)
                        : std::memcmp(a.data(), b.data(), static_cast<std::size_t>(n) * sizeof(T)) == 0;
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * 2 * n * static_cast<std::int64_t>(sizeof(T)));
}
void BM_CutOver_1byte(benchmark::State& state, bool kernel) { BM_CutOver<std::uint8_t>(state, kernel); }
void BM_CutOver_2byte(benchmark::State& state, bool kernel) { BM_CutOver<std::uint16_t>(state, kernel); }
void BM_CutOver_4byte(benchmark::State& state, bool kernel) { BM_CutOver<std::uint32_t>(state, kernel); }
void BM_CutOver_8byte(benchmark::State& state, bool kernel) { BM_CutOver<std::uint64_t>(state, kernel); }
}  // namespace
BENCHMARK_CAPTURE(BM_CutOver_1byte, Memcmp, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_1byte, Kernel, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_2byte, Memcmp, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_2byte, Kernel, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_4byte, Memcmp, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_4byte, Kernel, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_8byte, Memcmp, false)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK_CAPTURE(BM_CutOver_8byte, Kernel, true)->Unit(benchmark::kMicrosecond)->UseRealTime();
