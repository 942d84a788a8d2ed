// The array item through rySerialize / ryDeserialize and file streams: the
// exact bytes of the main layouts, round trips of every class and storage
// form, the entry points' errors, and the writer's own rules.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/header_queries.h"
#include "access/setters.h"
#include "array_item_support.h"
#include "data/text/from_text.h"
#include "memory/create.h"
#include "serialize/array_item/writer.h"
#include "serialize/compression.h"
#include "serialize/item.h"
#include "serialize/stream.h"
#include "stream_test_support.h"
#include "support/error_id.h"
#include "support/makers.h"
#include "shape/colon.h"

using namespace array_item_test;
namespace ser = matrix::serialize;
using serialize_test::File;
using serialize_test::fileBytes;
using serialize_test::fileStream;
using serialize_test::tempFile;
using test_support::raised;

namespace {

// The values go into pdata_ as one raw copy, so for a complex array they must be interleaved: {1,
// -1, 2, 1000} gives 1-1i and 2+1000i. The copy length comes from the list, not from m and n. A
// shorter list leaves the remaining elements as ryCreateDoubleMatrix made them; a longer one than
// the array holds would write past its end.
Owned doubles(std::uint64_t m, std::uint64_t n, std::vector<double> values, bool complex = false)
{
    Owned a(api::ryCreateDoubleMatrix(m, n, complex ? ryCOMPLEX : ryREAL));
    std::memcpy(a->pdata_, values.data(), values.size() * 8);
    return a;
}

// Serializes without a name, then hands the buffer to ryDeserialize. The flags affect the writing
// side alone: the reader gets nothing but the bytes, so it has to find the tag width from the
// stream header.
Owned roundTrip(const ryArray_tag* a, std::uint16_t flags = 0)
{
    const Bytes b = serialized(a, nullptr, flags);
    return Owned(api::ryDeserialize(b.data(), b.size()));
}

// ---- exact bytes ---------------------------------------------------------------------------

TEST(ArrayItemBytes, DoubleScalarIs72Bytes)
{
    Owned a = doubles(1, 1, {1.0});
    // The 72 bytes are the 8-byte stream header, the 8-byte array tag and its 56 bytes: 16 for
    // flags, 16 for dimensions, 8 for the empty name (a tag without data) and 16 for the value.
    const Bytes expected = {
        0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0,                  // stream header
        14, 0, 0, 0, 56, 0, 0, 0,                            // array item, 56 bytes
        6, 0, 0, 0, 8, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,      // flags: double, nnz 0
        5, 0, 0, 0, 8, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0,      // dimensions 1 x 1
        1, 0, 0, 0, 0, 0, 0, 0,                              // empty name
        9, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F // 1.0
    };
    EXPECT_EQ(serialized(a.get()), expected);
}

TEST(ArrayItemBytes, SixteenByteTags)
{
    Owned a = doubles(1, 1, {1.0});
    // The fifth header byte is 1 here, against 0 in the layout with 8-byte tags. The size 96 is 32
    // for flags, 32 for dimensions, 16 for the empty name and 16 for the value; with the header
    // and the array's own 16-byte tag that makes 120.
    Bytes expected = {0x00, 0x01, 0x4F, 0x51, 1, 0, 0, 0};
    u32(expected, 14), u32(expected, 0), u64(expected, 96);
    // Flags and dimensions are written as 64-bit values of type 13 in this layout, where the
    // 8-byte layout has 32-bit values of types 6 and 5. That is why two values need 16 data bytes.
    u32(expected, 13), u32(expected, 0), u64(expected, 16), u64(expected, 6), u64(expected, 0);
    u32(expected, 13), u32(expected, 0), u64(expected, 16), u64(expected, 1), u64(expected, 1);
    u32(expected, 1), u32(expected, 0), u64(expected, 0);
    // 8 data bytes ride in the tag: type | size << 16, then the data.
    u32(expected, 9 | (8 << 16)), u32(expected, 0);
    append(expected, a->pdata_, 8);
    EXPECT_EQ(serialized(a.get(), nullptr, 0x20), expected);
    EXPECT_EQ(expected.size(), 120u);
}

TEST(ArrayItemBytes, Layouts)
{
    // One row of the table. The array is built by a function so that it comes to life inside the
    // loop, under the trace that names the row. The body is what stands inside the array item,
    // without its tag or the stream header.
    struct Case {
        const char* what;
        std::function<Owned()> make;
        const char* name;
        Bytes body;
    };
    // Builds the short form of an element: type and size share the first word and the data fills
    // the second, padded with zeros. One 'x' of type 1 becomes 01 00 01 00 78 00 00 00. It fits
    // data of one to four bytes; longer data needs sub() with a full tag.
    auto small = [](std::uint32_t type, const Bytes& data) {
        Bytes out;
        u32(out, type | static_cast<std::uint32_t>(data.size() << 16));
        append(out, data.data(), data.size());
        while (out.size() < 8) {
            out.push_back(0);
        }
        return out;
    };
    const Bytes one = raw<double>({1.0});
    const std::vector<Case> cases = {
        {"named", [] { return doubles(1, 1, {1.0}); }, "x",
         cat({sub(6, raw<std::uint32_t>({6, 0})), sub(5, raw<std::int32_t>({1, 1})), small(1, {'x'}), sub(9, one)})},
        {"char row", [] { return Owned(api::ryCreateString("abc")); }, nullptr,
         cat({head(4, {1, 3}), small(16, {'a', 'b', 'c'})})},
        {"logical row",
         [] {
             // Elements 0 and 2 are set; the expected data 1, 0, 1 also relies on a new logical
             // matrix starting out false.
             Owned a(api::ryCreateLogicalMatrix(1, 3));
             static_cast<bool*>(a->pdata_)[0] = true;
             static_cast<bool*>(a->pdata_)[2] = true;
             return a;
         },
         nullptr, cat({head(0x209, {1, 3}), small(2, {1, 0, 1})})},
        {"sparse 2x2",
         [] {
             // word1_ holds the row of each nonzero and word2_ the running count at each column
             // start, one entry more than there are columns. The counts 0, 1, 2 put 5 at (0,0) and
             // 7 at (1,1). In memory both index lists are 64-bit; the expected bytes hold them as
             // 32-bit values of type 5.
             Owned a(api::ryCreateSparse(2, 2, 2, ryREAL));
             auto* ir = static_cast<std::uint64_t*>(a->word1_);
             auto* jc = static_cast<std::uint64_t*>(a->word2_);
             auto* pr = static_cast<double*>(a->pdata_);
             ir[0] = 0, ir[1] = 1, jc[0] = 0, jc[1] = 1, jc[2] = 2, pr[0] = 5, pr[1] = 7;
             return a;
         },
         nullptr,
         cat({head(0x1005, {2, 2}, 2), sub(5, raw<std::int32_t>({0, 1})), sub(5, raw<std::int32_t>({0, 1, 2})),
              sub(9, raw<double>({5, 7}))})},
        {"struct 1x1",
         [] {
             // The name block has a fixed width per name, stored just before it. Here that width
             // is 5 for the sole name "a". The block is therefore longer than four bytes and takes
             // a full tag, not the short form.
             const char* names[] = {"a"};
             Owned a(api::ryCreateStructMatrix(1, 1, 1, names));
             api::rySetFieldByNumber(a.get(), 0, 0, api::ryCreateDoubleScalar(1.0));
             return a;
         },
         nullptr,
         cat({head(2, {1, 1}), small(5, raw<std::int32_t>({5})), sub(1, {'a', 0, 0, 0, 0}),
              arrayItem(cat({head(6, {1, 1}), sub(9, one)}))})},
        {"complex scalar", [] { return doubles(1, 1, {1.0, 2.0}, true); }, nullptr,
         cat({head(0x806, {1, 1}), sub(9, one), sub(9, raw<double>({2.0}))})},
        {"empty double", [] { return Owned(api::ryCreateDoubleMatrix(0, 0, ryREAL)); }, nullptr,
         cat({head(6, {0, 0}), sub(9, {})})},
        {"struct fields a bb",
         [] {
             // With two names the width is 3: the two letters of "bb" and a terminating zero, so
             // "a" is padded with two zeros. Neither field is given a value, and an unset field is
             // written as an array item of size 0.
             const char* names[] = {"a", "bb"};
             return Owned(api::ryCreateStructMatrix(1, 1, 2, names));
         },
         nullptr,
         cat({head(2, {1, 1}), small(5, raw<std::int32_t>({3})), sub(1, {'a', 0, 0, 'b', 'b', 0}), arrayItem({}),
              arrayItem({})})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Owned a = c.make();
        EXPECT_EQ(serialized(a.get(), c.name), stream(arrayItem(c.body)));
    }
}

// The other byte order: every tag word and value reversed.
TEST(ArrayItemBytes, OtherByteOrderReadsBack)
{
    // The version and the 0x4F51 mark are reversed as well; they are what tells the reader to swap
    // everything that follows.
    Bytes be = {0x01, 0x00, 0x51, 0x4F, 0, 0, 0, 0};
    // Appends a word with its most significant byte first: 14 becomes 00 00 00 0E.
    auto w = [&](std::uint32_t v) {
        for (int k = 3; k >= 0; --k) {
            be.push_back(static_cast<std::uint8_t>(v >> (8 * k)));
        }
    };
    // The 72 bytes are 16 for flags, 16 for dimensions, 8 for the empty name, and 8 + 24 for the
    // tag and three doubles.
    w(14), w(72);
    w(6), w(8), w(6), w(0);
    w(5), w(8), w(1), w(3);
    w(1), w(0);
    w(9), w(24);
    for (double d : {1.0, 2.0, 3.0}) {
        // The double is copied into an integer so that its bytes can be taken from the top down by
        // shifting. The value 1.0 is 0x3FF0000000000000 and goes out as 3F F0 followed by six
        // zeros.
        std::uint64_t bits = 0;
        std::memcpy(&bits, &d, 8);
        for (int k = 7; k >= 0; --k) {
            be.push_back(static_cast<std::uint8_t>(bits >> (8 * k)));
        }
    }
    Owned a(api::ryDeserialize(be.data(), be.size()));
    ASSERT_NE(a, nullptr);
    Owned want = doubles(1, 3, {1, 2, 3});
    EXPECT_TRUE(api::ryIsIdentical(a.get(), want.get()));
}

// Puts the array as an item of type 14 on a file stream and returns what the file then holds.
// These bytes start with the item tag; the 8-byte header that rySerialize puts in front is absent.
// The stream borrows the file handle, so it is released first, and the flush then brings stdio's
// buffer into the file before it is read back.
Bytes writeToFile(const ryArray_tag* a, std::uint16_t flags)
{
    File f = tempFile();
    auto s = fileStream(f.get(), flags);
    qoItem item{};
    item.type = 14;
    // The item's data pointer is not const because the same struct also carries arrays out of a
    // read. NeverTouchesTheArray checks that writing leaves the array's header alone.
    item.data = const_cast<ryArray_tag*>(a);
    EXPECT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
    s.reset();
    std::fflush(f.get());
    return fileBytes(f.get());
}

TEST(ArrayItemBytes, FileStreamNarrowsAndCompresses)
{
    Owned a = doubles(1, 3, {1, 2, 3});
    const Bytes plain = writeToFile(a.get(), 0);
    // Since 1, 2 and 3 fit in a byte, the data is stored as type 2 in the short form: size 3, the
    // three bytes and one of padding. The flags element still says 6, double, which is how the
    // reader knows to widen the values again.
    const Bytes expected = arrayItem(cat({head(6, {1, 3}), Bytes{2, 0, 3, 0, 1, 2, 3, 0}}));
    EXPECT_EQ(plain, expected);

    const Bytes packed = writeToFile(a.get(), 0x08);
    ASSERT_GE(packed.size(), 8u);
    std::uint32_t type = 0, size = 0;
    std::memcpy(&type, packed.data(), 4);
    std::memcpy(&size, packed.data() + 4, 4);
    EXPECT_EQ(type, 15u);
    // The stored size covers the compressed bytes exactly, with no padding behind them.
    EXPECT_EQ(size, packed.size() - 8);
    // Read back through the file stream: the same array, the stream after
    // the compressed item.
    File f = tempFile();
    serialize_test::writeFile(f.get(), packed);
    // The reading stream is opened without the 0x08 flag: the item's type 15 is enough for the
    // reader to start decompressing.
    auto s = fileStream(f.get(), 0);
    qoItem item{};
    ASSERT_EQ(api::qoGetCurrentItem(s.get(), &item), 0);
    Owned back(static_cast<ryArray_tag*>(item.data));
    EXPECT_TRUE(api::ryIsIdentical(back.get(), a.get()));
    // The offset counts bytes of the file, compressed ones here, and not the bytes that came out
    // of them.
    EXPECT_EQ(api::qoGetStreamOffset(s.get()), packed.size());
}

TEST(ArrayItemWriter, StorageChoiceThresholds)
{
    // The expected types are 2 for uint8, 4 for uint16, 3 for int16, 5 for int32 and 9 for double
    // data left as it is.
    struct Case {
        std::vector<double> values;
        std::uint32_t type;
    };
    const double nan = std::nan("");
    // The rows sit on both sides of each limit: 255 is type 2 and 256 type 4, 65535 is type 4 and
    // 65536 type 5. A negative value rules out the unsigned types, so -1 with 300 takes type 3.
    // Above 2147483647 the data stays double, even for 3000000000, which an unsigned 32-bit type
    // could hold. Fractions, NaN, infinity and -0.0 stay double too, since an integer would lose
    // them. An empty list gives type 2.
    const std::vector<Case> cases = {
        {{1, 2, 3}, 2},     {{0.5}, 9},       {{-1, 300}, 3},  {{-40000, 5}, 5}, {{0, 70000}, 5},
        {{0, 40000}, 4},    {{3000000000.0}, 9}, {{-0.0}, 9},  {{nan}, 9},       {{INFINITY}, 9},
        {{255}, 2},         {{256}, 4},       {{65535}, 4},    {{65536}, 5},     {{-32768, 32767}, 3},
        {{-32769}, 5},      {{2147483647.0}, 5}, {{-2147483648.0}, 5}, {{-2147483649.0}, 9}, {{}, 2},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ser::chooseStorageClass(c.values.data(), c.values.size(), 1), c.type) << c.values.size();
    }
}

TEST(ArrayItemWriter, NeverTouchesTheArray)
{
    // A complex double narrowed per part: real [1 2] as uint8, imaginary
    // [-1 1000] as int16; the header, user bits included, stays as it was.
    Owned a = doubles(1, 2, {1, -1, 2, 1000}, true);
    // Sets bits in the top byte of the flags word. They must still be there after the write, and
    // must not show up in the file, where the flags are plain 0x806.
    a->flags_ |= 0xA5u << 24;
    const std::uint32_t flags_before = a->flags_;
    const Bytes bytes = writeToFile(a.get(), 0);
    EXPECT_EQ(a->flags_, flags_before);
    // Each part gets its own tag and its own type. The imaginary part has type 3 and size 4: FF FF
    // is -1 and E8 03 is 1000.
    const Bytes expected = arrayItem(cat({head(0x806, {1, 2}), Bytes{2, 0, 2, 0, 1, 2, 0, 0},
                                          Bytes{3, 0, 4, 0, 0xFF, 0xFF, 0xE8, 0x03}}));
    EXPECT_EQ(bytes, expected);
}

// ---- round trips ---------------------------------------------------------------------------

Owned numeric(ryClassID c, bool complex, std::vector<std::uint64_t> dims)
{
    Owned a(api::ryCreateNumericArray(dims.size(), dims.data(), c, complex ? ryCOMPLEX : ryREAL));
    auto* p = static_cast<unsigned char*>(a->pdata_);
    const std::size_t bytes = a->numel() * matrix::detail::element_size(a->type_code());
    // The product wraps at 256, giving 11, 48, 85 and so on. As 37 is odd, 256 bytes pass before
    // the sequence repeats, so swapped or shifted bytes show up in the comparison.
    for (std::size_t i = 0; i < bytes; ++i) {
        p[i] = static_cast<unsigned char>(i * 37 + 11);
    }
    // For floating-point classes the byte pattern could form NaNs or infinities, so proper numbers
    // replace it. The doubles run -3, -2.75, -2.5; the fractions keep them from being narrowed on
    // a file stream, and steps of a quarter or a half are exact in binary.
    if (c == ryDOUBLE_CLASS || c == rySINGLE_CLASS) {
        for (std::size_t i = 0; i < bytes / (c == ryDOUBLE_CLASS ? 8 : 4); ++i) {
            if (c == ryDOUBLE_CLASS) {
                static_cast<double*>(a->pdata_)[i] = 0.25 * static_cast<double>(i) - 3;
            } else {
                static_cast<float*>(a->pdata_)[i] = 0.5f * static_cast<float>(i);
            }
        }
    }
    return a;
}

// A 4 by 3 matrix with three nonzeros: row 1 in column 0, nothing in column 1, rows 0 and 3 in
// column 2. The column starts 0, 1, 1, 3 thus include an empty column. Ask for complex with
// numeric classes alone: the logical call has no complexity argument, yet the fill loops would
// still count twice the values.
Owned sparse(ryClassID c, bool complex)
{
    Owned a(c == ryLOGICAL_CLASS ? api::ryCreateSparseLogicalMatrix(4, 3, 3)
                                 : api::ryCreateSparseNumericMatrix(4, 3, 3, c, complex ? ryCOMPLEX : ryREAL));
    auto* ir = static_cast<std::uint64_t*>(a->word1_);
    auto* jc = static_cast<std::uint64_t*>(a->word2_);
    ir[0] = 1, ir[1] = 0, ir[2] = 3;
    jc[0] = 0, jc[1] = 1, jc[2] = 1, jc[3] = 3;
    auto* p = static_cast<unsigned char*>(a->pdata_);
    const std::size_t part = matrix::detail::element_size(c);
    for (std::size_t i = 0; i < 3 * part * (complex ? 2 : 1); ++i) {
        p[i] = 0;
    }
    // Complex data is interleaved in one block, so twice as many components are filled. Every
    // double has a half in it, 1.5, 2.5 and so on, and so is stored as double. Any class other
    // than double or single is filled as logical.
    for (std::size_t i = 0; i < 3 * (complex ? 2 : 1); ++i) {
        if (c == ryDOUBLE_CLASS) {
            static_cast<double*>(a->pdata_)[i] = 1.5 + static_cast<double>(i);
        } else if (c == rySINGLE_CLASS) {
            static_cast<float*>(a->pdata_)[i] = 2.5f + static_cast<float>(i);
        } else {
            static_cast<bool*>(a->pdata_)[i] = true;
        }
    }
    return a;
}

// Returns names with functions that build the arrays, so that nothing is created until the loop of
// the round-trip test asks for it.
std::vector<std::pair<std::string, std::function<Owned()>>> roundTripCases()
{
    std::vector<std::pair<std::string, std::function<Owned()>>> cases;
    const ryClassID numerics[] = {ryDOUBLE_CLASS, rySINGLE_CLASS, ryINT8_CLASS,  ryUINT8_CLASS,  ryINT16_CLASS,
                                  ryUINT16_CLASS, ryINT32_CLASS,  ryUINT32_CLASS, ryINT64_CLASS, ryUINT64_CLASS};
    for (ryClassID c : numerics) {
        for (bool cx : {false, true}) {
            // The class and the complex flag are captured by value: the functions run long after
            // these loop variables are gone.
            cases.emplace_back("numeric " + std::to_string(c) + (cx ? " complex" : ""),
                               [=] { return numeric(c, cx, {2, 3}); });
        }
        cases.emplace_back("numeric nd " + std::to_string(c), [=] { return numeric(c, false, {2, 3, 4}); });
        cases.emplace_back("numeric empty " + std::to_string(c), [=] { return numeric(c, false, {0, 3}); });
    }
    // Whole numbers in a double array are narrowed on the file stream, so these two rows check
    // that the values come back as doubles. The second is complex, and its three listed values
    // fill only half of the six components.
    cases.emplace_back("integral doubles", [] { return doubles(1, 4, {0, 1, 200, 7}); });
    cases.emplace_back("negative integral doubles", [] { return doubles(1, 3, {-5, 30000, 2}, true); });
    cases.emplace_back("logical", [] {
        Owned a(api::ryCreateLogicalMatrix(3, 2));
        static_cast<bool*>(a->pdata_)[4] = true;
        return a;
    });
    cases.emplace_back("char ascii", [] { return Owned(api::ryCreateString("hello world")); });
    cases.emplace_back("char wide", [] {
        Owned a(api::ryCreateString("ab"));
        // A character outside ASCII, so the text can no longer be stored as one byte for each
        // character in UTF-8.
        static_cast<char16_t*>(a->pdata_)[1] = u'\u00e9';
        return a;
    });
    cases.emplace_back("char long", [] { return Owned(api::ryCreateString(std::string(3000, 'q').c_str())); });
    cases.emplace_back("char empty", [] { return Owned(api::ryCreateString("")); });
    cases.emplace_back("sparse double", [] { return sparse(ryDOUBLE_CLASS, false); });
    cases.emplace_back("sparse complex", [] { return sparse(ryDOUBLE_CLASS, true); });
    cases.emplace_back("sparse single", [] { return sparse(rySINGLE_CLASS, false); });
    cases.emplace_back("sparse logical", [] { return sparse(ryLOGICAL_CLASS, false); });
    cases.emplace_back("sparse empty", [] { return Owned(api::ryCreateSparse(5, 4, 0, ryREAL)); });
    // Cells 1 and 2 stay unset, which sends missing elements through the round trip beside the two
    // filled ones.
    cases.emplace_back("cell", [] {
        Owned a(api::ryCreateCellMatrix(2, 2));
        api::rySetCell(a.get(), 0, api::ryCreateDoubleScalar(4));
        api::rySetCell(a.get(), 3, api::ryCreateString("in"));
        return a;
    });
    cases.emplace_back("nested cell", [] {
        Owned a(api::ryCreateCellMatrix(1, 1));
        ryArray_tag* inner = api::ryCreateCellMatrix(1, 2);
        api::rySetCell(inner, 1, api::ryCreateDoubleScalar(9));
        api::rySetCell(a.get(), 0, inner);
        return a;
    });
    // Of the four values, two are set: the first field of element 0 and the second field of
    // element 1. The other two stay missing and must come back so.
    cases.emplace_back("struct", [] {
        const char* names[] = {"alpha", "b"};
        Owned a(api::ryCreateStructMatrix(2, 1, 2, names));
        api::rySetFieldByNumber(a.get(), 0, 0, api::ryCreateDoubleScalar(1));
        api::rySetFieldByNumber(a.get(), 1, 1, api::ryCreateString("z"));
        return a;
    });
    cases.emplace_back("struct without fields", [] { return Owned(api::ryCreateStructMatrix(1, 3, 0, nullptr)); });
    cases.emplace_back("object", [] {
        const char* names[] = {"p"};
        Owned a(api::ryCreateStructMatrix(1, 1, 1, names));
        api::rySetFieldByNumber(a.get(), 0, 0, api::ryCreateDoubleScalar(3));
        // Giving the struct a class name turns it into an object. The check runs whenever the
        // array is built, so a failure is reported under the trace of this row.
        EXPECT_EQ(api::rySetClassName(a.get(), "my.Class"), 0);
        return a;
    });
    cases.emplace_back("global", [] {
        Owned a = doubles(1, 1, {2});
        a->set_flag(matrix::flags::from_global_workspace);
        return a;
    });
    return cases;
}

TEST(ArrayItemRoundTrip, EveryClassShapeAndForm)
{
    for (const auto& [what, make] : roundTripCases()) {
        SCOPED_TRACE(what);
        Owned a = make();
        for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x20}}) {
            Owned back = roundTrip(a.get(), flags);
            ASSERT_NE(back, nullptr) << flags;
            EXPECT_TRUE(api::ryIsIdentical(a.get(), back.get())) << flags;
            // The global mark is compared on its own, so that losing it is noticed whatever
            // ryIsIdentical looks at.
            EXPECT_EQ(back->has_flag(matrix::flags::from_global_workspace),
                      a->has_flag(matrix::flags::from_global_workspace));
        }
        // A file stream, where double data may be narrowed.
        const Bytes bytes = writeToFile(a.get(), 0);
        File f = tempFile();
        serialize_test::writeFile(f.get(), bytes);
        auto s = fileStream(f.get(), 0);
        qoItem item{};
        ASSERT_EQ(api::qoGetCurrentItem(s.get(), &item), 0);
        Owned back(static_cast<ryArray_tag*>(item.data));
        EXPECT_TRUE(api::ryIsIdentical(a.get(), back.get()));
    }
}

