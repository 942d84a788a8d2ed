// Transpose and permute kernels beside memcpy of the same bytes, on one
// thread and on every core; the sparse transpose per nonzero; and the
// keep-order permute and resize, which cost one header whatever the size.
// Compare bytes_per_second within one run: "/threads:1" rows against
// baseline_memcpy/.../threads:1, "/threads:all" against the parallel memcpy.
// NumPy's figures for the same shapes come from bench/shape/numpy_peer.py.
#include <benchmark/benchmark.h>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>

#include <complex>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/buffers.h"
#include "support/ratios.h"
#include "memory/create.h"
#include "memory/copies.h"
#include "shape/kernels/permute_kernels.h"
#include "shape/permute/permute.h"
#include "shape/reshape/reshape.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

using ry_bench::block;
using ry_bench::buffer;

// Reads the second benchmark argument, "single": 1 means one thread, 0 means every hardware
// thread. Only benchmarks registered through args_for have that argument.
std::size_t threads_of(const benchmark::State& state)
{
    return state.range(1) == 0 ? std::thread::hardware_concurrency() : 1;
}

// The buffers are written once when made, so first-touch page faults stay out of the timing. The
// global_control limit lasts as long as the object, so it must outlive the loop.
void memcpy_baseline(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0));
    auto src = buffer(bytes), dst = buffer(bytes);
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads_of(state));
    const bool parallel = state.range(1) == 0;
    for (auto _ : state) {
        if (parallel) {
            // Ranges of 4 MiB or less are not split further; 8192 x 8192 doubles, 512 MiB, hold
            // 128 of them. Source and destination use the same offset, so tasks never write the
            // same bytes.
            tbb::parallel_for(tbb::blocked_range<std::size_t>(0, bytes, std::size_t{1} << 22),
                              [&](const tbb::blocked_range<std::size_t>& r) {
                                  std::memcpy(dst.get() + r.begin(), src.get() + r.begin(), r.size());
                              });
        } else {
            std::memcpy(dst.get(), src.get(), bytes);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The shape comes from the captured m, n and e (bytes per element). The "bytes" argument only
// labels the row here, so the registration has to pass m * n * e itself.
void transpose(benchmark::State& state, std::size_t m, std::size_t n, std::size_t e)
{
    auto src = buffer(m * n * e), dst = buffer(m * n * e);
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads_of(state));
    for (auto _ : state) {
        tgk_permute::Transpose(src.get(), dst.get(), m, n, e);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m * n * e));
}

// Square matrices only, as one side m is given. Each iteration transposes the previous result, so
// the contents alternate between two states while the work stays equal.
void in_place(benchmark::State& state, std::size_t m, std::size_t e)
{
    auto a = buffer(m * m * e);
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads_of(state));
    for (auto _ : state) {
        tgk_permute::TransposeInPlace(a.get(), m, e);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m * m * e));
}

void permute_312(benchmark::State& state, std::size_t n)
{
    auto src = buffer(n * n * n * 8), dst = buffer(n * n * n * 8);
    const std::size_t dims[3] = {n, n, n};
    // Dimension numbers start at 1: the output's first dimension is the input's third, so the
    // input's stride along the output's first dimension is 512 * 512 elements.
    const std::size_t perm[3] = {3, 1, 2};
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, threads_of(state));
    for (auto _ : state) {
        tgk_permute::Permute(src.get(), dst.get(), 3, dims, perm, 8, nullptr, nullptr);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * n * n * 8));
}

// 10^6 nonzeros spread over a 10^5 by 10^5 matrix.
void sparse_transpose(benchmark::State& state)
{
    // Draws nnz / n = 10 row numbers per column. Output row indices and values need nnz slots,
    // while jc2 has m + 1 because the rows become columns.
    const std::size_t m = 100000, n = 100000, nnz = 1000000;
    std::vector<ztIndex> ir(nnz), jc(n + 1), ir2(nnz), jc2(m + 1);
    std::vector<double> pr(nnz, 1.0), pr2(nnz);
    // The fixed seed gives the same pattern in every run, so results can be compared.
    std::mt19937 g(3);
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        // Column j occupies ir[jc[j]] up to but not including ir[jc[j + 1]], so its start is
        // recorded before its rows are added.
        jc[j] = k;
        std::vector<ztIndex> rows(nnz / n);
        for (auto& r : rows) {
            r = g() % m;
        }
        // Leaves each column's row numbers ascending and distinct. Repeated draws disappear, so
        // the final k may be a little below nnz.
        std::sort(rows.begin(), rows.end());
        rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
        for (ztIndex r : rows) {
            ir[k++] = r;
        }
    }
    // Closes the last column; this entry is also the total number of nonzeros.
    jc[n] = k;
    for (auto _ : state) {
        tgk_permute::TransposeSparse<double>(m, n, ir.data(), jc.data(), pr.data(), ir2.data(), jc2.data(),
                                             pr2.data());
        benchmark::ClobberMemory();
    }
    // The rate multiplies by the iterations and divides by the time, and kInvert turns that over.
    // With k = 10^6 and 10 ms per iteration, 0.01 / (10^6 * 1e-9) = 10 ns per nonzero.
    state.counters["ns_per_nonzero"] = benchmark::Counter(static_cast<double>(k) * 1e-9,
                                                          benchmark::Counter::kIsIterationInvariantRate |
                                                              benchmark::Counter::kInvert);
}

