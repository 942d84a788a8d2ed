// Items: the exact bytes of tags, small elements, padding and the stream
// header; round trips of every plain item type through buffer and file
// streams in both tag widths and both byte orders; streams of the other
// byte order; positioning and skipping.
#include <gtest/gtest.h>

#include <ostream>

#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "mem/mem.h"
#include "stream_test_support.h"

using namespace serialize_test;

namespace {

// Three 16-bit words and two zero bytes, least significant byte first: version 0x0100, byte order
// mark 0x514F, then a word that is 0 for 8-byte tags and 1 for 16-byte tags.
const Bytes header8 = {0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0};
const Bytes header16 = {0x00, 0x01, 0x4F, 0x51, 1, 0, 0, 0};

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The bytes count up from first and wrap after 255, so a long sequence repeats every 256 bytes;
// sequence(3, 254) is 254, 255, 0.
Bytes sequence(std::size_t n, std::uint8_t first = 1)
{
    Bytes b(n);
    std::iota(b.begin(), b.end(), first);
    return b;
}

// --- exact bytes ------------------------------------------------------------------------------------

struct LayoutCase {
    const char* what;
    bool wide;
    std::uint32_t type;
    Bytes data;
    Bytes expected;  // after the stream header
};

void PrintTo(const LayoutCase& c, std::ostream* os) { *os << c.what; }

class ItemLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(ItemLayout, IsExactlyTheseBytes)
{
    const LayoutCase& c = GetParam();
    BufferStream s = newBufferStream(c.wide ? 0x20 : 0);
    qoItem item = plainItem(c.type, c.data.data(), c.data.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &item, nullptr), 0) << c.what;
    EXPECT_EQ(bufferBytes(s.get()), concat({c.wide ? header16 : header8, c.expected})) << c.what;
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 8 + c.expected.size()) << c.what;
}

// An item of 1 to 4 bytes, or 1 to 8 with 16-byte tags, is small: its first word holds the type in
// the low half and the size in the high half, and the data follow inside the same 8 or 16 bytes.
// Otherwise a whole tag comes first and the data are padded with zeros to a multiple of 8, not of
// 16: nine bytes under a 16-byte tag take 16 + 9 + 7 = 32. Size 0 takes the normal form, since a
// zero high half is what marks that form.
INSTANTIATE_TEST_SUITE_P(
    Table, ItemLayout,
    ::testing::Values(
        LayoutCase{"3 bytes small, one zero after", false, 2, {0xAA, 0xBB, 0xCC},
                   {0x02, 0x00, 0x03, 0x00, 0xAA, 0xBB, 0xCC, 0x00}},
        LayoutCase{"4 bytes small", false, 5, {1, 2, 3, 4}, {0x05, 0x00, 0x04, 0x00, 1, 2, 3, 4}},
        LayoutCase{"5 bytes normal, 3 padding", false, 5, {1, 2, 3, 4, 5},
                   {0x05, 0, 0, 0, 0x05, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}},
        LayoutCase{"8 bytes normal in 8-byte tags", false, 9, {1, 2, 3, 4, 5, 6, 7, 8},
                   {0x09, 0, 0, 0, 0x08, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        LayoutCase{"size 0 is a bare normal tag", false, 5, {}, {0x05, 0, 0, 0, 0, 0, 0, 0}},
        LayoutCase{"8 bytes small in 16-byte tags", true, 9, {1, 2, 3, 4, 5, 6, 7, 8},
                   {0x09, 0x00, 0x08, 0x00, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8}},
        LayoutCase{"1 byte small in 16-byte tags", true, 16, {'x'},
                   {0x10, 0x00, 0x01, 0x00, 0, 0, 0, 0, 'x', 0, 0, 0, 0, 0, 0, 0}},
        LayoutCase{"9 bytes normal in 16-byte tags", true, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9},
                   {0x02, 0, 0, 0, 0, 0, 0, 0, 0x09, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0, 0, 0,
                    0}},
        LayoutCase{"size 0 in 16-byte tags", true, 17, {}, {17, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}),
    [](const ::testing::TestParamInfo<LayoutCase>& i) { return caseName(i.param.what); });

TEST(StreamHeader, IsWrittenOnceAndAgainAfterReset)
{
    BufferStream s = newBufferStream(0);
    Bytes a = {7};
    Bytes b = {8, 9};
    qoItem ia = plainItem(2, a.data(), a.size());
    qoItem ib = plainItem(2, b.data(), b.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &ia, nullptr), 0);
    ASSERT_EQ(api::qoPutItem(s.get(), &ib, nullptr), 0);
    const Bytes first = {0x02, 0, 1, 0, 7, 0, 0, 0};
    const Bytes second = {0x02, 0, 2, 0, 8, 9, 0, 0};
    EXPECT_EQ(bufferBytes(s.get()), concat({header8, first, second}));

    // Reset puts the offset back to 0 but keeps the stored bytes. The next put has the header at 0
    // and writes ib over ia at 8, while the earlier ib at 16 stays, so second appears twice
    // although the offset is 16.
    api::qoResetBufferStream(s.get());
    ASSERT_EQ(api::qoPutItem(s.get(), &ib, nullptr), 0);
    EXPECT_EQ(bufferBytes(s.get()), concat({header8, second, second})) << "rewritten from offset 0";
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 16u);
}

