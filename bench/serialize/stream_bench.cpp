// The stream layer against its natural baselines, in one run:
//   writing and reading one 64 MiB double item through a buffer stream
//   against memcpy of the same bytes;
//   reading it into a new block (readItemDataGrowing), from a buffer stream
//   that knows its length and from a file stream that does not, and writing
//   it to a new buffer stream, against memcpy into a new block of the heap
//   that array data comes from (made, filled and freed each time);
//   writing it through a compressing file stream against one deflate call
//   over the same bytes at the same level;
//   reading it back as an array item from a compressed file item against
//   zlib's uncompress of the same compressed bytes into a new block.
// The ratios are printed after the table (medians with repetitions: run with
// --benchmark_repetitions=5 on a loaded machine).
#include <benchmark/benchmark.h>
#include "support/ratios.h"
#include <zlib.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "ry/array_ptr.h"
#include "ry/creation.h"
#include "ry/memory.h"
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

// The baseline of every "new block" row: a block of the data heap, filled
// by memcpy and freed, as a reader or writer that knows the size would.
void BM_MemcpyNewBlock(benchmark::State& state)
{
    const std::vector<double>& src = source();
    for (auto _ : state) {
        void* dst = api::ryMallocEx(item_bytes);
        std::memcpy(dst, src.data(), item_bytes);
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        api::ryFreeEx(dst);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
}
BENCHMARK(BM_MemcpyNewBlock)->Unit(benchmark::kMillisecond);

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

// One written buffer stream holding the 64 MiB double item, kept for the
// readers.
struct WrittenItem {
    qoStreamRec_tag* writer = nullptr;
    WrittenItem()
    {
        writer = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
        qoItem item = doubleItem(source());
        api::qoPutItem(writer, &item, nullptr);
    }
    const unsigned char* bytes() const { return static_cast<const unsigned char*>(api::qoGetStreamPtr(writer)); }
    std::uint64_t length() const { return ser::getStreamBufferSize(writer); }
};
const WrittenItem& writtenItem()
{
    static const WrittenItem w;
    return w;
}

// Reads the item after the header into a new block, again and again;
// rewind puts the source back at the item.
template <class Rewind>
void readIntoNewBlocks(benchmark::State& state, qoStreamRec_tag* r, Rewind rewind)
{
    for (auto _ : state) {
        rewind();
        api::qoSetStreamOffset(r, 8);
        qoItem tag{};
        ser::getCurrentItemTag(r, &tag);
        ser::StreamBlock block = ser::readItemDataGrowing(r, &tag);
        benchmark::DoNotOptimize(block.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
}

void BM_ReadItemIntoNewBlock(benchmark::State& state)
{
    const WrittenItem& w = writtenItem();
    qoStreamRec_tag* r = ser::createBufferStream(const_cast<unsigned char*>(w.bytes()), w.length(), 0, 0, nullptr,
                                                 nullptr, nullptr, nullptr, 0);
    readIntoNewBlocks(state, r, [] {});
    api::qoSetStreamPtr(r, nullptr);
    api::qoDisposeBufferStream(r);
}
BENCHMARK(BM_ReadItemIntoNewBlock)->Unit(benchmark::kMillisecond);

// A read-only "file" over memory, for file streams that measure the stream
// rather than a disk.
struct MemoryFile {
    const unsigned char* data = nullptr;
    std::vector<unsigned char> owned;
    std::int64_t size = 0;
    std::int64_t position = 0;
};
MemoryFile* memoryFileOf(FILE* f) { return reinterpret_cast<MemoryFile*>(f); }
FILE* asHandle(MemoryFile* m) { return reinterpret_cast<FILE*>(m); }
std::size_t memoryRead(void* destination, std::size_t size, std::size_t count, FILE* f)
{
    MemoryFile* m = memoryFileOf(f);
    const std::int64_t left = m->size - m->position;
    std::int64_t n = static_cast<std::int64_t>(size * count);
    n = n < left ? n : (left > 0 ? left : 0);
    std::memcpy(destination, m->data + m->position, static_cast<std::size_t>(n));
    m->position += n;
    return static_cast<std::size_t>(n);
}
std::size_t memoryWrite(const void* source, std::size_t size, std::size_t count, FILE* f)
{
    MemoryFile* m = memoryFileOf(f);
    const std::size_t n = size * count;
    const std::size_t end = static_cast<std::size_t>(m->position) + n;
    if (m->owned.size() < end) {
        m->owned.resize(end);
    }
    std::memcpy(m->owned.data() + m->position, source, n);
    m->position += static_cast<std::int64_t>(n);
    m->data = m->owned.data();
    m->size = static_cast<std::int64_t>(m->owned.size());
    return count;
}
int memorySeek(FILE* f, std::int64_t offset, int whence)
{
    MemoryFile* m = memoryFileOf(f);
    m->position = whence == SEEK_SET ? offset : (whence == SEEK_CUR ? m->position + offset : m->size + offset);
    return 0;
}
std::int64_t memoryTell(FILE* f) { return memoryFileOf(f)->position; }
int fileGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size != nullptr) {
        if (at_current) {
            *offset = api::qoGetStreamOffset(s);
        }
        *size += *offset;
    }
    return 0;
}

// The same item read from a file stream, which cannot tell how many bytes
// are left: the block grows as they arrive.
void BM_ReadItemIntoNewBlockFromFile(benchmark::State& state)
{
    const WrittenItem& w = writtenItem();
    MemoryFile file;
    file.data = w.bytes();
    file.size = static_cast<std::int64_t>(w.length());
    qoStreamRec_tag* r = api::qoCreateFileStream(asHandle(&file), 0, 0, &fileGrow, nullptr, &memoryRead, &memoryWrite,
                                                 &memorySeek, &memoryTell, 0, nullptr);
    readIntoNewBlocks(state, r, [&] { file.position = 8; });
    api::qoDisposeFileStream(r);
}
BENCHMARK(BM_ReadItemIntoNewBlockFromFile)->Unit(benchmark::kMillisecond);

// A new buffer stream per item, as every rySerialize makes one: the growth
// of its buffer is part of the cost.
void BM_WriteItemToNewBufferStream(benchmark::State& state)
{
    qoItem item = doubleItem(source());
    for (auto _ : state) {
        qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
        benchmark::DoNotOptimize(api::qoPutItem(s, &item, nullptr));
        benchmark::ClobberMemory();
        api::qoDisposeBufferStream(s);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
}
BENCHMARK(BM_WriteItemToNewBufferStream)->Unit(benchmark::kMillisecond);

// One compressed file item holding the 64 MiB double array, and where its
// zlib stream lies.
struct CompressedArrayFile {
    MemoryFile file;
    std::uint64_t zlib_start = 0;
    std::uint64_t zlib_size = 0;
    std::uint64_t inflated = 0;
    CompressedArrayFile()
    {
        ryArray_tag* a = api::ryCreateDoubleMatrix(1, item_count, ryREAL);
        std::memcpy(a->pdata_, source().data(), item_bytes);
        qoStreamRec_tag* s = api::qoCreateFileStream(asHandle(&file), 0, 0, &fileGrow, nullptr, &memoryRead,
                                                     &memoryWrite, &memorySeek, &memoryTell, 0x08, nullptr);
        qoItem item{};
        item.type = ser::item_type::array;
        item.data = a;
        if (api::qoPutItemAtCurrentOffsetWrapper(s, &item) == 0) {
            std::uint32_t words[2] = {};
            std::memcpy(words, file.data, 8);
            zlib_start = 8;
            zlib_size = words[1];
            inflated = item.size + 8;
        }
        api::qoDisposeFileStream(s);
        matrix::destroyArray(a);
    }
};
const CompressedArrayFile& compressedArrayFile()
{
    static const CompressedArrayFile c;
    return c;
}

void BM_CompressedArrayItemRead(benchmark::State& state)
{
    const CompressedArrayFile& c = compressedArrayFile();
    MemoryFile file;
    file.data = c.file.data;
    file.size = c.file.size;
    qoStreamRec_tag* r = api::qoCreateFileStream(asHandle(&file), 0, 0, &fileGrow, nullptr, &memoryRead, &memoryWrite,
                                                 &memorySeek, &memoryTell, 0, nullptr);
    for (auto _ : state) {
        file.position = 0;
        api::qoSetStreamOffset(r, 0);
        qoItem item{};
        if (api::qoGetCurrentItem(r, &item) != 0) {
            state.SkipWithError("compressed read failed");
            break;
        }
        benchmark::DoNotOptimize(item.data);
        matrix::destroyArray(static_cast<ryArray_tag*>(item.data));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
    api::qoDisposeFileStream(r);
}
BENCHMARK(BM_CompressedArrayItemRead)->Unit(benchmark::kMillisecond);

void BM_UncompressSameStream(benchmark::State& state)
{
    const CompressedArrayFile& c = compressedArrayFile();
    for (auto _ : state) {
        void* dst = api::ryMallocEx(c.inflated);
        uLongf length = static_cast<uLongf>(c.inflated);
        const int rc = uncompress(static_cast<Bytef*>(dst), &length, c.file.data + c.zlib_start,
                                  static_cast<uLong>(c.zlib_size));
        if (rc != Z_OK || length != c.inflated) {
            state.SkipWithError("uncompress failed");
        }
        benchmark::DoNotOptimize(dst);
        benchmark::ClobberMemory();
        api::ryFreeEx(dst);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * item_bytes));
}
BENCHMARK(BM_UncompressSameStream)->Unit(benchmark::kMillisecond);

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

int main(int argc, char** argv)
{
    ry_bench::RatioReporter rep;
    if (!ry_bench::start_and_run(argc, argv, rep)) {
        return 1;
    }
    const std::vector<ry_bench::Ratio> ratios = {
        {"BM_WriteDoubleItem", "BM_Memcpy"},
        {"BM_ReadDoubleItem", "BM_Memcpy"},
        {"BM_ReadItemIntoNewBlock", "BM_MemcpyNewBlock"},
        {"BM_ReadItemIntoNewBlockFromFile", "BM_MemcpyNewBlock"},
        {"BM_WriteItemToNewBufferStream", "BM_MemcpyNewBlock"},
        {"BM_CompressedArrayItemRead", "BM_UncompressSameStream"},
        {"BM_CompressedWriteDoubleItem", "BM_OneShotDeflate"},
    };
    return ry_bench::finish(rep, ratios);
}