TEST(ArrayItemRoundTrip, LegacyCharacters)
{
    Owned a(api::ryCreateString("plain text"));
    const Bytes b = serialized(a.get(), nullptr, 0x10);
    // Type 4, two bytes per character.
    std::uint32_t type = 0;
    // The offset skips the stream header (8), the array tag (8), flags (16), dimensions (16) and
    // the empty name (8), and so lands at 56 on the tag of the characters. Ten characters take 20
    // bytes, too many for the short form, so the type fills the whole word.
    std::memcpy(&type, b.data() + 8 + 8 + 16 + 16 + 8, 4);
    EXPECT_EQ(type, 4u);
    Owned back(api::ryDeserialize(b.data(), b.size()));
    EXPECT_TRUE(api::ryIsIdentical(a.get(), back.get()));
}

TEST(ArrayItemRoundTrip, NamesComeBackInterned)
{
    Owned a = doubles(1, 1, {1});
    const Bytes named = serialized(a.get(), "x");
    // A non-null start value shows that the call really writes the name. The same variable is used
    // again below, where an unnamed array must replace the earlier "x" with null.
    const char* name = "unset";
    Owned back(api::ryDeserializeWithTag(named.data(), named.size(), &name));
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "x");
    const Bytes unnamed = serialized(a.get());
    Owned back2(api::ryDeserializeWithTag(unnamed.data(), unnamed.size(), &name));
    EXPECT_EQ(name, nullptr);
    // A name of 3,000 characters comes back cut to 2,048.
    const std::string longName(3000, 'n');
    const Bytes longer = serialized(a.get(), longName.c_str());
    Owned back3(api::ryDeserializeWithTag(longer.data(), longer.size(), &name));
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(std::string(name), longName.substr(0, 2048));
}

