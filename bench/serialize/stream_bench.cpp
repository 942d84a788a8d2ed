// The stream layer against its natural baselines, in one run:
//   writing and reading one 64 MiB double item through a buffer stream
//   against memcpy of the same bytes;
//   writing it through a compressing file stream against one deflate call
//   over the same bytes at the same level.
// Read the ratio of bytes_per_second between each pair.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "serialize/compression.h"
#include "serialize/item.h"
#include "serialize/stream.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace ser = matrix::serialize;

constexpr std::size_t item_bytes = std::size_t{64} << 20;
constexpr std::size_t item_count = item_bytes / sizeof(double);

// Measured data rather than zeros: a smooth signal with a few decimals, which
// deflate reduces to a little over half.
const std::vector<double>& source()
{
    static const std::vector<double> data = [] {
        std::vector<double> v(item_count);
        for (std::size_t i = 0; i < item_count; ++i) {
            v[i] = std::round(1000.0 * std::sin(static_cast<double>(i) * 1e-3)) / 8.0;
        }
        return v;
    }();
    return data;
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<double>& src = source();
    std::vector<double> dst(item_count, 1.0);
    for (auto _ : state) {
        std::memcpy(dst.data(), src.data(), item_bytes);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

qoItem doubleItem(const std::vector<double>& v)
{
    qoItem item{};
    item.type = ser::item_type::double_;
    item.size = item_bytes;
    item.data = const_cast<double*>(v.data());
    return item;
}

// The stream is reused, as a writer of many items would: its buffer has the
// room after the first write, so each iteration is the copy itself.
void BM_WriteDoubleItem(benchmark::State& state)
{
    const std::vector<double>& src = source();
    qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    qoItem item = doubleItem(src);
    if (api::qoPutItem(s, &item, nullptr) != 0) {
        state.SkipWithError("write failed");
    }
    for (auto _ : state) {
        api::qoResetBufferStream(s);
        benchmark::DoNotOptimize(api::qoPutItem(s, &item, nullptr));
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
    api::qoDisposeBufferStream(s);
}
BENCHMARK(BM_WriteDoubleItem)->Unit(benchmark::kMillisecond);

void BM_ReadDoubleItem(benchmark::State& state)
{
    const std::vector<double>& src = source();
    qoStreamRec_tag* w = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    qoItem item = doubleItem(src);
    api::qoPutItem(w, &item, nullptr);
    void* bytes = api::qoGetStreamPtr(w);
    const std::uint64_t length = ser::getStreamBufferSize(w);
    qoStreamRec_tag* r = ser::createBufferStream(bytes, length, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    std::vector<double> dst(item_count, 1.0);
    for (auto _ : state) {
        api::qoSetStreamOffset(r, 8);
        qoItem tag{};
        ser::getCurrentItemTag(r, &tag);
        tag.data = dst.data();
        ser::readItemData(r, &tag);
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
    api::qoSetStreamPtr(r, nullptr);
    api::qoDisposeBufferStream(r);
    api::qoDisposeBufferStream(w);
}
BENCHMARK(BM_ReadDoubleItem)->Unit(benchmark::kMillisecond);

// A file that only counts: the benchmark measures compression, not a disk.
struct Sink {
    std::int64_t position = 0;
    std::int64_t end = 0;
} sink;
std::size_t sinkWrite(const void*, std::size_t size, std::size_t count, FILE*)
{
    sink.position += static_cast<std::int64_t>(size * count);
    if (sink.position > sink.end) {
        sink.end = sink.position;
    }
    return count;
}
std::size_t sinkRead(void*, std::size_t, std::size_t, FILE*) { return 0; }
int sinkSeek(FILE*, std::int64_t offset, int whence)
{
    sink.position = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? sink.position + offset : sink.end + offset);
    return 0;
}
std::int64_t sinkTell(FILE*) { return sink.position; }
int sinkGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size != nullptr) {
        if (at_current) {
            *offset = api::qoGetStreamOffset(s);
        }
        *size += *offset;
    }
    return 0;
}

void BM_CompressedWriteDoubleItem(benchmark::State& state)
{
    const std::vector<double>& src = source();
    qoStreamRec_tag* s = api::qoCreateFileStream(stdout, 0, 0, &sinkGrow, nullptr, &sinkRead, &sinkWrite, &sinkSeek,
                                                 &sinkTell, 0x08, nullptr);
    qoItem item = doubleItem(src);
    for (auto _ : state) {
        sink = Sink{};
        api::qoSetStreamOffset(s, 0);
        if (api::qoPutItemAtCurrentOffsetWrapper(s, &item) != 0) {
            state.SkipWithError("compressed write failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
    state.counters["compressed_ratio"] = static_cast<double>(sink.end) / static_cast<double>(item_bytes);
    api::qoDisposeFileStream(s);
}
BENCHMARK(BM_CompressedWriteDoubleItem)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_OneShotDeflate(benchmark::State& state)
{
    const std::vector<double>& src = source();
    std::vector<unsigned char> out(compressBound(static_cast<uLong>(item_bytes)));
    std::uint64_t produced = 0;
    for (auto _ : state) {
        z_stream zs{};
        deflateInit(&zs, Z_DEFAULT_COMPRESSION);
        zs.next_in = reinterpret_cast<Bytef*>(const_cast<double*>(src.data()));
        zs.avail_in = static_cast<uInt>(item_bytes);
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(out.size());
        deflate(&zs, Z_FINISH);
        produced = zs.total_out;
        deflateEnd(&zs);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
    state.counters["compressed_ratio"] = static_cast<double>(produced) / static_cast<double>(item_bytes);
}
BENCHMARK(BM_OneShotDeflate)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
