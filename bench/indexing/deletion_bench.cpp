// Deletion, scalar subscripts and vector growth, each beside its baseline:
// deleting a column of a 10^4 x 10^4 double matrix beside a fresh block and
// memcpy of the bytes that survive (NumPy's np.delete in numpy_peer.py),
// ryScalarRefConst and a scalar ryScalarSubscriptedAssignment, and 10^7 unit
// growths through ryResizeDoubleVector beside std::vector's push_back.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "memory/alloc_list.h"
#include "memory/create.h"
#include "ry/indexing.h"

namespace {

using matrix::unique_ryarray_ptr;
namespace api = matrix::detail::noninlined::ry_array_api;
using Dims = std::vector<std::uint64_t>;

// A full matrix is 10^4 * 10^4 * 8 bytes, or 800 MB, and one column is 80,000 bytes.
constexpr std::uint64_t kSide = 10000;
constexpr std::uint64_t kGrowths = 10000000;

unique_ryarray_ptr scalar(double x)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{1, 1}, ryDOUBLE_CLASS, ryREAL);
    *static_cast<double*>(a->pdata_) = x;
    return a;
}

// Times only the call that deletes A(:, 5000). Building and releasing the 800 MB matrix happen
// while the clock is paused, and the two subscript arrays are made once before the loop.
void delete_column(benchmark::State& state)
{
    // The one-character text ':' as a subscript selects the whole first dimension, so the deletion
    // removes a complete column.
    unique_ryarray_ptr colon = matrix::detail::do_create_char(Dims{1, 1}, true);
    *static_cast<char16_t*>(colon->pdata_) = u':';
    unique_ryarray_ptr col = scalar(kSide / 2);
    const ryArray_tag* subs[] = {colon.get(), col.get()};
    for (auto _ : state) {
        state.PauseTiming();
        unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{kSide, kSide}, ryDOUBLE_CLASS, ryREAL);
        // Writes every page before the clock starts, so the deletion does not pay for the first
        // touch of its source.
        std::memset(a->pdata_, 1, kSide * kSide * 8);
        state.ResumeTiming();
        api::rySubscriptedDelete(a.get(), 2, subs);
        benchmark::DoNotOptimize(a->pdata_);
        state.PauseTiming();
        // Released by hand while the clock is paused. Left to the end of the loop body, the
        // destructor would run after timing resumes and be counted.
        a.reset();
        state.ResumeTiming();
    }
    // Counts the bytes that survive, 10^4 * 9999 * 8 = 799,920,000 per iteration. The memcpy
    // baseline uses the same figure, so the two throughputs compare directly.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSide * (kSide - 1) * 8));
}

void memcpy_surviving_bytes(benchmark::State& state)
{
    const std::uint64_t bytes = kSide * kSide * 8;
    const std::uint64_t kept = kSide * (kSide - 1) * 8;
    for (auto _ : state) {
        state.PauseTiming();
        void* src = api::ryMallocEx(bytes);
        std::memset(src, 1, bytes);
        state.ResumeTiming();
        // The destination comes from the allocator call the deletion makes
        // for its surviving block, so both pay the same for fresh pages.
        void* dst = api::ryCallocExCheck(kept, 1);
        // The first copy takes columns 1 to 4999, which are 399,920,000 bytes. The second skips
        // the 80,000 bytes of column 5000 and takes the remaining 400,000,000, so together they
        // make up kept.
        const std::uint64_t half = kSide * (kSide / 2 - 1) * 8;
        std::memcpy(dst, src, half);
        std::memcpy(static_cast<char*>(dst) + half, static_cast<char*>(src) + half + kSide * 8, kept - half);
        benchmark::DoNotOptimize(dst);
        // Both blocks are freed with the clock running, so their release is part of the baseline.
        api::ryFreeEx(src);
        api::ryFreeEx(dst);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSide * (kSide - 1) * 8));
}

void scalar_ref_const(benchmark::State& state)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{100, 100}, ryDOUBLE_CLASS, ryREAL);
    unique_ryarray_ptr i = scalar(7), j = scalar(9);
    const ryArray_tag* subs[] = {i.get(), j.get()};
    std::uint64_t linear = 0;
    // Both the returned value and the linear index written through the pointer are marked as used,
    // so neither result can be optimised away.
    for (auto _ : state) {
        benchmark::DoNotOptimize(api::ryScalarRefConst(&linear, a.get(), 2, subs, 0));
        benchmark::DoNotOptimize(linear);
    }
}

void scalar_assignment(benchmark::State& state)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{100, 100}, ryDOUBLE_CLASS, ryREAL);
    const std::size_t subs[] = {6, 8};
    double x = 0;
    for (auto _ : state) {
        api::ryScalarSubscriptedAssignment(a.get(), subs, 2, x);
        // Changing x makes each call store a different value from the one before.
        x += 1;
    }
    benchmark::DoNotOptimize(a->pdata_);
}

// Grows a 1x0 vector one element at a time, passing the old length k and the new length k + 1.
// Element k may be written only after the call that makes room for it.
void unit_growth_resize_vector(benchmark::State& state)
{
    for (auto _ : state) {
        unique_ryarray_ptr a = matrix::detail::do_create_numeric(Dims{1, 0}, ryDOUBLE_CLASS, ryREAL);
        for (std::uint64_t k = 0; k < kGrowths; ++k) {
            api::ryResizeDoubleVector(a.get(), 1, k, k + 1, false);
            // The data pointer is read again after every call, because a growth may move the block
            // and leave an earlier pointer dangling.
            static_cast<double*>(a->pdata_)[k] = 1.5;
        }
        benchmark::DoNotOptimize(a->pdata_);
    }
    state.counters["ns_per_growth"] = benchmark::Counter(static_cast<double>(state.iterations() * kGrowths),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void unit_growth_std_vector(benchmark::State& state)
{
    for (auto _ : state) {
        // Starts empty and without a reserve, so the vector too pays for every regrowth on the way
        // to 10^7 elements.
        std::vector<double> v;
        for (std::uint64_t k = 0; k < kGrowths; ++k) {
            v.push_back(1.5);
        }
        benchmark::DoNotOptimize(v.data());
    }
    state.counters["ns_per_growth"] = benchmark::Counter(static_cast<double>(state.iterations() * kGrowths),
                                                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

}  // namespace

// The iteration count is fixed because the library would choose it from the timed part alone, and
// each iteration also fills 800 MB with the clock paused.
BENCHMARK(delete_column)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(memcpy_surviving_bytes)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(scalar_ref_const);
BENCHMARK(scalar_assignment);
BENCHMARK(unit_growth_resize_vector)->Unit(benchmark::kMillisecond);
BENCHMARK(unit_growth_std_vector)->Unit(benchmark::kMillisecond);
