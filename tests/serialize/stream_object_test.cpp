// Stream objects: creation and its flags, the stream header of existing
// buffers, the default and file callbacks, names, disposal, positioning.
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <limits>
#include <set>
#include <string>

#include "errors/raise.h"
#include "mem/mem.h"
#include "memory/alloc_list.h"
#include "support/makers.h"
#include "stream_test_support.h"
#include "support/sweep.h"

using namespace serialize_test;
namespace flags = matrix::serialize::stream_flags;

namespace {

// A buffer stream's generated name is this prefix, then 0x, then lower-case hex digits.
// NewStreamDefaults takes the name apart by the length of this string, so the two must change
// together.
const std::u16string base = u"file:///tarnwheel/internal/name/for/nufFile/serialization/bufferStreamID/";

TEST(BufferStreamCreation, NewStreamDefaults)
{
    BufferStream s = newBufferStream(0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->version_, 0x0100);
    EXPECT_EQ(s->endian_, 0x514F);
    // With flags 0 a new, empty stream still holds 0x42. A stream made over data with a readable
    // header holds 0x02 instead, as the ExistingHeader table shows.
    EXPECT_EQ(s->flags_, 0x42u);
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 0u);
    EXPECT_EQ(ser::getStreamBufferSize(s.get()), 0u);
    EXPECT_EQ(api::qoGetGzipString(s.get()), nullptr);
    // The scratch pointers start out at storage inside the stream object itself, so these three
    // comparisons also say that no scratch block has been allocated yet.
    EXPECT_EQ(s->array_flags_scratch_, s->array_flags_inline_);
    EXPECT_EQ(s->dims_scratch_, s->dims_inline_);
    EXPECT_EQ(s->name_scratch_, s->name_inline_);
    EXPECT_EQ(s->subsystem_slot1_ptr_, &s->subsystem_slot1_);
    EXPECT_EQ(s->subsystem_slot2_ptr_, &s->subsystem_slot2_);

    const std::u16string name = api::qoGetStreamFileName(s.get());
    // This has to be an assertion that stops the test: substr(base.size()) below throws
    // std::out_of_range when the name is shorter than the prefix. The extra 2 makes room for 0x
    // and demands at least one digit after it.
    ASSERT_GT(name.size(), base.size() + 2);
    EXPECT_EQ(name.substr(0, base.size()), base);
    const std::u16string address = name.substr(base.size());
    EXPECT_EQ(address.substr(0, 2), u"0x");
    for (char16_t c : address.substr(2)) {
        EXPECT_TRUE((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f')) << static_cast<int>(c);
    }
}

TEST(BufferStreamCreation, NamesDifferBetweenLiveStreams)
{
    // Both streams are held until the names have been compared, because the claim covers live
    // streams and nothing here expects a name to stay unused once its stream is gone.
    BufferStream a = newBufferStream(0);
    BufferStream b = newBufferStream(0);
    EXPECT_NE(api::qoGetStreamFileName(a.get()), api::qoGetStreamFileName(b.get()));
}

struct FlagCase {
    bool file;
    // Passed to the creator as it stands, including bits that the creator is expected to drop.
    std::uint16_t given;
    // The whole of flags_ afterwards, not just the bits that were kept. Buffer 0x30 gives 0x72,
    // which is 0x30 together with the 0x42 of a plain new stream.
    std::uint32_t stored;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; without it
// a failing case would be shown as raw bytes.
void PrintTo(const FlagCase& c, std::ostream* os) { *os << (c.file ? "file " : "buffer ") << c.given; }

class CreationFlags : public ::testing::TestWithParam<FlagCase> {};

TEST_P(CreationFlags, KeepsOnlyTheBitsOfItsKind)
{
    const FlagCase& c = GetParam();
    if (c.file) {
        // The handle is declared before the stream, so it is destroyed after it and the FILE is
        // still open while the stream is disposed.
        File f = tempFile();
        FileStream s = fileStream(f.get(), c.given);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->flags_, c.stored);
        EXPECT_NE(api::qoGetGzipString(s.get()), nullptr);
    } else {
        BufferStream s = newBufferStream(c.given);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->flags_, c.stored);
    }
}

// Buffer streams drop 0x0F and 0xF800 and keep 0x30 and 0x780. File streams start from 0x01: 0x08
// alone is kept and gives 0x09, but 0x18 gives 0x11, so 0x08 is dropped when 0x10 comes with it.
// From 0x46 a file stream keeps nothing.
INSTANTIATE_TEST_SUITE_P(Table, CreationFlags,
                         ::testing::Values(FlagCase{false, 0x0F, 0x42}, FlagCase{false, 0x30, 0x72},
                                           FlagCase{false, 0x7C0, 0x7C2}, FlagCase{false, 0xF800, 0x42},
                                           FlagCase{true, 0x18, 0x11}, FlagCase{true, 0x08, 0x09},
                                           FlagCase{true, 0x46, 0x01}, FlagCase{true, 0x7A0, 0x7A1}),
                         [](const ::testing::TestParamInfo<FlagCase>& i) {
                             // GoogleTest wants unique names without punctuation. The kind and the
                             // decimal value give that, such as Buffer48 for 0x30, as long as no
                             // two rows share both.
                             return std::string(i.param.file ? "File" : "Buffer") + std::to_string(i.param.given);
                         });

TEST(NestingCounter, GrowsUpToFifteenAndStays)
{
    // Starting from a value with other bits set shows that the counter leaves them alone. One
    // level is worth 0x80, so fifteen levels add 0x780 and 0x22 ends as 0x7A2.
    std::uint32_t f = 0x22;
    for (std::uint32_t level = 1; level <= 15; ++level) {
        f = ser::deeperNesting(f);
        EXPECT_EQ(ser::nestingLevel(f), level);
        EXPECT_EQ(f & ~flags::nesting_mask, 0x22u);
    }
    // A sixteenth step has to return its input unchanged. A plain addition would carry out of the
    // nesting bits into 0x800 and set the level back to 0.
    EXPECT_EQ(ser::deeperNesting(f), f);
    EXPECT_EQ(f, 0x7A2u);
}

TEST(SequentialStream, FlagsAreExactlySequentialAndNoSlotsOrName)
{
    File f = tempFile();
    // All eleven low bits are asked for and just 0x04 is stored, so the caller's flags have no say
    // here. This creator takes no seek, tell or name argument, hence the empty name expected
    // below.
    FileStream s(api::qoCreateSequentialStream(f.get(), 0, 0, &fileGrow, nullptr, &std::fread, &std::fwrite, 0x7FF));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->flags_, 0x04u);
    EXPECT_EQ(s->subsystem_slot1_ptr_, nullptr);
    EXPECT_EQ(s->subsystem_slot2_ptr_, nullptr);
    // A stream without a name gives the empty name.
    EXPECT_EQ(api::qoGetStreamFileName(s.get()), u"");
}

