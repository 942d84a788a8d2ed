// Compressed items: round trips through compressing file streams, the zlib
// stream checked by an independent inflate, offsets, cut and corrupt
// compressed data, compressed items where none may stand.
#include <gtest/gtest.h>

#include <ostream>
#include <zlib.h>

#include <limits>
#include <numeric>
#include <random>

#include "errors/msgid.h"
#include "except/except.h"
#include "stream_test_support.h"

using namespace serialize_test;

namespace {

Bytes concat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// The base runs are seven equal bytes each, 0 to 12 and then over again, and about one byte in
// four has a random amount added. The largest possible value is 12 + 199 = 211, so nothing wraps.
// The standard fixes the output of mt19937 for a given seed, and taking remainders avoids the
// library's distributions, so the same arguments give the same bytes everywhere.
Bytes pattern(std::size_t n, unsigned seed)
{
    // Compressible but not trivial: runs of a few values.
    std::mt19937 gen(seed);
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) {
        b[i] = static_cast<std::uint8_t>((i / 7) % 13 + (gen() % 4 == 0 ? gen() % 200 : 0));
    }
    return b;
}

// The bytes qoPutItem writes for the item on a plain file stream.
Bytes plainItemBytes(std::uint32_t type, const Bytes& data, std::uint16_t flags)
{
    // These bytes serve as the reference for what a compressed item must inflate to. The flags
    // must leave out 0x08, or the reference would be compressed itself; 0x20 has to match the tag
    // width of the stream under test.
    File f = tempFile();
    FileStream s = fileStream(f.get(), flags);
    qoItem item = plainItem(type, data.data(), data.size());
    EXPECT_EQ(api::qoPutItem(s.get(), &item, nullptr), 0);
    std::fflush(f.get());
    return fileBytes(f.get());
}

// A tag taken apart. The size counts the compressed bytes behind the tag, and data_at is their
// position from the start of the file, so data_at + size is where the next item begins.
struct CompressedItem {
    std::uint32_t type;
    std::uint64_t size;
    std::size_t data_at;
};

// Reads the tag in the machine's own byte order, so it does not suit files written in the other
// one. A narrow tag is a 4-byte type and a 4-byte size; a wide one has the type, 4 bytes that are
// skipped and an 8-byte size. Nothing is checked against the length of the file: the whole tag
// must lie inside it.
CompressedItem parseTag(const Bytes& file, std::size_t at, bool wide)
{
    CompressedItem c{};
    std::uint32_t word = 0;
    std::memcpy(&word, file.data() + at, 4);
    c.type = word;
    if (wide) {
        std::memcpy(&c.size, file.data() + at + 8, 8);
        c.data_at = at + 16;
    } else {
        std::uint32_t s32 = 0;
        std::memcpy(&s32, file.data() + at + 4, 4);
        c.size = s32;
        c.data_at = at + 8;
    }
    return c;
}

// Inflates with zlib's own one-call function, apart from the code under test. The expected size is
// an upper bound and not a demand; some callers pass a round 2000 or 200. The spare byte makes a
// result one byte too long visible in the comparison, and anything longer fails with a zlib error.
// The returned length is the one zlib reports.
Bytes independentInflate(const std::uint8_t* data, std::size_t n, std::size_t expected)
{
    Bytes out(expected + 1);
    uLongf out_len = static_cast<uLongf>(out.size());
    EXPECT_EQ(uncompress(out.data(), &out_len, data, static_cast<uLong>(n)), Z_OK);
    out.resize(out_len);
    return out;
}

struct CompressionCase {
    bool wide;
    std::size_t size;  // data bytes of one uint8 item
};

// GoogleTest finds this by the argument's type and prints the case readably instead of as raw
// bytes.
void PrintTo(const CompressionCase& c, std::ostream* os) { *os << c.wide << " " << c.size; }

class CompressedRoundTrip : public ::testing::TestWithParam<CompressionCase> {};