TEST(StreamHeader, FileStreamsWriteNone)
{
    File f = tempFile();
    FileStream s = fileStream(f.get(), 0);
    Bytes a = {7};
    qoItem ia = plainItem(2, a.data(), a.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &ia, nullptr), 0);
    std::fflush(f.get());
    EXPECT_EQ(fileBytes(f.get()), (Bytes{0x02, 0, 1, 0, 7, 0, 0, 0}));
}

TEST(PutItem, RejectsTypesItDoesNotWriteAndWritesNothing)
{
    Bytes data = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // 0x10002 has 2, a valid type, in its low half; the check has to look at the whole 32-bit
    // value, since the upper half is where small tags keep their size.
    for (std::uint32_t type : {0u, 15u, 18u, 19u, 0x10002u, 0xFFFFFFFFu}) {
        BufferStream s = newBufferStream(0);
        qoItem item = plainItem(type, data.data(), data.size());
        EXPECT_EQ(api::qoPutItem(s.get(), &item, nullptr), -1) << type;
        // A null pointer shows that the refusal comes before the buffer is allocated and before
        // the stream header is written.
        EXPECT_EQ(api::qoGetStreamPtr(s.get()), nullptr) << type;
        EXPECT_EQ(api::qoGetStreamOffset(s.get()), 0u) << type;
    }
    BufferStream s = newBufferStream(0);
    qoItem array = plainItem(14, nullptr, 0);
    // With the array writer installed a NULL array is a missing array.
    EXPECT_EQ(api::qoPutItem(s.get(), &array, nullptr), 0);
    qoItem no_data = plainItem(2, nullptr, 5);
    EXPECT_EQ(api::qoPutItem(s.get(), &no_data, nullptr), -1);
    EXPECT_EQ(api::qoPutItem(nullptr, &no_data, nullptr), -1);
}

TEST(PutItem, SizesBeyond32BitsNeedWideTags)
{
    BufferStream s = newBufferStream(0);
    Bytes one = {1};
    // The item claims 2^32 bytes with one byte behind its pointer, so the size has to be refused
    // before the data are touched. An 8-byte tag has 32 bits for the size, and 2^32 is the first
    // value that does not fit.
    qoItem item = plainItem(2, one.data(), std::uint64_t{1} << 32);
    const long before = foundation::core::mem::test::outstanding_blocks();
    EXPECT_EQ(api::qoPutItem(s.get(), &item, nullptr), 2);
    EXPECT_EQ(api::qoGetStreamPtr(s.get()), nullptr) << "no room asked for";
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before);

    // Sizes that cannot be padded or added up fail without allocating.
    BufferStream w = newBufferStream(0x20);
    // 2^64 - 3 cannot be rounded up to a multiple of 8 in 64 bits, so the size check itself
    // answers 2.
    item.size = std::numeric_limits<std::uint64_t>::max() - 2;
    EXPECT_EQ(api::qoPutItem(w.get(), &item, nullptr), 2);
    // 2^64 - 41 pads to 2^64 - 40, and with the 16-byte tag and the 8-byte header the total is
    // 2^64 - 16. That still fits 64 bits, so the request gets as far as the grow callback and
    // fails with 1.
    item.size = std::numeric_limits<std::uint64_t>::max() - 40;
    EXPECT_EQ(api::qoPutItem(w.get(), &item, nullptr), 1) << "the grow callback cannot make the room";
    EXPECT_EQ(api::qoGetStreamPtr(w.get()), nullptr);
}

TEST(PutItem, OutOfMemoryAndShortWrites)
{
    Bytes data = sequence(40);
    qoItem item = plainItem(2, data.data(), data.size());
    BufferStream s = newBufferStream(0);
    // The counter is set once the stream exists, so the first allocation made by the put is the
    // one that fails; setting it to 0 turns failing off again for the rest of the test.
    foundation::core::mem::test::fail_nth_allocation(1);
    EXPECT_EQ(api::qoPutItem(s.get(), &item, nullptr), 1);
    foundation::core::mem::test::fail_nth_allocation(0);

    // A write callback that falls short.
    auto short_write = [](qoStreamRec_tag* st, const void* src, std::uint64_t n) -> std::uint64_t {
        // Writes of up to 8 bytes go through whole and longer ones lose their last byte: a request
        // for 40 bytes stores 39 and returns 39, which the put has to report as status 2.
        return ser::defaultWrite(st, src, n > 8 ? n - 1 : n);
    };
    BufferStream t(api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, short_write, nullptr, 0));
    EXPECT_EQ(api::qoPutItem(t.get(), &item, nullptr), 2);
}