TEST(FileStreamCreation, RefusesMissingHandleGrowOrABadPair)
{
    File f = tempFile();
    EXPECT_EQ(api::qoCreateFileStream(nullptr, 0, 0, &fileGrow, nullptr, &std::fread, &std::fwrite, &api::qoFseek64,
                                      &api::qoFtell64, 0, nullptr),
              nullptr);
    EXPECT_EQ(api::qoCreateFileStream(f.get(), 0, 0, nullptr, nullptr, &std::fread, &std::fwrite, &api::qoFseek64,
                                      &api::qoFtell64, 0, nullptr),
              nullptr);
    // A refused creation must give back whatever it allocated on the way. The count is taken after
    // the first two refusals, so it covers the two bad version and endian pairs.
    const long before = foundation::core::mem::test::outstanding_blocks();
    EXPECT_EQ(fileStream(f.get(), 0, 0x0100, 0x4F51), nullptr);
    // Zero for both values selects the defaults, but a version with a zero endian is refused. The
    // accepted pairs are 0x0001 with 0x4F51 and 0x0100 with 0x514F.
    EXPECT_EQ(fileStream(f.get(), 0, 0x0001, 0), nullptr);
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before);
    EXPECT_NE(fileStream(f.get(), 0, 0x0001, 0x4F51), nullptr);
    EXPECT_NE(fileStream(f.get(), 0, 0x0100, 0x514F), nullptr);
}

TEST(FileStreamCreation, StartsAtTheHandlePositionAndKeepsItsName)
{
    File f = tempFile();
    writeFile(f.get(), Bytes(24, 0));
    // writeFile leaves the handle at 0, so it is moved to 16 before the stream exists. Creation
    // then takes 16 as the stream's own offset.
    std::fseek(f.get(), 16, SEEK_SET);
    FileStream s(api::qoCreateFileStream(f.get(), 0, 0, &fileGrow, nullptr, &std::fread, &std::fwrite,
                                         &api::qoFseek64, &api::qoFtell64, 0, u"data.bin"));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 16u);
    EXPECT_EQ(api::qoGetStreamFileName(s.get()), u"data.bin");
    EXPECT_EQ(api::qoStreamTell(s.get()), 16);
    EXPECT_EQ(api::qoStreamSeek(s.get(), 4, SEEK_SET), 0);
    // Tell and seek work on the handle, while the stream offset is a separate number taken at
    // creation. After the seek they differ, 4 against 16, and code using both has to keep them in
    // step itself.
    EXPECT_EQ(api::qoStreamTell(s.get()), 4);
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 16u) << "seeking the handle leaves the offset";
}

