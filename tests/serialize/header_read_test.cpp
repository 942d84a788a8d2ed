// Header-only reads: class, dimensions, name and fields of a stored array
// without its data, and the stream left after the item (compressed too).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "access/header_queries.h"
#include "access/setters.h"
#include "array_item_support.h"
#include "data/text/from_text.h"
#include "memory/create.h"
#include "serialize/array_item/reader.h"
#include "stream_test_support.h"

using namespace array_item_test;

namespace {

// Writes the arrays one after another to a file stream (flags 0x08 to
// compress each) and returns the file.
serialize_test::File fileOf(const std::vector<const ryArray_tag*>& arrays, std::uint16_t flags,
                            const char* name = nullptr)
{
    serialize_test::File f = serialize_test::tempFile();
    auto s = serialize_test::fileStream(f.get(), flags);
    for (const ryArray_tag* a : arrays) {
        qoItem item{};
        item.type = 14;
        // qoItem carries a plain non-const pointer, hence the cast. A null entry passes through
        // unchanged and is stored as a missing array.
        item.data = const_cast<ryArray_tag*>(a);
        item.name = name;
        // EXPECT, because ASSERT would need a void function and this one returns a file; a failed
        // write is reported and the remaining arrays are still written.
        EXPECT_EQ(api::qoPutItemAtCurrentOffsetWrapper(s.get(), &item), 0);
    }
    // The stream goes first, then the stdio buffer is flushed and the handle rewound, so that a
    // reader opened on the same FILE starts at the first item.
    s.reset();
    std::fflush(f.get());
    std::fseek(f.get(), 0, SEEK_SET);
    return f;
}

// make is a function, so each pass over the flags builds its own array. class_name is the name the
// basic header info reports, and dims is the exact dimension list expected from both kinds of
// header read.
struct Case {
    const char* what;
    std::function<Owned()> make;
    const char* class_name;
    std::vector<std::uint64_t> dims;
};

std::vector<Case> cases()
{
    return {
        {"complex double",
         [] { return Owned(api::ryCreateDoubleMatrix(3, 4, ryCOMPLEX)); }, "double", {3, 4}},
        {"logical", [] { return Owned(api::ryCreateLogicalMatrix(2, 5)); }, "logical", {2, 5}},
        {"char", [] { return Owned(api::ryCreateString("abc")); }, "char", {1, 3}},
        {"int16 nd",
         [] {
             const std::uint64_t d[3] = {2, 3, 4};
             return Owned(api::ryCreateNumericArray(3, d, ryINT16_CLASS, ryREAL));
         },
         "int16", {2, 3, 4}},
        {"sparse", [] { return Owned(api::ryCreateSparse(6, 7, 3, ryREAL)); }, "double", {6, 7}},
        {"sparse logical", [] { return Owned(api::ryCreateSparseLogicalMatrix(2, 2, 1)); }, "logical", {2, 2}},
        {"cell",
         [] {
             Owned a(api::ryCreateCellMatrix(1, 2));
             // Indexes count from 0, so this fills the second cell and leaves the first unset; the
             // recursive header read below looks at this same cell 1.
             api::rySetCell(a.get(), 1, api::ryCreateDoubleScalar(3));
             return a;
         },
         "cell", {1, 2}},
        {"struct",
         [] {
             const char* names[] = {"a", "bb"};
             Owned a(api::ryCreateStructMatrix(1, 1, 2, names));
             // Field 1 is "bb". Field "a" is left without a value, yet its name must still come
             // back from the header.
             api::rySetFieldByNumber(a.get(), 0, 1, api::ryCreateString("v"));
             return a;
         },
         "struct", {1, 1}},
        {"object",
         [] {
             const char* names[] = {"p"};
             Owned a(api::ryCreateStructMatrix(1, 1, 1, names));
             // Giving the struct a class name makes it an object: the basic info then reports
             // "object", while ryGetClassName on the header array gives the name itself.
             api::rySetClassName(a.get(), "pkg.Thing");
             return a;
         },
         "object", {1, 1}},
    };
}

TEST(HeaderReads, EveryClassPlainAndCompressed)
{
    for (std::uint16_t flags : {std::uint16_t{0}, std::uint16_t{0x08}}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(std::string(c.what) + (flags ? " compressed" : ""));
            Owned a = c.make();
            // This array is written behind the one under test. Its value shows at the end of the
            // loop body that the header reads left the stream at its start.
            Owned after(api::ryCreateDoubleScalar(42));
            serialize_test::File f = fileOf({a.get(), after.get()}, flags, "v");
            // The reader gets flags 0 in both passes, so whether an item is compressed has to be
            // found from the stored item itself.
            auto s = serialize_test::fileStream(f.get(), 0);

            BasicVariableInfo info;
            ASSERT_EQ(qoGetBasicHeaderInfo(s.get(), info, nullptr), 0);
            EXPECT_EQ(info.name, "v");
            EXPECT_EQ(info.class_name, c.class_name);
            EXPECT_EQ(info.dimensions, c.dims);
            EXPECT_EQ(info.number_of_dimensions, c.dims.size());
            EXPECT_EQ(info.complex, a->is_complex());
            EXPECT_EQ(info.sparse, a->is_sparse());
            if (a->class_id_ == rySTRUCT_CLASS) {
                EXPECT_EQ(info.field_names, (std::vector<std::string>{"a", "bb"}));
            }
            // The stream stands at the next item: a header read of it, then
            // the whole item.
            const std::uint64_t second = api::qoGetStreamOffset(s.get());
            // Each pass first reads at offset 0 explicitly, so it starts from the first item
            // wherever the stream stands. With recurse 1 a cell's elements come back as arrays
            // too.
            for (int recurse : {0, 1}) {
                qoItem item{};
                char name[2049];
                item.nameBuffer = name;
                ASSERT_EQ(api::qoGetMatrixHeader(s.get(), &item, 0, recurse), 0);
                // Owned takes the array at once, before an ASSERT can leave the test and before
                // the next read into item overwrites item.data.
                Owned h(static_cast<ryArray_tag*>(item.data));
                ASSERT_NE(h, nullptr);
                EXPECT_STREQ(name, "v");
                EXPECT_EQ(h->class_id_, a->class_id_);
                EXPECT_EQ(h->is_complex(), a->is_complex());
                EXPECT_EQ(h->is_sparse(), a->is_sparse());
                EXPECT_EQ(std::vector<std::uint64_t>(h->get_dimensions(), h->get_dimensions() + h->number_of_dims()),
                          c.dims);
                if (h->is_sparse()) {
                    EXPECT_EQ(api::ryGetNumNonZeroEl(h.get()), 0u);
                }
                if (a->class_id_ == ryOBJECT_CLASS) {
                    EXPECT_STREQ(api::ryGetClassName(h.get()), "pkg.Thing");
                }
                if (recurse == 1 && a->class_id_ == ryCELL_CLASS) {
                    ryArray_tag* e = api::ryGetCell(h.get(), 1);
                    ASSERT_NE(e, nullptr);
                    EXPECT_EQ(e->class_id_, ryDOUBLE_CLASS);
                }
                EXPECT_EQ(api::qoGetStreamOffset(s.get()), second) << "after the whole first item";
                if (recurse == 0) {
                    // Header read at the current offset, then back to the first item.
                    ASSERT_EQ(api::qoGetMatrixHeaderAtCurrentOffset(s.get(), &item, 0), 0);
                    Owned h2(static_cast<ryArray_tag*>(item.data));
                    ASSERT_NE(h2, nullptr);
                    EXPECT_EQ(h2->class_id_, ryDOUBLE_CLASS);
                    // This goes back to offset 0 after the stream has moved on to the second item;
                    // h3 is there to free the result.
                    ASSERT_EQ(api::qoGetMatrixHeader(s.get(), &item, 0, 0), 0);
                    Owned h3(static_cast<ryArray_tag*>(item.data));
                }
            }
            qoItem item{};
            // The last pass, with recurse 1, left the stream at the second item, so a read at the
            // current offset yields the array stored there.
            ASSERT_EQ(api::qoGetCurrentItem(s.get(), &item), 0);
            Owned back(static_cast<ryArray_tag*>(item.data));
            EXPECT_TRUE(api::ryIsIdentical(back.get(), after.get()));
            // At the end of the file the record is left alone.
            BasicVariableInfo untouched;
            EXPECT_EQ(qoGetBasicHeaderInfo(s.get(), untouched, nullptr), 0);
            EXPECT_TRUE(untouched.name.empty());
        }
    }
}

