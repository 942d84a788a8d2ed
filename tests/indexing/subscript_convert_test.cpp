// Subscript value conversion: the validity table per class, masks, and the
// scalar converters.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fixture.h"
#include "indexing/subscript_convert.h"
#include "shape/colon.h"

namespace {

using namespace ixt;
using namespace matrix::indexing;

// This is 2 to the power 48, the first value that is too large. The largest accepted subscript is
// one less.
constexpr double two48 = 281474976710656.0;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// Copies the positions into a vector for comparison. An empty result has a null pointer and a
// count of 0, which gives an empty range.
std::vector<std::size_t> list_of(const SubscriptIndices& r)
{
    return std::vector<std::size_t>(r.indices, r.indices + r.count);
}

// What the list converter reports for a one-element subscript, or the
// zero-based position.
std::string outcome(const ryArray_tag* s)
{
    RecordingHandler h;
    h.InitializeInvalidIndexHandler(1, 1);
    try {
        // If the list conversion throws, the outer catch returns its message alone and the scalar
        // converter is not tried.
        SubscriptIndices r = numericSubscriptToIndices(s, h);
        std::string scalar;
        // The scalar converter has its own try block, so a subscript accepted by one converter and
        // refused by the other shows up as a mixed result.
        try {
            scalar = std::to_string(scalarSubscriptToIndex(s, h));
        } catch (const Recorded& e) {
            scalar = e.what;
        }
        if (r.count == 0) {
            return "empty/" + scalar;
        }
        // The two converters number positions differently: the list is zero-based and the scalar
        // result one-based, so subscript 7 reads "6/7".
        return std::to_string(r.indices[0]) + "/" + scalar;
    } catch (const Recorded& e) {
        return e.what;
    }
}

template <class T>
unique_ryarray_ptr one(ryClassID cls, T v)
{
    return make<T>(cls, {1, 1}, {v});
}

TEST(SubscriptConversion, ValidityByClass)
{
    struct Case {
        unique_ryarray_ptr s;
        std::string expected;
    };
    // Which error appears depends on the value: fractions, NaN, both infinities, zero and
    // negatives are invalid, while a finite whole number of 2^48 or more is too large. Complex
    // values are refused even with a zero imaginary part. Characters count by their code, so "A"
    // is 65. A cell raises no error and yields no positions.
    Case cases[] = {
        {one<double>(ryDOUBLE_CLASS, 2.5), "invalid"},
        {one<double>(ryDOUBLE_CLASS, nan), "invalid"},
        {one<double>(ryDOUBLE_CLASS, inf), "invalid"},
        {one<double>(ryDOUBLE_CLASS, -inf), "invalid"},
        {one<double>(ryDOUBLE_CLASS, 0.0), "invalid"},
        {one<double>(ryDOUBLE_CLASS, -0.0), "invalid"},
        {one<double>(ryDOUBLE_CLASS, -1e300), "invalid"},
        {one<double>(ryDOUBLE_CLASS, 1e300), "too-large-or-exceeds"},
        {one<double>(ryDOUBLE_CLASS, two48), "too-large-or-exceeds"},
        {one<double>(ryDOUBLE_CLASS, two48 - 1), "281474976710654/281474976710655"},
        {one<double>(ryDOUBLE_CLASS, 7), "6/7"},
        {one<float>(rySINGLE_CLASS, 2.5f), "invalid"},
        {one<float>(rySINGLE_CLASS, 3e38f), "too-large-or-exceeds"},
        {one<float>(rySINGLE_CLASS, 16777216.0f), "16777215/16777216"},
        {one<std::int8_t>(ryINT8_CLASS, -5), "invalid"},
        {one<std::int8_t>(ryINT8_CLASS, 127), "126/127"},
        {one<std::uint8_t>(ryUINT8_CLASS, 0), "invalid"},
        {one<std::int16_t>(ryINT16_CLASS, 0), "invalid"},
        {one<std::uint16_t>(ryUINT16_CLASS, 65535), "65534/65535"},
        {one<std::int32_t>(ryINT32_CLASS, -2147483647 - 1), "invalid"},
        {one<std::uint32_t>(ryUINT32_CLASS, 4294967295u), "4294967294/4294967295"},
        {one<std::int64_t>(ryINT64_CLASS, -1), "invalid"},
        {one<std::int64_t>(ryINT64_CLASS, 281474976710656), "too-large-or-exceeds"},
        {one<std::uint64_t>(ryUINT64_CLASS, 281474976710656u), "too-large-or-exceeds"},
        {one<std::uint64_t>(ryUINT64_CLASS, 281474976710655u), "281474976710654/281474976710655"},
        {text(u"A"), "64/65"},
        {text(std::u16string(1, u'\0')), "invalid"},
        {make<double>(ryDOUBLE_CLASS, {1, 1}, {1.0, 0.0}, ryCOMPLEX), "invalid"},
        {matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 1}), "empty/0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(c.s.get()), c.expected) << "class " << c.s->class_id_;
    }
}

