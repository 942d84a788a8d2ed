// The checks of the serialization stream layer that the fuzz target
// fuzz_serialize_stream runs on every input, and the seed corpus it starts
// from; the regression suite runs the same checks over the seeds.
//
// The first byte of an input picks how the rest is read:
//   mode 0  as a buffer stream (its own stream header, if any, decides the
//           tag width and byte order)
//   mode 1  as a file stream
//   mode 2  as a file stream holding one well-formed compressed item whose
//           zlib stream carries the bytes (so the inner parsing is reached)
//   mode 3  as a file stream holding one compressed item whose compressed
//           bytes are the input itself (zlib's own error paths)
// Bits 0x10 and 0x20 of the first byte select 16-byte tags and the other
// byte order for the file modes. Every item found is walked (array items
// into their sub-elements, others read whole up to a cap), then the plain
// items are written to a new buffer stream and to a compressing file stream
// and must read back identically. Any failure must be a status or one of
// the library's exceptions; anything else escapes to the caller.
#include "support/stream_check.h"

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "core/array.h"
#include "core/checked_math.h"
#include "except/except.h"
#include "memory/create.h"
#include "ry/array_ptr.h"
#include "serialize/compression.h"
#include "serialize/item.h"
#include "serialize/services.h"
#include "serialize/stream.h"
#include "serialize/stream_exception.h"

namespace ry_test::stream_check {
namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace ser = matrix::serialize;

constexpr int max_items = 64;
constexpr int max_depth = 6;
constexpr std::uint64_t max_read = 1 << 20;
// Tags read per input, whatever the nesting: decompression can turn a short
// input into many items, and the run should stay fast.
constexpr int tag_budget = 20000;
int tags_left = 0;

struct Found {
    std::uint32_t type;
    Bytes data;
};

// A round trip that does not give back what was written.
struct Mismatch {
    const char* what;
};

void check(bool ok, const char* what)
{
    if (!ok) {
        throw Mismatch{what};
    }
}

int anyGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size == nullptr) {
        return 0;
    }
    if (at_current) {
        *offset = api::qoGetStreamOffset(s);
    }
    if (matrix::checked::add_overflows(*offset, *size, size)) {
        return 1;
    }
    return 0;
}

// Walks the items between the current offset and end (or the end of the
// stream at depth 0), collecting the plain top-level items.
std::vector<std::uint64_t> item_starts;

void walk(qoStreamRec_tag* s, int depth, std::uint64_t end, std::vector<Found>* found)
{
    for (int i = 0; i < max_items; ++i) {
        if (depth > 0 && api::qoGetStreamOffset(s) >= end) {
            return;
        }
        if (--tags_left < 0) {
            return;
        }
        if (depth == 0 && item_starts.size() < 8) {
            item_starts.push_back(api::qoGetStreamOffset(s));
        }
        qoItem tag{};
        if (ser::getCurrentItemTagStatus(s, &tag) != 0) {
            return;
        }
        gzipString_tag* g = api::qoGetGzipString(s);
        const std::uint64_t start = api::qoGetStreamOffset(s);
        const std::uint64_t produced = ser::gzipDecompressedTotal(g);
        if (tag.data != nullptr) {
            // An array item's data is an array, not bytes: the writer would
            // take these bytes for one, so a malformed small-form array item
            // is walked past, not written back.
            if (found != nullptr && depth == 0 && tag.type != ser::item_type::array) {
                found->push_back({tag.type, Bytes(tag.smallData, tag.smallData + tag.size)});
            }
        } else if (tag.type == ser::item_type::array && depth < max_depth) {
            std::uint64_t inner_end = 0;
            if (matrix::checked::add_overflows(start, tag.size, &inner_end)) {
                inner_end = ~std::uint64_t{0};
            }
            walk(s, depth + 1, inner_end, nullptr);
        } else if (tag.size <= 64) {
            std::uint8_t fixed[64];
            tag.data = fixed;
            ser::readItemData(s, &tag);
            if (found != nullptr && depth == 0 && tag.type != ser::item_type::array) {
                found->push_back({tag.type, Bytes(fixed, fixed + tag.size)});
            }
            tag.data = nullptr;
        } else if (tag.size <= max_read) {
            ser::StreamBlock block = ser::readItemDataGrowing(s, &tag);
            if (found != nullptr && depth == 0 && tag.type != ser::item_type::array) {
                found->push_back({tag.type, Bytes(block.get(), block.get() + tag.size)});
            }
        }
        std::uint64_t padded = tag.data != nullptr ? 0 : tag.size;
        if (padded != 0 && matrix::checked::add_overflows(padded, (8 - padded % 8) % 8, &padded)) {
            padded = tag.size;
        }
        ser::skipToItemEnd(s, padded, start, depth, produced);
    }
}