TEST_P(CompressedRoundTrip, IndependentInflateGivesThePlainItemAndReadingGivesTheData)
{
    const CompressionCase c = GetParam();
    // 0x08 asks for compression and 0x20 for 16-byte tags, so the wide cases use 0x28.
    const std::uint16_t flags = c.wide ? 0x28 : 0x08;
    const Bytes data = pattern(c.size, static_cast<unsigned>(c.size));
    File f = tempFile();
    {
        FileStream s = fileStream(f.get(), flags);
        ASSERT_EQ(s->flags_ & 0x08u, 0x08u);
        qoItem item = plainItem(2, data.data(), data.size());
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
        const Bytes second = {1, 2, 3};
        // The size is 2 although the array has three bytes, so the 3 must not reach the file.
        qoItem small = plainItem(4, second.data(), 2);
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &small), 0);
        // The stream keeps an offset of its own. After writing, it must agree with the file
        // handle, including the step back to fill in the tag.
        EXPECT_EQ(api::qoGetStreamOffset(s.get()), static_cast<std::uint64_t>(std::ftell(f.get())));
    }
    std::fflush(f.get());
    const Bytes file = fileBytes(f.get());

    // The file holds two compressed items back to back, each a zlib stream
    // of exactly what a plain stream holds.
    const CompressedItem first = parseTag(file, 0, c.wide);
    ASSERT_EQ(first.type, 15u);
    const Bytes plain = plainItemBytes(2, data, c.wide ? 0x20 : 0);
    // Stops the test before a wrong size could make the inflate read beyond the bytes in memory.
    ASSERT_LE(first.data_at + first.size, file.size());
    EXPECT_EQ(file[first.data_at], 0x78) << "a zlib header";
    EXPECT_EQ(independentInflate(file.data() + first.data_at, first.size, plain.size()), plain);
    // The second tag is looked for right behind the first item's compressed bytes, so padding
    // between the two would be caught here.
    const CompressedItem next = parseTag(file, first.data_at + first.size, c.wide);
    EXPECT_EQ(next.type, 15u);
    EXPECT_EQ(next.data_at + next.size, file.size());

    // A reading stream over the same file opens both transparently.
    std::fseek(f.get(), 0, SEEK_SET);
    // The reader is told the tag width but not that the file is compressed; it has to learn that
    // from type 15.
    FileStream r = fileStream(f.get(), c.wide ? 0x20 : 0);
    qoItem tag{};
    // Opens the compressed item and returns the tag of the item inside it. From here until
    // skipToItemEnd the stream is in its decompressing state.
    ser::getCurrentItemTag(r.get(), &tag);
    EXPECT_TRUE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(r.get())));
    EXPECT_EQ(ser::gzipCompressedSize(api::qoGetGzipString(r.get())), first.size);
    EXPECT_EQ(ser::gzipDataStart(api::qoGetGzipString(r.get())), first.data_at);
    ASSERT_EQ(tag.type, 2u);
    ASSERT_EQ(tag.size, data.size());
    // A null data pointer means that the data is still in the stream and has to be fetched into a
    // buffer of the caller. Otherwise it came along in the tag, as with 3 bytes in a narrow tag or
    // 8 in a wide one, and sits in smallData.
    if (tag.data == nullptr) {
        Bytes got(data.size());
        tag.data = got.data();
        ser::readItemData(r.get(), &tag);
        EXPECT_EQ(got, data);
    } else {
        EXPECT_EQ(Bytes(tag.smallData, tag.smallData + tag.size), data);
    }
    ser::skipToItemEnd(r.get(), tag.size, 0, 0, 0);
    EXPECT_FALSE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(r.get())));
    // Whatever the decompressor read ahead, the file handle must end up exactly behind the first
    // compressed item, or the next tag would be read from the wrong place.
    EXPECT_EQ(std::ftell(f.get()), static_cast<long>(first.data_at + first.size));

    ser::getCurrentItemTag(r.get(), &tag);
    EXPECT_EQ(tag.type, 4u);
    EXPECT_EQ(tag.size, 2u);
    EXPECT_EQ(tag.smallData[1], 2);
    ser::skipToItemEnd(r.get(), tag.size, 0, 0, 0);
    // Status 3 is the answer at the end of the file, and it comes without an exception from this
    // variant.
    EXPECT_EQ(ser::getCurrentItemTagStatus(r.get(), &tag), 3);
}

// The sizes lie around the limits. With its 8-byte tag, an item of 8184 bytes fills exactly one
// piece of 8192, and 8185 runs over by a byte. Three narrow bytes and eight wide ones still fit in
// the tag, while nine wide ones do not. The last sizes need many pieces.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CompressedRoundTrip,
    ::testing::Values(CompressionCase{false, 3}, CompressionCase{false, 100}, CompressionCase{false, 8184},
                      CompressionCase{false, 8185},
                      // 8 tag bytes + 24568: the input buffer is filled once, then exactly two whole pieces.
                      CompressionCase{false, 24568}, CompressionCase{false, 300001}, CompressionCase{true, 8},
                      CompressionCase{true, 9}, CompressionCase{true, 100000}),
    [](const ::testing::TestParamInfo<CompressionCase>& i) {
        // Gives names such as Narrow8184; GoogleTest accepts letters and digits here and needs the
        // names to differ.
        return std::string(i.param.wide ? "Wide" : "Narrow") + std::to_string(i.param.size);
    });

