// Subscript index lists: the slot builders and the list's storage.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <tuple>
#include <limits>
#include <ostream>

#include "fixture.h"
#include "indexing/index_utilities.h"
#include "shape/colon.h"

namespace {

using namespace ixt;
using namespace matrix::indexing;

// Builds subscript slots one at a time and checks what the list then holds. fill() sends one
// subscript array through setDimensionSubscript and copies out the slot's fields, while
// positions() reads the selection back as zero-based positions. Error cases go through raised(),
// which yields the identifiers of the error. Two pieces of state outlive a test: the pending
// warnings, emptied by take_warnings(), and the switch behind set_throw_index_exceeds_dimension,
// which a test that turns it off has to turn on again.
constexpr double two48 = 281474976710656.0;

// A copy of one slot's fields, except that block still points at storage owned by the list, so it
// must not be read after the list is gone.
struct Slot {
    std::int32_t kind;
    std::size_t count, needed;
    std::int32_t mode;
    const void* block;
};

// k counts from the list's firstSlot, so with a first slot of 1, k = 1 reads back slot 2. &s is
// the address of this one subscript's pointer, not of an array to be indexed by k.
Slot fill(SubscriptIndexList& l, const ryArray_tag* s, std::size_t extent, std::size_t k = 0)
{
    const BadSubscriptHandler h = handler_for(l.slotCount);
    setDimensionSubscript(l, k, &s, extent, h);
    const std::size_t slot = l.firstSlot + k;
    return {l.info.kinds[slot], l.info.counts[slot], l.info.neededExtents[slot], l.rangeModes[slot],
            l.indexVectors[slot]};
}

// Takes the absolute slot, not fill()'s k. Going through position() makes ranges and stored
// vectors read alike, but every position is materialized, so keep it away from huge ranges.
std::vector<std::size_t> positions(const SubscriptIndexList& l, std::size_t slot)
{
    std::vector<std::size_t> v;
    for (std::size_t k = 0; k < l.info.counts[slot]; ++k) {
        v.push_back(l.position(slot, k));
    }
    return v;
}

TEST(SubscriptIndexList, ColonIsNeverExpanded)
{
    unique_ryarray_ptr c = text(u":");
    SubscriptIndexList l(true, 0, 2);
    Slot s = fill(l, c.get(), 7, 0);
    EXPECT_EQ(s.kind, Colon);
    EXPECT_EQ(s.count, 7u);
    EXPECT_EQ(s.needed, 7u);
    EXPECT_EQ(s.block, nullptr);
    // A whole dimension of extent 0 gets a kind of its own instead of a Colon with count 0.
    s = fill(l, c.get(), 0, 1);
    EXPECT_EQ(s.kind, EmptyColon);
    EXPECT_EQ(s.count, 0u);
    EXPECT_EQ(s.needed, 0u);
}

// Just the single character ':' means a whole dimension. 'a' is code unit 97, so position 96, and
// each ':' of "::" is 58, so position 57. Both lie far beyond the extent of 1 passed in, yet
// nothing raises: building a slot records the needed extent and leaves the comparison to others.
TEST(SubscriptIndexList, OtherCharSubscriptsAreCodeUnits)
{
    unique_ryarray_ptr a = text(u"a");
    unique_ryarray_ptr cc = text(u"::");
    SubscriptIndexList l(true, 0, 2);
    fill(l, a.get(), 1, 0);
    fill(l, cc.get(), 1, 1);
    EXPECT_EQ(positions(l, 0), (std::vector<std::size_t>{96}));
    EXPECT_EQ(positions(l, 1), (std::vector<std::size_t>{57, 57}));
    EXPECT_EQ(l.info.neededExtents[1], 58u);
}

// first, step and last are the one-based colon operands; the range_ fields are zero-based.
// range_step is a magnitude, with the direction held in mode (1 up, -1 down), and range_last is
// the last position reached, not the operand.
struct RangeCase {
    double first, step, last;
    std::int32_t mode;
    std::size_t range_first, range_step, range_last, count, needed;
    std::vector<std::size_t> expanded;
};

// GoogleTest finds this overload by argument type and uses it to name a failing case; it has to
// stay in the namespace of RangeCase.
void PrintTo(const RangeCase& c, std::ostream* os) { *os << c.first << ':' << c.step << ':' << c.last; }

class IntegerColonObject : public ::testing::TestWithParam<RangeCase> {};

// Builds the same colon object twice. The list's first constructor argument decides the form: true
// keeps an IndexRange, false writes out a vector with mode 0. Count and needed extent must agree
// between the two.
TEST_P(IntegerColonObject, RangeOrVector)
{
    const RangeCase& c = GetParam();
    unique_ryarray_ptr obj = matrix::create_colon_object(c.first, c.step, c.last);
    {
        SubscriptIndexList l(true, 0, 1);
        Slot s = fill(l, obj.get(), 100);
        EXPECT_EQ(s.kind, List);
        EXPECT_EQ(s.mode, c.mode);
        // What block points at depends on mode: an IndexRange for 1 and -1, std::size_t values for
        // 0.
        const auto* r = static_cast<const IndexRange*>(s.block);
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(r->first, c.range_first);
        EXPECT_EQ(r->step, c.range_step);
        EXPECT_EQ(r->last, c.range_last);
        EXPECT_EQ(s.count, c.count);
        EXPECT_EQ(s.needed, c.needed);
        EXPECT_EQ(positions(l, 0), c.expanded);
    }
    SubscriptIndexList l(false, 0, 1);
    Slot s = fill(l, obj.get(), 100);
    EXPECT_EQ(s.mode, 0);
    EXPECT_EQ(s.count, c.count);
    EXPECT_EQ(s.needed, c.needed);
    EXPECT_EQ(std::vector<std::size_t>(static_cast<const std::size_t*>(s.block),
                                       static_cast<const std::size_t*>(s.block) + s.count),
              c.expanded);
}

// 2:2:9 reaches 2, 4, 6, 8, so the zero-based range ends at 7 and needs extent 8. 9:-3:1 reaches
// 9, 6, 3, so the needed extent 9 comes from the first element. 5:-2:1 ends exactly at position 0,
// where one more unsigned step down would wrap.
INSTANTIATE_TEST_SUITE_P(
    Ranges, IntegerColonObject,
    ::testing::Values(RangeCase{2, 2, 9, 1, 1, 2, 7, 4, 8, {1, 3, 5, 7}},
                      RangeCase{9, -3, 1, -1, 8, 3, 2, 3, 9, {8, 5, 2}},
                      RangeCase{5, -2, 1, -1, 4, 2, 0, 3, 5, {4, 2, 0}},
                      RangeCase{1, 1, 3, 1, 0, 1, 2, 3, 3, {0, 1, 2}}));

// A billion positions fit in one small range block, and an extent of 10 does not stop them. The
// positions are deliberately not read back, since that would expand them.
TEST(SubscriptIndexList, OneToAnythingIsOneRange)
{
    unique_ryarray_ptr obj = matrix::create_colon_object(1, 1, 1e9);
    SubscriptIndexList l(true, 0, 1);
    Slot s = fill(l, obj.get(), 10);
    EXPECT_EQ(s.count, 1000000000u);
    EXPECT_EQ(s.needed, 1000000000u);
    EXPECT_EQ(s.mode, 1);
    // The 2^48 - 1 limit is accepted as a range too.
    unique_ryarray_ptr top = matrix::create_colon_object(1, 1, two48 - 1);
    SubscriptIndexList t(true, 0, 1);
    s = fill(t, top.get(), 10);
    EXPECT_EQ(s.count, 281474976710655u);
}

TEST(SubscriptIndexList, EmptyAndInvalidColonObjects)
{
    // An end before the start, a zero step and a step of the wrong sign all select nothing; none
    // of them is an error.
    for (auto [a, st, b] : {std::tuple{5.0, 1.0, 4.0}, std::tuple{1.0, 0.0, 5.0}, std::tuple{1.0, -1.0, 3.0}}) {
        unique_ryarray_ptr obj = matrix::create_colon_object(a, st, b);
        SubscriptIndexList l(true, 0, 1);
        EXPECT_EQ(fill(l, obj.get(), 9).kind, Empty) << a << ":" << st << ":" << b;
        EXPECT_EQ(l.indexVectors[0], nullptr);
    }
    // Both ranges contain 0, which is no one-based position. The descending one starts at a valid
    // 3, so checking the first element alone would miss it.
    for (auto [a, st, b] : {std::tuple{0.0, 1.0, 3.0}, std::tuple{3.0, -1.0, 0.0}}) {
        unique_ryarray_ptr obj = matrix::create_colon_object(a, st, b);
        SubscriptIndexList l(true, 0, 1);
        const Raised r = raised([&] { fill(l, obj.get(), 9); });
        EXPECT_EQ(r.carried, "NUMORA:matrix:badTypeIndices");
        EXPECT_EQ(r.reported, "NUMORA:badsubscript");
        EXPECT_EQ(l.indexVectors[0], nullptr);
    }
}

// The limit is 2^48 - 1, so this range is one position too long. The switch selects which of two
// errors reports that.
TEST(SubscriptIndexList, TooLargeColonObject)
{
    unique_ryarray_ptr obj = matrix::create_colon_object(1, 1, two48);
    SubscriptIndexList l(true, 0, 1);
    Raised r = raised([&] { fill(l, obj.get(), 9); });
    EXPECT_EQ(r.carried, "NUMORA:matrix:indexExceedsDims");
    Tarnwheel::indexing::utilities::test::set_throw_index_exceeds_dimension(false);
    r = raised([&] { fill(l, obj.get(), 9); });
    // Turned back on before the checks, because later tests expect the indexExceedsDims form.
    Tarnwheel::indexing::utilities::test::set_throw_index_exceeds_dimension(true);
    EXPECT_EQ(r.carried, "NUMORA:legacy_two_part:pmaxsize");
    EXPECT_EQ(r.reported, "NUMORA:pmaxsize");
}

struct FractionalCase {
    double first, step, last;
    std::vector<std::size_t> expected;  // empty with invalid: raises
    bool invalid;
};

void PrintTo(const FractionalCase& c, std::ostream* os) { *os << c.first << ':' << c.step << ':' << c.last; }

class FractionalColonObject : public ::testing::TestWithParam<FractionalCase> {};

TEST_P(FractionalColonObject, WarnsThenRoundsHalfUp)
{
    const FractionalCase& c = GetParam();
    // Drops warnings left by earlier tests, so the exact comparison at the end sees just this
    // case's.
    take_warnings();
    unique_ryarray_ptr obj = matrix::create_colon_object(c.first, c.step, c.last);
    SubscriptIndexList l(true, 0, 1);
    if (c.invalid) {
        EXPECT_EQ(raised([&] { fill(l, obj.get(), 9); }).carried, "NUMORA:matrix:badTypeIndices");
    } else {
        Slot s = fill(l, obj.get(), 9);
        EXPECT_EQ(s.mode, 0);
        EXPECT_EQ(positions(l, 0), c.expected);
        EXPECT_EQ(s.needed, *std::max_element(c.expected.begin(), c.expected.end()) + 1);
    }
    // One warning per colon object, not one per fractional element, and it is issued even when the
    // subscript is then refused.
    EXPECT_EQ(take_warnings(), std::vector<std::string>{"NUMORA:colon:nonIntegerIndex"});
}

INSTANTIATE_TEST_SUITE_P(Fractions, FractionalColonObject,
                         ::testing::Values(FractionalCase{1, 0.5, 3, {0, 1, 1, 2, 2}, false},
                                           FractionalCase{1.5, 1, 3, {1, 2}, false},
                                           FractionalCase{0.6, 1, 2, {0, 1}, false},
                                           FractionalCase{3, -0.5, 2, {2, 2, 1}, false},
                                           FractionalCase{0.4, 1, 2, {}, true}));

TEST(SubscriptIndexList, FractionalRangeReachingTwoTo48IsTooLarge)
{
    // One-based 2^48 is refused on this path as on the integer path.
    unique_ryarray_ptr obj = matrix::create_colon_object(two48 - 0.5, 0.5, two48);
    SubscriptIndexList l(true, 0, 1);
    EXPECT_EQ(raised([&] { fill(l, obj.get(), 9); }).carried, "NUMORA:matrix:indexExceedsDims");
    Tarnwheel::indexing::utilities::test::set_throw_index_exceeds_dimension(false);
    EXPECT_EQ(raised([&] { fill(l, obj.get(), 9); }).carried, "NUMORA:legacy_two_part:pmaxsize");
    Tarnwheel::indexing::utilities::test::set_throw_index_exceeds_dimension(true);
    EXPECT_EQ(l.indexVectors[0], nullptr);
    take_warnings();
}

// Opposite order to the fractional case: a NaN or infinite operand, the step included, raises with
// no warning issued first.
TEST(SubscriptIndexList, NonFiniteEndpointsRaiseBeforeAnyWarning)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    take_warnings();
    for (auto [a, st, b] : {std::tuple{nan, 1.0, 3.0}, std::tuple{1.0, 1.0, inf}, std::tuple{1.0, nan, 3.0}}) {
        unique_ryarray_ptr obj = matrix::create_colon_object(a, st, b);
        SubscriptIndexList l(true, 0, 1);
        EXPECT_EQ(raised([&] { fill(l, obj.get(), 9); }).carried, "NUMORA:colon:nonFiniteEndpoint");
    }
    EXPECT_TRUE(take_warnings().empty());
}