TEST(PutItem, AtAnExplicitOffset)
{
    BufferStream s = newBufferStream(0);
    Bytes a = sequence(12);
    qoItem ia = plainItem(2, a.data(), a.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &ia, nullptr), 0);
    ASSERT_EQ(api::qoGetStreamOffset(s.get()), 32u);
    Bytes b = {0xEE, 0xFF};
    qoItem ib = plainItem(2, b.data(), b.size());
    // The first item's tag is at 8 and its data at 16, so ib overwrites the tag and the old data
    // remain. Afterwards the stream stands behind the new item at 16, not back at 32.
    std::uint64_t at = 8;
    ASSERT_EQ(api::qoPutItem(s.get(), &ib, &at), 0);
    EXPECT_EQ(at, 8u);
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 16u);
    Bytes bytes = bufferBytes(s.get());
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 16), (Bytes{0x02, 0, 2, 0, 0xEE, 0xFF, 0, 0}));

    at = ser::current_offset;
    ASSERT_EQ(api::qoPutItem(s.get(), &ib, &at), 0);
    EXPECT_EQ(at, 16u) << "all ones is the current offset";
}

TEST(PutItem, AtAnExplicitOffsetOfAFileStreamMovesTheHandle)
{
    File f = tempFile();
    FileStream s = fileStream(f.get(), 0);
    Bytes a = sequence(12);
    qoItem ia = plainItem(2, a.data(), a.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &ia, nullptr), 0);
    Bytes b = {0xEE, 0xFF};
    qoItem ib = plainItem(2, b.data(), b.size());
    // The file has no stream header, so the first item is an 8-byte tag and 16 bytes of padded
    // data, and offset 8 is where its data begin. The size stays 24 because the write replaces
    // bytes; had the handle not moved, 8 more would have been appended, making 32.
    ASSERT_EQ(api::qoPutItemAtOffsetWrapper(s.get(), &ib, 8), 0);
    std::fflush(f.get());
    Bytes bytes = fileBytes(f.get());
    ASSERT_EQ(bytes.size(), 24u);
    EXPECT_EQ(Bytes(bytes.begin() + 8, bytes.begin() + 16), (Bytes{0x02, 0, 2, 0, 0xEE, 0xFF, 0, 0}));
}

// --- round trips ----------------------------------------------------------------------------------

struct StreamKind {
    bool file;
    bool wide;
    bool swapped;
};

void PrintTo(const StreamKind& c, std::ostream* os) { *os << c.file << c.wide << c.swapped; }

std::string kindName(const ::testing::TestParamInfo<StreamKind>& info)
{
    return std::string(info.param.file ? "File" : "Buffer") + (info.param.wide ? "Wide" : "Narrow") +
           (info.param.swapped ? "Swapped" : "Native");
}

class RoundTrip : public ::testing::TestWithParam<StreamKind> {};