TEST(Compression, LargeItemsAreDeflatedInFullyFlushedPieces)
{
    // Five times 8192 is 40960 bytes of data, and the tag comes on top, so at least five full
    // pieces pass through the compressor.
    const Bytes data = pattern(5 * 8192, 3);
    File f = tempFile();
    FileStream s = fileStream(f.get(), 0x08);
    qoItem item = plainItem(2, data.data(), data.size());
    ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
    std::fflush(f.get());
    const Bytes file = fileBytes(f.get());
    const CompressedItem c = parseTag(file, 0, false);
    // A full flush ends in an empty stored block: 00 00 FF FF.
    int markers = 0;
    // The bound keeps the four-byte look inside the item. The same four bytes could also turn up
    // by chance in compressed data, which is why the count is compared with "at least" and not
    // with an exact number.
    for (std::size_t i = c.data_at; i + 4 <= c.data_at + c.size; ++i) {
        if (file[i] == 0 && file[i + 1] == 0 && file[i + 2] == 0xFF && file[i + 3] == 0xFF) {
            ++markers;
        }
    }
    EXPECT_GE(markers, 5);
}

TEST(Compression, AtAnExplicitOffsetTheTagStandsThereAndTheHandleAfterTheItem)
{
    File f = tempFile();
    writeFile(f.get(), Bytes(64, 0xEE));
    // The handle is put at 64, away from the offset 16 used below, so the write must move it by
    // itself.
    std::fseek(f.get(), 0, SEEK_END);
    FileStream s = fileStream(f.get(), 0x08);
    const Bytes data = pattern(1000, 1);
    qoItem item = plainItem(2, data.data(), data.size());
    ASSERT_EQ(api::qoPutItemAtOffsetWrapper(s.get(), &item, 16), 0);
    const long end = std::ftell(f.get());
    std::fflush(f.get());
    const Bytes file = fileBytes(f.get());
    const CompressedItem c = parseTag(file, 16, false);
    EXPECT_EQ(c.type, 15u);
    // The tag can be filled in only once the compressed size is known, which means going back to
    // 16. The handle must then be returned to the end of the item.
    EXPECT_EQ(static_cast<long>(c.data_at + c.size), end);
    EXPECT_EQ(file[15], 0xEE) << "bytes before the item untouched";
    EXPECT_EQ(independentInflate(file.data() + c.data_at, c.size, 2000), plainItemBytes(2, data, 0));
}

TEST(Compression, LegacyCharacterStreamsNeverCompress)
{
    const Bytes data = pattern(500, 2);
    File f = tempFile();
    // 0x18 combines compression, 0x08, with the legacy characters, 0x10. The file has to match
    // that of a stream with neither flag, so the legacy setting wins.
    FileStream s = fileStream(f.get(), 0x18);
    qoItem item = plainItem(2, data.data(), data.size());
    ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
    std::fflush(f.get());
    EXPECT_EQ(fileBytes(f.get()), plainItemBytes(2, data, 0));
}

TEST(Compression, OtherByteOrderRoundTrip)
{
    const std::vector<double> values = {1.5, -2.25, 1e300, 0.0, 7.0};
    File f = tempFile();
    {
        // The last two arguments are the version and the byte-order mark, given here in swapped
        // form so that the stream writes the other order.
        FileStream s = fileStream(f.get(), 0x28, 0x0001, 0x4F51);
        ASSERT_NE(s, nullptr);
        qoItem item = plainItem(9, values.data(), values.size() * 8);
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
    }
    std::fflush(f.get());
    const Bytes file = fileBytes(f.get());
    EXPECT_EQ((Bytes(file.begin(), file.begin() + 4)), (Bytes{0, 0, 0, 15})) << "the tag in the other byte order";
    std::fseek(f.get(), 0, SEEK_SET);
    // The file begins with the item tag and has no header that tells the byte order, so the reader
    // must be given the same swapped pair.
    FileStream r = fileStream(f.get(), 0x20, 0x0001, 0x4F51);
    qoItem tag{};
    ser::getCurrentItemTag(r.get(), &tag);
    ASSERT_EQ(tag.type, 9u);
    // Five doubles of 8 bytes. The size comes out in the machine's own order, and readItemData
    // must do the same for the values.
    ASSERT_EQ(tag.size, 40u);
    std::vector<double> got(5);
    tag.data = got.data();
    ser::readItemData(r.get(), &tag);
    EXPECT_EQ(got, values);
}

