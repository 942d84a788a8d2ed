// Creation and destruction of a double matrix through the published 800
// entry, beside calloc/free of the same bytes, in standalone mode and then in
// library mode (results are temporaries on the array list), with the array
// cache off and on.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "memory/array_cache.h"
#include "core/init_module.h"
#include "ry.h"

namespace {

void create_destroy(benchmark::State& state)
{
    const rySize m = static_cast<rySize>(state.range(0));
    const rySize n = static_cast<rySize>(state.range(1));
    for (auto _ : state) {
        ryArray* a = ryCreateDoubleMatrix_800(m, n, ryREAL);
        benchmark::DoNotOptimize(a);
        ryDestroyArray_800(a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * m * n * 8));
}

void calloc_free(benchmark::State& state)
{
    const std::size_t bytes = static_cast<std::size_t>(state.range(0) * state.range(1)) * 8;
    for (auto _ : state) {
        void* p = std::calloc(1, bytes);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}

void cached(benchmark::State& state)
{
    matrix::cache::setEnabled(true);
    create_destroy(state);
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

void shapes(benchmark::internal::Benchmark* b)
{
    b->Args({1, 1})->Args({100, 100})->Args({1, 10000000});
}

BENCHMARK(calloc_free)->Name("baseline_calloc_free")->Apply(shapes);
BENCHMARK(create_destroy)->Name("standalone_ryCreateDoubleMatrix_800")->Apply(shapes);
BENCHMARK(cached)->Name("standalone_cached_ryCreateDoubleMatrix_800")->Args({1, 1})->Args({1, 2048});
BENCHMARK(create_destroy)->Name("library_ryCreateDoubleMatrix_800")->Apply(shapes);
BENCHMARK(cached)->Name("library_cached_ryCreateDoubleMatrix_800")->Args({1, 1})->Args({1, 2048});

}  // namespace

// The library mode is fixed once started: the standalone benchmarks run
// first, then start-up in library mode, then the library ones.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks(benchmark::CreateDefaultDisplayReporter(), "baseline|standalone");
    matrix::initModule(matrix::LibraryMode);
    benchmark::RunSpecifiedBenchmarks(benchmark::CreateDefaultDisplayReporter(), "library");
    benchmark::Shutdown();
    return 0;
}