// Every plain type at sizes around the small-element limits, written one
// after the other, then read back in order.
TEST_P(RoundTrip, EveryPlainItemTypeReadsBackAsWritten)
{
    const StreamKind k = GetParam();
    const std::uint16_t flags = k.wide ? 0x20 : 0;
    // The swapped version and mark are 0x0100 and 0x514F with their bytes exchanged; two zeros
    // select the machine's own order.
    const std::uint16_t version = k.swapped ? 0x0001 : 0;
    const std::uint16_t endian = k.swapped ? 0x4F51 : 0;
    // Type 14, the array, and type 15, which qoPutItem refuses, are left out.
    const std::uint32_t types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17};
    // 4 and 5, and 8 and 9, lie on both sides of the small-form limits. Sizes such as 5 or 23 are
    // not whole elements of the wider types, and the bytes still have to come back unchanged.
    const std::size_t sizes[] = {0, 1, 2, 4, 5, 8, 9, 16, 23, 8200};

    struct Written {
        std::uint32_t type;
        Bytes data;
    };
    std::vector<Written> written;
    for (std::uint32_t type : types) {
        for (std::size_t size : sizes) {
            // Type and size set the first byte, so a mix-up of neighbouring items shows in the
            // data: type 9 with size 23 starts at 9 * 16 + 23 = 167.
            written.push_back({type, sequence(size, static_cast<std::uint8_t>(type * 16 + size))});
        }
    }

    // Declared before the streams, f is destroyed after them, so neither file stream outlives the
    // FILE it uses. w points at whichever stream is in use and owns nothing.
    File f;
    BufferStream bs;
    FileStream fs;
    qoStreamRec_tag* w = nullptr;
    if (k.file) {
        f = tempFile();
        fs = fileStream(f.get(), flags, version, endian);
        w = fs.get();
    } else {
        bs = newBufferStream(flags, version, endian);
        w = bs.get();
    }
    ASSERT_NE(w, nullptr);
    for (Written& item : written) {
        const Bytes before = item.data;
        qoItem q = plainItem(item.type, item.data.data(), item.data.size());
        ASSERT_EQ(api::qoPutItem(w, &q, nullptr), 0) << item.type << " " << item.data.size();
        EXPECT_EQ(item.data, before) << "the caller's data is left as it was";
    }
    EXPECT_EQ(api::qoGetStreamOffset(w) % 8, 0u);

    Bytes bytes;
    FileStream rfs;
    qoStreamRec_tag* r = nullptr;
    std::unique_ptr<ReadStream> rs;
    if (k.file) {
        std::fflush(f.get());
        std::fseek(f.get(), 0, SEEK_SET);
        // File streams have no header to learn from, so the reader gets the same flags, version
        // and byte order as the writer. The buffer reader in the other branch takes them from the
        // header, and the checks there confirm what it found.
        rfs = fileStream(f.get(), flags, version, endian);
        r = rfs.get();
    } else {
        bytes = bufferBytes(w);
        rs = std::make_unique<ReadStream>(bytes);
        r = rs->get();
        EXPECT_EQ(r->endian_, endian == 0 ? 0x514F : endian);
        EXPECT_EQ(r->flags_ & 0x20u, flags);
    }
    for (const Written& item : written) {
        qoItem tag{};
        ASSERT_NO_THROW(ser::getCurrentItemTag(r, &tag)) << item.type << " " << item.data.size();
        EXPECT_EQ(tag.type, item.type);
        ASSERT_EQ(tag.size, item.data.size());
        Bytes got(item.data.size());
        const std::uint64_t start = api::qoGetStreamOffset(r);
        // A small element arrives with its tag, and tag.data already points at the bytes.
        // Otherwise the data are still in the stream and the caller supplies the buffer.
        if (tag.data != nullptr) {
            std::memcpy(got.data(), tag.data, got.size());
        } else {
            tag.data = got.data();
            ser::readItemData(r, &tag);
            // Reading the data stops short of the padding, which has to be passed here: 23 bytes
            // round up to 24, so one byte is skipped. Without this the next tag would be read from
            // the padding.
            ser::skipToItemEnd(r, (tag.size + 7) / 8 * 8, start, 0, 0);
        }
        EXPECT_EQ(got, item.data) << item.type << " " << item.data.size();
    }
    qoItem end{};
    // Status 3, a short read, shows that the loop consumed the stream to its last byte.
    EXPECT_EQ(ser::getCurrentItemTagStatus(r, &end), 3);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RoundTrip,
                         ::testing::Values(StreamKind{false, false, false}, StreamKind{false, true, false},
                                           StreamKind{false, false, true}, StreamKind{false, true, true},
                                           StreamKind{true, false, false}, StreamKind{true, true, false},
                                           StreamKind{true, false, true}, StreamKind{true, true, true}),
                         kindName);

// --- the other byte order -------------------------------------------------------------------------
// These bytes are what a writer of the other byte order produces: every
// value most significant byte first.

const Bytes other_header8 = {0x01, 0x00, 0x51, 0x4F, 0x00, 0x00, 0x00, 0x00};
const Bytes other_header16 = {0x01, 0x00, 0x51, 0x4F, 0x00, 0x01, 0x00, 0x00};
const Bytes be_1_5 = {0x3F, 0xF8, 0, 0, 0, 0, 0, 0};    // 1.5
const Bytes be_m2 = {0xC0, 0x00, 0, 0, 0, 0, 0, 0};     // -2.0

// The first word of a small tag is one 32-bit value, 0x00040005 for the int32 here. Most
// significant byte first puts the size 4 ahead of the type 5, the reverse of the order in the
// layout table.
const Bytes other_stream8 = concat({other_header8,
                                    // double [1.5 -2], normal form
                                    {0, 0, 0, 9, 0, 0, 0, 16}, be_1_5, be_m2,
                                    // int32 0x01020304, small form
                                    {0x00, 0x04, 0x00, 0x05, 0x01, 0x02, 0x03, 0x04},
                                    // int16 [0x0102 0x0304 0x0506], normal form, padded
                                    {0, 0, 0, 3, 0, 0, 0, 6, 1, 2, 3, 4, 5, 6, 0, 0}});