TEST(SubscriptConversion, ListKeepsOrderAndRepeats)
{
    unique_ryarray_ptr s = row({3, 1, 3});
    SubscriptIndices r = numericSubscriptToIndices(s.get(), handler_for());
    EXPECT_EQ(list_of(r), (std::vector<std::size_t>{2, 0, 2}));
    // The needed extent comes from the largest subscript, not from the count or the last one: here
    // 3.
    EXPECT_EQ(r.neededExtent, 3u);
    // The first bad element is the one reported, wherever it is.
    unique_ryarray_ptr late = row({1, 2, 3, 4, 5, 6, 7, 8, 0.5});
    EXPECT_EQ(raised([&] { numericSubscriptToIndices(late.get(), handler_for()); }).carried,
              "NUMORA:matrix:badTypeIndices");
    unique_ryarray_ptr empty = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{0, 3}, ryDOUBLE_CLASS, ryREAL);
    SubscriptIndices e = numericSubscriptToIndices(empty.get(), handler_for());
    EXPECT_EQ(e.count, 0u);
    // An empty subscript has no index buffer, so code that reads the result has to go by the
    // count.
    EXPECT_EQ(e.indices, nullptr);
}

TEST(SubscriptConversion, SparseSubscriptMustStoreEveryElement)
{
    unique_ryarray_ptr full = sparse(ryDOUBLE_CLASS, 1, 2, {{0, 0}, {0, 1}});
    // The helper sets up the pattern, and the stored values are written afterwards in column
    // order: 4 for the first column and 2 for the second.
    static_cast<double*>(full->pdata_)[0] = 4;
    static_cast<double*>(full->pdata_)[1] = 2;
    SubscriptIndices r = numericSubscriptToIndices(full.get(), handler_for());
    EXPECT_EQ(list_of(r), (std::vector<std::size_t>{3, 1}));
    // The scalar converter takes the first element, 4, and returns it one-based.
    EXPECT_EQ(scalarSubscriptToIndex(full.get(), handler_for()), 4u);
    // Only the second element is stored. The first is therefore an implicit zero, which is no
    // valid subscript for either converter.
    unique_ryarray_ptr holey = sparse(ryDOUBLE_CLASS, 1, 2, {{0, 1}});
    EXPECT_EQ(raised([&] { numericSubscriptToIndices(holey.get(), handler_for()); }).carried,
              "NUMORA:matrix:badTypeIndices");
    EXPECT_EQ(raised([&] { scalarSubscriptToIndex(holey.get(), handler_for()); }).carried,
              "NUMORA:matrix:badTypeIndices");
}

