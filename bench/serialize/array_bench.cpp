// Byte-array serialization against its baselines, in one run:
//   rySerialize and ryDeserialize of an 80 MB double array against memcpy of
//   the same bytes (into a block already touched, and into a fresh block as
//   the serializer's result is);
//   a 1 x 1 double round trip (NumPy's np.save/np.load of one scalar array
//   is printed beside it by numpy_peer.py);
//   writing a cell nested 100 and 1,000 deep (time per level stays flat);
//   a header-only read of a file holding a 128 MB and a 1 GB array (the
//   file is sparse beyond the header; the time stays flat in the size).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "access/accessors.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "ry/serialize.h"
#include "serialize/item.h"
#include "serialize/stream.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;

constexpr std::size_t big_bytes = std::size_t{80} * 1000 * 1000;
constexpr std::size_t big_count = big_bytes / sizeof(double);

ryArray_tag* bigArray()
{
    static ryArray_tag* a = [] {
        ryArray_tag* b = api::ryCreateDoubleMatrix(1, big_count, ryREAL);
        auto* p = static_cast<double*>(b->pdata_);
        for (std::size_t i = 0; i < big_count; ++i) {
            p[i] = static_cast<double>(i) * 0.25;
        }
        api::rySetArrayScope(b, ryLOCAL_SCOPE);
        return b;
    }();
    return a;
}

void BM_MemcpyWarm(benchmark::State& state)
{
    const auto* src = static_cast<const double*>(bigArray()->pdata_);
    std::vector<double> dst(big_count, 1.0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src, big_bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_bytes));
}
BENCHMARK(BM_MemcpyWarm)->Unit(benchmark::kMillisecond);

void BM_MemcpyFresh(benchmark::State& state)
{
    const auto* src = static_cast<const double*>(bigArray()->pdata_);
    for (auto _ : state) {
        void* dst = std::malloc(big_bytes + 80);
        std::memcpy(dst, src, big_bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        std::free(dst);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_bytes));
}
BENCHMARK(BM_MemcpyFresh)->Unit(benchmark::kMillisecond);

void BM_RySerialize80MB(benchmark::State& state)
{
    ryArray_tag* a = bigArray();
    for (auto _ : state) {
        ryArray_tag* s = api::rySerialize(a);
        benchmark::DoNotOptimize(s);
        matrix::destroyArray(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_bytes));
}
BENCHMARK(BM_RySerialize80MB)->Unit(benchmark::kMillisecond);

void BM_RyDeserialize80MB(benchmark::State& state)
{
    ryArray_tag* s = api::rySerialize(bigArray());
    for (auto _ : state) {
        ryArray_tag* a = api::ryDeserialize(s->pdata_, s->numel());
        benchmark::DoNotOptimize(a);
        matrix::destroyArray(a);
    }
    matrix::destroyArray(s);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * big_bytes));
}
BENCHMARK(BM_RyDeserialize80MB)->Unit(benchmark::kMillisecond);

void BM_ScalarRoundTrip(benchmark::State& state)
{
    ryArray_tag* a = api::ryCreateDoubleScalar(3.5);
    for (auto _ : state) {
        ryArray_tag* s = api::rySerialize(a);
        ryArray_tag* b = api::ryDeserialize(s->pdata_, s->numel());
        benchmark::DoNotOptimize(b);
        matrix::destroyArray(b);
        matrix::destroyArray(s);
    }
    matrix::destroyArray(a);
}
BENCHMARK(BM_ScalarRoundTrip);

void BM_SerializeNestedCell(benchmark::State& state)
{
    const auto depth = static_cast<int>(state.range(0));
    ryArray_tag* inner = api::ryCreateDoubleScalar(1);
    for (int k = 0; k < depth; ++k) {
        ryArray_tag* c = api::ryCreateCellMatrix(1, 1);
        api::rySetCell(c, 0, inner);
        inner = c;
    }
    api::rySetArrayScope(inner, ryLOCAL_SCOPE);
    for (auto _ : state) {
        ryArray_tag* s = api::rySerialize(inner);
        benchmark::DoNotOptimize(s);
        matrix::destroyArray(s);
    }
    matrix::destroyArray(inner);
    state.counters["ns_per_level"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * depth,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_SerializeNestedCell)->Arg(100)->Arg(1000);

int growAny(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size != nullptr) {
        if (at_current) {
            *offset = api::qoGetStreamOffset(s);
        }
        *size = *offset + *size;
    }
    return 0;
}

// A file holding the header of an m x n double item whose data is a hole.
FILE* sparseFile(std::uint64_t n)
{
    FILE* f = std::tmpfile();
    const std::uint64_t data = n * 8;
    std::vector<std::uint32_t> w = {14, 0, 6, 8, 6, 0, 5, 8, 1, static_cast<std::uint32_t>(n), 1, 0, 9, 0};
    w[1] = static_cast<std::uint32_t>(16 + 16 + 8 + 8 + data);
    w[13] = static_cast<std::uint32_t>(data);
    std::fwrite(w.data(), 4, w.size(), f);
    std::fseek(f, static_cast<long>(data - 1), SEEK_CUR);
    std::fputc(0, f);
    std::fflush(f);
    return f;
}

void BM_HeaderListing(benchmark::State& state)
{
    const auto n = static_cast<std::uint64_t>(state.range(0)) << 17;  // MB of doubles
    FILE* f = sparseFile(n);
    for (auto _ : state) {
        std::fseek(f, 0, SEEK_SET);
        qoStreamRec_tag* s = api::qoCreateFileStream(f, 0, 0, &growAny, nullptr, &std::fread, &std::fwrite,
                                                     &api::qoFseek64, &api::qoFtell64, 0, nullptr);
        BasicVariableInfo info;
        benchmark::DoNotOptimize(qoGetBasicHeaderInfo(s, info, nullptr));
        api::qoDisposeFileStream(s);
    }
    std::fclose(f);
}
BENCHMARK(BM_HeaderListing)->Arg(128)->Arg(1024);

}  // namespace
