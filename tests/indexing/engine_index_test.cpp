// The engine's index services and the platform's right-hand-side matching.
#include <gtest/gtest.h>

#include <ostream>

#include "fixture.h"
#include "indexing/engine_index.h"
#include "memory/alloc_list.h"
#include "shape/colon.h"

namespace {

using namespace ixt;
namespace api = matrix::detail::noninlined::ry_array_api;

// Holds the outputs of one conversion by value. The null_indices field tells a list that was not
// produced apart from one that was produced empty.
struct Converted {
    std::int32_t code;
    std::uint64_t count, needed;
    std::vector<std::uint64_t> indices;
    bool null_indices;
};

// Runs the conversion and copies the index list out before freeing it, so callers own nothing. A
// subscript passed as a temporary's get() stays alive until the full call expression ends.
Converted convert(const ryArray_tag* s, std::uint64_t extent)
{
    Converted c{};
    // Starts at null so that the test below can tell whether a list was handed back.
    std::uint64_t* v = nullptr;
    c.code = api::ryConvertToIndex(&s, extent, &c.count, &c.needed, &v, handler_for());
    c.null_indices = v == nullptr;
    if (v != nullptr) {
        c.indices.assign(v, v + c.count);
        api::ryFreeEx(v);
    }
    return c;
}

// The code tells the kinds apart: 0 for a list of indices, -1 for ':', and 1 for the mask that
// selects nothing. The last two return no list.
TEST(ConvertToIndex, Kinds)
{
    // The result is zero-based and keeps the subscript's order, so {3, 1} becomes {2, 0}. Needing
    // 3 elements where the extent is 2 is reported through needed and does not raise; the caller
    // decides what to do with it.
    Converted c = convert(row({3, 1}).get(), 2);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.count, 2u);
    EXPECT_EQ(c.needed, 3u);
    EXPECT_EQ(c.indices, (std::vector<std::uint64_t>{2, 0}));
    c = convert(text(u":").get(), 5);
    EXPECT_EQ(c.code, -1);
    EXPECT_EQ(c.count, 5u);
    EXPECT_TRUE(c.null_indices);
    // A zero extent keeps the ':' code and only makes the count zero.
    c = convert(text(u":").get(), 0);
    EXPECT_EQ(c.code, -1);
    EXPECT_EQ(c.count, 0u);
    c = convert(matrix::create_colon_object(1, 1, 3).get(), 9);
    EXPECT_EQ(c.code, 0);
    EXPECT_EQ(c.indices, (std::vector<std::uint64_t>{0, 1, 2}));  // never a range
    c = convert(mask({0, 0, 0}).get(), 3);
    EXPECT_EQ(c.code, 1);
    EXPECT_EQ(c.count, 0u);
    EXPECT_TRUE(c.null_indices);
    // A fractional subscript cannot be converted, and here the error is raised through the handler
    // instead of being returned as a code.
    EXPECT_EQ(raised([] { convert(row({1.5}).get(), 3); }).carried, "NUMORA:matrix:badTypeIndices");
}

