// Subscripted assignment and reference through the host entries, each beside
// its baseline: A(end+1) = x appended 10^6 times beside std::vector's
// push_back (the capacity rule keeps it amortised O(1); the bytes the growth
// copied are reported), a scalar reference A(i) and A(i,j), and the scatter
// A(idx) = B of 10^7 random positions into 10^8 doubles beside a plain
// indexed loop; numpy_peer.py times NumPy's a[idx] = b on the same data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "memory/create.h"
#include "ry/indexing.h"

namespace {

using matrix::unique_ryarray_ptr;
namespace api = matrix::detail::noninlined::ry_array_api;
using Dims = std::vector<std::uint64_t>;

// One pass makes 10^6 appends, so the array ends with 8 MB of doubles.
constexpr std::uint64_t kAppends = 1000000;
constexpr std::uint64_t kIdx = 10000000;
// 10^8 doubles are 800 MB for the destination. The kIdx subscripts, the values and the positions
// add 80 MB each.
constexpr std::uint64_t kData = 100000000;

// Makes a 1x1 real double holding x. The caller owns it, so it must outlive any subscript list
// that holds its raw pointer.
unique_ryarray_ptr scalar(double x)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{1, 1}, ryDOUBLE_CLASS, ryREAL);
    *static_cast<double*>(a->pdata_) = x;
    return a;
}

// Each timed pass starts from an empty 1x0 array and grows it through the host entry one element
// at a time. The subscript array is made once and overwritten with the next i, so no pass pays for
// creating subscripts.
void append_end_plus_one(benchmark::State& state)
{
    unique_ryarray_ptr x = scalar(1.5);
    unique_ryarray_ptr at = scalar(0);
    double copied = 0;
    for (auto _ : state) {
        unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{1, 0}, ryDOUBLE_CLASS, ryREAL);
        const ryArray_tag* subs[] = {at.get()};
        // Reset on every pass, so the counter reports the bytes of one run of kAppends and not the
        // sum over all iterations.
        copied = 0;
        for (std::uint64_t i = 1; i <= kAppends; ++i) {
            *static_cast<double*>(at->pdata_) = static_cast<double>(i);
            // A changed data pointer is the sign that the block moved. At that point the old block
            // held i - 1 doubles: a move on the append i = 5 counts 4 * 8 = 32 bytes. The first
            // allocation, from a null pointer, copies nothing and is left out, and growth in place
            // counts as zero.
            const void* before = a->pdata_;
            api::rySubscriptedAssignment(a.get(), 1, subs, x.get());
            if (a->pdata_ != before && before != nullptr) {
                copied += static_cast<double>(i - 1) * 8;
            }
        }
        benchmark::DoNotOptimize(a->pdata_);
    }
    state.counters["bytes_copied"] = copied;
    // The rate flag divides the number of appends by the elapsed time and the invert flag turns
    // that over, so the value is in seconds: 10^6 appends in 5 ms give 5e-9.
    state.counters["ns_per_append"] = benchmark::Counter(static_cast<double>(state.iterations() * kAppends),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The vector is fresh on each pass and has no reserve call, so its own regrowth is part of the
// measured time.
void vector_push_back(benchmark::State& state)
{
    for (auto _ : state) {
        std::vector<double> v;
        for (std::uint64_t i = 1; i <= kAppends; ++i) {
            v.push_back(1.5);
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["ns_per_append"] = benchmark::Counter(static_cast<double>(state.iterations() * kAppends),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void scalar_reference(benchmark::State& state)
{
    // The argument is the number of subscripts. With 1 only i is used and the reference is A(7);
    // with 2 it is A(7,9), which in column-major order is zero-based element 6 + 8 * 100 = 806.
    const bool two = state.range(0) == 2;
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{100, 100}, ryDOUBLE_CLASS, ryREAL);
    unique_ryarray_ptr i = scalar(7), j = scalar(9);
    const ryArray_tag* subs[] = {i.get(), j.get()};
    const matrix::Subscripts s(subs, two ? 2 : 1);
    for (auto _ : state) {
        // The result is created and destroyed inside the loop, so both costs belong to the
        // measured reference.
        unique_ryarray_ptr r = matrix::subscriptedReference(*a, s);
        benchmark::DoNotOptimize(r->pdata_);
    }
}

// Shared input of the two scatter benchmarks. idx holds 1-based subscripts as doubles, pos the
// same positions 0-based as integers, and b the values to store.
struct ScatterData {
    unique_ryarray_ptr a, idx, b;
    std::vector<std::uint64_t> pos;
    ScatterData()
    {
        a = matrix::detail::do_create_numeric(Dims{kData, 1}, ryDOUBLE_CLASS, ryREAL);
        // Every page of the destination written once, so that no timed run
        // pays for its first touch.
        std::memset(a->pdata_, 0, kData * sizeof(double));
        idx = matrix::detail::do_create_uninitnumeric(Dims{kIdx, 1}, ryDOUBLE_CLASS, ryREAL);
        b = matrix::detail::do_create_uninitnumeric(Dims{kIdx, 1}, ryDOUBLE_CLASS, ryREAL);
        // The fixed seed gives the same positions in every run, so results can be compared between
        // runs.
        std::mt19937_64 g(42);
        auto* p = static_cast<double*>(idx->pdata_);
        auto* q = static_cast<double*>(b->pdata_);
        pos.resize(kIdx);
        for (std::uint64_t i = 0; i < kIdx; ++i) {
            // Positions are drawn with replacement and may repeat. Position 41 is stored in idx as
            // 42.0; values up to 10^8 are exact in a double.
            pos[i] = g() % kData;
            p[i] = static_cast<double>(pos[i] + 1);
            q[i] = static_cast<double>(i);
        }
    }
};
// Built on the first call and kept until the program ends, so the setup runs once, outside both
// timed loops. Both benchmarks write into the same destination.
ScatterData& scatter_data()
{
    static ScatterData d;
    return d;
}

void scatter_random(benchmark::State& state)
{
    ScatterData& d = scatter_data();
    const ryArray_tag* subs[] = {d.idx.get()};
    for (auto _ : state) {
        api::rySubscriptedAssignment(d.a.get(), 1, subs, d.b.get());
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIdx));
}

void plain_scatter_loop(benchmark::State& state)
{
    ScatterData& d = scatter_data();
    auto* a = static_cast<double*>(d.a->pdata_);
    const auto* b = static_cast<const double*>(d.b->pdata_);
    const auto* idx = static_cast<const double*>(d.idx->pdata_);
    for (auto _ : state) {
        // Convert and check each subscript, then store: the work A(idx) = B
        // cannot avoid.
        for (std::uint64_t i = 0; i < kIdx; ++i) {
            // A subscript of 0 becomes 2^64 - 1 after the unsigned subtraction, so the single
            // comparison with kData detects both ends of the range.
            const auto p = static_cast<std::uint64_t>(idx[i]) - 1;
            if (p >= kData) {
                state.SkipWithError("bad index");
            }
            a[p] = b[i];
        }
        // Makes the compiler treat the stores as observed; without it they could be moved or
        // dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kIdx));
}

}  // namespace

BENCHMARK(append_end_plus_one)->Unit(benchmark::kMillisecond);
BENCHMARK(vector_push_back)->Unit(benchmark::kMillisecond);
BENCHMARK(scalar_reference)->Arg(1)->Arg(2);
BENCHMARK(scatter_random)->Unit(benchmark::kMillisecond);
BENCHMARK(plain_scatter_loop)->Unit(benchmark::kMillisecond);