// --- compressed array items ----------------------------------------------------------------------

TEST(CompressedArrayItems, ReadOneAfterAnother)
{
    FakeArrayCodec codec;
    // The count of live arrays is taken before the first one is made and compared at the end, so
    // an array leaked by either the writer or the reader is noticed.
    const long live = liveFakeArrays();
    File f = tempFile();
    const Bytes a = pattern(20000, 5);
    const Bytes b = {9, 8, 7};
    {
        FileStream s = fileStream(f.get(), 0x08);
        // A large item followed by a tiny one: if the first read left the handle or the
        // decompressor in the wrong state, the second would fail.
        for (const Bytes* payload : {&a, &b}) {
            ryArray_tag* arr = makeFakeArray(*payload);
            qoItem item{};
            item.type = 14;
            item.data = arr;
            ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
            destroyFakeArray(arr);
        }
    }
    std::fflush(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    FileStream r = fileStream(f.get(), 0);
    for (const Bytes* payload : {&a, &b}) {
        qoItem item{};
        ASSERT_EQ(api::qoGetCurrentItem(r.get(), &item), 0);
        // Reading a whole array must also close its compressed item; no call to skipToItemEnd is
        // made here.
        EXPECT_FALSE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(r.get())));
        auto* arr = static_cast<ryArray_tag*>(item.data);
        EXPECT_EQ(fakeArrayBytes(arr), *payload);
        destroyFakeArray(arr);
    }
    qoItem end{};
    EXPECT_EQ(api::qoGetCurrentItem(r.get(), &end), 3);
    EXPECT_EQ(liveFakeArrays(), live);
}

TEST(CompressedArrayItems, AnExplicitOffsetLeavesTheItemBeingRead)
{
    FakeArrayCodec codec;
    File f = tempFile();
    std::uint64_t second = 0;
    {
        FileStream s = fileStream(f.get(), 0x08);
        for (const Bytes& payload : {pattern(5000, 1), Bytes{4, 5, 6}}) {
            // Taken before each write, so after the loop it holds the start of the second item.
            second = static_cast<std::uint64_t>(std::ftell(f.get()));
            ryArray_tag* arr = makeFakeArray(payload);
            qoItem item{};
            item.type = 14;
            item.data = arr;
            ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
            destroyFakeArray(arr);
        }
    }
    std::fflush(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    FileStream r = fileStream(f.get(), 0);
    qoItem tag{};
    ser::getCurrentItemTag(r.get(), &tag);  // the first item, left half read
    ASSERT_TRUE(ser::isDecompressing(api::qoGetGzipString(r.get())));
    qoItem item{};
    // A read at a given offset has to drop the half-read first item. If its decompressor stayed
    // active, the bytes at the second item would be taken as a continuation of the first.
    ASSERT_EQ(api::qoGetItem(r.get(), &item, second), 0);
    auto* arr = static_cast<ryArray_tag*>(item.data);
    EXPECT_EQ(fakeArrayBytes(arr), (Bytes{4, 5, 6}));
    destroyFakeArray(arr);
}

TEST(CompressedArrayItems, CutShortGivesTheWarningAndStatusThree)
{
    FakeArrayCodec codec;
    WarningCounter warnings;
    File f = tempFile();
    {
        FileStream s = fileStream(f.get(), 0x08);
        ryArray_tag* arr = makeFakeArray(pattern(30000, 6));
        qoItem item{};
        item.type = 14;
        item.data = arr;
        ASSERT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
        destroyFakeArray(arr);
    }
    std::fflush(f.get());
    Bytes file = fileBytes(f.get());
    // Half of the file is kept, so the tag is whole and still states the full compressed size,
    // while the data stops early.
    file.resize(file.size() / 2);
    File cut = tempFile();
    writeFile(cut.get(), file);
    FileStream r = fileStream(cut.get(), 0);
    qoItem item{};
    EXPECT_EQ(api::qoGetCurrentItem(r.get(), &item), 3);
    EXPECT_EQ(warnings.count(), 1);
    // A failed read must not hand back a partly built array, which the caller would have no reason
    // to free.
    EXPECT_EQ(item.data, nullptr);
    EXPECT_FALSE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(r.get())))
        << "decompression ends with the failed read";
}