// A p-by-q selection against an M-by-N right-hand side. An open dimension has no count yet and
// takes it from the right-hand side; p_after and q_after matter only when fits is true.
struct MatchCase {
    std::uint64_t p, q, M, N;
    bool rowOpen, colOpen;
    bool fits;
    std::uint64_t p_after, q_after;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a failing case as
// readable text.
void PrintTo(const MatchCase& c, std::ostream* os)
{
    *os << c.p << 'x' << c.q << (c.rowOpen ? " row open" : "") << (c.colOpen ? " col open" : "") << " rhs " << c.M
        << 'x' << c.N;
}

class Match2D : public ::testing::TestWithParam<MatchCase> {};

TEST_P(Match2D, Table)
{
    const MatchCase& c = GetParam();
    // Local copies, because the call writes the resolved counts back through the pointers and the
    // parameter is const.
    std::uint64_t p = c.p, q = c.q;
    EXPECT_EQ(api::ryMatch2DIndicesForIndexedAssignment(&p, &q, c.M, c.N, c.rowOpen, c.colOpen), c.fits);
    if (c.fits) {
        EXPECT_EQ(p, c.p_after);
        EXPECT_EQ(q, c.q_after);
    }
}

// An equal element count is not enough: 3x2 against 2x3 is refused. Vectors may differ in
// direction, so 4x1 accepts 1x4 and keeps its own shape, and an open row count beside one column
// becomes 4. A 1x1 right-hand side fits 7x9 unchanged and gives an open dimension the count 1.
INSTANTIATE_TEST_SUITE_P(
    Shapes, Match2D,
    ::testing::Values(MatchCase{2, 3, 2, 3, false, false, true, 2, 3}, MatchCase{3, 2, 2, 3, false, false, false, 0, 0},
                      MatchCase{0, 3, 2, 3, true, false, true, 2, 3}, MatchCase{2, 0, 2, 3, false, true, true, 2, 3},
                      MatchCase{0, 0, 2, 3, true, true, true, 2, 3},  // both open: q := N as well
                      MatchCase{1, 4, 1, 4, false, false, true, 1, 4}, MatchCase{4, 1, 1, 4, false, false, true, 4, 1},
                      MatchCase{2, 2, 1, 4, false, false, false, 0, 0}, MatchCase{0, 1, 1, 4, true, false, true, 4, 1},
                      MatchCase{1, 0, 1, 4, false, true, true, 1, 4}, MatchCase{1, 1, 1, 4, false, false, false, 0, 0},
                      MatchCase{7, 9, 1, 1, false, false, true, 7, 9}, MatchCase{0, 9, 1, 1, true, false, true, 1, 9},
                      MatchCase{7, 0, 1, 1, false, true, true, 7, 1}));

TEST(HandleSubscriptError, BothUnderBadSubscript)
{
    Raised r = raised([] { api::ryHandleSubscriptError(ryBadTypeIndicesError); });
    EXPECT_EQ(r.carried, "NUMORA:matrix:badTypeIndices");
    EXPECT_EQ(r.reported, "NUMORA:badsubscript");
    // Codes 0 and 2 both end in the out-of-range identifier, while the reported identifier is the
    // same as for the bad-type code.
    for (int code : {0, 2}) {
        r = raised([code] { api::ryHandleSubscriptError(static_cast<rySubscriptErrorCode>(code)); });
        EXPECT_EQ(r.carried, "NUMORA:matrix:indexExceedsDims");
        EXPECT_EQ(r.reported, "NUMORA:badsubscript");
    }
}

// The platform's matching of a selection against a right-hand side.
struct Info {
    // The members must stay in this order: rhs points into dims, and info is built from rhs, and
    // C++ initializes members in declaration order.
    std::vector<std::uint64_t> dims;
    Tarnwheel::dko::RHSInfo rhs;
    Tarnwheel::dko::IndexInfo info;
    Info(std::vector<std::uint64_t> d, const std::vector<std::pair<std::int32_t, std::size_t>>& slots)
        : dims(std::move(d)), rhs{dims.data(), dims.size(), false}, info(slots.size(), rhs, false)
    {
        for (std::size_t s = 0; s < slots.size(); ++s) {
            info.kinds[s] = slots[s].first;
            info.counts[s] = slots[s].second;
            // The needed extent equals the count, as if each list selected 1 to count without
            // gaps.
            info.neededExtents[s] = slots[s].second;
        }
    }
};

// Covers the accepted forms for a fixed selection: equal extents, a scalar right-hand side, a
// vector in the other direction, and 2x1x3 matched to 2x3 by passing over the extent of one.
// Transposed 3x2 is refused although it also has six elements.
TEST(IndexInfoMatching, FixedShape)
{
    using K = matrix::indexing::SubscriptKind;
    EXPECT_NO_THROW(Info({2, 3}, {{K::List, 2}, {K::List, 3}}).info.MatchIndicesToRHSDimensions());
    EXPECT_NO_THROW(Info({1, 1}, {{K::List, 2}, {K::List, 3}}).info.MatchIndicesToRHSDimensions());
    EXPECT_NO_THROW(Info({1, 6}, {{K::List, 6}, {K::List, 1}}).info.MatchIndicesToRHSDimensions());
    EXPECT_NO_THROW(Info({2, 1, 3}, {{K::List, 2}, {K::List, 3}}).info.MatchIndicesToRHSDimensions());
    const Raised r = raised([] { Info({3, 2}, {{K::List, 2}, {K::List, 3}}).info.MatchIndicesToRHSDimensions(); });
    EXPECT_EQ(r.carried, "NUMORA:legacy_two_part:subsassigndimmismatch");
    EXPECT_EQ(r.reported, "NUMORA:subsassigndimmismatch");
}

TEST(IndexInfoMatching, OpenShapeTakesTheRightHandSidesExtents)
{
    using K = matrix::indexing::SubscriptKind;
    // The single index in the second slot does not consume the 3, so the open slot takes 3 and not
    // the leading 1. Its kind changes to Colon as it is resolved.
    Info a({1, 3}, {{K::EmptyColon, 0}, {K::List, 1}});
    EXPECT_TRUE(a.info.MatchAndResizeIndicesToRHSDimensions());
    EXPECT_EQ(a.info.counts[0], 3u);
    EXPECT_EQ(a.info.neededExtents[0], 3u);
    EXPECT_EQ(a.info.kinds[0], K::Colon);
    Info b({4, 5}, {{K::EmptyColon, 0}, {K::EmptyColon, 0}});
    EXPECT_TRUE(b.info.MatchAndResizeIndicesToRHSDimensions());
    EXPECT_EQ(b.info.counts[0], 4u);
    EXPECT_EQ(b.info.counts[1], 5u);
    // The list of 3 cannot match the extent 4, so the open slot beside it does not save the match.
    Info c({4, 5}, {{K::List, 3}, {K::EmptyColon, 0}});
    EXPECT_EQ(raised([&] { c.info.MatchAndResizeIndicesToRHSDimensions(); }).carried,
              "NUMORA:legacy_two_part:subsassigndimmismatch");
}

}  // namespace