// One header, whatever the element count (the argument).
void keep_order_permute(benchmark::State& state)
{
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    // The middle dimension is 1, so the order {2, 1, 3} gives 1 x n x 8 with n still ahead of 8,
    // and no element changes its place in memory.
    const std::uint64_t d[3] = {n, 1, 8};
    matrix::unique_ryarray_ptr a = matrix::detail::do_create_numeric(d, ryDOUBLE_CLASS, ryREAL);
    const std::uint64_t od[2] = {1, 3};
    matrix::unique_ryarray_ptr order = matrix::detail::do_create_numeric(od, ryDOUBLE_CLASS, ryREAL);
    auto* o = static_cast<double*>(order->pdata_);
    o[0] = 2;
    o[1] = 1;
    o[2] = 3;
    for (auto _ : state) {
        // The returned array is a temporary, so its destruction is timed along with its creation.
        benchmark::DoNotOptimize(matrix::detail::permute_array(a.get(), order.get()));
    }
}

void resize_shared(benchmark::State& state)
{
    const std::uint64_t n = static_cast<std::uint64_t>(state.range(0));
    const std::uint64_t d[2] = {n, 8};
    matrix::unique_ryarray_ptr a = matrix::detail::do_create_numeric(d, ryDOUBLE_CLASS, ryREAL);
    // The element count must stay 8n, which holds for even n: with n = 1024, 8 x 512 x 2 = 8192 =
    // 1024 x 8.
    const double sizes[3] = {8, static_cast<double>(n / 2), 2};
    for (auto _ : state) {
        benchmark::DoNotOptimize(matrix::resize(a.get(), sizes));
    }
}

constexpr std::int64_t k8 = 8192, k4 = 4096;