// --- compressed items where none may stand, and hostile compressed data -----------------------------

Bytes compressedItem(const Bytes& inner, bool wide = false)
{
    // compressBound gives the largest size compress can need, so the call cannot fail for lack of
    // room; the buffer is then cut to the real length.
    Bytes z(compressBound(static_cast<uLong>(inner.size())));
    uLongf n = static_cast<uLongf>(z.size());
    EXPECT_EQ(compress(z.data(), &n, inner.data(), static_cast<uLong>(inner.size())), Z_OK);
    z.resize(n);
    Bytes tag = wide ? Bytes{15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0} : Bytes{15, 0, 0, 0, 0, 0, 0, 0};
    const std::uint32_t n32 = static_cast<std::uint32_t>(n);
    // The size stands at byte 4 of a narrow tag and at byte 8 of a wide one. Four bytes are
    // copied; in the wide tag the upper four stay zero, which holds for any size below 4 GiB on a
    // little-endian machine.
    std::memcpy(tag.data() + (wide ? 8 : 4), &n32, 4);
    return concat({tag, z});
}

// One damaged or misplaced item, with the status qoGetCurrentItem must return and the number of
// warnings it must give.
struct HostileCase {
    const char* what;
    Bytes file;
    bool wide;
    int status;
    int warnings;  // -1: at least one
};

void PrintTo(const HostileCase& c, std::ostream* os) { *os << c.what; }

class HostileCompressed : public ::testing::TestWithParam<HostileCase> {};

TEST_P(HostileCompressed, IsAStatusNeverACrash)
{
    FakeArrayCodec codec;
    WarningCounter warnings;
    const HostileCase& c = GetParam();
    File f = tempFile();
    writeFile(f.get(), c.file);
    FileStream r = fileStream(f.get(), c.wide ? 0x20 : 0);
    // Zeroed first, so that its data pointer has a known value when the read gives up early.
    qoItem item{};
    EXPECT_EQ(api::qoGetCurrentItem(r.get(), &item), c.status) << c.what;
    if (c.warnings < 0) {
        EXPECT_GE(warnings.count(), 1) << c.what;
    } else {
        EXPECT_EQ(warnings.count(), c.warnings) << c.what;
    }
    // The well-formed row yields a real array, which has to be released here.
    destroyFakeArray(static_cast<ryArray_tag*>(item.data));
    // Whatever the outcome, the stream must have left its decompressing state, or the next read
    // would go through a dead decompressor.
    EXPECT_FALSE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(r.get()))) << c.what;
}

// An array item of 8 bytes holding one short element: type 2, size 1, value 5. The second constant
// is the same content with 16-byte tags.
const Bytes inner_array = {14, 0, 0, 0, 8, 0, 0, 0, 2, 0, 1, 0, 5, 0, 0, 0};
const Bytes inner_array16 = {14, 0, 0, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0,
                             2,  0, 1, 0, 0, 0, 0, 0, 5,  0, 0, 0, 0, 0, 0, 0};

// Status 3 stands for data that ends or breaks off, and -1 for a tag that may not stand there. In
// the row with the size beyond the file, the bytes 0, 1, 0, 0 mean 256 while just 8 follow. The
// garbage row has a correct size, so it is the zlib stream itself that is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, HostileCompressed,
    ::testing::Values(
        HostileCase{"well formed", compressedItem(inner_array), false, 0, 0},
        HostileCase{"compressed inside compressed", compressedItem(compressedItem(inner_array)), false, -1, 0},
        HostileCase{"garbage instead of zlib", concat({{15, 0, 0, 0, 16, 0, 0, 0}, Bytes(16, 0x5A)}), false, 3, 0},
        HostileCase{"size larger than the file", concat({{15, 0, 0, 0, 0, 1, 0, 0}, Bytes(8, 0)}), false, 3, 0},
        HostileCase{"size 0", Bytes{15, 0, 0, 0, 0, 0, 0, 0}, false, 3, 1},
        HostileCase{"size near 2^64 in a 16-byte tag", [] {
                        // The size becomes 2^64 - 8. Added to the position 16 behind the tag, it
                        // would wrap round to 8 in 64 bits, so a plain check of start plus size
                        // against the file length would let it pass.
                        Bytes b = compressedItem(inner_array16, true);
                        std::memset(b.data() + 8, 0xFF, 8);
                        b[8] = 0xF8;
                        return b;
                    }(),
                    true, -1, 0},
        HostileCase{"inner item cut short", [] {
                        // Six bytes are removed: the four-byte checksum that ends a zlib stream
                        // and two bytes before it. The tag still states the full size.
                        Bytes b = compressedItem(inner_array);
                        b.resize(b.size() - 6);
                        return b;
                    }(),
                    false, 3, -1}),
    [](const ::testing::TestParamInfo<HostileCase>& i) { return caseName(i.param.what); });

