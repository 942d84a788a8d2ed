// The published getters through their exported names, each called through a
// function pointer the compiler cannot see through, against the same call of
// an empty getter (one load); and the heap allocations of ryGetDimensions_700
// after its first call on a 2-D array (counted by the program's operator new).
#define RY_PUBLISHED_C_ENTRIES
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <new>

#include "ry.h"
#include "support/ratios.h"

namespace {

// Static storage with a constant initial value, so it is ready before any dynamic initialiser
// calls operator new. It counts allocations of the whole program, the benchmark library's
// included, so only the difference of two readings means anything.
std::atomic<std::uint64_t> heap_allocations{0};

// Out of line, so that the compiler does not pair malloc with delete.
__attribute__((noinline)) void* take(std::size_t n) { return std::malloc(n == 0 ? 1 : n); }
__attribute__((noinline)) void give_back(void* p) { std::free(p); }

}  // namespace

// Replaces the global operator new for the program; the default new[] forwards here too. Direct
// malloc calls and over-aligned new bypass the count.
void* operator new(std::size_t n)
{
    // Relaxed is enough because the counter orders no other memory. A request that then fails is
    // counted as well.
    heap_allocations.fetch_add(1, std::memory_order_relaxed);
    // take turns a size of 0 into 1, since malloc(0) may return null, which would be thrown as
    // bad_alloc here.
    if (void* p = take(n)) {
        return p;
    }
    throw std::bad_alloc();
}
// Must stay paired with the operator new above: the blocks come from malloc, so they have to go
// back through free, which also accepts null.
void operator delete(void* p) noexcept { give_back(p); }
void operator delete(void* p, std::size_t) noexcept { give_back(p); }

// These entries take the address of an integer that holds the array's address, not the array
// pointer itself. C linkage carries no types, so the linker would not notice a wrong width: 32
// bits returned here, 64 below.
extern "C" std::int32_t rygetm700_(const std::int64_t* a);
extern "C" std::uint64_t rygetm_(const std::int64_t* a);

