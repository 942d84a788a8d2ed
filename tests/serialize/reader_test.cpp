// Readers on bad input, the stream exceptions, and the status-returning
// wrappers of array items (driven through the stand-in array codec).
#include <gtest/gtest.h>

#include <ostream>

#include <boost/exception/get_error_info.hpp>

#include <string>

#include "mem/mem.h"
#include "stream_test_support.h"

using namespace serialize_test;

namespace {

// The two headers differ only in the fifth byte: cases starting with header8 go on with 8-byte
// tags, those starting with header16 with 16-byte tags.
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

enum class Op { Tag, TagAndData, ArrayItem };

struct Outcome {
    int status;
    std::string exception;  // the dynamic class, "" for none
};

// Performs one read and folds its end into a value the table can compare: status 0 and an empty
// name on success, else the status and what() of the stream exception. Exceptions outside
// ser::Exception pass through and fail the test. Nothing that was read is destroyed here, so
// ArrayItem suits inputs whose read fails.
Outcome run(Op op, qoStreamRec_tag* s)
{
    try {
        qoItem item{};
        switch (op) {
        case Op::Tag:
            ser::getCurrentItemTag(s, &item);
            break;
        case Op::TagAndData: {
            ser::getCurrentItemTag(s, &item);
            // The item starts zeroed, so a non-null pointer here was set by the tag read, and no
            // separate data read is needed.
            if (item.data == nullptr) {
                ser::StreamBlock block = ser::readItemDataGrowing(s, &item);
            }
            break;
        }
        case Op::ArrayItem:
            ser::getCurrentItem(s, &item);
            break;
        }
        return {0, ""};
    } catch (const ser::Exception& e) {
        return {e.status(), e.what()};
    }
}

// The exception is the bare class name; the test adds the namespace prefix before comparing.
struct MalformedCase {
    const char* what;
    Bytes data;
    Op op;
    int status;
    const char* exception;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's description
// instead of its raw bytes.
void PrintTo(const MalformedCase& c, std::ostream* os) { *os << c.what; }

class Malformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(Malformed, GivesItsStatusAndException)
{
    FakeArrayCodec codec;
    // Both counts are taken after the codec exists and before the stream is built. They are
    // compared again once the inner block has destroyed the stream, so an array or block left
    // behind by a failed read shows up as a difference.
    const long live = liveFakeArrays();
    const long blocks = foundation::core::mem::test::outstanding_blocks();
    const MalformedCase& c = GetParam();
    {
        // The stream works on a copy, which leaves the case's own bytes as the reference for the
        // check that the input is unchanged.
        Bytes data = c.data;
        ReadStream r(data);
        ASSERT_NE(r.get(), nullptr) << c.what;
        const Outcome o = run(c.op, r.get());
        EXPECT_EQ(o.status, c.status) << c.what;
        EXPECT_EQ(o.exception, std::string("matrix::serialize::") + c.exception) << c.what;
        EXPECT_EQ(data, c.data) << c.what << ": the input is not modified";
    }
    EXPECT_EQ(liveFakeArrays(), live) << c.what;
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), blocks) << c.what;
}

// Serves as payload, and also as the second half of a 16-byte tag: in the 9-byte cut, these 8
// bytes plus one more are all that follows the header.
const Bytes fill8(8, 0xAB);