TEST(HeaderReads, EmptyItemAndHostileColumnCount)
{
    // A missing array: empty handle, size = the tag width.
    serialize_test::File f = fileOf({nullptr}, 0);
    auto s = serialize_test::fileStream(f.get(), 0);
    qoItem item{};
    ASSERT_EQ(api::qoGetMatrixHeader(s.get(), &item, 0, 0), 0);
    EXPECT_EQ(item.data, nullptr);
    EXPECT_EQ(item.size, 8u);

    // A sparse header claiming 2^31 columns over a few bytes allocates no
    // column starts: it is refused once the bytes are not there.
    const Bytes hostile = arrayItem(cat({head(0x1005, {2, 0x7fffffff}, 1), sub(5, raw<std::int32_t>({0})),
                                         sub(5, raw<std::int32_t>({0, 1})), sub(9, raw<double>({1}))}));
    serialize_test::File g = serialize_test::tempFile();
    serialize_test::writeFile(g.get(), hostile);
    auto t = serialize_test::fileStream(g.get(), 0);
    qoItem it{};
    // With 0x7fffffff columns, N + 1 = 2^31 column starts are needed, but the sub-element holds
    // two. The read has to end in a plain refusal, -1.
    EXPECT_EQ(api::qoGetMatrixHeader(t.get(), &it, 0, 0), -1);
}

}  // namespace
