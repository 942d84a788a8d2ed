// Subscript conversion and indexed gather, each beside its baseline: the
// conversion of 10^7 double subscripts beside a plain convert-and-check loop,
// the gather A(idx) of 10^7 random positions from 10^8 doubles beside a plain
// indexed loop, and a column A(:, j) and a contiguous range beside memcpy of
// the same bytes. numpy_peer.py measures NumPy's peers on the same data
// (scripts/bench runs both).
#include <benchmark/benchmark.h>
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "memory/create.h"
#include "indexing/index_list.h"
#include "indexing/subscript_convert.h"
#include "indexing/transfer.h"
#include "memory/alloc_list.h"
#include "shape/colon.h"

namespace {

using matrix::unique_ryarray_ptr;
using namespace matrix::indexing;

constexpr std::uint64_t kIdx = 10000000;     // 10^7 subscripts
constexpr std::uint64_t kData = 100000000;   // 10^8 doubles

// Asks the kernel to back the block with huge pages. madvise needs a page-aligned start, so begin
// is rounded up and end down, and only pages wholly inside the block are advised. With p = 0x1010
// and 0x3000 bytes the range is 0x2000 to 0x4000. The block must span at least one whole page, as
// the 800 MB one here does. The result is ignored because the advice affects speed and not
// contents.
void huge_pages(void* p, std::size_t bytes)
{
    constexpr std::uintptr_t page = 4096;
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// The same positions as numpy_peer.py: 1-based, uniform over the data.
const unique_ryarray_ptr& subscript()
{
    // Built on first use and then shared by the conversion and gather benchmarks, so they all see
    // the same subscripts and none pays for the setup in its timed loop.
    static unique_ryarray_ptr s = [] {
        unique_ryarray_ptr a = matrix::detail::do_create_uninitnumeric(std::vector<std::uint64_t>{kIdx, 1},
                                                                       ryDOUBLE_CLASS, ryREAL);
        std::mt19937_64 g(42);
        auto* p = static_cast<double*>(a->pdata_);
        for (std::uint64_t i = 0; i < kIdx; ++i) {
            // The remainder lies in 0 to 10^8 - 1, so adding 1 gives subscripts from 1 to 10^8,
            // all valid for the data and all exact as doubles.
            p[i] = static_cast<double>(g() % kData + 1);
        }
        return a;
    }();
    return s;
}

// The shared 10^4 x 10^4 source matrix, built once. It must not be modified, since later
// benchmarks read the same array.
const unique_ryarray_ptr& data()
{
    static unique_ryarray_ptr d = [] {
        unique_ryarray_ptr a = matrix::detail::do_create_uninitnumeric(std::vector<std::uint64_t>{10000, 10000},
                                                                       ryDOUBLE_CLASS, ryREAL);
        auto* p = static_cast<double*>(a->pdata_);
        // NumPy backs large arrays with huge pages; so does this one, so
        // that the random gather compares kernels and not TLB reach.
        huge_pages(p, kData * 8);
        // Each element holds its own zero-based position. The fill is also the first write to the
        // block, so it must come after the advice for the pages to be huge from the start.
        for (std::uint64_t i = 0; i < kData; ++i) {
            p[i] = static_cast<double>(i);
        }
        return a;
    }();
    return d;
}

BadSubscriptHandler handler()
{
    BadSubscriptHandler h;
    h.InitializeInvalidIndexHandler(1, 1);
    return h;
}

void convert_subscript(benchmark::State& state)
{
    const ryArray_tag* s = subscript().get();
    const BadSubscriptHandler h = handler();
    for (auto _ : state) {
        SubscriptIndices r = numericSubscriptToIndices(s, h);
        // The conversion reports the extent its subscripts need, so the bounds check is one
        // comparison per call, while the plain loop tests each value. The index storage is made
        // and released inside the loop and counts towards the time.
        if (r.neededExtent > kData) {
            state.SkipWithError("out of bounds");
        }
        benchmark::DoNotOptimize(r.indices);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIdx));
}

// Baseline: what astype(intp) - 1 and a bounds check do, in one plain loop.
void plain_convert_loop(benchmark::State& state)
{
    const auto* x = static_cast<const double*>(subscript()->pdata_);
    for (auto _ : state) {
        // Allocated and freed on each pass, as the conversion does with its result, so fresh
        // memory is part of both measurements.
        auto* out = static_cast<std::int64_t*>(std::malloc(kIdx * 8));
        bool ok = true;
        for (std::uint64_t i = 0; i < kIdx; ++i) {
            const std::int64_t v = static_cast<std::int64_t>(x[i]) - 1;
            out[i] = v;
            // Results are combined without a branch and looked at once after the loop. A subscript
            // of 0 gives v = -1, which as an unsigned number is far above kData, so one comparison
            // covers both ends.
            ok &= static_cast<std::uint64_t>(v) < kData;
        }
        if (!ok) {
            state.SkipWithError("out of bounds");
        }
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIdx));
}