// ---- entry-point errors and the mended faults --------------------------------------------------

TEST(ArrayItemEntryPoints, Errors)
{
    Owned a = doubles(1, 1, {1});
    const Bytes good = serialized(a.get());
    // A null buffer gives a null result without an error, even with a size of 10.
    EXPECT_EQ(api::ryDeserialize(nullptr, 10), nullptr);

    struct Case {
        const char* what;
        Bytes bytes;
        const char* id;
    };
    // Byte 8 is the first byte after the stream header, the type of the first item; 9 makes it a
    // double element instead of an array.
    Bytes not_array = good;
    not_array[8] = 9;
    Bytes bad_endian = good;
    bad_endian[2] = 0x12;
    // Cutting 8 bytes leaves 64: the value 1.0 is gone while the array tag still promises 56
    // bytes. With 12 bytes, the tag itself ends after its type.
    const std::vector<Case> cases = {
        {"first item not an array", not_array, "NUMORA:legacy_two_part:Deserialize"},
        {"cut short", Bytes(good.begin(), good.end() - 8), "NUMORA:Deserialize:BadVersionOrEndian"},
        {"bad endian", bad_endian, "NUMORA:Deserialize:BadVersionOrEndian"},
        {"tag only", Bytes(good.begin(), good.begin() + 12), "NUMORA:Deserialize:BadVersionOrEndian"},
    };
    for (const Case& c : cases) {
        const Bytes before = c.bytes;
        EXPECT_EQ(raised([&] { Owned r(api::ryDeserialize(c.bytes.data(), c.bytes.size())); }), c.id) << c.what;
        // The caller's buffer must be unchanged after a failure, so the reader may not swap or
        // patch bytes in place.
        EXPECT_EQ(c.bytes, before) << c.what;
    }
}

