// Text: a 16-byte ASCII ryCreateString beside creating a 1 x 16 char array
// and copying the units, beside ICU's conversion of the 16 bytes alone and
// beside malloc + widening copy + free of the 16 units; the same string with
// the thread's array cache on (as library mode with pooling runs it); 1 MiB
// of UTF-8 beside the raw ICU conversion into a preallocated buffer. The
// ratios are printed after the table.
#include <benchmark/benchmark.h>

#include <unicode/ustring.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "memory/array_cache.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "data/text/from_text.h"
#include "support/ratios.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

const char ascii16[] = "abcdefghijklmnop";

void BM_CreateString16(benchmark::State& state)
{
    for (auto _ : state) {
        ryArray* a = api::ryCreateString(ascii16);
        benchmark::DoNotOptimize(a);
        matrix::destroyArray(a);
    }
}
BENCHMARK(BM_CreateString16);

// The header and its block come from the thread's bin and go back to it.
void BM_CreateString16_Cached(benchmark::State& state)
{
    const bool was = matrix::cache::isEnabled();
    matrix::cache::setEnabled(true);
    for (auto _ : state) {
        ryArray* a = api::ryCreateString(ascii16);
        benchmark::DoNotOptimize(a);
        matrix::destroyArray(a);
    }
    matrix::cache::setEnabled(was);
    matrix::cache::clear();
}
BENCHMARK(BM_CreateString16_Cached);

void BM_Malloc16AndCopy(benchmark::State& state)
{
    for (auto _ : state) {
        auto* out = static_cast<char16_t*>(std::malloc(16 * sizeof(char16_t)));
        benchmark::DoNotOptimize(out);
        for (int i = 0; i < 16; ++i) {
            out[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii16[i]));
        }
        benchmark::ClobberMemory();
        std::free(out);
    }
}
BENCHMARK(BM_Malloc16AndCopy);

void BM_CharArray16AndCopy(benchmark::State& state)
{
    const std::uint64_t d[2] = {1, 16};
    for (auto _ : state) {
        ryArray* a = api::ryCreateCharArray(2, d);
        auto* out = static_cast<char16_t*>(a->pdata_);
        for (int i = 0; i < 16; ++i) {
            out[i] = static_cast<char16_t>(static_cast<unsigned char>(ascii16[i]));
        }
        benchmark::DoNotOptimize(a);
        matrix::destroyArray(a);
    }
}
BENCHMARK(BM_CharArray16AndCopy);

void BM_RawIcu16(benchmark::State& state)
{
    UChar out[16];
    for (auto _ : state) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = 0;
        u_strFromUTF8(out, 16, &len, ascii16, 16, &err);
        benchmark::DoNotOptimize(len);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_RawIcu16);

// Whole pieces of mixed one-, two- and three-byte UTF-8 up to the size.
std::string mixed_utf8(std::size_t bytes)
{
    const std::string piece = "text with \xce\xbc and \xe4\xb8\xad ";
    std::string s;
    while (s.size() + piece.size() <= bytes) {
        s += piece;
    }
    return s;
}

void BM_CreateString1MiB(benchmark::State& state)
{
    const std::string s = mixed_utf8(1 << 20);
    for (auto _ : state) {
        ryArray* a = api::ryCreateStringFromNChars(s.data(), s.size());
        benchmark::DoNotOptimize(a);
        matrix::destroyArray(a);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_CreateString1MiB);

void BM_RawIcu1MiB(benchmark::State& state)
{
    const std::string s = mixed_utf8(1 << 20);
    std::vector<UChar> out(s.size());
    for (auto _ : state) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = 0;
        u_strFromUTF8(out.data(), static_cast<int32_t>(out.size()), &len, s.data(), static_cast<int32_t>(s.size()),
                      &err);
        benchmark::DoNotOptimize(len);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * s.size()));
}
BENCHMARK(BM_RawIcu1MiB);

}  // namespace

// The text rows' ratios, printed by the benchmark's one main (data_bench.cpp).
std::vector<ry_bench::Ratio> text_ratios()
{
    return {
        {"BM_CreateString16", "BM_RawIcu16"},
        {"BM_CreateString16", "BM_Malloc16AndCopy"},
        {"BM_CreateString16_Cached", "BM_RawIcu16"},
        {"BM_CreateString16_Cached", "BM_Malloc16AndCopy"},
        {"BM_CreateString1MiB", "BM_RawIcu1MiB"},
    };
}
