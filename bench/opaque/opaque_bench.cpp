// Opaque arrays, function handles and the extension-call guard, each beside
// its natural baseline: a registry walk on 1 and 15 threads (per-thread time
// should stay flat: walks take no lock and allocate nothing); creating and
// destroying a 1 x 1 opaque array and a function handle beside a 1 x 1 double
// from the array cache; invoking a handle beside a direct call; a guard with
// 10 inputs and 3 outputs beside nothing at all.
#include <benchmark/benchmark.h>

#include "data/function_handle/function_handle.h"
#include "data/opaque/opaque.h"
#include "data/opaque/registry.h"
#include "memory/array_cache.h"
#include "memory/create.h"
#include "ry/guard.h"
#include "support/ratios.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace {

// Elements own nothing, because copy passes the same pointer on, so there is nothing to free here.
void release(void*, ryArray*) {}
void copy(const ryArray*, void* s, void** d) { *d = s; }

xxFcnTable table()
{
    // Value-initialised so that entries not assigned below do not hold indeterminate values.
    xxFcnTable t{};
    t.release_element = release;
    t.copy_element = copy;
    return t;
}
// Registration receives this object's address, so it lives at namespace scope and outlasts every
// benchmark run.
const xxFcnTable bench_table = table();
// Null until main registers the class; after that the benchmarks only read it, so the 15 walking
// threads need no synchronisation.
void* handle = nullptr;

void registry_find_if(benchmark::State& state)
{
    for (auto _ : state) {
        const bool found = matrix::detail::opaque::is_registered(handle);
        benchmark::DoNotOptimize(found);
    }
}

void double_1x1(benchmark::State& state)
{
    const std::uint64_t d[2] = {1, 1};
    for (auto _ : state) {
        // The owner goes out of scope at the end of each iteration, so destruction is timed along
        // with creation.
        matrix::unique_ryarray_ptr a = matrix::detail::do_create_numeric(d, ryDOUBLE_CLASS, ryREAL);
        benchmark::DoNotOptimize(a.get());
    }
}

void opaque_1x1(benchmark::State& state)
{
    const std::uint64_t d[2] = {1, 1};
    for (auto _ : state) {
        matrix::unique_ryarray_ptr a = matrix::create_opaque_array(d, 2, handle);
        benchmark::DoNotOptimize(a.get());
    }
}

int sink = 0;
void invoke(void* data, int, ryArray**, int, ryArray**) { sink += *static_cast<int*>(data); }
void hook(void*, ryArray_tag*) {}

void function_handle_1x1(benchmark::State& state)
{
    // Each handle made below stores or uses a pointer to this local, so it is declared outside the
    // loop and outlives them all.
    int data = 1;
    for (auto _ : state) {
        matrix::unique_ryarray_ptr a = matrix::detail::create_function_handle(invoke, &data, hook, hook);
        benchmark::DoNotOptimize(a.get());
    }
}

void direct_call(benchmark::State& state)
{
    int data = 1;
    // The pointer itself is volatile, so it is reloaded on each pass and the compiler cannot
    // inline invoke and fold the loop away.
    auto* volatile f = &invoke;
    for (auto _ : state) {
        f(&data, 0, nullptr, 0, nullptr);
    }
    benchmark::DoNotOptimize(sink);
}

void invoke_handle(benchmark::State& state)
{
    int data = 1;
    // Created once before the loop, so only the invocation is timed; declared after data, it is
    // also destroyed before it.
    matrix::unique_ryarray_ptr a = matrix::detail::create_function_handle(invoke, &data, hook, hook);
    for (auto _ : state) {
        ryInvokeFunctionHandle(a.get(), 0, nullptr, 0, nullptr);
    }
    benchmark::DoNotOptimize(sink);
}

void nothing(benchmark::State& state)
{
    for (auto _ : state) {
        // The same barrier as in the guard loop, so the two loops differ only by the guard.
        benchmark::ClobberMemory();
    }
}

void guard_10_in_3_out(benchmark::State& state)
{
    const std::uint64_t d[2] = {1, 1};
    // Owns all 13 arrays; in and out only borrow the raw pointers, so this must outlive every
    // guard.
    matrix::unique_ryarray_ptr owned[13];
    ryArray* in[10];
    ryArray* out[3];
    for (int i = 0; i < 13; ++i) {
        // The first ten arrays become inputs and the rest outputs: i = 9 fills in[9], i = 10 fills
        // out[0] and i = 12 fills out[2].
        owned[i] = matrix::detail::do_create_numeric(d, ryDOUBLE_CLASS, ryREAL);
        (i < 10 ? in[i] : out[i - 10]) = owned[i].get();
    }
    for (auto _ : state) {
        // Outputs come before inputs in the argument list. The guard is destroyed after the
        // barrier, so both its constructor and destructor are timed.
        matrix::ZepFunctionGuard g(3, out, 10, in);
        benchmark::ClobberMemory();
    }
}

}  // namespace

// Wall-clock timing adds "/real_time" and the explicit thread counts add "/threads:N" to the
// reported names, which the ratio list in main must spell out.
BENCHMARK(registry_find_if)->Name("opaque_registry_find_if")->Threads(1)->Threads(15)->UseRealTime();
BENCHMARK(double_1x1)->Name("baseline_cached_double_1x1");
BENCHMARK(opaque_1x1)->Name("opaque_create_destroy_1x1");
BENCHMARK(function_handle_1x1)->Name("function_handle_create_destroy");
BENCHMARK(direct_call)->Name("baseline_direct_call");
BENCHMARK(invoke_handle)->Name("function_handle_invoke");
BENCHMARK(nothing)->Name("baseline_empty_loop");
BENCHMARK(guard_10_in_3_out)->Name("guard_10_inputs_3_outputs");

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start(argc, argv, rep)) {
        return 1;
    }
    // Must precede the runs, or the double baseline would not measure the cache.
    matrix::cache::setEnabled(true);
    handle = api::rySubclassOpaqueArray("bench", &bench_table, 0);
    benchmark::RunSpecifiedBenchmarks(&rep);
    // Each pair names the measured run first and its baseline second, and the result becomes the
    // exit status.
    return ry_bench::finish(rep, {
                                     {"opaque_registry_find_if/real_time/threads:15",
                                      "opaque_registry_find_if/real_time/threads:1"},
                                     {"opaque_create_destroy_1x1", "baseline_cached_double_1x1"},
                                     {"function_handle_create_destroy", "baseline_cached_double_1x1"},
                                     {"function_handle_invoke", "baseline_direct_call"},
                                     {"guard_10_inputs_3_outputs", "baseline_empty_loop"},
                                 });
}
