// The equality kernels against memcmp on the same bytes.
//
//  - Equal/1e8 one thread: the double kernel (IEEE semantics) against one
//    memcmp; the kernel inside a one-thread arena, under a parallelism limit
//    of one, and its serial loop alone (threshold above n).
//  - Equal/1e8 all cores: the kernel against a memcmp split over the same
//    threads; read bandwidth counts both operands.
//  - EarlyDifference: a difference inside the first 64 KiB of 1e8 doubles.
//  - FirstDifference/k: 1e8 doubles whose first difference is at element k
//    (10^5, 10^6, 10^7), on one thread and on all cores, against memcmp of
//    the first k doubles (what finding it has to read at the least).
//  - Small/1e4: below the switch-over count, against a plain serial loop and
//    memcmp.
//  - EarlyDifference distribution: 100 back-to-back calls with the difference
//    inside the first 64 KiB of 1e8 doubles, each timed alone: min, median,
//    max and the number above 0.1 ms, printed after the table.
//  - ArrayEqualSmall/n: array equality of two 1 x n double arrays (n = 1 to
//    1000) through the entry point, against memcmp of the same bytes.
// Read the ratios, not the absolute times.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/info.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_arena.h>
#include <oneapi/tbb/task_group.h>

#include "core/array.h"
#include "memory/destroy.h"
#include "equality/equality.h"
#include "equality/kernels.h"
#include "support/ratios.h"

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

// The first difference at element k of 1e8 doubles.
struct Difference {
    Blocks& blk;
    std::ptrdiff_t at;
    double saved;
    Difference(Blocks& b, std::ptrdiff_t k) : blk(b), at(k), saved(b.b[k]) { blk.b[at] = -1.0; }
    ~Difference() { blk.b[at] = saved; }
};
void BM_FirstDifference_AllCores_Kernel(benchmark::State& state)
{
    Difference d(big(), state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(kernel_equal(d.blk));
    }
}
void BM_FirstDifference_OneThread_Kernel(benchmark::State& state)
{
    Difference d(big(), state.range(0));
    tbb::task_arena one(1);
    for (auto _ : state) {
        bool r = false;
        one.execute([&] { r = kernel_equal(d.blk); });
        benchmark::DoNotOptimize(r);
    }
}
void BM_FirstDifference_MemcmpPrefix(benchmark::State& state)
{
    Blocks& blk = big();
    const auto bytes = static_cast<std::size_t>(state.range(0)) * sizeof(double);
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::memcmp(blk.a.get(), blk.b.get(), bytes));
    }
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
BENCHMARK(BM_FirstDifference_AllCores_Kernel)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstDifference_OneThread_Kernel)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_FirstDifference_MemcmpPrefix)->Arg(100000)->Arg(1000000)->Arg(10000000)->Unit(benchmark::kMicrosecond)->UseRealTime();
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

ryArray_tag* make_row(std::uint64_t n)
{
    const std::uint64_t dims[2] = {1, n};
    auto* a = new ryArray_tag(ryDOUBLE_CLASS, static_cast<std::size_t>(n * sizeof(double)), false, dims, 2);
    auto* p = static_cast<double*>(a->pdata_);
    for (std::uint64_t i = 0; i < n; ++i) {
        p[i] = static_cast<double>(i) * 0.25;
    }
    return a;
}

void BM_ArrayEqualSmall(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    ryArray_tag* a = make_row(n);
    ryArray_tag* b = make_row(n);
    for (auto _ : state) {
        const ryArray_tag* x = a;
        const ryArray_tag* y = b;
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(matrix::detail::noninlined::ry_array_api::ryAreMatricesEqual(x, y));
    }
    matrix::destroyArray(a);
    matrix::destroyArray(b);
}

void BM_ArrayEqualSmall_Memcmp(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    ryArray_tag* a = make_row(n);
    ryArray_tag* b = make_row(n);
    for (auto _ : state) {
        const void* x = a->pdata_;
        const void* y = b->pdata_;
        benchmark::DoNotOptimize(x);
        benchmark::DoNotOptimize(y);
        benchmark::DoNotOptimize(std::memcmp(x, y, static_cast<std::size_t>(n) * sizeof(double)) == 0);
    }
    matrix::destroyArray(a);
    matrix::destroyArray(b);
}

}  // namespace
BENCHMARK(BM_ArrayEqualSmall)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK(BM_ArrayEqualSmall_Memcmp)->Arg(1)->Arg(10)->Arg(100)->Arg(1000);

namespace {
// 100 calls back to back, each timed alone.
void early_difference_distribution()
{
    Blocks& blk = big();
    const std::ptrdiff_t at = 65536 / sizeof(double) - 1;
    const double saved = blk.b[at];
    blk.b[at] = -1.0;
    std::vector<double> us;
    bool wrong = false;
    for (int i = 0; i < 100; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        const bool eq = kernel_equal(blk);
        const auto t1 = std::chrono::steady_clock::now();
        wrong |= eq;
        us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
    }
    blk.b[at] = saved;
    std::sort(us.begin(), us.end());
    const auto slow = std::count_if(us.begin(), us.end(), [](double t) { return t > 100.0; });
    std::printf("\nEarlyDifference, 100 back-to-back calls: min %.1f us, median %.1f us, max %.1f us, "
                "%ld above 0.1 ms%s\n",
                us.front(), (us[49] + us[50]) / 2, us.back(), static_cast<long>(slow),
                wrong ? " (WRONG ANSWER)" : "");
}
}  // namespace

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    std::vector<ry_bench::Ratio> ratios = {
        {"BM_Equal1e8_OneThread_Kernel/real_time", "BM_Equal1e8_OneThread_Memcmp/real_time"},
        {"BM_Equal1e8_AllCores_Kernel/real_time", "BM_Equal1e8_AllCores_Memcmp/real_time"},
        {"BM_EarlyDifference_Kernel/real_time", "BM_EarlyDifference_Memcmp/real_time"},
        {"BM_Small1e4_Kernel", "BM_Small1e4_Memcmp"},
    };
    for (const char* n : {"/1", "/10", "/100", "/1000"}) {
        ratios.push_back({std::string("BM_ArrayEqualSmall") + n, std::string("BM_ArrayEqualSmall_Memcmp") + n});
    }
    early_difference_distribution();
    return ry_bench::finish(rep, ratios);
}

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