TEST(StreamCreation, AllocationFailureGivesNullAndLeaksNothing)
{
    const auto buffer = ry_test::sweep_allocations([] {
        qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
        // Dispose runs whether or not creation worked, so it has to accept NULL, and a run that
        // succeeds leaves no stream behind to be counted as a leak.
        api::qoDisposeBufferStream(s);
        return s != nullptr;
    });
    EXPECT_TRUE(buffer.completed);
    EXPECT_EQ(buffer.kinds.find('B'), std::string::npos) << "failures give NULL, never an exception";
    File f = tempFile();
    const auto file = ry_test::sweep_allocations([&] {
        qoStreamRec_tag* s = api::qoCreateFileStream(f.get(), 0, 0, &fileGrow, nullptr, &std::fread, &std::fwrite,
                                                     &api::qoFseek64, &api::qoFtell64, 0, u"x");
        api::qoDisposeFileStream(s);
        return s != nullptr;
    });
    EXPECT_TRUE(file.completed);
    EXPECT_EQ(file.kinds.find('B'), std::string::npos);
}

// --- the stream header of existing data -------------------------------------------------------

struct HeaderCase {
    // Serves as the printed parameter and, through caseName, as the test name: "native, 8-byte
    // tags" becomes Native8ByteTags. Two rows must therefore differ in their letters or digits,
    // not just in punctuation.
    const char* what;
    Bytes data;
    // Two of the rows for empty data pass 0x20 and still expect 0x42, so the bit is not kept
    // there, whereas newBufferStream(0x30) keeps it.
    std::uint16_t given_flags;
    // When this is set no stream comes back, so the expected values after it are not looked at and
    // the rows leave them zero.
    bool throws;
    std::uint16_t endian;
    std::uint16_t version;
    // Where reading stands after the header: 8 for a whole one, or the end of the last part that
    // could be read in full, such as 2 when the endian value is cut.
    std::uint64_t offset;
    std::uint32_t flags;
};

void PrintTo(const HeaderCase& c, std::ostream* os) { *os << c.what; }

class ExistingHeader : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(ExistingHeader, IsReadWithinTheData)
{
    const HeaderCase& c = GetParam();
    // The creator takes a pointer to writable bytes and the test parameter is const, so each case
    // works on its own copy, which must outlive the stream.
    Bytes data = c.data;
    auto make = [&] {
        return ser::createBufferStream(data.data(), data.size(), 0, 0, nullptr, nullptr, nullptr, nullptr,
                                       c.given_flags);
    };
    if (c.throws) {
        const long before = foundation::core::mem::test::outstanding_blocks();
        try {
            // The stream is never returned here, so the creator itself must free it before the
            // exception leaves.
            make();
            ADD_FAILURE() << c.what << ": no exception";
        } catch (const foundation::core::except::Exception<NUMORA::Deserialize::BadVersionOrEndian>& e) {
            EXPECT_EQ(e.GetID(), "NUMORA:Deserialize:BadVersionOrEndian");
        }
        // Counted after the handler, when the exception object is already destroyed and cannot
        // hold a block of its own.
        EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before) << c.what;
        return;
    }
    qoStreamRec_tag* s = make();
    ASSERT_NE(s, nullptr) << c.what;
    EXPECT_EQ(s->endian_, c.endian) << c.what;
    EXPECT_EQ(s->version_, c.version) << c.what;
    EXPECT_EQ(s->offset_, c.offset) << c.what;
    EXPECT_EQ(s->flags_, c.flags) << c.what;
    // The bytes belong to the local vector. Disposal asks the grow callback to release a buffer
    // that is still attached, so the pointer is cleared first; otherwise the vector's storage
    // would be freed as if the stream had allocated it.
    api::qoSetStreamPtr(s, nullptr);
    api::qoDisposeBufferStream(s);
}

