// Catenation beside its baselines: joining 100 rows of 10^6 doubles against
// memcpy of the same 800 MB into one reused destination, and the append
// loop x = [x, k] with x reusable against std::vector::push_back. Read the
// ratios printed after the table; NumPy's concatenate of the same inputs
// comes from bench/catenate/numpy_peer.py, run right after this program.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "support/buffers.h"
#include "memory/create.h"
#include "ry/catenate.h"
#include "support/ratios.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;

constexpr std::size_t parts = 100;
constexpr std::size_t part_count = 1000000;

ryClassID double_result(int, const ryArray_tag* const*) { return ryDOUBLE_CLASS; }
ryArray_tag* keep(bool* mark, int, ryArray_tag* in)
{
    *mark = false;
    return in;
}

using ry_bench::block;
using ry_bench::buffer;

void memcpy_parts(benchmark::State& state)
{
    const std::size_t bytes = part_count * sizeof(double);
    std::vector<block> src;
    for (std::size_t i = 0; i < parts; ++i) {
        src.push_back(buffer(bytes));
    }
    block dst = buffer(parts * bytes);
    for (auto _ : state) {
        for (std::size_t i = 0; i < parts; ++i) {
            std::memcpy(dst.get() + i * bytes, src[i].get(), bytes);
        }
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * parts * bytes));
}

void catenate_parts(benchmark::State& state)
{
    std::vector<unique_ryarray_ptr> owned;
    std::vector<const ryArray_tag*> in;
    const std::uint64_t dims[2] = {1, part_count};
    for (std::size_t i = 0; i < parts; ++i) {
        owned.push_back(matrix::detail::do_create_numeric(dims, ryDOUBLE_CLASS, ryREAL));
        std::memset(owned.back()->pdata_, 1, part_count * sizeof(double));
        in.push_back(owned.back().get());
    }
    for (auto _ : state) {
        unique_ryarray_ptr r = api::ryCatenateDispatch(static_cast<int>(parts), in.data(), 2, &double_result, &keep,
                                                       nullptr, true);
        benchmark::DoNotOptimize(r->pdata_);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * parts * part_count * sizeof(double)));
}

// x = [x, k] for k = 1 .. steps, x reusable after every step as the host
// leaves it. bytes_copied counts the element bytes written per step,
// including the copies of the accumulated elements when the block moved.
void append_loop(benchmark::State& state)
{
    const auto steps = static_cast<std::int64_t>(state.range(0));
    double copied = 0;
    for (auto _ : state) {
        const std::uint64_t none[2] = {0, 0};
        unique_ryarray_ptr x = matrix::detail::do_create_numeric(none, ryDOUBLE_CLASS, ryREAL);
        unique_ryarray_ptr k = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{1, 1}, ryDOUBLE_CLASS,
                                                                 ryREAL);
        for (std::int64_t i = 1; i <= steps; ++i) {
            x->set_flag(matrix::flags::reusable);
            *static_cast<double*>(k->pdata_) = static_cast<double>(i);
            const ryArray_tag* in[2] = {x.get(), k.get()};
            const void* before = x->pdata_;
            unique_ryarray_ptr y = api::ryCatenateDispatch(2, in, 2, &double_result, &keep, nullptr, true);
            copied += static_cast<double>(y->pdata_ == before ? 8 : 8 * i);
            x = std::move(y);
        }
        benchmark::DoNotOptimize(x->pdata_);
    }
    state.counters["bytes_copied_per_step"] =
        benchmark::Counter(copied / static_cast<double>(state.iterations() * steps));
    state.SetItemsProcessed(state.iterations() * steps);
}

void vector_push_back(benchmark::State& state)
{
    const auto steps = static_cast<std::int64_t>(state.range(0));
    for (auto _ : state) {
        std::vector<double> v;
        for (std::int64_t i = 1; i <= steps; ++i) {
            v.push_back(static_cast<double>(i));
        }
        benchmark::DoNotOptimize(v.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * steps);
}

// The first join faults in its 800 MB result; later ones reuse the block
// the previous result gave back (the large-block switch), as a loop of
// joins does. A longer run keeps that first one from dominating.
BENCHMARK(catenate_parts)->Name("catenate_100x1e6_doubles")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(memcpy_parts)->Name("baseline_memcpy_100x1e6_doubles")->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(append_loop)->Name("append_loop")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(vector_push_back)->Name("baseline_vector_push_back")->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    const std::vector<ry_bench::Ratio> ratios = {
        {"catenate_100x1e6_doubles/min_time:2.000/real_time", "baseline_memcpy_100x1e6_doubles/min_time:2.000/real_time",
         true},
        {"append_loop/100000/real_time", "baseline_vector_push_back/100000/real_time", false},
    };
    return ry_bench::finish(rep, ratios);
}