TEST(HostileCompressedTags, NestedCompressedTagIsAWrongTag)
{
    File f = tempFile();
    writeFile(f.get(), compressedItem(compressedItem(inner_array)));
    FileStream r = fileStream(f.get(), 0);
    qoItem item{};
    // Caught by hand because the exception's type and status are both checked. qoGetCurrentItem
    // turns the same case into the -1 of the table above.
    try {
        ser::getCurrentItemTag(r.get(), &item);
        FAIL();
    } catch (const ser::WrongTag& e) {
        EXPECT_EQ(e.type(), 15u);
        EXPECT_EQ(e.status(), -1);
    }
}

// --- failures while writing ----------------------------------------------------------------------

TEST(CompressedWrite, AnOversizedWriteThrowsAndLeavesTheStreamUsable)
{
    File f = tempFile();
    FileStream s = fileStream(f.get(), 0x08);
    const Bytes one = {1};
    // The size is refused before any of the data is read.
    qoItem huge = plainItem(2, one.data(), std::uint64_t{1} << 31);
    EXPECT_THROW(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &huge),
                 foundation::core::except::Exception<NUMORA::legacy_two_part::p64bitsize>);
    EXPECT_FALSE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(s.get())));

    // The refused write may have moved the position, so both the file handle and the stream's own
    // offset are put back to 0 before the stream is used again.
    std::fseek(f.get(), 0, SEEK_SET);
    api::qoSetStreamOffset(s.get(), 0);
    const Bytes data = pattern(100, 4);
    qoItem item = plainItem(2, data.data(), data.size());
    ASSERT_EQ(api::qoPutItemAtOffsetWrapper(s.get(), &item, 0), 0);
    const long end = std::ftell(f.get());
    std::fflush(f.get());
    const Bytes file = fileBytes(f.get());
    const CompressedItem c = parseTag(file, 0, false);
    EXPECT_EQ(static_cast<long>(c.data_at + c.size), end);
    // 200 is just room enough for the 100 data bytes with tag and padding; the comparison settles
    // the exact length.
    EXPECT_EQ(independentInflate(file.data() + c.data_at, c.size, 200), plainItemBytes(2, data, 0));
}

// The write function is passed as a plain function pointer and cannot carry state, so the number
// of writes that may still succeed is kept here. Set it before each put.
int write_calls_left = 0;
std::size_t failingWrite(const void* p, std::size_t size, std::size_t count, FILE* f)
{
    // Returning 0 tells the caller that no element was written, as fwrite does on failure. The
    // counter keeps falling below zero, so once writes start to fail they go on failing until it
    // is set again.
    if (write_calls_left-- <= 0) {
        return 0;
    }
    return std::fwrite(p, size, count, f);
}

TEST(CompressedWrite, ShortFileWritesAreReported)
{
    File f = tempFile();
    // Reading, seeking and telling use the normal functions; just the write is replaced, so the
    // failures come from the writes alone.
    FileStream s(api::qoCreateFileStream(f.get(), 0, 0, &fileGrow, nullptr, &std::fread, &failingWrite,
                                         &api::qoFseek64, &api::qoFtell64, 0x08, nullptr));
    const Bytes big = pattern(100000, 8);
    qoItem item = plainItem(2, big.data(), big.size());
    // The compressed data of the large write falls short, and so does the
    // end of the zlib stream: finishing fails first.
    write_calls_left = 1;  // the placeholder only
    EXPECT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), -1);
    // Everything fits but the final tag.
    const Bytes small = {1, 2};
    qoItem little = plainItem(2, small.data(), small.size());
    write_calls_left = 2;  // placeholder and compressed data, not the tag
    std::fseek(f.get(), 0, SEEK_SET);
    // Here the zlib stream was finished properly and the tag alone is missing, which is reported
    // as 2, apart from the -1 for a failed finish. The file is then left with the placeholder
    // where the tag should be.
    EXPECT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &little), 2);
    EXPECT_FALSE(api::qoIsNUFVariableCompressionEnabled(api::qoGetGzipString(s.get())));
}

}  // namespace