// The expected words assume a little-endian host: bytes 00 01 read as 0x0100 and 4F 51 as 0x514F.
// The swapped row reads 0x0001 and 0x4F51, and its bytes 0, 1 at position 4 set the same 0x20 bit
// as 1, 0 do in the native row. When the last field is cut short, endian_ stays 0 although both
// its bytes are there.
INSTANTIATE_TEST_SUITE_P(
    Table, ExistingHeader,
    ::testing::Values(
        HeaderCase{"native, 8-byte tags", {0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0}, 0, false, 0x514F, 0x0100, 8, 0x02},
        HeaderCase{"native, 16-byte tags", {0x00, 0x01, 0x4F, 0x51, 1, 0, 0, 0}, 0, false, 0x514F, 0x0100, 8, 0x22},
        HeaderCase{"other byte order", {0x01, 0x00, 0x51, 0x4F, 0, 1, 0, 0}, 0, false, 0x4F51, 0x0001, 8, 0x22},
        HeaderCase{"zero first word is empty", {0, 0, 0x4F, 0x51, 1, 0}, 0x20, false, 0x514F, 0x0100, 0, 0x42},
        HeaderCase{"one byte is empty", {0x00}, 0x20, false, 0x514F, 0x0100, 0, 0x42},
        HeaderCase{"no bytes is empty", {}, 0, false, 0x514F, 0x0100, 0, 0x42},
        HeaderCase{"endian cut short", {0x00, 0x01, 0x4F}, 0, false, 0, 0x0100, 2, 0x02},
        HeaderCase{"64-bit field cut short", {0x00, 0x01, 0x4F, 0x51, 1}, 0, false, 0, 0x0100, 4, 0x02},
        HeaderCase{"native version, other endian", {0x00, 0x01, 0x51, 0x4F, 0, 0, 0, 0}, 0, true, 0, 0, 0, 0},
        HeaderCase{"other version, native endian", {0x01, 0x00, 0x4F, 0x51, 0, 0, 0, 0}, 0, true, 0, 0, 0, 0},
        HeaderCase{"unknown version", {0x07, 0x00, 0x4F, 0x51, 0, 0, 0, 0}, 0, true, 0, 0, 0, 0}),
    [](const ::testing::TestParamInfo<HeaderCase>& i) { return caseName(i.param.what); });