// Status 3 goes with data that ends too early, -1 with bytes that are present but not acceptable.
// In the small form {2, 0, 5, 0, ...} the type is 2 and the size 5, more than the 4 bytes left in
// an 8-byte tag. The size near 2^64 is 2^64 - 16: added to the data offset 24 it would wrap to 8
// and seem to fit. An element running past its array item gives -1 although its bytes are in the
// buffer, because the item's 8 bytes are used up by the element's tag.
INSTANTIATE_TEST_SUITE_P(
    Table, Malformed,
    ::testing::Values(
        MalformedCase{"end of the data", header8, Op::Tag, 3, "EndOfFile"},
        MalformedCase{"no header and no data", {}, Op::Tag, 3, "EndOfFile"},
        MalformedCase{"tag cut to 5 bytes", concat({header8, {2, 0, 0, 0, 9}}), Op::Tag, 3, "WrongSize"},
        MalformedCase{"16-byte tag cut to 9 bytes", concat({header16, fill8, {1}}), Op::Tag, 3, "WrongSize"},
        MalformedCase{"small size 5 with 8-byte tags", concat({header8, {2, 0, 5, 0, 1, 2, 3, 4}}), Op::Tag, -1,
                      "WrongSize"},
        MalformedCase{"small size 9 with 16-byte tags", concat({header16, {2, 0, 9, 0, 0, 0, 0, 0}, fill8}), Op::Tag,
                      -1, "WrongSize"},
        MalformedCase{"negative small size", concat({header8, {2, 0, 0xFF, 0xFF, 1, 2, 3, 4}}), Op::Tag, -1,
                      "WrongSize"},
        MalformedCase{"data longer than what remains", concat({header8, {2, 0, 0, 0, 100, 0, 0, 0}, fill8}),
                      Op::TagAndData, 3, "WrongSize"},
        MalformedCase{"size near 2^64 in a 16-byte tag",
                      concat({header16, {2, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
                              fill8}),
                      Op::TagAndData, 3, "WrongSize"},
        MalformedCase{"compressed item in a buffer stream", concat({header8, {15, 0, 0, 0, 8, 0, 0, 0}, fill8}),
                      Op::Tag, -1, "WrongTag"},
        MalformedCase{"compressed type with high bits", concat({header8, {15, 1, 0, 0, 8, 0, 0, 0}, fill8}), Op::Tag,
                      -1, "WrongTag"},
        MalformedCase{"array item of size 0", concat({header8, {14, 0, 0, 0, 0, 0, 0, 0}}), Op::ArrayItem, -1,
                      "WrongTagSize"},
        MalformedCase{"array item in the small form", concat({header8, {14, 0, 3, 0, 1, 2, 3, 0}}), Op::ArrayItem, -1,
                      "WrongTagSize"},
        MalformedCase{"not an array item", concat({header8, {5, 0, 4, 0, 1, 2, 3, 4}}), Op::ArrayItem, -1,
                      "WrongTag"},
        MalformedCase{"array item longer than the data",
                      concat({header8, {14, 0, 0, 0, 64, 0, 0, 0}, {2, 0, 0, 0, 40, 0, 0, 0}, fill8}), Op::ArrayItem,
                      3, "WrongSize"},
        MalformedCase{"element running past its array item",
                      concat({header8, {14, 0, 0, 0, 8, 0, 0, 0}, {2, 0, 0, 0, 8, 0, 0, 0}, fill8}), Op::ArrayItem,
                      -1, "WrongSize"},
        MalformedCase{"array item with a foreign element",
                      concat({header8, {14, 0, 0, 0, 8, 0, 0, 0}, {5, 0, 4, 0, 1, 2, 3, 4}}), Op::ArrayItem, -1,
                      "WrongTagInContainerArray"},
        MalformedCase{"end of the data before an array item", header8, Op::ArrayItem, 3, "EndOfFile"}),
    [](const ::testing::TestParamInfo<MalformedCase>& i) { return caseName(i.param.what); });

// --- exceptions --------------------------------------------------------------------------------

TEST(StreamExceptions, TagReadsAtTheEndAndCutShort)
{
    Bytes at_end = header8;
    ReadStream r(at_end);
    qoItem item{};
    try {
        ser::getCurrentItemTag(r.get(), &item);
        // Reached only if nothing was thrown. An exception of another type is not caught below and
        // fails the test as well.
        FAIL();
    } catch (const ser::EndOfFile& e) {
        EXPECT_EQ(e.status(), 3);
        EXPECT_EQ(e.position(), 0u) << "buffer streams have no position of their own";
    }
    // Five bytes follow the header where a tag needs eight, which gives expected 8 and got 5.
    Bytes cut = concat({header8, {1, 2, 3, 4, 5}});
    ReadStream c(cut);
    try {
        ser::getCurrentItemTag(c.get(), &item);
        FAIL();
    } catch (const ser::WrongSize& e) {
        EXPECT_EQ(e.status(), 3);
        EXPECT_EQ(e.expected(), 8u);
        EXPECT_EQ(e.got(), 5u);
    }
}

TEST(StreamExceptions, FileStreamsReportTheirPosition)
{
    File f = tempFile();
    // Two 8-byte small tags with no stream header before them: the first is valid with size 1, the
    // second claims 9 bytes where 4 fit.
    writeFile(f.get(), Bytes{2, 0, 1, 0, 7, 0, 0, 0, 2, 0, 9, 0, 0, 0, 0, 0});
    FileStream s = fileStream(f.get(), 0);
    qoItem item{};
    // Consumes the valid first tag, so the next read meets the bad one. By then 2 * 8 = 16 bytes
    // have been read, which is the position reported.
    ser::getCurrentItemTag(s.get(), &item);
    try {
        ser::getCurrentItemTag(s.get(), &item);
        FAIL();
    } catch (const ser::WrongSize& e) {
        EXPECT_EQ(e.status(), -1);
        EXPECT_EQ(e.expected(), 4u);
        EXPECT_EQ(e.got(), 9u);
        EXPECT_EQ(e.position(), 16u);
    }
}

TEST(StreamExceptions, HierarchyCloneAndRethrow)
{
    // The arguments are status, expected size, actual size and position. All four must survive a
    // clone made through the interface.
    const ser::WrongSize original(3, 8, 5, 77);
    std::unique_ptr<foundation::core::except::IException> copy(original.clone());
    auto* ws = dynamic_cast<ser::WrongSize*>(copy.get());
    ASSERT_NE(ws, nullptr);
    EXPECT_EQ(ws->expected(), 8u);
    EXPECT_EQ(ws->got(), 5u);
    EXPECT_EQ(ws->status(), 3);
    EXPECT_EQ(ws->position(), 77u);
    // Rethrowing through the base pointer must keep the dynamic type; a sliced copy would not
    // match WrongSize.
    EXPECT_THROW(copy->rethrow(), ser::WrongSize);
    EXPECT_STREQ(copy->what(), "matrix::serialize::WrongSize");
    EXPECT_EQ(copy->ToUstringImpl(), u"matrix::serialize::WrongSize");

    try {
        // Thrown as the derived class and caught as its base, which lets a handler for WrongTag
        // cover bad tag sizes too.
        throw ser::WrongTagSize(14, 0, 0);
    } catch (const ser::WrongTag& e) {
        EXPECT_EQ(e.type(), 14u);
        EXPECT_EQ(e.status(), -1);
        EXPECT_NE(dynamic_cast<const ser::WrongTagSize*>(&e), nullptr);
    }
    try {
        // The handler names only std::exception, so the casts below show that the object also
        // carries its own class and a boost::exception base.
        ser::WrongSeekArg(5, 99, 0).rethrow();
    } catch (const std::exception& e) {
        const auto* seek = dynamic_cast<const ser::WrongSeekArg*>(&e);
        ASSERT_NE(seek, nullptr);
        EXPECT_EQ(seek->status(), 5);
        EXPECT_EQ(seek->offset(), 99u);
        const auto* b = dynamic_cast<const boost::exception*>(&e);
        ASSERT_NE(b, nullptr);
        // No throw location is recorded (line -1, which Boost reports as none).
        EXPECT_EQ(boost::get_error_info<boost::throw_line>(*b), nullptr);
    }
    const ser::FailedUCNV ucnv(10, 0);
    // This compiles only because clone() returns the concrete type; the unique_ptr takes ownership
    // of the copy.
    EXPECT_EQ(std::unique_ptr<ser::FailedUCNV>(ucnv.clone())->errorCode(), 10);
    EXPECT_EQ(ser::WrongClassID(40, 0).value(), 40u);
    EXPECT_EQ(ser::InvalidOpaqueData(0).status(), -1);
    EXPECT_EQ(ser::WrongTagInContainerArray(0).status(), -1);
}

// --- array items through the wrappers -----------------------------------------------------------------

TEST(ArrayItems, WriteExactBytesAndReadBackThroughTheWrappers)
{
    FakeArrayCodec codec;
    const long live = liveFakeArrays();
    BufferStream s = newBufferStream(0);
    ryArray_tag* a = makeFakeArray({1, 2, 3, 4, 5, 6});
    qoItem w{};
    w.type = 14;
    w.data = a;
    w.name = "x";
    ASSERT_EQ(api::qoPutItem(s.get(), &w, nullptr), 0);
    // The put writes the size back into the item: 8 bytes of element tag plus 6 data bytes padded
    // to 8. The item's own tag is not counted.
    EXPECT_EQ(w.size, 16u);
    // The element's tag holds the unpadded size 6, while the enclosing item's size of 16 includes
    // the two padding bytes. The name "x" appears nowhere in the bytes.
    const Bytes expected = concat({header8, {14, 0, 0, 0, 16, 0, 0, 0}, {2, 0, 0, 0, 6, 0, 0, 0},
                                   {1, 2, 3, 4, 5, 6, 0, 0}});
    EXPECT_EQ(bufferBytes(s.get()), expected);
    destroyFakeArray(a);

    Bytes bytes = bufferBytes(s.get());
    ReadStream r(bytes);
    char name[16] = {};
    qoItem item{};
    // The caller supplies the name storage. What arrives is "fake" and not the "x" given at
    // writing, since the name comes with the array's content and not from the written item.
    item.nameBuffer = name;
    ASSERT_EQ(api::qoGetCurrentItem(r.get(), &item), 0);
    EXPECT_EQ(item.type, 14u);
    EXPECT_EQ(item.size, 16u);
    EXPECT_STREQ(name, "fake");
    auto* got = static_cast<ryArray_tag*>(item.data);
    EXPECT_EQ(fakeArrayBytes(got), (Bytes{1, 2, 3, 4, 5, 6}));
    destroyFakeArray(got);

    // Read again at the explicit offset of the item.
    qoItem again{};
    // The earlier read has already moved past this item, so success here shows that the offset
    // argument decides where reading starts.
    ASSERT_EQ(api::qoGetItem(r.get(), &again, 8), 0);
    destroyFakeArray(static_cast<ryArray_tag*>(again.data));
    EXPECT_EQ(liveFakeArrays(), live);
}

TEST(ArrayItems, FailuresLeaveTheItemsDataAlone)
{
    FakeArrayCodec codec;
    Bytes data = concat({header8, {5, 0, 4, 0, 1, 2, 3, 4}});
    ReadStream r(data);
    // Its address is a recognisable non-null value, so any write to item.data by a failing call
    // would be noticed.
    int marker = 0;
    qoItem item{};
    item.data = &marker;
    EXPECT_EQ(api::qoGetItem(r.get(), &item, 8), -1);
    EXPECT_EQ(item.data, &marker);
    // Offset 16 is the end of the data, 8 header bytes plus one 8-byte tag, hence 3 where the
    // wrong type at offset 8 gave -1.
    EXPECT_EQ(api::qoGetItem(r.get(), &item, 16), 3);
    EXPECT_EQ(item.data, &marker);
    EXPECT_EQ(api::qoGetCurrentItem(nullptr, &item), -1);
}

TEST(ArrayItems, OutOfMemoryInsideTheReaderIsStatusOne)
{
    FakeArrayCodec codec;
    const Bytes payload(100, 9);
    BufferStream s = newBufferStream(0);
    ryArray_tag* a = makeFakeArray(payload);
    qoItem w{};
    w.type = 14;
    w.data = a;
    ASSERT_EQ(api::qoPutItem(s.get(), &w, nullptr), 0);
    destroyFakeArray(a);
    Bytes bytes = bufferBytes(s.get());
    ReadStream r(bytes);
    qoItem item{};
    // Armed only now, after the array, both streams and the byte copy exist; earlier, one of those
    // allocations would take the failure in place of the reader.
    foundation::core::mem::test::fail_nth_allocation(1);
    EXPECT_EQ(api::qoGetItem(r.get(), &item, 8), 1);
    // Zero turns the injection off before anything else allocates.
    foundation::core::mem::test::fail_nth_allocation(0);
    EXPECT_EQ(item.data, nullptr);
}

TEST(ArrayItems, WithoutAnArrayCodecTheyAreNotAccepted)
{
    // A well-formed array item with one small element, so the refusal comes from having no
    // FakeArrayCodec in scope and not from the bytes.
    Bytes data = concat({header8, {14, 0, 0, 0, 8, 0, 0, 0}, {2, 0, 1, 0, 5, 0, 0, 0}});
    ReadStream r(data);
    qoItem item{};
    EXPECT_EQ(api::qoGetCurrentItem(r.get(), &item), -1);
}

TEST(ReleaseArrayRef, DestroysAtTheLastReferenceOnly)
{
    FakeArrayCodec codec;
    const long live = liveFakeArrays();
    ryArray_tag* a = makeFakeArray({1});
    // Two references: the first release only lowers the count to 1.
    a->refcount_ = 2;
    ser::releaseArrayRef(a);
    EXPECT_EQ(a->refcount_, 1u);
    // An internal reference keeps the array alive even when the next release brings refcount_ to
    // 0, which is why its fields may still be read below.
    a->internal_refs_ = 1;
    ser::releaseArrayRef(a);
    EXPECT_EQ(a->refcount_, 0u);
    ser::releaseArrayRef(a);
    EXPECT_EQ(a->refcount_, 0u) << "never below zero";
    // With no internal reference left and refcount_ already 0, the next release destroys the
    // array, so it must not be touched afterwards.
    a->internal_refs_ = 0;
    ser::releaseArrayRef(a);
    EXPECT_EQ(liveFakeArrays(), live);
    ser::releaseArrayRef(nullptr);
}

TEST(ReadMatrixTag, RequiresAnArrayItemAndClearsTheName)
{
    // The array item's tag is at offset 8 and its element at 16, inside the item. The int-sized
    // item of type 5 therefore starts at 24, the offset used for the failing call.
    Bytes data = concat({header8, {14, 0, 0, 0, 8, 0, 0, 0}, {2, 0, 1, 0, 5, 0, 0, 0}, {5, 0, 4, 0, 1, 2, 3, 4}});
    ReadStream r(data);
    char name[4];
    qoItem item{};
    item.nameBuffer = name;
    std::uint64_t at = 8;
    ser::readMatrixTag(r.get(), &item, &at);
    EXPECT_EQ(item.type, 14u);
    EXPECT_EQ(item.size, 8u);
    // The name stays null even though a name buffer was supplied.
    EXPECT_EQ(item.name, nullptr);
    at = 24;
    try {
        ser::readMatrixTag(r.get(), &item, &at);
        FAIL();
    } catch (const ser::WrongTag& e) {
        EXPECT_EQ(e.type(), 5u);
    }
}

}  // namespace
