// Writes the starting corpus of fuzz_serialize_stream into the directory
// given: streams made by this library's own writer in every form the
// target reads (see serialize_stream_fuzz.cpp for the mode byte).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "serialize/compression.h"
#include "serialize/item.h"
#include "serialize/stream.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace ser = matrix::serialize;
using Bytes = std::vector<std::uint8_t>;

int anyGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size == nullptr) {
        return 0;
    }
    if (at_current) {
        *offset = api::qoGetStreamOffset(s);
    }
    *size += *offset;
    return 0;
}

void put(qoStreamRec_tag* s, std::uint32_t type, const void* data, std::uint64_t size)
{
    qoItem item{};
    item.type = type;
    item.size = size;
    item.data = const_cast<void*>(data);
    api::qoPutItem(s, &item, nullptr);
}

// A few plain items, then an array item of sub-elements.
void writeItems(qoStreamRec_tag* s)
{
    const std::uint8_t bytes[3] = {1, 2, 3};
    const std::int32_t ints[2] = {-7, 0x01020304};
    const double doubles[3] = {1.5, -2.0, 1e300};
    const char16_t text[] = u"abcde";
    put(s, 2, bytes, 3);
    put(s, 5, ints, 8);
    put(s, 9, doubles, 24);
    put(s, 17, text, 10);
    put(s, 13, nullptr, 0);
    // One item larger than the compressor's input buffer.
    static std::vector<std::uint16_t> large(9000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint16_t>(i % 300);
    }
    put(s, 4, large.data(), large.size() * 2);
    const std::uint32_t flags[2] = {6, 0};
    const std::int32_t dims[2] = {1, 3};
    const std::uint64_t width = ser::tagWidth(s);
    const std::uint64_t sub = (width + 8) + (width + 8) + width + (width + 24);
    ser::writeNormalTag(s, ser::item_type::array, sub);
    put(s, 6, flags, 8);
    put(s, 5, dims, 8);
    put(s, 1, "x", 1);
    put(s, 9, doubles, 24);
}

Bytes bufferStream(std::uint16_t flags, bool swapped)
{
    qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, swapped ? 0x0001 : 0, swapped ? 0x4F51 : 0, nullptr,
                                                   nullptr, nullptr, nullptr, flags);
    writeItems(s);
    const auto* p = static_cast<const std::uint8_t*>(api::qoGetStreamPtr(s));
    Bytes out(p, p + ser::getStreamBufferSize(s));
    api::qoDisposeBufferStream(s);
    return out;
}

Bytes fileStream(std::uint16_t flags, bool swapped)
{
    FILE* f = std::tmpfile();
    qoStreamRec_tag* s = api::qoCreateFileStream(f, swapped ? 0x0001 : 0, swapped ? 0x4F51 : 0, &anyGrow, nullptr,
                                                 &std::fread, &std::fwrite, &api::qoFseek64, &api::qoFtell64, flags,
                                                 nullptr);
    if ((flags & 0x08) != 0) {
        const double doubles[4] = {1.5, -2.0, 1e300, 4};
        const std::uint8_t bytes[3] = {1, 2, 3};
        qoItem a{};
        a.type = 9;
        a.size = sizeof doubles;
        a.data = const_cast<double*>(doubles);
        api::qoPutItemAtCurrentOffsetWrapper(s, &a);
        qoItem b{};
        b.type = 2;
        b.size = 3;
        b.data = const_cast<std::uint8_t*>(bytes);
        api::qoPutItemAtCurrentOffsetWrapper(s, &b);
    } else {
        writeItems(s);
    }
    api::qoDisposeFileStream(s);
    std::fflush(f);
    Bytes out(static_cast<std::size_t>(std::ftell(f)));
    std::rewind(f);
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) {
        out.clear();
    }
    std::fclose(f);
    return out;
}

void save(const std::string& dir, const std::string& name, std::uint8_t mode, const Bytes& body)
{
    const std::string path = dir + "/seed-" + name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return;
    }
    std::fwrite(&mode, 1, 1, f);
    if (!body.empty()) {
        std::fwrite(body.data(), 1, body.size(), f);
    }
    std::fclose(f);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (int wide = 0; wide < 2; ++wide) {
        for (int swapped = 0; swapped < 2; ++swapped) {
            const std::uint16_t flags = wide ? 0x20 : 0;
            const std::uint8_t form = static_cast<std::uint8_t>((wide ? 0x10 : 0) | (swapped ? 0x20 : 0));
            const std::string tag = std::to_string(wide) + std::to_string(swapped);
            save(dir, "buffer-" + tag, 0, bufferStream(flags, swapped));
            const Bytes plain = fileStream(flags, swapped);
            save(dir, "file-" + tag, static_cast<std::uint8_t>(form | 1), plain);
            save(dir, "compressed-file-" + tag, static_cast<std::uint8_t>(form | 1),
                 fileStream(static_cast<std::uint16_t>(flags | 0x08), swapped));
            save(dir, "inner-" + tag, static_cast<std::uint8_t>(form | 2), plain);
            Bytes z(compressBound(static_cast<uLong>(plain.size())));
            uLongf n = static_cast<uLongf>(z.size());
            if (compress(z.data(), &n, plain.data(), static_cast<uLong>(plain.size())) == Z_OK) {
                z.resize(n);
                save(dir, "zlib-" + tag, static_cast<std::uint8_t>(form | 3), z);
            }
        }
    }
    return 0;
}