TEST(ArrayItemEntryPoints, NullSerializesAsMissingArray)
{
    const Bytes b = serialized(nullptr);
    EXPECT_EQ(b, stream(arrayItem({})));
    // An empty id means that nothing was raised: the missing array reads back as a null pointer
    // and not as an error.
    EXPECT_EQ(raised([&] { EXPECT_EQ(api::ryDeserialize(b.data(), b.size()), nullptr); }), "");
}

TEST(ArrayItemEntryPoints, EmptyClassIsWrittenAsEmptyDouble)
{
    const std::uint64_t dims[2] = {1, 1};
    // Built with the constructor directly, with dimensions 1 by 1. The written form drops these
    // and says 0 by 0, so the array read back has no elements.
    Owned a(new ryArray_tag(ryVOID_CLASS, 0, true, dims, 2));
    const Bytes b = serialized(a.get());
    EXPECT_EQ(b, stream(arrayItem(cat({head(6, {0, 0}), sub(9, {})}))));
    Owned back(api::ryDeserialize(b.data(), b.size()));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(back->numel(), 0u);
}

TEST(ArrayItemEntryPoints, ColonObjectIsExpanded)
{
    // Start 1, step 1, end 4. The result is compared with an ordinary 1 by 4 matrix, so the range
    // must have been written out as its four values.
    Owned range(api::ryColonop(1, 1, 4, ryDOUBLE_CLASS));
    ASSERT_NE(range, nullptr);
    Owned back = roundTrip(range.get());
    Owned want = doubles(1, 4, {1, 2, 3, 4});
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(api::ryIsIdentical(back.get(), want.get()));
}

