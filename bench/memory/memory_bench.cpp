// Lifetime costs, each beside its baseline in the same run:
//  - cached create+destroy of small doubles against a malloc/free pair of the
//    same bytes (header + data; zeroed or not, as the creation), and against
//    the header and data pairs an uncached creation needs, cache on and off;
//  - ryMalloc+ryFree against the raw heap, freeing 10^4 blocks in LIFO, FIFO
//    and random order;
//  - entering and leaving an array-list context holding 1, 16 and 1,000
//    temporaries against creating and destroying the same arrays directly.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/array_cache.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "mem/mem.h"
#include "memory/alloc_list.h"
#include "memory/array_list.h"
#include "memory/scope.h"
#include "support/ratios.h"

namespace {
using namespace matrix::detail::noninlined::ry_array_api;

// Starts the library once per process. The static's initialiser runs on the first call only, so
// every benchmark can call this first, whatever order or filter is used.
void library_mode()
{
    static const bool started = [] {
        matrix::initModule(matrix::LibraryMode);
        return true;
    }();
    (void)started;
}

// --- cached creation -------------------------------------------------------------------

void create_destroy(benchmark::State& state, bool cache_on, bool zero)
{
    library_mode();
    matrix::cache::setEnabled(cache_on);
    // A row vector of 1 or 2048 doubles, which is 8 or 16,384 bytes of data.
    const std::uint64_t dims[2] = {1, static_cast<std::uint64_t>(state.range(0))};
    // Warm the bin, then forbid the heap: a cached creation must not need it.
    matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, zero).reset();
    // Takes effect only when the cache is on, since the uncached runs need the heap for each
    // array. The warm-up above must come first, because filling the bin itself may allocate.
    foundation::core::mem::test::fail_all_allocations(cache_on);
    // A refused allocation surfaces as an exception and marks the run as failed, so a cached
    // figure is never reported for a path that went to the heap.
    try {
        for (auto _ : state) {
            auto a = matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, zero);
            benchmark::DoNotOptimize(a->pdata_);
            a.reset();
        }
    } catch (...) {
        state.SkipWithError("the cached path called the aligned heap");
    }
    // Runs after a normal end and after a caught exception. The heap has to be allowed again
    // before any later benchmark, and the cache is switched off and emptied so that the next run
    // starts cold.
    foundation::core::mem::test::fail_all_allocations(false);
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

// These four wrappers cover cache on and off, each with zeroed and uninitialised data. The names
// matter, since main pairs results by them.
void BM_CachedCreateDestroy(benchmark::State& state) { create_destroy(state, true, true); }
void BM_CachedCreateDestroyUninit(benchmark::State& state) { create_destroy(state, true, false); }
void BM_UncachedCreateDestroy(benchmark::State& state) { create_destroy(state, false, true); }
void BM_UncachedCreateDestroyUninit(benchmark::State& state) { create_destroy(state, false, false); }

// Baseline: one malloc/free pair of the header and data bytes, zeroing the
// data as a zero-filled creation must.
void BM_MallocFreePair(benchmark::State& state)
{
    const std::size_t data = static_cast<std::size_t>(state.range(0)) * 8;
    for (auto _ : state) {
        void* p = std::malloc(sizeof(ryArray_tag) + data);
        // Only the data bytes are cleared; the header part stays unset.
        std::memset(static_cast<char*>(p) + sizeof(ryArray_tag), 0, data);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

void BM_MallocFreePairUninit(benchmark::State& state)
{
    const std::size_t data = static_cast<std::size_t>(state.range(0)) * 8;
    for (auto _ : state) {
        void* p = std::malloc(sizeof(ryArray_tag) + data);
        benchmark::DoNotOptimize(p);
        std::free(p);
    }
}

// What an uncached creation needs: a header pair and a data pair.
void BM_MallocFreeHeaderAndData(benchmark::State& state)
{
    const std::size_t data = static_cast<std::size_t>(state.range(0)) * 8;
    for (auto _ : state) {
        void* h = std::malloc(sizeof(ryArray_tag));
        // calloc zeroes the data alone, which matches the zero-filled uncached creation this is
        // compared with.
        void* d = std::calloc(1, data);
        benchmark::DoNotOptimize(h);
        benchmark::DoNotOptimize(d);
        std::free(d);
        std::free(h);
    }
}

BENCHMARK(BM_CachedCreateDestroy)->Arg(1)->Arg(2048);
BENCHMARK(BM_CachedCreateDestroyUninit)->Arg(1)->Arg(2048);
BENCHMARK(BM_UncachedCreateDestroy)->Arg(1)->Arg(2048);
BENCHMARK(BM_UncachedCreateDestroyUninit)->Arg(1)->Arg(2048);
BENCHMARK(BM_MallocFreePair)->Arg(1)->Arg(2048);
BENCHMARK(BM_MallocFreePairUninit)->Arg(1)->Arg(2048);
BENCHMARK(BM_MallocFreeHeaderAndData)->Arg(1)->Arg(2048);

// --- tracked memory --------------------------------------------------------------------

enum Order { Lifo, Fifo, Random };
constexpr std::size_t kBlocks = 10000;

// Returns the order in which block indices are freed. Blocks are allocated from 0 to 9999, so the
// untouched sequence is first in, first out, and the reversed one, 9999 down to 0, is last in,
// first out. The random order has a fixed seed, so the tracked and the raw run free in the same
// permutation.
std::vector<std::size_t> free_order(Order order)
{
    std::vector<std::size_t> idx(kBlocks);
    std::iota(idx.begin(), idx.end(), std::size_t{0});
    if (order == Lifo) {
        std::reverse(idx.begin(), idx.end());
    } else if (order == Random) {
        std::shuffle(idx.begin(), idx.end(), std::mt19937(12345));
    }
    return idx;
}

// One loop for both allocators. The template flag is a compile-time constant, so choosing the
// allocator adds no run-time test that would distort the comparison.
template <bool Tracked>
void malloc_free(benchmark::State& state)
{
    library_mode();
    const auto idx = free_order(static_cast<Order>(state.range(0)));
    std::vector<void*> blocks(kBlocks);
    // Tracked blocks are allocated inside a context of their own, and the saved depth restores the
    // previous one afterwards. Each pass frees all its blocks, so none is left when the context is
    // restored.
    const int depth = matrix::ryEnterNewAllocListContext();
    for (auto _ : state) {
        for (std::size_t i = 0; i < kBlocks; ++i) {
            blocks[i] = Tracked ? ryMalloc(32) : foundation::core::mem::aligned_heap::allocate(32);
        }
        for (std::size_t i : idx) {
            if (Tracked) {
                ryFree(blocks[i]);
            } else {
                foundation::core::mem::aligned_heap::free(blocks[i]);
            }
        }
    }
    matrix::ryRestorePreviousAllocListContext(depth);
    // One item is an allocation together with its free.
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kBlocks));
}

