// Creation and destruction of a double matrix through the published 800
// entry, beside calloc/free of the same bytes, in standalone mode and then in
// library mode (results are temporaries on the array list), with the array
// cache off and on. The 1 x 1 case is also set beside a malloc+memset+free
// pair of its 8 bytes and beside the internal cached path (creation and
// destruction without the published frame and the array list); the ratios
// are printed after the table.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "memory/array_cache.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "ry.h"
#include "support/ratios.h"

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

void malloc_memset_free(benchmark::State& state)
{
    for (auto _ : state) {
        void* p = std::malloc(8);
        benchmark::DoNotOptimize(p);
        std::memset(p, 0, 8);
        benchmark::ClobberMemory();
        std::free(p);
    }
}

void internal_cached(benchmark::State& state)
{
    matrix::cache::setEnabled(true);
    const std::uint64_t d[2] = {1, 1};
    for (auto _ : state) {
        matrix::unique_ryarray_ptr a = matrix::detail::do_create_numeric(d, ryDOUBLE_CLASS, ryREAL);
        benchmark::DoNotOptimize(a.get());
    }
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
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
BENCHMARK(malloc_memset_free)->Name("baseline_malloc_memset_free_8_bytes");
BENCHMARK(create_destroy)->Name("standalone_ryCreateDoubleMatrix_800")->Apply(shapes);
BENCHMARK(cached)->Name("standalone_cached_ryCreateDoubleMatrix_800")->Args({1, 1})->Args({1, 2048});
BENCHMARK(create_destroy)->Name("library_ryCreateDoubleMatrix_800")->Apply(shapes);
BENCHMARK(cached)->Name("library_cached_ryCreateDoubleMatrix_800")->Args({1, 1})->Args({1, 2048});
BENCHMARK(internal_cached)->Name("library_internal_cached_create_destroy_1x1");

}  // namespace

// The library mode is fixed once started: the standalone benchmarks run
// first, then start-up in library mode, then the library ones.
int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start(argc, argv, rep)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks(&rep, "baseline|standalone");
    matrix::initModule(matrix::LibraryMode);
    benchmark::RunSpecifiedBenchmarks(&rep, "library");
    const std::string pair = "baseline_malloc_memset_free_8_bytes";
    return ry_bench::finish(
        rep, {
                 {"standalone_ryCreateDoubleMatrix_800/1/1", "baseline_calloc_free/1/1"},
                 {"standalone_cached_ryCreateDoubleMatrix_800/1/1", pair},
                 {"library_ryCreateDoubleMatrix_800/1/1", pair},
                 {"library_cached_ryCreateDoubleMatrix_800/1/1", pair},
                 {"library_internal_cached_create_destroy_1x1", pair},
                 {"library_ryCreateDoubleMatrix_800/100/100", "baseline_calloc_free/100/100"},
                 {"library_ryCreateDoubleMatrix_800/1/10000000", "baseline_calloc_free/1/10000000"},
             });
}