// Walks under the library's failure reports; anything else escapes.
void walkAll(qoStreamRec_tag* s, std::vector<Found>* found)
{
    try {
        walk(s, 0, 0, found);
    } catch (const ser::Exception&) {
    } catch (const std::bad_alloc&) {
    } catch (const foundation::core::except::IMsgIDException&) {
    }
    ser::resetNameBuffers(s);
}

// Whole array items and array tags at explicit offsets: the item starts
// the walk found and one offset taken from the input (any value, huge ones
// included).
void readAtOffsets(qoStreamRec_tag* s, const std::vector<std::uint64_t>& starts, std::uint64_t extra)
{
    std::vector<std::uint64_t> offsets(starts.begin(), starts.end());
    offsets.push_back(extra);
    offsets.push_back(ser::current_offset);
    int n = 0;
    for (std::uint64_t at : offsets) {
        if (++n > 10) {
            break;
        }
        qoItem item{};
        char name[64];
        item.nameBuffer = name;
        if (api::qoGetItem(s, &item, at) == 0) {
            matrix::destroyArray(static_cast<ryArray_tag*>(item.data));
        }
        try {
            qoItem tag{};
            ser::readMatrixTag(s, &tag, &at);
            if (ser::isDecompressing(api::qoGetGzipString(s))) {
                ser::skipToItemEnd(s, tag.size, api::qoGetStreamOffset(s), 0, 0);
            }
        } catch (const ser::Exception&) {
        } catch (const std::bad_alloc&) {
        } catch (const foundation::core::except::IMsgIDException&) {
        }
    }
}

// A stand-in array reader: walks the sub-elements and gives an empty double
// array, which the stream layer destroys or hands out like any other.

ryArray_tag* walkingReader(qoStreamRec_tag* s, const qoItem& tag, char*)
{
    const std::uint64_t start = api::qoGetStreamOffset(s);
    const std::uint64_t produced = ser::gzipDecompressedTotal(api::qoGetGzipString(s));
    std::uint64_t end = 0;
    if (matrix::checked::add_overflows(start, tag.size, &end)) {
        end = ~std::uint64_t{0};
    }
    walk(s, 1, end, nullptr);
    ser::skipToItemEnd(s, tag.size, start, 1, produced);
    return api::ryCreateDoubleMatrix(0, 0, ryREAL);
}

// The stand-in reader for the length of one input; the services as they
// were afterwards.
struct ServicesScope {
    ser::StreamServices saved = ser::streamServices();
    ServicesScope()
    {
        ser::StreamServices& s = ser::streamServices();
        s.read_array_item = &walkingReader;
    }
    ~ServicesScope() { ser::streamServices() = saved; }
};

FILE* memoryFile(Bytes& bytes, const char* mode)
{
    return bytes.empty() ? nullptr : fmemopen(bytes.data(), bytes.size(), mode);
}

std::uint64_t offsetFrom(const Bytes& b)
{
    std::uint64_t v = 0;
    if (b.size() >= 8) {
        std::memcpy(&v, b.data() + b.size() - 8, 8);
    }
    return v;
}

void readFileStream(Bytes& file, std::uint16_t flags, bool swapped)
{
    FILE* f = memoryFile(file, "rb");
    if (f == nullptr) {
        return;
    }
    qoStreamRec_tag* s = api::qoCreateFileStream(f, swapped ? 0x0001 : 0, swapped ? 0x4F51 : 0, &anyGrow, nullptr,
                                                 &std::fread, &std::fwrite, &api::qoFseek64, &api::qoFtell64, flags,
                                                 nullptr);
    if (s != nullptr) {
        walkAll(s, nullptr);
        // Whole array items through the status-returning wrapper.
        std::fseek(f, 0, SEEK_SET);
        api::qoSetStreamOffset(s, 0);
        for (int i = 0; i < 8; ++i) {
            qoItem item{};
            if (api::qoGetCurrentItem(s, &item) != 0) {
                break;
            }
            matrix::destroyArray(static_cast<ryArray_tag*>(item.data));
        }
        readAtOffsets(s, item_starts, offsetFrom(file));
        api::qoDisposeFileStream(s);
    }
    std::fclose(f);
}

Bytes compressedItemOf(const std::uint8_t* data, std::size_t n, bool wide, bool swapped, bool deflated)
{
    Bytes z;
    if (deflated) {
        z.resize(compressBound(static_cast<uLong>(n)));
        uLongf zn = static_cast<uLongf>(z.size());
        if (compress(z.data(), &zn, data, static_cast<uLong>(n)) != Z_OK) {
            return {};
        }
        z.resize(zn);
    } else {
        z.assign(data, data + n);
    }
    Bytes tag(wide ? 16 : 8, 0);
    std::uint32_t type = 15;
    std::uint64_t size = z.size();
    if (swapped) {
        type = __builtin_bswap32(type);
        size = wide ? __builtin_bswap64(size) : __builtin_bswap32(static_cast<std::uint32_t>(size));
    }
    std::memcpy(tag.data(), &type, 4);
    std::memcpy(tag.data() + (wide ? 8 : 4), &size, wide ? 8 : 4);
    tag.insert(tag.end(), z.begin(), z.end());
    return tag;
}

