// Copies and accessors.
//
// - A shared-data copy copies no data: its cost must not grow with the
//   element count (1 to 10^8 doubles; the source block is never touched, so
//   the big sizes cost address space, not memory traffic).
// - A deep copy of large numeric data must run at memcpy speed: compare
//   DeepCopy/N with MallocMemcpyFree/N (the same allocation, copy and free
//   done by hand) and Memcpy/N (the copy alone) at the same N.
// - The published predicates and getters must cost a few nanoseconds: each
//   is called by its exported C name through a pointer the compiler cannot
//   see through, beside a plain load of the same header field (LoadBaseline).
// The published C entry points are called here.
#define RY_PUBLISHED_C_ENTRIES
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>

#include "access/accessors.h"
#include "core/array.h"
#include "memory/destroy.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "ry.h"

namespace {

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
BENCHMARK(DeepCopy)->RangeMultiplier(10)->Range(1000, 10000000);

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
BENCHMARK(MallocMemcpyFree)->RangeMultiplier(10)->Range(1000, 10000000);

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
BENCHMARK(Memcpy)->RangeMultiplier(10)->Range(1000, 10000000);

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
