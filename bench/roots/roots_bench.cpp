// Reference-graph costs, each beside its baseline in the same run:
//  - 10^4 ryIsRooted queries over one unchanged chain (only the first walks,
//    the rest answer from the cached token) against one query on a fresh
//    chain, and full walks over chains of 10^3 to 10^5 records (linear);
//  - destroying one of N sharers of root-tracked data (N = 10 to 1,000):
//    the ring members looked at stay bounded, so the time stays flat;
//  - record create + release and setParent against a cached header
//    allocation (create + destroy of a 1 x 1 double from the array cache).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "core/init_module.h"
#include "memory/array_cache.h"
#include "memory/copies.h"
#include "memory/destroy.h"
#include "memory/roots/root_record.h"

namespace {
namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::RootRecordPtr;

// A chain of n host-object records whose top is a root.
struct Chain {
    std::vector<RootRecordPtr> r;
    explicit Chain(std::size_t n)
    {
        r.reserve(n);
        for (std::size_t i = 0; i < n; ++i) {
            r.push_back(api::ryCreateRootRecord());
            if (i > 0) {
                api::ryAddParentRoot(r[i - 1], r[i]);
            }
        }
        api::rySetIsRoot(r.back(), true);
    }
    ~Chain()
    {
        for (auto& h : r) {
            api::ryReleaseRootRecord(h);
        }
    }
};

void BM_IsRootedRepeated(benchmark::State& state)
{
    const auto queries = state.range(0);
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Chain>(100);
        state.ResumeTiming();
        bool o = false;
        for (std::int64_t q = 0; q < queries; ++q) {
            benchmark::DoNotOptimize(api::ryIsRooted(c->r[static_cast<std::size_t>(q % 100)], o));
        }
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
    state.counters["per_query"] =
        benchmark::Counter(static_cast<double>(queries), benchmark::Counter::kIsIterationInvariantRate |
                                                             benchmark::Counter::kInvert);
}
BENCHMARK(BM_IsRootedRepeated)->Arg(1)->Arg(10000)->Unit(benchmark::kMicrosecond);

void BM_FullWalkChain(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        auto c = std::make_unique<Chain>(n);
        state.ResumeTiming();
        bool o = false;
        benchmark::DoNotOptimize(api::ryIsRooted(c->r[0], o));
        state.PauseTiming();
        c.reset();
        state.ResumeTiming();
    }
    state.counters["ns_per_record"] = benchmark::Counter(
        static_cast<double>(n) * 1e-9, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FullWalkChain)->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMicrosecond);

// N sharers of a cell holding a function handle; every sharer but one is
// in member scope, so the cheap pass fails and the searching pass runs.
void BM_DestroyOneOfNSharers(benchmark::State& state)
{
    const auto n = static_cast<std::size_t>(state.range(0));
    const std::uint64_t dims[2] = {1, 1};
    ryArray_tag* cell = new ryArray_tag(ryCELL_CLASS, 8, true, dims, 2);
    ryArray_tag* fh = new ryArray_tag(ryFUNCTION_CLASS, 32, true, dims, 2);
    static_cast<ryArray_tag**>(cell->pdata_)[0] = fh;
    fh->scope_ = ryMEMBER_SCOPE;
    api::ryAddRootContainer(fh, cell);
    std::vector<ryArray_tag*> sharers;
    for (std::size_t i = 1; i < n; ++i) {
        ryArray_tag* s = matrix::detail::do_shared_copy(cell).release();
        s->scope_ = ryMEMBER_SCOPE;
        api::rySetIsRootOnArray(s, false);
        sharers.push_back(s);
    }
    for (auto _ : state) {
        // Destroy one sharer and put an equal one back (outside the timing).
        matrix::destroyArray(sharers.back());
        state.PauseTiming();
        ryArray_tag* s = matrix::detail::do_shared_copy(cell).release();
        s->scope_ = ryMEMBER_SCOPE;
        api::rySetIsRootOnArray(s, false);
        sharers.back() = s;
        state.ResumeTiming();
    }
    for (ryArray_tag* s : sharers) {
        matrix::destroyArray(s);
    }
    matrix::destroyArray(cell);
}
BENCHMARK(BM_DestroyOneOfNSharers)->Arg(10)->Arg(100)->Arg(1000)->Unit(benchmark::kMicrosecond);

void BM_RecordCreateRelease(benchmark::State& state)
{
    for (auto _ : state) {
        RootRecordPtr h = api::ryCreateRootRecord();
        benchmark::DoNotOptimize(h.get());
        api::ryReleaseRootRecord(h);
    }
}
BENCHMARK(BM_RecordCreateRelease);

void BM_ArrayRecordCreateRelease(benchmark::State& state)
{
    const std::uint64_t dims[2] = {1, 1};
    ryArray_tag* cell = new ryArray_tag(ryCELL_CLASS, 8, true, dims, 2);
    for (auto _ : state) {
        bool failed = false;
        benchmark::DoNotOptimize(matrix::detail::getOrCreateRootRecord(cell, failed));
        RootRecord* r = cell->root_;
        cell->root_ = nullptr;
        r->fOwner = nullptr;
        matrix::detail::unlinkRootRecord(r);
        matrix::detail::release_record(r);
    }
    matrix::destroyArray(cell);
}
BENCHMARK(BM_ArrayRecordCreateRelease);

void BM_SetParent(benchmark::State& state)
{
    RootRecord* child = matrix::detail::make_spare_record();
    RootRecord* a = matrix::detail::make_spare_record();
    RootRecord* b = matrix::detail::make_spare_record();
    bool flip = false;
    for (auto _ : state) {
        RootRecord::setParent(child, flip ? a : b);
        flip = !flip;
    }
    RootRecord::setParent(child, nullptr);
    for (RootRecord* r : {child, a, b}) {
        matrix::detail::release_record(r);
    }
}
BENCHMARK(BM_SetParent);

void BM_CachedHeaderCreateDestroy(benchmark::State& state)
{
    matrix::cache::setEnabled(true);
    const std::uint64_t dims[2] = {1, 1};
    matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, false).reset();
    for (auto _ : state) {
        auto a = matrix::detail::do_create_cached(ryDOUBLE_CLASS, dims, 2, false);
        benchmark::DoNotOptimize(a->pdata_);
        a.reset();
    }
    matrix::cache::setEnabled(false);
    matrix::cache::clear();
}
BENCHMARK(BM_CachedHeaderCreateDestroy);

}  // namespace
