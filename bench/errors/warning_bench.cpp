// Warnings: an "off" warning (one status look-up and one log call, no text)
// beside a shown one with a no-op handler; handleWarning on 1 and 15 threads
// (the handler copy under its lock is the only shared step).
#include <benchmark/benchmark.h>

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

}  // namespace