const Bytes other_stream16 = concat({other_header16,
                                     // uint64 [1 2], normal form with its size as one 64-bit value
                                     {0, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 16},
                                     {0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 2},
                                     // double 1.5, small form with 8 carried bytes
                                     {0x00, 0x08, 0x00, 0x09, 0, 0, 0, 0}, be_1_5,
                                     // uint16 [0xA1B2 0xC3D4], small form
                                     {0x00, 0x04, 0x00, 0x04, 0, 0, 0, 0, 0xA1, 0xB2, 0xC3, 0xD4, 0, 0, 0, 0}});

template <class T>
T loadAt(const std::uint8_t* p, std::size_t i)
{
    T v;
    std::memcpy(&v, p + i * sizeof(T), sizeof v);
    return v;
}

TEST(OtherByteOrder, EightByteTagsReadAsTheirWriterMeantThem)
{
    Bytes data = other_stream8;
    ReadStream r(data);
    ASSERT_EQ(r.get()->endian_, 0x4F51);
    qoItem t{};
    double d[2] = {};
    ser::getCurrentItemTag(r.get(), &t);
    ASSERT_EQ(t.type, 9u);
    ASSERT_EQ(t.size, 16u);
    t.data = d;
    ser::readItemData(r.get(), &t);
    EXPECT_EQ(d[0], 1.5);
    EXPECT_EQ(d[1], -2.0);

    ser::getCurrentItemTag(r.get(), &t);
    EXPECT_EQ(t.type, 5u);
    ASSERT_EQ(t.size, 4u);
    EXPECT_EQ(loadAt<std::int32_t>(t.smallData, 0), 0x01020304);

    ser::getCurrentItemTag(r.get(), &t);
    EXPECT_EQ(t.type, 3u);
    ASSERT_EQ(t.size, 6u);
    std::int16_t h[3] = {};
    t.data = h;
    const std::uint64_t start = api::qoGetStreamOffset(r.get());
    ser::readItemData(r.get(), &t);
    EXPECT_EQ(h[0], 0x0102);
    EXPECT_EQ(h[2], 0x0506);
    ser::skipToItemEnd(r.get(), 8, start, 0, 0);
    EXPECT_EQ(ser::getCurrentItemTagStatus(r.get(), &t), 3);
}

TEST(OtherByteOrder, SixteenByteTagSizeIsOneSixtyFourBitValue)
{
    Bytes data = other_stream16;
    ReadStream r(data);
    ASSERT_EQ(r.get()->flags_ & 0x20u, 0x20u);
    qoItem t{};
    ser::getCurrentItemTag(r.get(), &t);
    ASSERT_EQ(t.type, 13u);
    ASSERT_EQ(t.size, 16u);
    std::uint64_t v[2] = {};
    t.data = v;
    ser::readItemData(r.get(), &t);
    EXPECT_EQ(v[0], 1u);
    EXPECT_EQ(v[1], 2u);

    ser::getCurrentItemTag(r.get(), &t);
    EXPECT_EQ(t.type, 9u);
    ASSERT_EQ(t.size, 8u);
    EXPECT_EQ(loadAt<double>(t.smallData, 0), 1.5) << "8 carried bytes swap as one double";

    ser::getCurrentItemTag(r.get(), &t);
    EXPECT_EQ(t.type, 4u);
    ASSERT_EQ(t.size, 4u);
    // The four carried bytes are swapped as two 16-bit elements. Swapped as one 32-bit word, the
    // two values would come out exchanged, 0xC3D4 first.
    EXPECT_EQ(loadAt<std::uint16_t>(t.smallData, 0), 0xA1B2);
    EXPECT_EQ(loadAt<std::uint16_t>(t.smallData, 1), 0xC3D4);
}

