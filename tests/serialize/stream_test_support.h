// Helpers shared by the stream-layer tests: owning handles for streams and
// temporary files, a grow callback for file streams, and a stand-in for the
// array item writer and reader (an "array" here is a uint8 vector carried as
// one type-2 sub-element) so the type-14 paths can be driven.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/array.h"
#include "serialize/compression.h"
#include "serialize/item.h"
#include "serialize/services.h"
#include "serialize/stream.h"
#include "serialize/stream_exception.h"

namespace serialize_test {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace ser = matrix::serialize;
using Bytes = std::vector<std::uint8_t>;

struct BufferStreamDisposer {
    void operator()(qoStreamRec_tag* s) const { api::qoDisposeBufferStream(s); }
};
struct FileStreamDisposer {
    void operator()(qoStreamRec_tag* s) const { api::qoDisposeFileStream(s); }
};
using BufferStream = std::unique_ptr<qoStreamRec_tag, BufferStreamDisposer>;
using FileStream = std::unique_ptr<qoStreamRec_tag, FileStreamDisposer>;

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<FILE, FileCloser>;

// A test name made of the letters and digits of a case description.
inline std::string caseName(const char* what)
{
    std::string out;
    bool upper = true;
    for (const char* p = what; *p != '\0'; ++p) {
        const char c = *p;
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
            out += upper && c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
            upper = false;
        } else {
            upper = true;
        }
    }
    return out;
}

inline File tempFile()
{
    File f(std::tmpfile());
    EXPECT_NE(f, nullptr);
    return f;
}

// A grow callback for file streams: any room is available.
inline int fileGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size == nullptr) {
        return 0;
    }
    if (at_current) {
        *offset = api::qoGetStreamOffset(s);
    }
    *size = *offset + *size;
    return 0;
}

inline FileStream fileStream(FILE* f, std::uint16_t flags, std::uint16_t version = 0, std::uint16_t endian = 0)
{
    return FileStream(api::qoCreateFileStream(f, version, endian, &fileGrow, nullptr, &std::fread, &std::fwrite,
                                              &api::qoFseek64, &api::qoFtell64, flags, nullptr));
}

inline BufferStream newBufferStream(std::uint16_t flags, std::uint16_t version = 0, std::uint16_t endian = 0)
{
    return BufferStream(api::qoCreateBufferStream(nullptr, version, endian, nullptr, nullptr, nullptr, nullptr, flags));
}

// A reading stream over bytes whose length it knows; the caller keeps the bytes.
struct ReadStream {
    BufferStream stream;
    explicit ReadStream(Bytes& data)
        : stream(ser::createBufferStream(data.empty() ? nullptr : data.data(), data.size(), 0, 0, nullptr, nullptr,
                                         nullptr, nullptr, 0))
    {
    }
    ~ReadStream()
    {
        if (stream) {
            api::qoSetStreamPtr(stream.get(), nullptr);
        }
    }
    qoStreamRec_tag* get() const { return stream.get(); }
};

inline Bytes bufferBytes(qoStreamRec_tag* s)
{
    const auto* p = static_cast<const std::uint8_t*>(api::qoGetStreamPtr(s));
    return p == nullptr ? Bytes() : Bytes(p, p + ser::getStreamBufferSize(s));
}

inline Bytes fileBytes(FILE* f)
{
    const long here = std::ftell(f);
    std::fseek(f, 0, SEEK_END);
    const long n = std::ftell(f);
    Bytes out(static_cast<std::size_t>(n));
    std::fseek(f, 0, SEEK_SET);
    if (n > 0) {
        EXPECT_EQ(std::fread(out.data(), 1, out.size(), f), out.size());
    }
    std::fseek(f, here, SEEK_SET);
    return out;
}

inline void writeFile(FILE* f, const Bytes& b)
{
    std::fseek(f, 0, SEEK_SET);
    if (!b.empty()) {
        ASSERT_EQ(std::fwrite(b.data(), 1, b.size(), f), b.size());
    }
    std::fflush(f);
    std::fseek(f, 0, SEEK_SET);
}

inline qoItem plainItem(std::uint32_t type, const void* data, std::uint64_t size)
{
    qoItem item{};
    item.type = type;
    item.size = size;
    item.data = const_cast<void*>(data);
    return item;
}

// --- a stand-in for the array item writer and reader ------------------------------------------
// The fake array is an empty uint8 array whose data is a heap copy of bytes,
// released by a counting deleter when the array is destroyed.
ryArray_tag* makeFakeArray(const Bytes& bytes);
Bytes fakeArrayBytes(const ryArray_tag* a);
void destroyFakeArray(ryArray_tag* a);
// Live fake arrays (made minus destroyed), to check that nothing leaks.
long liveFakeArrays();

// Installs the stand-in for the life of the object and restores the
// previous services afterwards.
class FakeArrayCodec {
public:
    FakeArrayCodec();
    ~FakeArrayCodec();
    FakeArrayCodec(const FakeArrayCodec&) = delete;
    FakeArrayCodec& operator=(const FakeArrayCodec&) = delete;
    // From now on the writer writes the tag of its sub-element and then
    // returns status (0: writes normally again).
    static void failWritesWith(int status);

private:
    ser::StreamServices saved_;
};

// Counts the unexpected-end warnings while it lives.
class WarningCounter {
public:
    WarningCounter();
    ~WarningCounter();
    int count() const;

private:
    void (*saved_)();
};

}  // namespace serialize_test
