// Struct fields: ryGetFieldNumber at 10, 63, 64 and 1,000 fields (the index
// from 64 names on makes it constant), and 1,000 ryAddField calls on 1 x 1
// and 100 x 1 structs (amortised growth of the name table and value block).
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "access/setters.h"
#include "access/accessors.h"
#include "memory/create.h"
#include "memory/destroy.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

std::string name_of(int i)
{
    std::string s = "field_";
    s += std::to_string(i);
    return s;
}

void BM_GetFieldNumber(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    ryArray* s = api::ryCreateStructMatrix(1, 1, 0, nullptr);
    for (int i = 0; i < n; ++i) {
        api::ryAddField(s, name_of(i).c_str());
    }
    // The worst case of the scan: the first name (scanned last).
    const std::string probe = name_of(0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(api::ryGetFieldNumber(s, probe.c_str()));
    }
    matrix::destroyArray(s);
}
BENCHMARK(BM_GetFieldNumber)->Arg(10)->Arg(63)->Arg(64)->Arg(1000);

void BM_AddField1000(benchmark::State& state)
{
    const auto m = static_cast<std::uint64_t>(state.range(0));
    std::vector<std::string> names;
    for (int i = 0; i < 1000; ++i) {
        names.push_back(name_of(i));
    }
    for (auto _ : state) {
        ryArray* s = api::ryCreateStructMatrix(m, 1, 0, nullptr);
        for (const auto& n : names) {
            api::ryAddField(s, n.c_str());
        }
        benchmark::DoNotOptimize(s);
        matrix::destroyArray(s);
    }
}
BENCHMARK(BM_AddField1000)->Arg(1)->Arg(100)->Unit(benchmark::kMillisecond);

}  // namespace