void gather_random(benchmark::State& state)
{
    const ryArray_tag* a = data().get();
    const ryArray_tag* s = subscript().get();
    // With a single subscript the matrix is addressed as one dimension of 10^8 elements, so one
    // extent is enough.
    const std::uint64_t extent = kData;
    std::vector<double> out(kIdx);
    for (auto _ : state) {
        // The index list is rebuilt with the clock paused, so the conversion of the subscripts
        // stays out of the figure and the gather is what is timed.
        state.PauseTiming();
        SubscriptIndexList l(true, 0, 1);
        setDimensionSubscript(l, 0, &s, extent, handler());
        state.ResumeTiming();
        // A new cursor per pass starts again at the beginning of out, which has room for exactly
        // kIdx doubles.
        GatherCursor c{out.data(), selectGatherKernel(a), nullptr};
        gatherIndexedBlock(a, &extent, l, c);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIdx));
}

void plain_gather_loop(benchmark::State& state)
{
    const auto* a = static_cast<const double*>(data()->pdata_);
    // Converted once before the loop, so the baseline, like the gather, does not time the
    // conversion. The indices are already zero-based and are used on the data directly.
    SubscriptIndices r = numericSubscriptToIndices(subscript().get(), handler());
    std::vector<double> out(kIdx);
    for (auto _ : state) {
        for (std::uint64_t i = 0; i < kIdx; ++i) {
            out[i] = a[r.indices[i]];
        }
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIdx));
}

// A(:, j) of the 10^4 x 10^4 matrix, and A(1e6+1 : 2e6) as a range.
void gather_column(benchmark::State& state, bool range)
{
    const ryArray_tag* a = data().get();
    // The range case makes the object 1000001:1:2000000, and the column case the one-character
    // text ':'. Both are made before timing starts.
    unique_ryarray_ptr colon = range ? matrix::create_colon_object(1e6 + 1, 1, 2e6) : matrix::detail::do_create_char(std::vector<std::uint64_t>{1, 1}, true);
    if (!range) {
        *static_cast<char16_t*>(colon->pdata_) = u':';
    }
    unique_ryarray_ptr j = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{1, 1}, ryDOUBLE_CLASS, ryREAL);
    *static_cast<double*>(j->pdata_) = 5000;
    // The range covers 2,000,000 - 1,000,000 = 10^6 elements, and a column has 10^4 rows. out is
    // sized to match and the gather fills it completely.
    const std::uint64_t n = range ? 1000000 : 10000;
    std::vector<double> out(n);
    // The range case sees the data as one dimension of 10^8 elements; the column case uses the
    // real 10^4 x 10^4 shape.
    const std::uint64_t extents[2] = {range ? kData : 10000u, range ? 1u : 10000u};
    for (auto _ : state) {
        // Here the list is built with the clock running, unlike in the random gather, so the
        // figure covers subscript handling as well as the copy.
        SubscriptIndexList l(true, 0, range ? 1 : 2);
        BadSubscriptHandler h = handler();
        const ryArray_tag* s0 = colon.get();
        setDimensionSubscript(l, 0, &s0, extents[0], h);
        if (!range) {
            const ryArray_tag* s1 = j.get();
            setDimensionSubscript(l, 1, &s1, extents[1], h);
        }
        GatherCursor c{out.data(), selectGatherKernel(a), nullptr};
        gatherIndexedBlock(a, extents, l, c);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 8));
}

// Baseline for the gathers of contiguous data: copies n doubles starting at a zero-based element
// offset. The caller keeps offset + n within kData.
void memcpy_same_bytes(benchmark::State& state, std::uint64_t n, std::uint64_t offset)
{
    const auto* a = static_cast<const double*>(data()->pdata_);
    std::vector<double> out(n);
    for (auto _ : state) {
        std::memcpy(out.data(), a + offset, n * 8);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * n * 8));
}

// 1:1e9 as a subscript: one range whatever the length.
void colon_object_subscript(benchmark::State& state)
{
    unique_ryarray_ptr obj = matrix::create_colon_object(1, 1, 1e9);
    const ryArray_tag* s = obj.get();
    for (auto _ : state) {
        SubscriptIndexList l(true, 0, 1);
        // The extent equals the last value of the range, so 10^9 is still in bounds. Only the list
        // is built here; no data is read.
        setDimensionSubscript(l, 0, &s, 1000000000, handler());
        benchmark::DoNotOptimize(l.info.counts[0]);
    }
}

BENCHMARK(convert_subscript)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_convert_loop)->Unit(benchmark::kMillisecond);
BENCHMARK(gather_random)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_gather_loop)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(gather_column, column, false)->Unit(benchmark::kMicrosecond);
// Column 5000 starts at zero-based element 4999 * 10,000 = 49,990,000, so this copies the bytes
// that the column gather reads.
BENCHMARK_CAPTURE(memcpy_same_bytes, column, 10000, 49990000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(gather_column, range, true)->Unit(benchmark::kMicrosecond);
// Subscript 1,000,001 is zero-based element 1,000,000, which makes this the same block as the
// range gather.
BENCHMARK_CAPTURE(memcpy_same_bytes, range, 1000000, 1000000)->Unit(benchmark::kMicrosecond);
BENCHMARK(colon_object_subscript);

}  // namespace