// Writes the items found to a stream of the same form and reads them back.
void roundTrip(const std::vector<Found>& items, std::uint16_t flags, bool swapped)
{
    if (items.empty()) {
        return;
    }
    const std::uint16_t version = swapped ? 0x0001 : 0;
    const std::uint16_t endian = swapped ? 0x4F51 : 0;
    std::uint64_t total = 64;
    for (const Found& f : items) {
        total += 32 + f.data.size();
    }

    // Buffer stream.
    qoStreamRec_tag* w = api::qoCreateBufferStream(nullptr, version, endian, nullptr, nullptr, nullptr, nullptr, flags);
    if (w == nullptr) {
        return;
    }
    std::vector<const Found*> written;
    for (const Found& f : items) {
        qoItem item{};
        item.type = f.type;
        item.size = f.data.size();
        item.data = const_cast<std::uint8_t*>(f.data.data());
        const int rc = api::qoPutItem(w, &item, nullptr);
        if (rc == -1) {
            continue;  // a type the writer does not take (the reader accepts any)
        }
        check(rc == 0, "buffer write");
        written.push_back(&f);
    }
    Bytes bytes;
    if (const auto* p = static_cast<const std::uint8_t*>(api::qoGetStreamPtr(w))) {
        bytes.assign(p, p + ser::getStreamBufferSize(w));
    }
    api::qoDisposeBufferStream(w);
    qoStreamRec_tag* r = ser::createBufferStream(bytes.data(), bytes.size(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    for (const Found* f : written) {
        qoItem tag{};
        ser::getCurrentItemTag(r, &tag);
        check(tag.type == f->type && tag.size == f->data.size(), "buffer tag");
        const std::uint64_t start = api::qoGetStreamOffset(r);
        Bytes got(f->data.size());
        if (tag.data != nullptr) {
            std::memcpy(got.data(), tag.data, got.size());
        } else if (!got.empty()) {
            tag.data = got.data();
            ser::readItemData(r, &tag);
            ser::skipToItemEnd(r, (tag.size + 7) / 8 * 8, start, 0, 0);
        }
        check(got == f->data, "buffer data");
    }
    api::qoSetStreamPtr(r, nullptr);
    api::qoDisposeBufferStream(r);

    // Compressing file stream over memory.
    Bytes file(total * 2 + 65536);
    FILE* fh = fmemopen(file.data(), file.size(), "w+b");
    if (fh == nullptr) {
        return;
    }
    qoStreamRec_tag* cw = api::qoCreateFileStream(fh, version, endian, &anyGrow, nullptr, &std::fread, &std::fwrite,
                                                  &api::qoFseek64, &api::qoFtell64,
                                                  static_cast<std::uint16_t>(flags | 0x08), nullptr);
    for (const Found* f : written) {
        qoItem item{};
        item.type = f->type;
        item.size = f->data.size();
        item.data = const_cast<std::uint8_t*>(f->data.data());
        check(api::qoPutItemAtCurrentOffsetWrapper(cw, &item) == 0, "compressed write");
    }
    api::qoDisposeFileStream(cw);
    std::fseek(fh, 0, SEEK_SET);
    qoStreamRec_tag* cr = api::qoCreateFileStream(fh, version, endian, &anyGrow, nullptr, &std::fread, &std::fwrite,
                                                  &api::qoFseek64, &api::qoFtell64, flags, nullptr);
    for (const Found* f : written) {
        qoItem tag{};
        ser::getCurrentItemTag(cr, &tag);
        check(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(cr)), "compressed item");
        check(tag.type == f->type && tag.size == f->data.size(), "compressed tag");
        Bytes got(f->data.size());
        if (tag.data != nullptr) {
            std::memcpy(got.data(), tag.data, got.size());
        } else if (!got.empty()) {
            tag.data = got.data();
            ser::readItemData(cr, &tag);
        }
        ser::skipToItemEnd(cr, tag.size, 0, 0, 0);
        check(got == f->data, "compressed data");
    }
    api::qoDisposeFileStream(cr);
    std::fclose(fh);
}


// --- the seed corpus: streams made by this library's own writer in every
// form the checks read.

int seedGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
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

void putItem(qoStreamRec_tag* s, std::uint32_t type, const void* data, std::uint64_t size)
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
    putItem(s, 2, bytes, 3);
    putItem(s, 5, ints, 8);
    putItem(s, 9, doubles, 24);
    putItem(s, 17, text, 10);
    putItem(s, 13, nullptr, 0);
    // One item larger than the compressor's input buffer.
    static std::vector<std::uint16_t> large(9000);
    for (std::size_t i = 0; i < large.size(); ++i) {
        large[i] = static_cast<std::uint16_t>(i % 300);
    }
    putItem(s, 4, large.data(), large.size() * 2);
    const std::uint32_t flags[2] = {6, 0};
    const std::int32_t dims[2] = {1, 3};
    const std::uint64_t width = ser::tagWidth(s);
    const std::uint64_t sub = (width + 8) + (width + 8) + width + (width + 24);
    ser::writeNormalTag(s, ser::item_type::array, sub);
    putItem(s, 6, flags, 8);
    putItem(s, 5, dims, 8);
    putItem(s, 1, "x", 1);
    putItem(s, 9, doubles, 24);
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
    qoStreamRec_tag* s = api::qoCreateFileStream(f, swapped ? 0x0001 : 0, swapped ? 0x4F51 : 0, &seedGrow, nullptr,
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

void run(const std::uint8_t* data, std::size_t size)
{
    if (size < 1) {
        return;
    }
    ServicesScope services;
    tags_left = tag_budget;
    item_starts.clear();
    const std::uint8_t mode = data[0];
    Bytes body(data + 1, data + size);
    const bool wide = (mode & 0x10) != 0;
    const bool swapped = (mode & 0x20) != 0;
    const std::uint16_t flags = wide ? 0x20 : 0;
    switch (mode & 3) {
    case 0: {
        qoStreamRec_tag* s = nullptr;
        try {
            s = ser::createBufferStream(body.empty() ? nullptr : body.data(), body.size(), 0, 0, nullptr, nullptr,
                                        nullptr, nullptr, 0);
        } catch (const foundation::core::except::IMsgIDException&) {
            return;  // a header that is present but not valid
        }
        if (s == nullptr) {
            return;
        }
        std::vector<Found> found;
        walkAll(s, &found);
        readAtOffsets(s, item_starts, offsetFrom(body));
        const std::uint16_t stream_flags = static_cast<std::uint16_t>(s->flags_ & 0x20);
        const bool stream_swapped = ser::isSwappedStream(s);
        api::qoSetStreamPtr(s, nullptr);
        api::qoDisposeBufferStream(s);
        roundTrip(found, stream_flags, stream_swapped);
        break;
    }
    case 1:
        readFileStream(body, flags, swapped);
        break;
    case 2: {
        Bytes file = compressedItemOf(body.data(), body.size(), wide, swapped, true);
        readFileStream(file, flags, swapped);
        break;
    }
    case 3: {
        Bytes file = compressedItemOf(body.data(), body.size(), wide, swapped, false);
        readFileStream(file, flags, swapped);
        break;
    }
    }
}

}  // namespace

std::string check_input(const std::uint8_t* data, std::size_t size)
{
    try {
        run(data, size);
    } catch (const Mismatch& m) {
        return std::string("round trip mismatch: ") + m.what;
    }
    return "";
}

std::vector<Seed> seed_inputs()
{
    std::vector<Seed> seeds;
    auto add = [&](const std::string& name, std::uint8_t mode, const Bytes& body) {
        Bytes input(body.size() + 1);
        input[0] = mode;
        if (!body.empty()) {
            std::memcpy(input.data() + 1, body.data(), body.size());
        }
        seeds.push_back({name, std::move(input)});
    };
    for (int wide = 0; wide < 2; ++wide) {
        for (int swapped = 0; swapped < 2; ++swapped) {
            const std::uint16_t flags = wide ? 0x20 : 0;
            const std::uint8_t form = static_cast<std::uint8_t>((wide ? 0x10 : 0) | (swapped ? 0x20 : 0));
            const std::string tag = std::to_string(wide) + std::to_string(swapped);
            add("buffer-" + tag, 0, bufferStream(flags, swapped));
            const Bytes plain = fileStream(flags, swapped);
            add("file-" + tag, static_cast<std::uint8_t>(form | 1), plain);
            add("compressed-file-" + tag, static_cast<std::uint8_t>(form | 1),
                 fileStream(static_cast<std::uint16_t>(flags | 0x08), swapped));
            add("inner-" + tag, static_cast<std::uint8_t>(form | 2), plain);
            Bytes z(compressBound(static_cast<uLong>(plain.size())));
            uLongf n = static_cast<uLongf>(z.size());
            if (compress(z.data(), &n, plain.data(), static_cast<uLong>(plain.size())) == Z_OK) {
                z.resize(n);
                add("zlib-" + tag, static_cast<std::uint8_t>(form | 3), z);
            }
        }
    }
    return seeds;
}

}  // namespace ry_test::stream_check
