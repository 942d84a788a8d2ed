// Warnings: an "off" warning (one status look-up and one log call, no text)
// beside a shown one with a no-op handler; handleWarning on 1 and 15 threads
// (each call announces its handler in its own thread's slot) beside two
// baselines with the same handler: the earlier per-thread cached handler
// (one shared load per call, but a replaced handler outlived the
// replacement) and a handler copy under one global lock per call.
#include <benchmark/benchmark.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "errors/msgid.h"
#include "errors/warning.h"
#include "errors/warning_handler.h"
#include "ut/warning.h"

namespace {

void setup(int status)
{
    ut::warning::test::reset();
    ut::warning::test::set_manager(true);
    ut::warning::test::set_status("NUMORA:colon:nonIntegerIndex", status);
    ut::warning::test::set_log_records(false);
    matrix::setWarningHandler([](const std::u16string&) {});
}

void BM_WarningOff(benchmark::State& state)
{
    setup(0);
    for (auto _ : state) {
        ryWarningMsgId(NUMORA::colon::nonIntegerIndex{});
    }
}
BENCHMARK(BM_WarningOff);

void BM_WarningShown(benchmark::State& state)
{
    setup(1);
    for (auto _ : state) {
        ryWarningMsgId(NUMORA::colon::nonIntegerIndex{});
    }
}
BENCHMARK(BM_WarningShown);

void BM_HandleWarning(benchmark::State& state)
{
    if (state.thread_index() == 0) {
        matrix::setWarningHandler([](const std::u16string& t) { benchmark::DoNotOptimize(t.data()); });
    }
    const std::u16string text = u"Warning: a typical warning text of some length";
    for (auto _ : state) {
        matrix::handleWarning(text);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleWarning)->Threads(1)->Threads(15)->UseRealTime();

using Handler = std::shared_ptr<const matrix::WarningHandlerFn>;
Handler& baseline_handler()
{
    static Handler h = std::make_shared<const matrix::WarningHandlerFn>(
        [](const std::u16string& t) { benchmark::DoNotOptimize(t.data()); });
    return h;
}

// The earlier design: a generation word read per call, the handler cached
// per thread until the generation changes.
void BM_HandleWarningBaselineCached(benchmark::State& state)
{
    static std::atomic<std::uint64_t> generation{1};
    thread_local std::uint64_t seen = 0;
    thread_local Handler cached;
    static std::mutex m;
    const std::u16string text = u"Warning: a typical warning text of some length";
    for (auto _ : state) {
        std::u16string copy = text;
        const std::uint64_t g = generation.load(std::memory_order_acquire);
        if (seen != g) {
            std::lock_guard<std::mutex> lock(m);
            cached = baseline_handler();
            seen = g;
        }
        (*cached)(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleWarningBaselineCached)->Threads(1)->Threads(15)->UseRealTime();

// A handler reference taken under one global lock per call.
void BM_HandleWarningBaselineLocked(benchmark::State& state)
{
    static std::mutex m;
    const std::u16string text = u"Warning: a typical warning text of some length";
    for (auto _ : state) {
        std::u16string copy = text;
        Handler h;
        {
            std::lock_guard<std::mutex> lock(m);
            h = baseline_handler();
        }
        (*h)(copy);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HandleWarningBaselineLocked)->Threads(1)->Threads(15)->UseRealTime();

}  // namespace