// Registers a one-thread and an all-threads row, named like
// ".../bytes:536870912/single:1/real_time". Wall time is needed because the default CPU time
// covers the calling thread, not the TBB workers.
void args_for(benchmark::internal::Benchmark* b, std::int64_t bytes)
{
    b->ArgNames({"bytes", "single"})->Args({bytes, 1})->Args({bytes, 0})->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace

BENCHMARK(memcpy_baseline)->Name("baseline_memcpy_8kx8k_doubles")->Apply([](auto* b) { args_for(b, k8 * k8 * 8); });
BENCHMARK_CAPTURE(transpose, d8k, k8, k8, 8)->Name("transpose_8kx8k_double")->Apply([](auto* b) {
    args_for(b, k8 * k8 * 8);
});
BENCHMARK(memcpy_baseline)->Name("baseline_memcpy_8kx8k_complex")->Apply([](auto* b) { args_for(b, k8 * k8 * 16); });
BENCHMARK_CAPTURE(transpose, z8k, k8, k8, 16)->Name("transpose_8kx8k_complex_double")->Apply([](auto* b) {
    args_for(b, k8 * k8 * 16);
});
BENCHMARK(memcpy_baseline)->Name("baseline_memcpy_4kx4k_doubles")->Apply([](auto* b) { args_for(b, k4 * k4 * 8); });
BENCHMARK_CAPTURE(transpose, d4k, k4, k4, 8)->Name("transpose_4096x4096_double")->Apply([](auto* b) {
    args_for(b, k4 * k4 * 8);
});
BENCHMARK_CAPTURE(transpose, s4k, k4, k4, 4)->Name("transpose_4096x4096_single")->Apply([](auto* b) {
    args_for(b, k4 * k4 * 4);
});
BENCHMARK_CAPTURE(in_place, d4k, k4, 8)->Name("transpose_in_place_4096x4096_double")->Apply([](auto* b) {
    args_for(b, k4 * k4 * 8);
});
BENCHMARK(memcpy_baseline)->Name("baseline_memcpy_512cube_doubles")->Apply([](auto* b) {
    args_for(b, 512LL * 512 * 512 * 8);
});
BENCHMARK_CAPTURE(permute_312, cube, 512)->Name("permute_512cube_double_312")->Apply([](auto* b) {
    args_for(b, 512LL * 512 * 512 * 8);
});
BENCHMARK(sparse_transpose)->Name("transpose_sparse_1e6_nonzeros")->Unit(benchmark::kMillisecond);
// 2^10 and 2^24 give 64 KiB and 1 GiB of doubles; near-equal times for both show that no data is
// copied.
BENCHMARK(keep_order_permute)->Name("permute_keep_order_header_only")->Arg(1 << 10)->Arg(1 << 24);
BENCHMARK(resize_shared)->Name("resize_header_only")->Arg(1 << 10)->Arg(1 << 24);
namespace {
// Raises the threshold to the largest std::size_t while transpose runs. The setting outlives the
// call, so it is put back to stream_bytes; otherwise later transposes in the process would run
// with the raised value.
void transpose_nostream(benchmark::State& state)
{
    tgk_permute::set_stream_threshold(~std::size_t{0});
    transpose(state, k8, k8, 8);
    tgk_permute::set_stream_threshold(tgk_permute::stream_bytes);
}
}  // namespace
BENCHMARK(transpose_nostream)->Name("transpose_8kx8k_double_cached_stores")->Apply([](auto* b) { args_for(b, k8 * k8 * 8); });

// Mid-size transposes on one thread, each shape beside a memcpy of the same
// bytes (in the last-level cache up to about 2000 x 2000 doubles, from
// memory beyond, like the transpose's own) and beside
// NumPy's a.T.copy() of the same array when scripts/bench passes its figures
// (--peer=numpy_T_copy/MxN/type=ns, from bench/numpy_peers.py). Odd and even
// sides, power-of-two leading dimensions and long thin shapes, where a
// shape-dependent tiling shows.
namespace {

// Rows, columns and bytes per element, so m * n * e is the size of one buffer.
struct MidShape {
    std::size_t m, n, e;
};

// Each entry yields two benchmarks and two ratio pairs with no other edit. Entries must differ,
// because figures are stored by name and a repeat would overwrite the earlier one.
constexpr MidShape mid_shapes[] = {
    {1000, 777, 8}, {777, 1000, 8}, {1000, 1000, 8}, {1024, 1024, 8}, {1023, 1025, 8}, {100, 10000, 8},
    {10000, 100, 8}, {333, 3001, 8}, {2048, 2048, 8}, {4096, 4095, 8}, {4095, 4096, 8}, {1000, 777, 1},
    {1000, 777, 2}, {1000, 777, 4}, {1024, 1024, 4}, {1000, 777, 16}, {1024, 1024, 16}, {10000, 10000, 8},
};

// The result is part of the names that peer figures are matched by. The default covers the 16-byte
// entries; a new element size needs its own case to avoid being labelled "complex".
const char* type_name(std::size_t e)
{
    switch (e) {
    case 1: return "int8";
    case 2: return "int16";
    case 4: return "single";
    case 8: return "double";
    default: return "complex";
    }
}

// Builds names such as "transpose_1t/1000x777/double". Registration and ratio lookup both go
// through here, which keeps their keys identical.
std::string mid_name(const char* what, const MidShape& s)
{
    std::string r(what);
    r += '/';
    r += std::to_string(s.m);
    r += 'x';
    r += std::to_string(s.n);
    r += '/';
    r += type_name(s.e);
    return r;
}

void mid_transpose(benchmark::State& state, MidShape s)
{
    auto src = buffer(s.m * s.n * s.e), dst = buffer(s.m * s.n * s.e);
    // Holds the kernel to one thread, so that it is compared fairly with the memcpy on the calling
    // thread.
    tbb::global_control gc(tbb::global_control::max_allowed_parallelism, 1);
    for (auto _ : state) {
        tgk_permute::Transpose(src.get(), dst.get(), s.m, s.n, s.e);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.m * s.n * s.e));
}

void mid_memcpy(benchmark::State& state, MidShape s)
{
    const std::size_t bytes = s.m * s.n * s.e;
    auto src = buffer(bytes), dst = buffer(bytes);
    for (auto _ : state) {
        std::memcpy(dst.get(), src.get(), bytes);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

// The initialiser registers the benchmarks before main runs, and the bool exists only to trigger
// it. The shapes are constexpr, so they are ready by then whatever the initialisation order.
const bool mid_registered = [] {
    for (const MidShape& s : mid_shapes) {
        benchmark::RegisterBenchmark(mid_name("baseline_memcpy_1t", s).c_str(), mid_memcpy, s)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(mid_name("transpose_1t", s).c_str(), mid_transpose, s)
            ->UseRealTime()
            ->Unit(benchmark::kMicrosecond);
    }
    return true;
}();

}  // namespace

namespace ry_bench {

// Pairs each transpose with its memcpy and with NumPy's figure. Without a matching --peer argument
// the lookup gives -1 and print_ratios skips that pair.
void add_transpose_ratios(std::vector<Ratio>& ratios)
{
    for (const MidShape& s : mid_shapes) {
        // UseRealTime adds this suffix to the reported name, so it is appended for the two
        // measured rows but not for the peer key.
        const std::string t = mid_name("transpose_1t", s) + "/real_time";
        ratios.push_back({t, mid_name("baseline_memcpy_1t", s) + "/real_time"});
        ratios.push_back({t, mid_name("numpy_T_copy", s)});
    }
}

}  // namespace ry_bench