TEST(SubscriptIndexList, ElevenSlotsLiveOnTheHeapAndAreFreed)
{
    SubscriptIndexList l(true, 0, 11);
    EXPECT_EQ(l.info.slots, 11u);
    std::vector<unique_ryarray_ptr> subs;
    for (std::size_t k = 0; k < 11; ++k) {
        // The first value differs from slot to slot, so the read-back after the loop would show a
        // slot overwritten by a later one.
        subs.push_back(row({static_cast<double>(k + 1), 1}));
        fill(l, subs.back().get(), 20, k);
    }
    for (std::size_t k = 0; k < 11; ++k) {
        EXPECT_EQ(positions(l, k), (std::vector<std::size_t>{k, 0}));
    }
    // The list's destructor frees the blocks and arrays (ASan checks).
}

TEST(SubscriptIndexList, FailedSlotLeavesEarlierSlotsToTheDestructor)
{
    SubscriptIndexList l(true, 1, 3);
    unique_ryarray_ptr good = row({2, 3});
    // The first element is valid and the second is not, so the failure comes partway through the
    // slot. With a first slot of 1, this k = 1 attempt belongs to slot 2, which must stay null
    // while slot 1 keeps its block.
    unique_ryarray_ptr bad = row({1, 0.5});
    fill(l, good.get(), 5, 0);
    EXPECT_NE(l.indexVectors[1], nullptr);
    EXPECT_EQ(l.info.base, 1u);
    EXPECT_EQ(raised([&] { fill(l, bad.get(), 5, 1); }).carried, "NUMORA:matrix:badTypeIndices");
    EXPECT_EQ(l.indexVectors[2], nullptr);
}