TEST(ExistingHeaderWithoutLength, TheBufferSizeBoundsLaterReads)
{
    // Eight header bytes, then one item in the short form: type 2 in the low half of the first
    // word, size 1 in the high half, and the value 7 stored in the tag itself. The item ends
    // exactly at byte 16, the end of the data.
    Bytes data = {0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0, 2, 0, 1, 0, 7, 0, 0, 0};
    qoStreamRec_tag* s = api::qoCreateBufferStream(data.data(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    // This creator takes no length, so the stream learns its end here. Without it the second tag
    // read would have no bound at which to report status 3.
    ser::setStreamBufferSize(s, data.size());
    qoItem item{};
    ser::getCurrentItemTag(s, &item);
    EXPECT_EQ(item.type, 2u);
    EXPECT_EQ(item.smallData[0], 7);
    EXPECT_EQ(ser::getCurrentItemTagStatus(s, &item), 3);
    api::qoSetStreamPtr(s, nullptr);
    api::qoDisposeBufferStream(s);
}

// The exported creator with a length: caller data is never read past its
// end, and an explicit offset beyond it is a status.
TEST(ExistingHeaderWithLength, NoReadPassesTheGivenLength)
{
    // Exactly sized heap copies, so that ASan sees any byte read beyond them.
    for (const Bytes& bytes : {Bytes{0x07}, Bytes{0x00, 0x01, 0x4F}, Bytes{0x00, 0x01, 0x4F, 0x51, 1}}) {
        std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
        // Either outcome is accepted, a stream or the header exception, because the loop is about
        // staying within the bytes. If the creator throws, s was never set and there is nothing to
        // dispose.
        try {
            qoStreamRec_tag* s = api::qoCreateBufferStreamOfLength(exact.data(), exact.size(), 0, 0, nullptr, nullptr,
                                                                   nullptr, nullptr, 0);
            ASSERT_NE(s, nullptr);
            EXPECT_LE(s->offset_, exact.size());
            qoItem item{};
            // None of these inputs holds an item, so the read has to give a nonzero status and not
            // an item made of whatever lies behind the vector.
            EXPECT_NE(api::qoGetCurrentItem(s, &item), 0);
            api::qoSetStreamPtr(s, nullptr);
            api::qoDisposeBufferStream(s);
        } catch (const foundation::core::except::Exception<NUMORA::Deserialize::BadVersionOrEndian>&) {
        }
    }
    Bytes data = {0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0, 2, 0, 1, 0, 7, 0, 0, 0};
    qoStreamRec_tag* s =
        api::qoCreateBufferStreamOfLength(data.data(), data.size(), 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(ser::getStreamBufferSize(s), data.size());
    // 16 is the first offset past the data and 17 lies beyond it. The last value is 2^64 - 2:
    // adding an 8-byte tag to it wraps round to 6, which a check of the sum against 16 would let
    // through.
    for (std::uint64_t offset : {std::uint64_t{16}, std::uint64_t{17}, std::uint64_t{1} << 40,
                                 ~std::uint64_t{0} - 1}) {
        qoItem item{};
        EXPECT_NE(api::qoGetItem(s, &item, offset), 0) << offset;
        // A refused read must leave the item empty, so a caller who overlooks the status finds no
        // type and no pointer to follow.
        EXPECT_EQ(item.type, 0u) << offset;
        EXPECT_EQ(item.data, nullptr) << offset;
    }
    // The data itself is still read where it is.
    api::qoSetStreamOffset(s, 8);
    qoItem item{};
    ser::getCurrentItemTag(s, &item);
    EXPECT_EQ(item.type, 2u);
    EXPECT_EQ(item.smallData[0], 7);
    api::qoSetStreamPtr(s, nullptr);
    api::qoDisposeBufferStream(s);
}

// --- default callbacks ---------------------------------------------------------------------------

TEST(DefaultGrow, ResizesToExactlyTheRoomAskedFor)
{
    BufferStream s = newBufferStream(0);
    std::uint64_t offset = 0;
    // On entry size is the room wanted and on return it is the capacity. With the third argument
    // true, the room is counted from the stream's current offset, here 0.
    std::uint64_t size = 10;
    ASSERT_EQ(ser::defaultGrow(s.get(), &offset, true, &size), 0);
    EXPECT_EQ(size, 10u);
    // The callback changes the buffer but leaves recording the new capacity to its caller.
    // bufferBytes reads the recorded size, so it has to be set first.
    ser::setStreamBufferSize(s.get(), size);
    EXPECT_EQ(bufferBytes(s.get()), Bytes(10, 0));
    void* before = api::qoGetStreamPtr(s.get());

    // Room for 2 + 4 = 6 bytes fits in the 10 already there, so the block stays in place and the
    // capacity comes back as 10, not 6. The next request ends at 8 + 8 = 16 and does grow.
    offset = 2;
    size = 4;
    ASSERT_EQ(ser::defaultGrow(s.get(), &offset, false, &size), 0);
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(api::qoGetStreamPtr(s.get()), before);

    offset = 8;
    size = 8;
    ASSERT_EQ(ser::defaultGrow(s.get(), &offset, false, &size), 0);
    EXPECT_EQ(size, 16u);
    ser::setStreamBufferSize(s.get(), size);
    EXPECT_EQ(bufferBytes(s.get()), Bytes(16, 0)) << "new bytes are zero";
}

TEST(DefaultGrow, FailureKeepsTheBufferAndReportsOutOfMemory)
{
    BufferStream s = newBufferStream(0);
    std::uint64_t offset = 0;
    std::uint64_t size = 8;
    ASSERT_EQ(ser::defaultGrow(s.get(), &offset, true, &size), 0);
    ser::setStreamBufferSize(s.get(), size);
    void* before = api::qoGetStreamPtr(s.get());

    foundation::core::mem::test::fail_nth_allocation(1);
    size = 100;
    EXPECT_EQ(ser::defaultGrow(s.get(), &offset, true, &size), 1);
    // Switched off straight after the call, so that the allocations that follow work normally. On
    // failure size comes back as the old capacity 8, not the 100 asked for.
    foundation::core::mem::test::fail_nth_allocation(0);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(api::qoGetStreamPtr(s.get()), before);

    // Room past 2^64 cannot be had either.
    offset = std::numeric_limits<std::uint64_t>::max() - 3;
    // The offset is 2^64 - 4, so adding 8 wraps round to 4. That would seem to fit the 8-byte
    // buffer, which is why the sum has to be checked for overflow before it is compared.
    size = 8;
    EXPECT_EQ(ser::defaultGrow(s.get(), &offset, false, &size), 1);
    EXPECT_EQ(api::qoGetStreamPtr(s.get()), before);
}

TEST(DefaultGrow, ABufferTakenAwayHasNoRoomLeft)
{
    BufferStream s = newBufferStream(0);
    Bytes one = {1, 2, 3, 4, 5};
    qoItem item = plainItem(2, one.data(), one.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &item, nullptr), 0);
    void* taken = api::qoGetStreamPtr(s.get());
    api::qoSetStreamPtr(s.get(), nullptr);
    // The stream still reports the old capacity; writing must not go through
    // the NULL pointer.
    ASSERT_EQ(api::qoPutItem(s.get(), &item, nullptr), 0);
    EXPECT_NE(api::qoGetStreamPtr(s.get()), nullptr);
    // The old block is still allocated at this point, so a fresh one cannot have the same address.
    // The test owns the old block from the moment the pointer was cleared and frees it itself.
    EXPECT_NE(api::qoGetStreamPtr(s.get()), taken);
    matrix::detail::noninlined::ry_array_api::ryFreeEx(taken);
}

// The item writer skips clearing the room it is about to fill; every byte of
// the buffer is still one somebody wrote or a zero. The heap is first given
// a freed block of the size the stream will ask for, full of 0xAB, so that
// bytes left as they came would show.
void offerDirtyBlock(std::size_t n)
{
    // This works when the allocator hands the freed block out again for the next request of the
    // same size. If it does not, the tests still hold but would show less.
    void* dirty = api::ryMallocEx(n);
    std::memset(dirty, 0xAB, n);
    api::ryFreeEx(dirty);
}

TEST(DefaultGrow, RoomAnItemFailsToFillIsCleared)
{
    FakeArrayCodec codec;
    ryArray_tag* a = makeFakeArray(Bytes(200, 7));
    for (const int failure : {1, 2, -1}) {
        // Sizing the item makes room for all 224 bytes before the writer runs, and the failing
        // writer puts out no more than its sub-element's tag. The rest was reserved without being
        // cleared, so the failure path has to zero it.
        BufferStream s = newBufferStream(0);
        // Header, array tag, sub-element tag and 200 data bytes.
        offerDirtyBlock(8 + 8 + 8 + 200);
        FakeArrayCodec::failWritesWith(failure);
        // No size is set: for type 14 the codec's size function works it out from the array, 8 +
        // 200 = 208 here.
        qoItem w{};
        w.type = 14;
        w.data = a;
        EXPECT_EQ(api::qoPutItem(s.get(), &w, nullptr), failure);
        FakeArrayCodec::failWritesWith(0);
        const Bytes b = bufferBytes(s.get());
        ASSERT_EQ(b.size(), 224u);
        EXPECT_EQ(Bytes(b.begin() + 32, b.end()), Bytes(192, 0)) << failure;
    }
    destroyFakeArray(a);
}

TEST(DefaultGrow, AGapBeforeAnItemAtAnOffsetIsZero)
{
    BufferStream s = newBufferStream(0);
    const Bytes one = {1, 2, 3, 4, 5};
    qoItem item = plainItem(2, one.data(), one.size());
    offerDirtyBlock(128);
    // The tag lands at 112, which leaves 8 bytes after the offset, the length of a stream header.
    // The tag takes 8 more and the 5 data bytes are padded to 8, so the buffer ends at 104 + 24 =
    // 128.
    std::uint64_t at = 104;
    ASSERT_EQ(api::qoPutItem(s.get(), &item, &at), 0);
    const Bytes b = bufferBytes(s.get());
    ASSERT_EQ(b.size(), 128u);
    EXPECT_EQ(Bytes(b.begin(), b.begin() + 104), Bytes(104, 0));
    EXPECT_EQ(Bytes(b.begin() + 112, b.end()), (Bytes{2, 0, 0, 0, 5, 0, 0, 0, 1, 2, 3, 4, 5, 0, 0, 0}));
}

TEST(DefaultRead, CopiesNoMoreThanTheKnownLength)
{
    // Four leading zero bytes make the stream count as empty, so creation looks for no header and
    // does not throw. The offsets below are set by hand.
    Bytes data = {0, 0, 0, 0, 5, 6, 7};
    ReadStream r(data);
    ASSERT_NE(r.get(), nullptr);
    unsigned char out[16] = {};
    api::qoSetStreamOffset(r.get(), 4);
    EXPECT_EQ(ser::defaultRead(r.get(), out, 16), 3u);
    EXPECT_EQ(out[0], 5);
    api::qoSetStreamOffset(r.get(), 7);
    EXPECT_EQ(ser::defaultRead(r.get(), out, 16), 0u);
    // The offset must be compared with the length before subtracting: 7 - (2^64 - 1) wraps round
    // to 8 and would look like eight readable bytes.
    api::qoSetStreamOffset(r.get(), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(ser::defaultRead(r.get(), out, 16), 0u);
}

TEST(DefaultWrite, CopiesNoMoreThanTheCapacity)
{
    BufferStream s = newBufferStream(0);
    std::uint64_t offset = 0;
    std::uint64_t size = 4;
    ASSERT_EQ(ser::defaultGrow(s.get(), &offset, true, &size), 0);
    ser::setStreamBufferSize(s.get(), size);
    const unsigned char in[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    api::qoSetStreamOffset(s.get(), 2);
    // Of the 8 bytes offered, 4 - 2 = 2 fit. A short write shows in the returned count and not as
    // an error, so a caller has to compare it with what it asked for.
    EXPECT_EQ(ser::defaultWrite(s.get(), in, 8), 2u);
    api::qoSetStreamOffset(s.get(), 4);
    EXPECT_EQ(ser::defaultWrite(s.get(), in, 8), 0u);
    EXPECT_EQ(bufferBytes(s.get()), (Bytes{0, 0, 1, 2}));
}

// --- disposal --------------------------------------------------------------------------------------

int release_calls = 0;
// A grow callback is also the release hook: a NULL size asks it to free the buffer, with offset 0
// and at_current true. It must test for that before using size. The work itself goes on to the
// default callback.
int countingGrow(qoStreamRec_tag* s, std::uint64_t* offset, bool at_current, std::uint64_t* size)
{
    if (size == nullptr) {
        ++release_calls;
        EXPECT_EQ(*offset, 0u);
        EXPECT_TRUE(at_current);
    }
    return ser::defaultGrow(s, offset, at_current, size);
}

TEST(Disposal, ReleasesTheBufferUnlessTheCallerTookIt)
{
    const long before = foundation::core::mem::test::outstanding_blocks();
    Bytes one = {1, 2, 3, 4, 5};
    qoItem item = plainItem(2, one.data(), one.size());

    release_calls = 0;
    // A raw pointer instead of the owning handle, because the counts have to be taken right after
    // a disposal that the test times itself.
    qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, 0, 0, &countingGrow, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(api::qoPutItem(s, &item, nullptr), 0);
    api::qoDisposeBufferStream(s);
    EXPECT_EQ(release_calls, 1);
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before);

    release_calls = 0;
    s = api::qoCreateBufferStream(nullptr, 0, 0, &countingGrow, nullptr, nullptr, nullptr, 0);
    ASSERT_EQ(api::qoPutItem(s, &item, nullptr), 0);
    void* kept = api::qoGetStreamPtr(s);
    // Clearing the pointer hands the buffer to the caller. Disposal then makes no release call,
    // and exactly one block, the buffer, remains until the test frees it.
    api::qoSetStreamPtr(s, nullptr);
    api::qoDisposeBufferStream(s);
    EXPECT_EQ(release_calls, 0);
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before + 1);
    matrix::detail::noninlined::ry_array_api::ryFreeEx(kept);

    api::qoDisposeBufferStream(nullptr);
    api::qoDisposeFileStream(nullptr);
    ser::destroyStream(nullptr);
}

TEST(Disposal, DestroysTheArraysOfTheSubsystemSlots)
{
    FakeArrayCodec codec;
    // Compared with the count at the start and not with zero, so fakes alive elsewhere do not
    // matter.
    const long live = liveFakeArrays();
    qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    s->subsystem_slot1_ = makeFakeArray({1});
    s->subsystem_slot2_ = makeFakeArray({2});
    api::qoDisposeBufferStream(s);
    EXPECT_EQ(liveFakeArrays(), live);
}

TEST(Disposal, DestroysRealArraysThroughTheLifetimeLayer)
{
    namespace memtest = foundation::core::mem::test;
    const long before = memtest::outstanding_blocks();
    qoStreamRec_tag* s = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    s->subsystem_slot1_ = ry_test::make_numeric(3, 4);
    s->subsystem_slot2_ = ry_test::make_numeric(1, 100);
    api::qoDisposeBufferStream(s);
    EXPECT_EQ(memtest::outstanding_blocks(), before);

    ryArray_tag* shared = ry_test::make_numeric(2, 2);
    // Stands in for a second owner. The first release just lowers the count to 1 and the array
    // stays usable; the second one destroys it, which brings the block count back.
    shared->refcount_ = 2;
    ser::releaseArrayRef(shared);
    EXPECT_EQ(shared->refcount_, 1u);
    ser::releaseArrayRef(shared);
    EXPECT_EQ(memtest::outstanding_blocks(), before);
}

TEST(Scratch, ResetFreesGrownBlocksAndReturnsToInlineStorage)
{
    BufferStream s = newBufferStream(0);
    const long before = foundation::core::mem::test::outstanding_blocks();
    // Taken from the stream's own allocator, since resetNameBuffers frees these blocks. The array
    // flags scratch is left on its inline storage, which the reset must recognise and not free.
    s->name_scratch_ = static_cast<char*>(s->alloc_(5000));
    s->dims_scratch_ = static_cast<std::uint64_t*>(s->alloc_(800));
    ASSERT_NE(s->name_scratch_, nullptr);
    EXPECT_EQ(s->name_scratch_[4999], 0) << "the alloc function zero-fills";
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before + 2);
    ser::resetNameBuffers(s.get());
    EXPECT_EQ(s->name_scratch_, s->name_inline_);
    EXPECT_EQ(s->dims_scratch_, s->dims_inline_);
    EXPECT_EQ(s->array_flags_scratch_, s->array_flags_inline_);
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before);
}