void BM_RyMallocRyFree(benchmark::State& state) { malloc_free<true>(state); }
void BM_RawHeapMallocFree(benchmark::State& state) { malloc_free<false>(state); }

// The argument name becomes part of the reported name, as in
// BM_RyMallocRyFree/lifo0_fifo1_random2:0. main builds the same text to find the results, so the
// two must change together.
BENCHMARK(BM_RyMallocRyFree)->ArgName("lifo0_fifo1_random2")->Arg(Lifo)->Arg(Fifo)->Arg(Random);
BENCHMARK(BM_RawHeapMallocFree)->ArgName("lifo0_fifo1_random2")->Arg(Lifo)->Arg(Fifo)->Arg(Random);

// --- array-list contexts ---------------------------------------------------------------

void BM_ArrayListContext(benchmark::State& state)
{
    library_mode();
    // With the cache on for this run and its baseline, creating small arrays is cheap and the cost
    // of the list itself shows more clearly.
    matrix::cache::setEnabled(true);
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::uint64_t dims[2] = {1, 1};
    for (auto _ : state) {
        const int depth = matrix::ryEnterNewArrayListContext();
        for (std::size_t i = 0; i < n; ++i) {
            // release gives up the owning pointer, so nothing in this loop destroys the array. As
            // a temporary it belongs to the current context, and leaving that context below
            // destroys it.
            rySetArrayScope(matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, true).release(),
                            ryTEMPORARY_SCOPE);
        }
        matrix::ryExitArrayListContext(depth, nullptr, 0, true);
    }
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

// Baseline: the same arrays created and destroyed without any list.
void BM_CreateDestroyWithoutList(benchmark::State& state)
{
    library_mode();
    matrix::cache::setEnabled(true);
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::uint64_t dims[2] = {1, 1};
    // Allocated once before timing, so the loop pays only for the arrays and for storing their
    // pointers.
    std::vector<ryArray_tag*> arrays(n);
    for (auto _ : state) {
        for (std::size_t i = 0; i < n; ++i) {
            arrays[i] = matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, true).release();
        }
        // Destroys the last array first. The test compares before decrementing, so with n = 16 the
        // body sees 15 down to 0, and the unsigned index is not used after it wraps.
        for (std::size_t i = n; i-- > 0;) {
            matrix::destroyArray(arrays[i]);
        }
    }
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}

BENCHMARK(BM_ArrayListContext)->Arg(1)->Arg(16)->Arg(1000);
BENCHMARK(BM_CreateDestroyWithoutList)->Arg(1)->Arg(16)->Arg(1000);

}  // namespace

// Runs the benchmarks with a reporter that collects their results, then hands over pairs of names,
// each a measurement and its baseline. If the run cannot start, it returns 1 without computing
// ratios.
int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    std::vector<ry_bench::Ratio> ratios;
    // The suffixes must equal the registered arguments, since a pair is matched by full name, such
    // as BM_CachedCreateDestroy/1 with BM_MallocFreePair/1. Zeroed runs are paired with the
    // zeroing baseline and uninitialised ones with the plain pair.
    for (const char* arg : {"/1", "/2048"}) {
        const std::string a = arg;
        ratios.push_back({"BM_CachedCreateDestroy" + a, "BM_MallocFreePair" + a});
        ratios.push_back({"BM_CachedCreateDestroyUninit" + a, "BM_MallocFreePairUninit" + a});
        ratios.push_back({"BM_UncachedCreateDestroy" + a, "BM_MallocFreeHeaderAndData" + a});
    }
    for (const char* order : {"0", "1", "2"}) {
        const std::string o = std::string("/lifo0_fifo1_random2:") + order;
        ratios.push_back({"BM_RyMallocRyFree" + o, "BM_RawHeapMallocFree" + o});
    }
    for (const char* arg : {"/1", "/16", "/1000"}) {
        ratios.push_back({std::string("BM_ArrayListContext") + arg, std::string("BM_CreateDestroyWithoutList") + arg});
    }
    // The value returned here becomes the exit status of the program.
    return ry_bench::finish(rep, ratios);
}