TEST(SubscriptConversion, LogicalMasks)
{
    unique_ryarray_ptr m = mask({0, 1, 0, 1, 0, 0});
    SubscriptIndices r = logicalMaskToIndices(m.get(), handler_for());
    EXPECT_EQ(list_of(r), (std::vector<std::size_t>{1, 3}));
    // The extent is that of the last true element, offset 3 plus one. The trailing false elements
    // do not count, although the mask has six.
    EXPECT_EQ(r.neededExtent, 4u);
    unique_ryarray_ptr byte = mask({0, 7, 0});  // any nonzero byte is true
    EXPECT_EQ(list_of(logicalMaskToIndices(byte.get(), handler_for())), (std::vector<std::size_t>{1}));
    unique_ryarray_ptr none = mask({0, 0});
    SubscriptIndices n = logicalMaskToIndices(none.get(), handler_for());
    EXPECT_EQ(n.count, 0u);
    EXPECT_EQ(n.indices, nullptr);
    // The result is one-based, which leaves 0 free to mean that no element is true.
    EXPECT_EQ(firstTrueIndex(mask({0, 0, 1, 1}).get(), handler_for()), 3u);
    EXPECT_EQ(firstTrueIndex(none.get(), handler_for()), 0u);

    // Entries are (row, column) pairs. In three rows, (1, 0) is position 1 and (0, 2) is 0 + 2 * 3
    // = 6, so the needed extent is 7.
    unique_ryarray_ptr sp = sparse(ryLOGICAL_CLASS, 3, 3, {{1, 0}, {0, 2}});
    SubscriptIndices s = logicalMaskToIndices(sp.get(), handler_for());
    EXPECT_EQ(list_of(s), (std::vector<std::size_t>{1, 6}));
    EXPECT_EQ(s.neededExtent, 7u);
    EXPECT_EQ(firstTrueIndex(sp.get(), handler_for()), 2u);
    unique_ryarray_ptr sp_empty = sparse(ryLOGICAL_CLASS, 3, 3, {});
    EXPECT_EQ(logicalMaskToIndices(sp_empty.get(), handler_for()).count, 0u);
    EXPECT_EQ(firstTrueIndex(sp_empty.get(), handler_for()), 0u);
}

TEST(SubscriptConversion, SparseMaskBeyondTheLargestIndex)
{
    // 2^47 rows: column 2 starts at position 2^48, beyond the largest index.
    const std::uint64_t m = 140737488355328ull;
    // The shape is huge but just two entries are stored. The first one is valid, so the error has
    // to come from the position computed for the second.
    unique_ryarray_ptr sp = sparse(ryLOGICAL_CLASS, m, 3, {{0, 0}, {0, 2}});
    RecordingHandler h;
    h.InitializeInvalidIndexHandler(1, 1);
    try {
        logicalMaskToIndices(sp.get(), h);
        FAIL();
    } catch (const Recorded& r) {
        EXPECT_EQ(r.what, "too-large-or-exceeds");
        EXPECT_EQ(r.indices_type, 1);
    }
    try {
        // The only entry already lies past the limit, so finding the first true element must apply
        // the same check as building the list.
        firstTrueIndex(sparse(ryLOGICAL_CLASS, m, 3, {{0, 2}}).get(), h);
        FAIL();
    } catch (const Recorded& r) {
        EXPECT_EQ(r.indices_type, 1);
    }
}

TEST(SubscriptConversion, ColonObjectStart)
{
    unique_ryarray_ptr obj = matrix::create_colon_object(4, 2, 9);
    // The start of the range is returned one-based and unchanged. The step and the end play no
    // part in it.
    EXPECT_EQ(colonObjectToIndex(obj.get(), handler_for()), 4u);
    unique_ryarray_ptr zero = matrix::create_colon_object(0, 1, 3);
    // A range that starts at 0 has no valid first position, so it raises the same error as a zero
    // in a numeric subscript.
    EXPECT_EQ(raised([&] { colonObjectToIndex(zero.get(), handler_for()); }).carried, "NUMORA:matrix:badTypeIndices");
}

}  // namespace