// A stream this library writes in the other byte order is byte for byte
// what that machine writes, so both read back the same way.
TEST(OtherByteOrder, OurWriterProducesTheOtherMachinesBytes)
{
    {
        BufferStream s = newBufferStream(0, 0x0001, 0x4F51);
        double d[2] = {1.5, -2.0};
        std::int32_t i = 0x01020304;
        std::int16_t h[3] = {0x0102, 0x0304, 0x0506};
        qoItem a = plainItem(9, d, sizeof d);
        qoItem b = plainItem(5, &i, sizeof i);
        qoItem c = plainItem(3, h, sizeof h);
        ASSERT_EQ(api::qoPutItem(s.get(), &a, nullptr), 0);
        ASSERT_EQ(api::qoPutItem(s.get(), &b, nullptr), 0);
        ASSERT_EQ(api::qoPutItem(s.get(), &c, nullptr), 0);
        EXPECT_EQ(bufferBytes(s.get()), other_stream8);
        EXPECT_EQ(d[0], 1.5) << "caller data not swapped";
    }
    {
        BufferStream s = newBufferStream(0x20, 0x0001, 0x4F51);
        std::uint64_t v[2] = {1, 2};
        double d = 1.5;
        std::uint16_t u[2] = {0xA1B2, 0xC3D4};
        qoItem a = plainItem(13, v, sizeof v);
        qoItem b = plainItem(9, &d, sizeof d);
        qoItem c = plainItem(4, u, sizeof u);
        ASSERT_EQ(api::qoPutItem(s.get(), &a, nullptr), 0);
        ASSERT_EQ(api::qoPutItem(s.get(), &b, nullptr), 0);
        ASSERT_EQ(api::qoPutItem(s.get(), &c, nullptr), 0);
        EXPECT_EQ(bufferBytes(s.get()), other_stream16);
    }
}

TEST(OtherByteOrder, LargeSizesKeepTheirHalvesInPlace)
{
    // Size 0x0000000100000008 in the other byte order: a per-word reversal
    // would read 0x0000000800000001 instead.
    Bytes data = concat({other_header16, {0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 8}});
    ReadStream r(data);
    qoItem t{};
    ser::getCurrentItemTag(r.get(), &t);
    EXPECT_EQ(t.size, 0x0000000100000008u);
}

// --- skipping and positioning ---------------------------------------------------------------------

TEST(SkipToItemEnd, MovesForwardToTheEnd)
{
    // The item's tag is at 8 and its data at 16; 20 bytes are padded to 24, so the next item is at
    // 16 + 24 = 40.
    Bytes data = concat({header8, {2, 0, 0, 0, 20, 0, 0, 0}, sequence(24), {2, 0, 1, 0, 0x77, 0, 0, 0}});
    ReadStream r(data);
    qoItem t{};
    ser::getCurrentItemTag(r.get(), &t);
    ser::skipToItemEnd(r.get(), 24, 16, 0, 0);
    EXPECT_EQ(api::qoGetStreamOffset(r.get()), 40u);
    ser::skipToItemEnd(r.get(), 24, 16, 0, 0);
    EXPECT_EQ(api::qoGetStreamOffset(r.get()), 40u) << "already at the end: nothing";
    ser::getCurrentItemTag(r.get(), &t);
    EXPECT_EQ(t.smallData[0], 0x77);
}

TEST(SkipToItemEnd, NeverMovesBackwards)
{
    Bytes data = concat({header8, sequence(64)});
    ReadStream r(data);
    api::qoSetStreamOffset(r.get(), 48);
    // An end that wraps past 2^64 would be a step back if added modulo 2^64.
    try {
        // 2^64 - 8 plus the start 16 is 2^64 + 8, which modulo 2^64 is 8, an offset before 48. The
        // call must throw and leave the offset alone.
        ser::skipToItemEnd(r.get(), std::numeric_limits<std::uint64_t>::max() - 7, 16, 0, 0);
        FAIL() << "no exception";
    } catch (const ser::WrongSize& e) {
        EXPECT_EQ(e.status(), -1);
    }
    EXPECT_EQ(api::qoGetStreamOffset(r.get()), 48u);
    // An item whose contents ran past its stated end.
    EXPECT_THROW(ser::skipToItemEnd(r.get(), 16, 16, 0, 0), ser::WrongSize);
    EXPECT_EQ(api::qoGetStreamOffset(r.get()), 48u);
}

TEST(SkipToItemEnd, FileStreamsSeekForwardOnly)
{
    File f = tempFile();
    writeFile(f.get(), sequence(64));
    FileStream s = fileStream(f.get(), 0);
    std::fseek(f.get(), 40, SEEK_SET);
    // The FILE position and the stream's own offset are kept apart, so both are set to 40 here;
    // the skip then moves both by 8 to the end at 8 + 40 = 48.
    api::qoSetStreamOffset(s.get(), 40);
    ser::skipToItemEnd(s.get(), 40, 8, 0, 0);
    EXPECT_EQ(std::ftell(f.get()), 48);
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 48u);
    EXPECT_THROW(ser::skipToItemEnd(s.get(), 8, 8, 0, 0), ser::WrongSize);
    // This end, 2^64 - 93, does not wrap and does lie ahead, but the distance from 48 is too large
    // for a signed 64-bit seek, hence the different exception.
    EXPECT_THROW(ser::skipToItemEnd(s.get(), std::numeric_limits<std::uint64_t>::max() - 100, 8, 0, 0),
                 ser::WrongSeekArg);
    EXPECT_EQ(std::ftell(f.get()), 48);
}