TEST(Reset, ReturnsToOffsetZeroWithTheHeaderPending)
{
    BufferStream s = newBufferStream(0);
    Bytes one = {1, 2, 3, 4, 5};
    qoItem item = plainItem(2, one.data(), one.size());
    ASSERT_EQ(api::qoPutItem(s.get(), &item, nullptr), 0);
    EXPECT_EQ(s->flags_ & flags::header_pending, 0u);
    // The reset moves the offset and raises the pending flag again but keeps the 24 bytes: 8 of
    // header, 8 of tag, and 5 of data padded to 8.
    api::qoResetBufferStream(s.get());
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), 0u);
    EXPECT_NE(s->flags_ & flags::header_pending, 0u);
    EXPECT_EQ(ser::getStreamBufferSize(s.get()), 24u) << "size and data stay";
}

// --- stdio positioning -----------------------------------------------------------------------------

TEST(Fseek64, PositionsFromStartCurrentAndEnd)
{
    File f = tempFile();
    writeFile(f.get(), Bytes(100, 1));
    EXPECT_EQ(api::qoFseek64(f.get(), 40, SEEK_SET), 0);
    EXPECT_EQ(api::qoFtell64(f.get()), 40);
    EXPECT_EQ(api::qoFseek64(f.get(), 15, SEEK_CUR), 0);
    EXPECT_EQ(api::qoFtell64(f.get()), 55);
    EXPECT_EQ(api::qoFseek64(f.get(), -5, SEEK_CUR), 0);
    EXPECT_EQ(api::qoFtell64(f.get()), 50);
    EXPECT_EQ(api::qoFseek64(f.get(), -10, SEEK_END), 0);
    EXPECT_EQ(api::qoFtell64(f.get()), 90);
    // Positions beyond 4 GiB stay exact.
    const std::int64_t far = (std::int64_t{1} << 32) + 12;
    // The file has just 100 bytes, but a seek past the end is allowed and does not lengthen it. A
    // position cut to 32 bits would come back as 12.
    EXPECT_EQ(api::qoFseek64(f.get(), far, SEEK_SET), 0);
    EXPECT_EQ(api::qoFtell64(f.get()), far);
}