TEST(SubscriptIndexList, HandlerNamesTheCurrentPosition)
{
    unique_ryarray_ptr good = row({1});
    unique_ryarray_ptr bad = row({0});
    RecordingHandler h;
    h.InitializeInvalidIndexHandler(2, 1);
    SubscriptIndexList l(true, 0, 2);
    const ryArray_tag* g = good.get();
    const ryArray_tag* b = bad.get();
    setDimensionSubscript(l, 0, &g, 3, h);
    // The handler keeps its own position, so the caller has to advance it between slots; otherwise
    // the error for the second subscript would name position 1.
    h.IncrementSubscript();
    try {
        setDimensionSubscript(l, 1, &b, 3, h);
        FAIL();
    } catch (const Recorded& r) {
        EXPECT_EQ(r.what, "invalid");
        EXPECT_EQ(r.position, 2u);
    }
}

TEST(SubscriptIndexList, ErrorTextNamesPositionAndDimensions)
{
    BadSubscriptHandler h;
    const std::uint64_t dims[2] = {2, 3};
    h.InitializeIndexExceedsBoundsHandler(2, 2, dims, 1);
    h.IncrementSubscript();
    Raised r = raised([&] { h.ThrowIndexExceedsDimensionsError(IndicesType::Numeric); });
    EXPECT_EQ(r.reported, "NUMORA:badsubscript");
    EXPECT_EQ(r.carried, "NUMORA:matrix:indexExceedsDims");
    EXPECT_NE(r.text.find("position 2"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("2x3"), std::string::npos) << r.text;
    unique_ryarray_ptr bad = row({-1});
    SubscriptIndexList l(true, 0, 1);
    const ryArray_tag* b = bad.get();
    BadSubscriptHandler v;
    v.InitializeInvalidIndexHandler(1, 1);
    r = raised([&] { setDimensionSubscript(l, 0, &b, 3, v); });
    EXPECT_NE(r.text.find("Index in position 1 is invalid. Subscript indices must be real positive integers"),
              std::string::npos)
        << r.text;
}

TEST(RhsDescription, DescribesTheRightHandSide)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{2, 3, 4}, ryDOUBLE_CLASS, ryREAL);
    RhsDescription d;
    initRhsInfo(d, a.get());
    EXPECT_EQ(d.array, a.get());
    EXPECT_EQ(d.numel, 24u);
    ASSERT_EQ(d.rhsInfo.ndims, 3u);
    EXPECT_EQ(d.rhsInfo.dims[2], 4u);
    EXPECT_FALSE(d.rhsInfo.dimsIncomplete);
    unique_ryarray_ptr m = row({1, 2});
    // The same description is filled again, so nothing of the earlier three-dimensional array may
    // remain.
    initRhsInfo(d, m.get());
    EXPECT_EQ(d.rhsInfo.ndims, 2u);
    // For a two-dimensional array dims points into the array itself, so the description is good
    // only while that array lives.
    EXPECT_EQ(d.rhsInfo.dims, &m->dim0_);
}

}  // namespace