TEST(Positioning, ExplicitOffsetsForReading)
{
    Bytes data = concat({header8, {2, 0, 1, 0, 0x11, 0, 0, 0}, {2, 0, 1, 0, 0x22, 0, 0, 0}});
    ReadStream r(data);
    qoItem t{};
    ser::seekAndReadTag(r.get(), &t, 16);
    EXPECT_EQ(t.smallData[0], 0x22);
    ser::seekAndReadTag(r.get(), &t, 8);
    EXPECT_EQ(t.smallData[0], 0x11);
    // A small item is used up with its tag, so after the read at 8 the stream stands at 16 and the
    // current offset gives the second item.
    ser::seekAndReadTag(r.get(), &t, ser::current_offset);
    EXPECT_EQ(t.smallData[0], 0x22);
}

// A non-zero result means failure; 42 is easy to recognise when it comes back through the
// exception and as the return value of qoGetItem.
int failingSeek(FILE*, std::int64_t, int) { return 42; }

TEST(Positioning, AFailingSeekIsWrongSeekArgWithItsResult)
{
    File f = tempFile();
    FileStream s(api::qoCreateFileStream(f.get(), 0, 0, &fileGrow, nullptr, &std::fread, &std::fwrite, &failingSeek,
                                         &api::qoFtell64, 0, nullptr));
    qoItem t{};
    try {
        ser::seekAndReadTag(s.get(), &t, 24);
        FAIL() << "no exception";
    } catch (const ser::WrongSeekArg& e) {
        EXPECT_EQ(e.status(), 42);
        EXPECT_EQ(e.offset(), 24u);
    }
    t.type = 14;
    EXPECT_EQ(api::qoGetItem(s.get(), &t, 24), 42);
    FileStream g = fileStream(f.get(), 0);
    // 2^63 does not fit the signed 64-bit offset a seek callback takes, so it is refused on an
    // ordinary file stream too.
    EXPECT_THROW(ser::seekAndReadTag(g.get(), &t, std::uint64_t{1} << 63), ser::WrongSeekArg);
}

// --- reading data -----------------------------------------------------------------------------------

// The bytes of a buffer stream after its 8-byte header, read from a buffer
// stream that knows their length or from a file stream that cannot tell.
struct AfterHeader {
    ReadStream buffer;
    File f = tempFile();
    FileStream file_stream;
    bool file;
    AfterHeader(Bytes& data, bool from_file, std::uint16_t flags) : buffer(data), file(from_file)
    {
        writeFile(f.get(), data);
        // A file stream expects no header, so the handle starts behind it and the tag width comes
        // in through flags. Offsets still count from the start of the file, the same as in the
        // buffer.
        std::fseek(f.get(), 8, SEEK_SET);
        file_stream = fileStream(f.get(), flags);
    }
    qoStreamRec_tag* stream() const { return file ? file_stream.get() : buffer.get(); }
};

// A claim beyond what the stream holds is a short read (status 3, the bytes
// that are there counted), never a block of the claimed size: a buffer
// stream that knows its length refuses it before allocating anything, a file
// stream that cannot tell reads into a block that grows as bytes arrive.
TEST(ReadItemDataGrowing, ClaimsBeyondTheDataAreShortReads)
{
    // 101 is one byte more than is there; 64 MiB and one byte more lie on both sides of the
    // first-block limit; 2^64 - 8 would wrap once the offset of the data is added.
    const std::uint64_t claims[] = {101, std::uint64_t{64} << 20, (std::uint64_t{64} << 20) + 1,
                                    std::uint64_t{1} << 40, std::uint64_t{1} << 60, ~std::uint64_t{0} - 7};
    for (const std::uint64_t claim : claims) {
        Bytes size_bytes(8);
        std::memcpy(size_bytes.data(), &claim, 8);
        Bytes data = concat({header16, {2, 0, 0, 0, 0, 0, 0, 0}, size_bytes, sequence(100)});
        for (const bool file : {false, true}) {
            SCOPED_TRACE(::testing::Message() << "claim " << claim << (file ? " in a file" : " in a buffer"));
            AfterHeader over(data, file, 0x20);
            qoStreamRec_tag* s = over.stream();
            qoItem t{};
            ser::getCurrentItemTag(s, &t);
            ASSERT_EQ(t.size, claim);
            // For the buffer every allocation is made to fail, so getting WrongSize shows that
            // none was needed. For the file allocation has to work, as the bytes that do arrive
            // need a block.
            foundation::core::mem::test::fail_all_allocations(!file);
            try {
                ser::readItemDataGrowing(s, &t);
                ADD_FAILURE() << "no exception";
            } catch (const ser::WrongSize& e) {
                EXPECT_EQ(e.status(), 3);
                EXPECT_EQ(e.expected(), claim);
                EXPECT_EQ(e.got(), 100u);
            } catch (const std::bad_alloc&) {
                ADD_FAILURE() << "allocated for the claim";
            }
            foundation::core::mem::test::fail_all_allocations(false);
            EXPECT_EQ(api::qoGetStreamOffset(s), data.size());
        }
    }
}