TEST(Fseek64, RejectsBadWhenceWrapsAndNull)
{
    File f = tempFile();
    EXPECT_EQ(api::qoFseek64(f.get(), 0, 7), -1);
    EXPECT_EQ(api::qoFseek64(f.get(), 10, SEEK_SET), 0);
    // 10 plus the largest 64-bit value overflows, so the sum has to be refused before it is
    // formed. The seek after it aims at 10 - 20 = -10. Both must leave the position at 10.
    EXPECT_EQ(api::qoFseek64(f.get(), std::numeric_limits<std::int64_t>::max(), SEEK_CUR), -1);
    EXPECT_NE(api::qoFseek64(f.get(), -20, SEEK_CUR), 0);
    EXPECT_EQ(api::qoFtell64(f.get()), 10);
    EXPECT_EQ(api::qoFseek64(nullptr, 0, SEEK_SET), -1);
    EXPECT_EQ(api::qoFtell64(nullptr), -1);
}

TEST(BufferStreamPositioning, HasNoTellOrSeek)
{
    BufferStream s = newBufferStream(0);
    // A buffer stream has no handle to ask, so both calls answer -1, while streamPosition gives 0
    // for the same stream.
    EXPECT_EQ(api::qoStreamTell(s.get()), -1);
    EXPECT_EQ(api::qoStreamSeek(s.get(), 0, SEEK_SET), -1);
    EXPECT_EQ(ser::streamPosition(s.get()), 0u);
}

}  // namespace