namespace {

// Reads the first int of the header whatever it holds; the value is unused. Inlining is off so
// that it costs a real call, as the getters do.
__attribute__((noinline)) int baseline_getter(const ryArray* a) { return *reinterpret_cast<const int*>(a); }

// Callers spell out R and A because deduction would see two types for one parameter, such as
// ryArray* against const ryArray*, or int against ztIndex.
template <class R, class... A>
void run_getter(benchmark::State& state, R (*f)(A...), A... args)
{
    // The pointer itself is volatile, so it is reloaded at each iteration and its target stays
    // unknown. The baseline pays for the same reload.
    R (*volatile fp)(A...) = f;
    for (auto _ : state) {
        benchmark::DoNotOptimize(fp(args...));
    }
}

struct Arrays {
    ryArray* d = ryCreateDoubleMatrix(3, 4, ryREAL);
    ryArray* cell = ryCreateCellMatrix(2, 2);
    ryArray* str;
    Arrays()
    {
        const char* names[] = {"a", "b"};
        str = ryCreateStructMatrix(1, 1, 2, names);
    }
};
// Built on the first call, which comes while a benchmark evaluates its arguments, hence before its
// timed loop.
Arrays& arrays()
{
    static Arrays a;
    return a;
}

void BM_Baseline(benchmark::State& s) { run_getter<int, const ryArray*>(s, baseline_getter, arrays().d); }
void BM_GetM(benchmark::State& s) { run_getter<size_t, const ryArray*>(s, ryGetM, arrays().d); }
void BM_GetN(benchmark::State& s) { run_getter<size_t, const ryArray*>(s, ryGetN, arrays().d); }
void BM_GetNumberOfElements(benchmark::State& s)
{
    run_getter<size_t, const ryArray*>(s, ryGetNumberOfElements, arrays().d);
}
void BM_GetClassID(benchmark::State& s) { run_getter<ryClassID, const ryArray*>(s, ryGetClassID, arrays().d); }
void BM_IsDouble(benchmark::State& s) { run_getter<bool, const ryArray*>(s, ryIsDouble, arrays().d); }
void BM_GetPr(benchmark::State& s) { run_getter<double*, const ryArray*>(s, ryGetPr, arrays().d); }
void BM_GetDoubles_800(benchmark::State& s) { run_getter<ryDouble*, const ryArray*>(s, ryGetDoubles_800, arrays().d); }
void BM_GetNumberOfDimensions_730(benchmark::State& s)
{
    run_getter<rySize, const ryArray*>(s, ryGetNumberOfDimensions_730, arrays().d);
}
void BM_GetNumberOfDimensions_700(benchmark::State& s)
{
    // R must be exactly the entry's return type, int here but rySize for the 730 form, or the
    // function pointer would not match.
    run_getter<int, const ryArray*>(s, ryGetNumberOfDimensions_700, arrays().d);
}
void BM_GetDimensions_730(benchmark::State& s)
{
    run_getter<const rySize*, const ryArray*>(s, ryGetDimensions_730, arrays().d);
}
void BM_GetNzmax_700(benchmark::State& s) { run_getter<int, const ryArray*>(s, ryGetNzmax_700, arrays().d); }
void BM_GetCell_730(benchmark::State& s)
{
    // Counting from zero, 3 is the last of the four elements of the 2 x 2 cell.
    run_getter<ryArray*, const ryArray*, ztIndex>(s, ryGetCell_730, arrays().cell, 3);
}
void BM_GetCell_700(benchmark::State& s) { run_getter<ryArray*, const ryArray*, int>(s, ryGetCell_700, arrays().cell, 3); }
void BM_GetFieldByNumber_800(benchmark::State& s)
{
    run_getter<ryArray*, const ryArray*, ztIndex, int>(s, ryGetFieldByNumber_800, arrays().str, 0, 1);
}
void BM_FortranGetM(benchmark::State& s)
{
    // The getter receives the address of ref, so ref must outlive the loop.
    static const std::int64_t ref = reinterpret_cast<std::int64_t>(arrays().d);
    run_getter<std::uint64_t, const std::int64_t*>(s, rygetm_, &ref);
}
void BM_FortranGetM_700(benchmark::State& s)
{
    static const std::int64_t ref = reinterpret_cast<std::int64_t>(arrays().d);
    run_getter<std::int32_t, const std::int64_t*>(s, rygetm700_, &ref);
}
// The int list is rebuilt in the header's cache at every call; after the
// first call nothing is allocated.
void BM_GetDimensions_700(benchmark::State& s)
{
    // This priming call has to precede the reading of before, or the first call's allocation would
    // be counted.
    ryGetDimensions_700(arrays().d);
    const std::uint64_t before = heap_allocations.load();
    run_getter<const int*, const ryArray*>(s, ryGetDimensions_700, arrays().d);
    // A total for the run, not a figure per iteration: one allocation per call would show up as
    // the iteration count.
    s.counters["allocations"] = static_cast<double>(heap_allocations.load() - before);
}
// The names registered here are repeated as strings in main, so a renamed or added getter needs
// both places changed.
BENCHMARK(BM_Baseline);
BENCHMARK(BM_GetM);
BENCHMARK(BM_GetN);
BENCHMARK(BM_GetNumberOfElements);
BENCHMARK(BM_GetClassID);
BENCHMARK(BM_IsDouble);
BENCHMARK(BM_GetPr);
BENCHMARK(BM_GetDoubles_800);
BENCHMARK(BM_GetNumberOfDimensions_730);
BENCHMARK(BM_GetNumberOfDimensions_700);
BENCHMARK(BM_GetDimensions_730);
BENCHMARK(BM_GetNzmax_700);
BENCHMARK(BM_GetCell_730);
BENCHMARK(BM_GetCell_700);
BENCHMARK(BM_GetFieldByNumber_800);
BENCHMARK(BM_FortranGetM);
BENCHMARK(BM_FortranGetM_700);
BENCHMARK(BM_GetDimensions_700);

}  // namespace

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    std::vector<ry_bench::Ratio> ratios;
    for (const char* name : {"BM_GetM", "BM_GetN", "BM_GetNumberOfElements", "BM_GetClassID", "BM_IsDouble",
                             "BM_GetPr", "BM_GetDoubles_800", "BM_GetNumberOfDimensions_730",
                             "BM_GetNumberOfDimensions_700", "BM_GetDimensions_730", "BM_GetNzmax_700",
                             "BM_GetCell_730", "BM_GetCell_700", "BM_GetFieldByNumber_800", "BM_FortranGetM",
                             "BM_FortranGetM_700", "BM_GetDimensions_700"}) {
        ratios.push_back({name, "BM_Baseline"});
    }
    return ry_bench::finish(rep, ratios);
}