// A size the stream can vouch for, or one within the first block of a
// stream that cannot, is read whole into one block: a second allocation
// would fail here.
TEST(ReadItemDataGrowing, ReadsLargeItemsWholeIntoOneBlock)
{
    Bytes payload = sequence(3000000);
    BufferStream w = newBufferStream(0);
    qoItem item = plainItem(2, payload.data(), payload.size());
    ASSERT_EQ(api::qoPutItem(w.get(), &item, nullptr), 0);
    Bytes bytes = bufferBytes(w.get());
    for (const bool file : {false, true}) {
        SCOPED_TRACE(file ? "file" : "buffer");
        AfterHeader over(bytes, file, 0);
        qoStreamRec_tag* s = over.stream();
        qoItem t{};
        ser::getCurrentItemTag(s, &t);
        foundation::core::mem::test::fail_nth_allocation(2);
        ser::StreamBlock block = ser::readItemDataGrowing(s, &t);
        foundation::core::mem::test::fail_nth_allocation(0);
        EXPECT_EQ(Bytes(block.get(), block.get() + t.size), payload);
    }
}

// --- double data in smaller types --------------------------------------------------------------------

TEST(NarrowAndWiden, RoundTripIntegralValuesInPlace)
{
    struct Case {
        std::uint32_t type;
        std::vector<double> values;
    };
    // The values include both ends of each type's range; types 2 to 5 are uint8, int16, uint16 and
    // int32.
    const Case cases[] = {{2, {0, 1, 200, 255}},
                          {3, {-32768, -1, 0, 32767}},
                          {4, {0, 1, 40000, 65535}},
                          {5, {-2147483648.0, -5, 0, 2147483647.0}}};
    for (const Case& c : cases) {
        std::vector<double> buffer = c.values;
        // Source and destination are the same memory, so order matters. Narrowing can pack from
        // the front, but widening must not overwrite values it has yet to read: four uint8 values
        // lie in bytes 0 to 3, and writing the first double there covers bytes 0 to 7.
        ser::narrowDoubleInPlace(buffer.data(), buffer.data(), buffer.size(), c.type);
        ser::widenToDoubleInPlace(buffer.data(), buffer.data(), buffer.size(), c.type);
        EXPECT_EQ(buffer, c.values) << c.type;
    }
}

TEST(NarrowAndWiden, TruncatesTowardZeroAndSaturatesOutOfRange)
{
    // A plain cast of an out-of-range double or a NaN to int32 is undefined in C++, so these have
    // to be sorted out before converting: 1e300 becomes the maximum, -1e300 the minimum and NaN 0.
    const double in[] = {2.9, -2.9, 1e300, -1e300, std::nan("")};
    std::int32_t out[5] = {};
    ser::narrowDoubleInPlace(out, in, 5, 5);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], -2);
    EXPECT_EQ(out[2], std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(out[3], std::numeric_limits<std::int32_t>::min());
    EXPECT_EQ(out[4], 0);
}

TEST(NarrowAndWiden, WidensEveryStoredTypeIncludingLargeUnsigned)
{
    // Read as signed, 2^63 would turn negative. 2^64 - 1 has no exact double and rounds to 2^64,
    // which is why the second expectation is one more than the input.
    const std::uint64_t big[2] = {std::uint64_t{1} << 63, ~std::uint64_t{0}};
    double d[2];
    ser::widenToDoubleInPlace(d, big, 2, 13);
    EXPECT_EQ(d[0], 9223372036854775808.0);
    EXPECT_EQ(d[1], 18446744073709551616.0);
    const std::int8_t small[3] = {-128, 0, 127};
    double e[3];
    ser::restoreDoubleInPlace(e, small, 3, 1);
    EXPECT_EQ(e[0], -128.0);
    EXPECT_EQ(e[2], 127.0);
    const float f[2] = {0.5f, -3.25f};
    double g[2];
    ser::widenToDoubleInPlace(g, f, 2, 7);
    EXPECT_EQ(g[1], -3.25);
    double untouched = 7;
    // Nothing is copied for type 9 even though source and destination differ here, so a caller
    // with separate buffers has to move doubles itself.
    ser::widenToDoubleInPlace(&untouched, f, 1, 9);
    EXPECT_EQ(untouched, 7) << "type 9 is already double";
}

}  // namespace
