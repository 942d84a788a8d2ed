// Copies and accessors.
//
// - A shared-data copy copies no data: its cost must not grow with the
//   element count (1 to 10^8 doubles; the source block is never touched, so
//   the big sizes cost address space, not memory traffic).
// - A deep copy of large numeric data must run at memcpy speed: compare
//   DeepCopy/N with MallocMemcpyFree/N (the same allocation, copy and free
//   done by hand) and Memcpy/N (the copy alone, into a block already faulted
//   in) at the same N, from 10^3 to 10^8 doubles, and with NumPy's a.copy()
//   when scripts/bench passes its figures (--peer=numpy_copy/N=ns). The
//   ratios are printed after the table.
// - The published predicates and getters must cost a few nanoseconds: each
//   is called by its exported C name through a pointer the compiler cannot
//   see through, beside a plain load of the same header field (LoadBaseline).
// The published C entry points are called here.
#define RY_PUBLISHED_C_ENTRIES
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "core/array.h"
#include "memory/destroy.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "ry.h"
#include "support/ratios.h"

namespace {

// 10^3 to 10^8 doubles (8 KB to 800 MB).
void copy_sizes(benchmark::internal::Benchmark* b)
{
    for (std::int64_t n = 1000; n <= 100000000; n *= 10) {
        b->Arg(n);
    }
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
}

namespace api = matrix::detail::noninlined::ry_array_api;

ryArray_tag* make_doubles(std::uint64_t n, bool touch)
{
    const std::uint64_t dims[2] = {n, 1};
    auto* a = new ryArray_tag(ryDOUBLE_CLASS, static_cast<std::size_t>(n * sizeof(double)), false, dims, 2);
    if (touch) {
        std::memset(a->pdata_, 1, static_cast<std::size_t>(n * sizeof(double)));
    }
    return a;
}

void SharedCopy(benchmark::State& state)
{
    ryArray_tag* a = make_doubles(static_cast<std::uint64_t>(state.range(0)), false);
    for (auto _ : state) {
        matrix::unique_ryarray_ptr c = matrix::detail::do_shared_copy(a);
        benchmark::DoNotOptimize(c.get());
    }
    matrix::destroyArray(a);
}
BENCHMARK(SharedCopy)->RangeMultiplier(100)->Range(1, 100000000);

void DeepCopy(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0));
    ryArray_tag* a = make_doubles(n, true);
    for (auto _ : state) {
        matrix::unique_ryarray_ptr c = matrix::detail::do_deep_copy(a);
        benchmark::DoNotOptimize(c->pdata_);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * sizeof(double)));
    matrix::destroyArray(a);
}
BENCHMARK(DeepCopy)->Apply(copy_sizes);

void MallocMemcpyFree(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0)) * sizeof(double);
    ryArray_tag* a = make_doubles(static_cast<std::uint64_t>(state.range(0)), true);
    for (auto _ : state) {
        void* p = api::ryMallocEx(bytes);
        std::memcpy(p, a->pdata_, bytes);
        benchmark::DoNotOptimize(p);
        api::ryFreeEx(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    matrix::destroyArray(a);
}
BENCHMARK(MallocMemcpyFree)->Apply(copy_sizes);

void Memcpy(benchmark::State& state)
{
    const auto bytes = static_cast<std::size_t>(state.range(0)) * sizeof(double);
    ryArray_tag* a = make_doubles(static_cast<std::uint64_t>(state.range(0)), true);
    void* p = std::malloc(bytes);
    std::memset(p, 0, bytes);
    for (auto _ : state) {
        std::memcpy(p, a->pdata_, bytes);
        benchmark::DoNotOptimize(p);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
    std::free(p);
    matrix::destroyArray(a);
}
BENCHMARK(Memcpy)->Apply(copy_sizes);

// Calls through a volatile function pointer, so each iteration is one real
// call of the exported function, as from an extension module.
template <class R>
void per_call(benchmark::State& state, R (*fn)(const ryArray_tag*))
{
    R (*volatile f)(const ryArray_tag*) = fn;
    ryArray_tag* a = make_doubles(4, true);
    for (auto _ : state) {
        const ryArray_tag* p = a;
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(f(p));
    }
    matrix::destroyArray(a);
}

void GetM(benchmark::State& state) { per_call<std::size_t>(state, &::ryGetM); }
void IsDouble(benchmark::State& state) { per_call<bool>(state, &::ryIsDouble); }
void GetDoubles800(benchmark::State& state) { per_call<ryDouble*>(state, &::ryGetDoubles_800); }
BENCHMARK(GetM);
BENCHMARK(IsDouble);
BENCHMARK(GetDoubles800);

void LoadBaseline(benchmark::State& state)
{
    ryArray_tag* a = make_doubles(4, true);
    for (auto _ : state) {
        const ryArray_tag* p = a;
        benchmark::DoNotOptimize(p);
        benchmark::DoNotOptimize(p->dim0_);
    }
    matrix::destroyArray(a);
}
BENCHMARK(LoadBaseline);

}  // namespace

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    std::vector<ry_bench::Ratio> ratios;
    for (std::int64_t n = 1000; n <= 100000000; n *= 10) {
        using ry_bench::with_arg;
        // Share of memcpy speed: 100% is a deep copy as fast as the copy alone.
        ratios.push_back({with_arg("DeepCopy", n, "/real_time"), with_arg("Memcpy", n, "/real_time"), true});
        ratios.push_back({with_arg("DeepCopy", n, "/real_time"), with_arg("MallocMemcpyFree", n, "/real_time"), true});
        ratios.push_back({with_arg("DeepCopy", n, "/real_time"), with_arg("numpy_copy", n), false});
    }
    ratios.push_back({"GetM", "LoadBaseline", false});
    ratios.push_back({"IsDouble", "LoadBaseline", false});
    ratios.push_back({"GetDoubles800", "LoadBaseline", false});
    return ry_bench::finish(rep, ratios);
}