TEST(ArrayItemEntryPoints, UnwritableValuesAreErrors)
{
    // Class 0 at the top is an error; as an element it becomes an empty
    // double (its documented stored form).
    const std::uint64_t dims[2] = {0, 0};
    Owned unknown(new ryArray_tag(ryUNKNOWN_CLASS, 0, true, dims, 2));
    EXPECT_EQ(raised([&] { Owned r(api::rySerialize(unknown.get())); }), "NUMORA:legacy_two_part:Serialize");
    Owned cell(api::ryCreateCellMatrix(1, 1));
    api::rySetCell(cell.get(), 0, new ryArray_tag(ryUNKNOWN_CLASS, 0, true, dims, 2));
    Owned back = roundTrip(cell.get());
    ASSERT_NE(back, nullptr);
    ryArray_tag* e = api::ryGetCell(back.get(), 0);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->class_id_, ryDOUBLE_CLASS);
    // A function handle without its class system cannot be written: an
    // error with the name, never bytes that read back as something else.
    Owned fh(new ryArray_tag(ryFUNCTION_CLASS, 32, true, std::vector<std::uint64_t>{1, 1}.data(), 2));
    EXPECT_EQ(raised([&] { Owned r(api::rySerializeWithTag(fh.get(), "f")); }), "NUMORA:legacy_two_part:Serialize");
}

TEST(ArrayItemEntryPoints, DeepCellWritesAndReadsToTheCap)
{
    // A thousand levels are accepted in both directions; one more is refused while writing, so no
    // bytes are produced that the reader would then have to turn down.
    Owned deep(ry_test::make_nested_cells(1000, api::ryCreateDoubleScalar(5)));
    Owned back = roundTrip(deep.get());
    ASSERT_NE(back, nullptr);
    EXPECT_TRUE(api::ryIsIdentical(deep.get(), back.get()));
    Owned deeper(ry_test::make_nested_cells(1001, api::ryCreateDoubleScalar(5)));
    EXPECT_EQ(raised([&] { Owned r(api::rySerialize(deeper.get())); }), "NUMORA:legacy_two_part:Serialize");
}

}  // namespace
