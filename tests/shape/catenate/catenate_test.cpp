// Joining arrays: the result-dimension rules, the data engine with growth in
// place, and the dispatch with its conversion callback, sparse, struct and
// opaque routes and errors.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <optional>
#include <tuple>
#include <array>
#include <vector>

#include "access/accessors.h"
#include "access/conversion.h"
#include "core/class_ops.h"
#include "data/opaque/opaque.h"
#include "support/opaque_support.h"
#include "mem/mem.h"
#include "memory/library_context.h"
#include "ry/catenate.h"
#include "shape/catenate/data.h"
#include "shape/catenate/dispatch.h"
#include "shape/catenate/result_dims.h"
#include "support/shape_support.h"
#include "support/makers.h"
#include "support/error_id.h"
#include "support/sweep.h"

namespace {

using namespace shape_test;
using matrix::detail::catenateData;
using matrix::detail::catenateResultDims;
using test_support::error_id;

// The first joined extent that is too large: below, a sum of 2^48 - 1 is accepted and a sum of
// 2^48 raises an error.
constexpr std::uint64_t two48 = std::uint64_t{1} << 48;

// A header of the extents with no data: enough for the dimension rules,
// which read no element (extents may be huge when one of them is 0).
unique_ryarray_ptr shape(std::vector<std::uint64_t> dims, int type_code = ryDOUBLE_CLASS)
{
    // A zero extent sets the count to 0 and later factors keep it there, so {2^47, 0} asks for no
    // bytes, and the header can carry extents whose data could never be allocated.
    std::uint64_t n = 1;
    for (std::uint64_t e : dims) {
        n = e == 0 ? 0 : n * e;
    }
    const std::size_t bytes = n == 0 ? 0 : static_cast<std::size_t>(n * matrix::detail::element_size(type_code));
    return unique_ryarray_ptr(new ryArray_tag(type_code, bytes, true, dims.data(), dims.size()));
}

template <class T>
unique_ryarray_ptr filled(std::vector<std::uint64_t> dims, ryClassID cls, std::vector<T> v)
{
    // The number of bytes copied comes from v, not from dims, so v must not hold more elements
    // than dims describe and T must have the element width of cls. Values are listed column by
    // column.
    unique_ryarray_ptr a = shape(std::move(dims), cls);
    std::memcpy(a->pdata_, v.data(), v.size() * sizeof(T));
    return a;
}

// Here n counts objects of type T, not array elements. Four complex doubles are read as eight
// doubles, with real and imaginary parts alternating.
template <class T>
std::vector<T> values(const ryArray_tag* a, std::size_t n)
{
    const T* p = static_cast<const T*>(a->pdata_);
    return std::vector<T>(p, p + n);
}

// ---- host callbacks --------------------------------------------------------------------

// The first input's class that is not double, else double.
ryClassID first_non_double(int n, const ryArray_tag* const* inputs)
{
    // Input order decides: a double followed by an int8 gives int8, while two different non-double
    // classes give whichever comes first. With no inputs at all the loop is skipped and the answer
    // is double.
    for (int i = 0; i < n; ++i) {
        if (inputs[i]->class_id_ != ryDOUBLE_CLASS) {
            return static_cast<ryClassID>(inputs[i]->class_id_);
        }
    }
    return ryDOUBLE_CLASS;
}

// Inputs of the class are marked and kept; others become converted copies.
ryArray_tag* convert_to(bool* mark, int cls, ryArray_tag* in)
{
    *mark = in->class_id_ == cls;
    // A marked input comes back as the same pointer and still belongs to the caller. An unmarked
    // one is a new array that the dispatch has to free, which the tests check by comparing lists()
    // before and after.
    return *mark ? in : api::ryCreateConvertedCopy(in, static_cast<ryClassID>(cls));
}

// Marks no input and makes no copy, so the dispatch sees the original arrays and must do any
// widening, sparse conversion or class check itself.
ryArray_tag* keep(bool* mark, int, ryArray_tag* in)
{
    *mark = false;
    return in;
}

// dim counts from 1 here, while catenateResultDims and catenateData count from 0: a horizontal
// join is dim 2 here and d = 1 there. No finish callback is passed, so the struct test that needs
// one calls the dispatch directly.
unique_ryarray_ptr join(std::vector<const ryArray_tag*> in, int dim, bool strict = true,
                        api::CatenateConvertFn convert = &convert_to)
{
    return api::ryCatenateDispatch(static_cast<int>(in.size()), in.data(), dim, &first_non_double, convert, nullptr,
                                   strict);
}

// Tracked blocks and temporaries of the current call context.
struct Lists {
    std::size_t arrays;
    std::size_t blocks;
    bool operator==(const Lists&) const = default;
};
// A snapshot to compare around a join: equal counts show that neither a return nor an error left a
// temporary behind. Only the numbers are compared, so the inputs must be built before the first
// snapshot and stay alive until the second.
Lists lists()
{
    auto* c = matrix::internal::contextForAdding();
    std::size_t blocks = 0;
    // Entries of the block list can be null, so its length alone would overstate the number of
    // live blocks.
    for (std::size_t i = 0; i < c->allocList.entries(); ++i) {
        blocks += c->allocList.entry(i) != nullptr ? 1 : 0;
    }
    return {c->arrayList.getNumItems(), blocks};
}

// ---- result dimensions ------------------------------------------------------------------

struct DimsCase {
    const char* name;
    std::vector<std::vector<std::uint64_t>> inputs;
    // Counted from 0: 0 stacks vertically, 1 joins horizontally and 2 adds pages.
    int d;
    bool strict;
    std::optional<std::vector<std::uint64_t>> expected;  // none: the inputs do not fit
};

TEST(CatenateResultDims, StrictAndLegacyRules)
{
    // In strict mode 0x0 is passed over in a vertical join, but 0x3 with 2x2 fails because 3 and 2
    // columns differ. In legacy mode a two-dimensional empty that does not fit gives way to a
    // non-empty input, so the same pair gives 2x2, while 2x3 with 2x2 still fails. Along the third
    // dimension a 0x0 counts as one page: with 0x0x2 it gives 1 + 2 = 3 pages.
    const std::vector<DimsCase> cases = {
        {"strict 0x3;2x2", {{0, 3}, {2, 2}}, 0, true, std::nullopt},
        {"strict 0x0;2x2", {{0, 0}, {2, 2}}, 0, true, std::vector<std::uint64_t>{2, 2}},
        {"strict 2x3;0x3", {{2, 3}, {0, 3}}, 0, true, std::vector<std::uint64_t>{2, 3}},
        {"strict 2x2;1x0", {{2, 2}, {1, 0}}, 0, true, std::nullopt},
        {"legacy 0x3;2x2", {{0, 3}, {2, 2}}, 0, false, std::vector<std::uint64_t>{2, 2}},
        {"legacy 1x0;2x2", {{1, 0}, {2, 2}}, 0, false, std::vector<std::uint64_t>{2, 2}},
        {"legacy 2x2;1x0", {{2, 2}, {1, 0}}, 0, false, std::vector<std::uint64_t>{2, 2}},
        {"legacy 2x3;2x2", {{2, 3}, {2, 2}}, 0, false, std::nullopt},
        {"legacy 0x3;2x0", {{0, 3}, {2, 0}}, 0, false, std::vector<std::uint64_t>{0, 0}},
        {"strict 0x3;2x0", {{0, 3}, {2, 0}}, 0, true, std::nullopt},
        {"legacy 0x3;0x2", {{0, 3}, {0, 2}}, 0, false, std::vector<std::uint64_t>{0, 3}},
        {"legacy 0x2;1x0", {{0, 2}, {1, 0}}, 0, false, std::vector<std::uint64_t>{0, 2}},
        {"legacy 5x0;0x5", {{5, 0}, {0, 5}}, 0, false, std::vector<std::uint64_t>{0, 0}},
        {"legacy horizontal 0x2;3x0", {{0, 2}, {3, 0}}, 1, false, std::vector<std::uint64_t>{0, 0}},
        {"legacy three inputs 2x0;0x3;1x1", {{2, 0}, {0, 3}, {1, 1}}, 0, false, std::vector<std::uint64_t>{1, 1}},
        {"d=2 0x0;0x0", {{0, 0}, {0, 0}}, 2, true, std::vector<std::uint64_t>{0, 0, 2}},
        {"d=2 0x0;0x0x2", {{0, 0}, {0, 0, 2}}, 2, true, std::vector<std::uint64_t>{0, 0, 3}},
        {"d=2 2x2;2x2x2", {{2, 2}, {2, 2, 2}}, 2, true, std::vector<std::uint64_t>{2, 2, 3}},
        {"d=1 0x0 alone", {{0, 0}}, 1, true, std::vector<std::uint64_t>{0, 0}},
        {"d=0 three 0x0", {{0, 0}, {0, 0}, {0, 0}}, 0, true, std::vector<std::uint64_t>{0, 0}},
        {"legacy 3-d empty resets", {{2, 0, 2}, {3, 3, 3}}, 0, false, std::nullopt},
        {"legacy 3-d empty disagreeing", {{2, 2, 0}, {0, 3, 3}}, 0, false, std::vector<std::uint64_t>{0, 0, 1}},
        {"legacy 3-d non-empty disagreeing", {{2, 2, 0}, {1, 3, 3}}, 0, false, std::nullopt},
        {"sum 2^48 - 1 passes", {{two48 / 2, 0}, {two48 / 2 - 1, 0}}, 0, true,
         std::vector<std::uint64_t>{two48 - 1, 0}},
    };
    for (const DimsCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Owns the headers while in holds bare pointers to them. Growth of this vector moves the
        // owners but not the arrays, so pointers taken earlier stay valid.
        std::vector<unique_ryarray_ptr> owned;
        std::vector<const ryArray_tag*> in;
        for (const auto& dims : c.inputs) {
            owned.push_back(shape(dims));
            in.push_back(owned.back().get());
        }
        // Starts at a value no case expects, so the zero checked after a refusal must have been
        // written by the call itself.
        std::size_t length = 99;
        auto r = catenateResultDims(&length, static_cast<int>(in.size()), in.data(), c.d, c.strict);
        if (!c.expected) {
            EXPECT_EQ(r, nullptr);
            EXPECT_EQ(length, 0u);
            continue;
        }
        ASSERT_NE(r, nullptr);
        EXPECT_EQ(std::vector<std::uint64_t>(r.get(), r.get() + length), *c.expected);
    }
    // n = 0 along the second dimension: 0x0.
    std::size_t length = 0;
    auto none = catenateResultDims(&length, 0, nullptr, 1, true);
    EXPECT_EQ(std::vector<std::uint64_t>(none.get(), none.get() + length), (std::vector<std::uint64_t>{0, 0}));
}

TEST(CatenateResultDims, SumOf2To48RaisesMaxSize)
{
    // 2^47 + 2^47 reaches exactly 2^48. The arrays have no columns and so no data, which shows
    // that the limit applies to the extent itself and not to the number of elements.
    auto a = shape({two48 / 2, 0});
    auto b = shape({two48 / 2, 0});
    const ryArray_tag* in[] = {a.get(), b.get()};
    std::size_t length = 0;
    EXPECT_EQ(raised([&] { catenateResultDims(&length, 2, in, 0, true); }), "NUMORA:legacy_two_part:pmaxsize");
}

TEST(CatenateResultDims, ZeroByZeroIsTwoDimensionsBothZero)
{
    // The rule looks at the number of dimensions as well as the extents: 0x0x2 is just as empty,
    // but has three dimensions and does not qualify. Each temporary array lives until the end of
    // its own statement, so the pointer is valid during the call.
    EXPECT_TRUE(matrix::detail::isZeroByZero(shape({0, 0}).get()));
    EXPECT_FALSE(matrix::detail::isZeroByZero(shape({0, 0, 2}).get()));
    EXPECT_FALSE(matrix::detail::isZeroByZero(shape({0, 1}).get()));
    // With no inputs the statement holds for all of them, and the null list is not read.
    EXPECT_TRUE(matrix::detail::allZeroByZero(nullptr, 0));
}

// ---- dispatch: conversion, errors and clean-up -----------------------------------------

TEST(CatenateDispatch, ConversionCallbackJoinsAsInt8AndFreesTheCopy)
{
    const double nan = std::nan("");
    auto a = filled<double>({2, 3}, ryDOUBLE_CLASS, {1, 4, 2.5, 200, -3, nan});
    auto b = filled<std::int8_t>({2, 2}, ryINT8_CLASS, {1, 3, 2, 4});
    // Taken after the inputs exist, so any later difference comes from the join and not from a or
    // b.
    const Lists before = lists();
    auto r = join({a.get(), b.get()}, 2);
    EXPECT_EQ(r->class_id_, ryINT8_CLASS);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{2, 5}));
    // The doubles become int8 by rounding and clamping: 2.5 gives 3, 200 gives the maximum 127 and
    // NaN gives 0. The six converted values come first, then the four of b, because whole columns
    // are appended.
    EXPECT_EQ(values<std::int8_t>(r.get(), 10), (std::vector<std::int8_t>{1, 4, 3, 127, -3, 0, 1, 3, 2, 4}));
    // b already had the target class and was used directly rather than copied, so it must come
    // through unchanged.
    EXPECT_EQ(values<std::int8_t>(b.get(), 4), (std::vector<std::int8_t>{1, 3, 2, 4}));
    EXPECT_EQ(lists(), before);
    EXPECT_EQ(r->scope_, ryLOCAL_SCOPE);

    // One failure carries two identifiers: error_id reads the general one and raised the more
    // specific one. Stacking fails here because a has 3 columns and b has 2.
    EXPECT_EQ(error_id([&] { join({a.get(), b.get()}, 1); }), "NUMORA:catenate:dimensionMismatch");
    EXPECT_EQ(raised([&] { join({a.get(), b.get()}, 1); }), "NUMORA:catenate:matrixDimensionMismatch");
    // The converted copy of a must also be freed when the join ends in an error.
    EXPECT_EQ(lists(), before);
}

// A host conversion that also turns a row into a column.
ryArray_tag* convert_and_turn(bool* mark, int cls, ryArray_tag* in)
{
    *mark = in->class_id_ == cls;
    if (*mark) {
        return in;
    }
    ryArray_tag* c = api::ryCreateConvertedCopy(in, static_cast<ryClassID>(cls));
    // Both extents are read before set_dimensions replaces them. Turning 1x3 into 3x1 keeps the
    // element count and, for a row, the storage order, so no data has to move.
    const std::uint64_t d[2] = {c->get_n(), c->get_m()};
    c->set_dimensions(d, 2);
    return c;
}

TEST(CatenateDispatch, ConversionThatChangesDimensionsIsNamed)
{
    // As given, both rows are 1x3 and would stack to 2x3. After the callback a is 3x1 while b,
    // already int8, stays 1x3, so the mismatch exists only because of the conversion and gets its
    // own identifier.
    auto a = filled<double>({1, 3}, ryDOUBLE_CLASS, {1, 2, 3});
    auto b = filled<std::int8_t>({1, 3}, ryINT8_CLASS, {1, 2, 3});
    const Lists before = lists();
    try {
        join({a.get(), b.get()}, 1, true, &convert_and_turn);
        FAIL() << "no error";
    } catch (const foundation::core::except::IMsgIDException& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:catenate:implicitTypeConversionGivesDimensionMismatch");
    }
    EXPECT_EQ(lists(), before);
    // The dimension texts of the message.
    const std::uint64_t d[3] = {2, 3, 4};
    // The first argument says how many extents are used: the same array of three gives 2x3 for 2
    // and 2x3x4 for 3.
    EXPECT_EQ(Tarnwheel::dko::CreateDimensionString(2, d), u"2x3");
    EXPECT_EQ(Tarnwheel::dko::CreateDimensionString(3, d), u"2x3x4");
}

TEST(CatenateDispatch, CountsDimensionsAndFunctionHandles)
{
    // n = 0: a real 0x0 double, no callback called.
    auto r = api::ryCatenateDispatch(0, nullptr, 2, nullptr, nullptr, nullptr, true);
    EXPECT_EQ(r->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{0, 0}));
    // Caller errors are raised, not read past.
    auto a = row({1, 2});
    const ryArray_tag* in[] = {a.get()};
    // The dispatch counts dimensions from 1, so 0 is just below the valid range. This call and the
    // negative count next to it must be refused before either number is used as an index.
    EXPECT_THROW(api::ryCatenateDispatch(1, in, 0, &first_non_double, &keep, nullptr, true), std::invalid_argument);
    EXPECT_THROW(api::ryCatenateDispatch(-1, in, 1, &first_non_double, &keep, nullptr, true), std::invalid_argument);
    // A 1x2 function-handle result is refused; an empty one passes.
    auto f = shape({1, 1}, ryFUNCTION_CLASS);
    auto e = shape({0, 0}, ryFUNCTION_CLASS);
    EXPECT_EQ(raised([&] { join({f.get(), f.get()}, 2, true, &keep); }),
              "NUMORA:legacy_two_part:err_non_scalar_function_handles");
    auto fe = join({e.get(), e.get()}, 2, true, &keep);
    EXPECT_EQ(fe->class_id_, ryFUNCTION_CLASS);
    EXPECT_EQ(dims_of(fe.get()), (std::vector<std::uint64_t>{0, 0}));
}

TEST(CatenateDispatch, CharWinsOverNumericAndEmptyComplexDoubleDoesNotMakeCharComplex)
{
    auto c = filled<char16_t>({1, 2}, ryCHAR_CLASS, {u'h', u'i'});
    auto z = shape({0, 0}, ryDOUBLE_CLASS + 32);
    // The callback leaves z as a complex double, so the dispatch has to drop its complexity
    // itself. z adds no elements, and the result is real text of 2 + 2 characters.
    auto r = join({z.get(), c.get(), c.get()}, 2, true, &keep);
    EXPECT_EQ(r->class_id_, ryCHAR_CLASS);
    EXPECT_FALSE(r->is_complex());
    EXPECT_EQ(values<char16_t>(r.get(), 4), (std::vector<char16_t>{u'h', u'i', u'h', u'i'}));
    // A complex empty double among doubles makes the result complex, the
    // real inputs widened.
    auto x = row({1, 2});
    auto rz = join({x.get(), z.get(), x.get()}, 2, true, &keep);
    EXPECT_TRUE(rz->is_complex());
    // Each real value gets an imaginary part of 0: the inputs 1, 2 and 1, 2 become four pairs,
    // although z, which made the result complex, adds no element.
    EXPECT_EQ(values<double>(rz.get(), 8), (std::vector<double>{1, 0, 2, 0, 1, 0, 2, 0}));
}

TEST(CatenateDispatch, ManyInputsMoveTheWorkListToTheHeap)
{
    // The counts run from 32 to one above it and then well beyond. Each must give the same kind of
    // result and leave nothing on the context lists, wherever the work list is stored.
    for (int n : {32, 33, 100}) {
        std::vector<unique_ryarray_ptr> owned;
        std::vector<const ryArray_tag*> in;
        for (int i = 0; i < n; ++i) {
            owned.push_back(scalar(i));
            in.push_back(owned.back().get());
        }
        // Taken inside the loop, once this round's inputs have been made, so that they do not
        // count as a difference.
        const Lists before = lists();
        auto r = join(in, 2);
        EXPECT_EQ(lists(), before);
        ASSERT_EQ(r->numel(), static_cast<std::uint64_t>(n));
        // Input i holds the value i, so the last element equals n - 1 only if the last input
        // landed in the last place.
        EXPECT_EQ(data<double>(r)[n - 1], n - 1);
    }
}

TEST(CatenateDispatch, JoinsAlongEveryDimension)
{
    auto a = make({2, 2});
    auto b = make({3, 2});
    // The values are laid down by columns: a has the columns 1 2 and 3 4, and b has 10 11 12 and
    // 13 14 15.
    for (int i = 0; i < 4; ++i) data<double>(a)[i] = i + 1;
    for (int i = 0; i < 6; ++i) data<double>(b)[i] = 10 + i;
    auto v = join({a.get(), b.get()}, 1);
    EXPECT_EQ(dims_of(v.get()), (std::vector<std::uint64_t>{5, 2}));
    // A vertical join interleaves the inputs column by column: 1 2 from a, then 10 11 12 from b,
    // and only then a's second column 3 4. Copying one whole input after the other would give the
    // wrong order.
    EXPECT_EQ(values<double>(v.get(), 10), (std::vector<double>{1, 2, 10, 11, 12, 3, 4, 13, 14, 15}));
    // The inputs have two dimensions, so each counts as one page and the third extent is 1 + 1 =
    // 2. Here the data is simply one input after the other.
    auto p = join({a.get(), a.get()}, 3);
    EXPECT_EQ(dims_of(p.get()), (std::vector<std::uint64_t>{2, 2, 2}));
    EXPECT_EQ(values<double>(p.get(), 8), (std::vector<double>{1, 2, 3, 4, 1, 2, 3, 4}));
}

TEST(CatenateDispatch, CellsHoldReferencesToTheSameElements)
{
    ryArray_tag* c1 = ry_test::make_cell(1);
    ry_test::put(c1, 0, ry_test::make_doubles(1, 1, 5));
    // Only slot 0 of the two is filled. The empty slot 1 has to arrive as a null at index 1 + 1 =
    // 2 of the result, not be skipped or filled in.
    ryArray_tag* c2 = ry_test::make_cell(2);
    ry_test::put(c2, 0, ry_test::make_doubles(1, 1, 6));
    unique_ryarray_ptr a(c1), b(c2);
    auto r = join({a.get(), b.get()}, 2, true, &keep);
    ASSERT_EQ(r->class_id_, ryCELL_CLASS);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{1, 3}));
    ASSERT_NE(ry_test::slot(r.get(), 0), nullptr);
    EXPECT_EQ(static_cast<double*>(ry_test::slot(r.get(), 0)->pdata_)[0], 5.0);
    EXPECT_EQ(static_cast<double*>(ry_test::slot(r.get(), 1)->pdata_)[0], 6.0);
    EXPECT_EQ(ry_test::slot(r.get(), 2), nullptr);
}

// ---- sparse ----------------------------------------------------------------------------

// An m x n sparse double of the entries (row, column, value), in column order.
unique_ryarray_ptr sparse(std::uint64_t m, std::uint64_t n, std::vector<std::tuple<int, int, double>> e,
                          int type_code = ryDOUBLE_CLASS)
{
    // An empty entry list still asks for room for one entry. Here m and n are the extents, and an
    // entry whose column is n or more would never be stored, because the loop below stops at n -
    // 1.
    unique_ryarray_ptr s(ry_test::make_sparse(m, n, e.empty() ? 1 : e.size(), type_code));
    auto* ir = static_cast<ztIndex*>(s->word1_);
    auto* jc = static_cast<ztIndex*>(s->word2_);
    std::size_t k = 0;
    for (std::uint64_t c = 0; c < n; ++c) {
        // The whole list is scanned once for each column, so entries of different columns may come
        // in any order. Within a column they keep their list order, so the caller must list the
        // rows in ascending order.
        for (const auto& [i, j, v] : e) {
            if (static_cast<std::uint64_t>(j) == c) {
                ir[k] = static_cast<ztIndex>(i);
                // The store must match the element width of the array: one bool per logical entry,
                // one double otherwise.
                if (type_code == ryLOGICAL_CLASS) {
                    static_cast<bool*>(s->pdata_)[k] = v != 0;
                } else {
                    static_cast<double*>(s->pdata_)[k] = v;
                }
                ++k;
            }
        }
        // Holds the number of entries up to and including column c. The first element of jc is not
        // written here, so this relies on make_sparse having set it to 0.
        jc[c + 1] = k;
    }
    return s;
}

TEST(CatenateSparse, VerticalJoinPlacesRowsAfterEachOther)
{
    auto a = sparse(2, 2, {{0, 1, 5.0}});
    auto b = sparse(1, 2, {{0, 0, 7.0}});
    // Rows of b are shifted by the 2 rows of a, so 7 moves from row 0 to row 2. Column order puts
    // it ahead of 5, which sits in column 1, although it comes from the second input.
    auto r = join({a.get(), b.get()}, 1, true, &keep);
    ASSERT_TRUE(r->is_sparse());
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{3, 2}));
    const auto* jc = static_cast<const ztIndex*>(r->word2_);
    const auto* ir = static_cast<const ztIndex*>(r->word1_);
    EXPECT_EQ((std::vector<ztIndex>(jc, jc + 3)), (std::vector<ztIndex>{0, 1, 2}));
    EXPECT_EQ((std::vector<ztIndex>(ir, ir + 2)), (std::vector<ztIndex>{2, 0}));
    EXPECT_EQ(values<double>(r.get(), 2), (std::vector<double>{7.0, 5.0}));
    // The room of the result is the sum of the room of the inputs, not the number of entries
    // actually stored.
    EXPECT_EQ(api::ryGetNzmax(r.get()), api::ryGetNzmax(a.get()) + api::ryGetNzmax(b.get()));
}

TEST(CatenateSparse, HorizontalJoinAndFullInputsMadeSparse)
{
    auto a = sparse(2, 1, {{1, 0, 3.0}});
    // By columns this is 0 4 and 6 0. Made sparse, the zeros go and one entry per column remains:
    // 4 in row 1 and 6 in row 0. After a's single column the column starts are therefore 0, 1, 2,
    // 3.
    auto f = filled<double>({2, 2}, ryDOUBLE_CLASS, {0, 4, 6, 0});
    auto r = join({a.get(), f.get()}, 2, true, &keep);
    ASSERT_TRUE(r->is_sparse());
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{2, 3}));
    const auto* jc = static_cast<const ztIndex*>(r->word2_);
    const auto* ir = static_cast<const ztIndex*>(r->word1_);
    EXPECT_EQ((std::vector<ztIndex>(jc, jc + 4)), (std::vector<ztIndex>{0, 1, 2, 3}));
    EXPECT_EQ((std::vector<ztIndex>(ir, ir + 3)), (std::vector<ztIndex>{1, 1, 0}));
    EXPECT_EQ(values<double>(r.get(), 3), (std::vector<double>{3.0, 4.0, 6.0}));
    // A full input of three dimensions cannot join a sparse one.
    auto cube = shape({2, 2, 2});
    EXPECT_EQ(raised([&] { join({a.get(), cube.get()}, 2, true, &keep); }), "NUMORA:catenate:sparseDimensionMismatch");
    EXPECT_EQ(raised([&] { join({a.get(), a.get()}, 3, true, &keep); }), "NUMORA:catenate:sparseDimensionBad");
}

TEST(CatenateSparse, ClassFollowsTheFirstInputWithElements)
{
    // An empty logical in front does not turn the doubles into logicals.
    auto e = sparse(0, 0, {}, ryLOGICAL_CLASS);
    // The value 2.5 shows a wrong choice of class at once, since a logical result could not hold
    // it. The 0x0 in front also passes the strict dimension rule.
    auto a = sparse(1, 2, {{0, 0, 2.5}});
    auto r = join({e.get(), a.get()}, 1, true, &keep);
    EXPECT_EQ(r->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(values<double>(r.get(), 1), (std::vector<double>{2.5}));
    auto l = sparse(1, 1, {{0, 0, 1}}, ryLOGICAL_CLASS);
    auto rl = join({l.get(), l.get()}, 2, true, &keep);
    EXPECT_EQ(rl->class_id_, ryLOGICAL_CLASS);
    EXPECT_FALSE(rl->is_complex());
}

// ---- structs ---------------------------------------------------------------------------

unique_ryarray_ptr struct_of(std::vector<const char*> names, std::vector<double> values)
{
    // Makes a single struct element. Values pair with names by position, so values must not be
    // longer than names.
    unique_ryarray_ptr s(ry_test::make_struct(1, names.data(), static_cast<int>(names.size())));
    for (std::size_t f = 0; f < values.size(); ++f) {
        api::rySetFieldByNumber(s.get(), 0, static_cast<int>(f), ry_test::make_doubles(1, 1, values[f]));
    }
    return s;
}

// A field that is missing or holds no array reads as -1. The tests store only positive numbers, so
// this cannot be mistaken for a real value.
double field(const ryArray_tag* s, std::uint64_t e, const char* name)
{
    const ryArray_tag* v = api::ryGetField(s, e, name);
    return v != nullptr ? static_cast<const double*>(v->pdata_)[0] : -1.0;
}

// The finish callback is a plain function with no argument for test state, so it reports through
// these two globals. They own nothing, and the result pointer dangles once the result is released,
// so they are good only for comparison while the arrays live.
ryArray_tag* finished_result = nullptr;
ryArray_tag* finished_reference = nullptr;
void note_finish(ryArray_tag* result, ryArray_tag* reference)
{
    finished_result = result;
    finished_reference = reference;
}

TEST(CatenateStruct, FieldsAreJoinedByName)
{
    auto ab = struct_of({"a", "b"}, {1, 2});
    // The fields are in the opposite order to ab. Joining by position would put 20 into a of the
    // second element; joining by name gives 10. The result keeps the field order of the first
    // input.
    auto ba = struct_of({"b", "a"}, {20, 10});
    const ryArray_tag* in[] = {ab.get(), ba.get()};
    const Lists before = lists();
    auto r = api::ryCatenateDispatch(2, in, 2, &first_non_double, &keep, &note_finish, true);
    EXPECT_EQ(lists(), before);
    ASSERT_EQ(r->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_STREQ(api::ryGetFieldNameByNumber(r.get(), 0), "a");
    EXPECT_EQ(field(r.get(), 0, "a"), 1.0);
    EXPECT_EQ(field(r.get(), 0, "b"), 2.0);
    EXPECT_EQ(field(r.get(), 1, "a"), 10.0);
    EXPECT_EQ(field(r.get(), 1, "b"), 20.0);
    EXPECT_EQ(finished_result, r.get());
    // The callback marks no input, and the first one serves as the reference.
    EXPECT_EQ(finished_reference, ab.get());
    // The inputs keep their values.
    EXPECT_EQ(field(ba.get(), 0, "a"), 10.0);
    // The result goes before ab is read again: freeing it must not take the inputs' field values
    // with it.
    r.reset();
    EXPECT_EQ(field(ab.get(), 0, "b"), 2.0);
}

TEST(CatenateStruct, MismatchedFieldsAreRefused)
{
    auto ab = struct_of({"a", "b"}, {1, 2});
    auto ac = struct_of({"a", "c"}, {1, 2});
    auto a = struct_of({"a"}, {1});
    const char* names[] = {"a", "b"};
    // A 0x1 struct that has fields but no elements. The array of extents is a temporary that lives
    // to the end of this statement, long enough for the constructor to read it.
    unique_ryarray_ptr empty_ab(new ryArray_tag(std::array<std::uint64_t, 2>{0, 1}.data(), 2, names, 2));
    const Lists before = lists();
    // ab and ac both have two fields, so the count agrees and the names are at fault, while a with
    // ab already fails on the count. structFieldBad is the general identifier of the failure.
    EXPECT_EQ(error_id([&] { join({ab.get(), ac.get()}, 2, true, &keep); }), "NUMORA:catenate:structFieldBad");
    EXPECT_EQ(raised([&] { join({ab.get(), ac.get()}, 2, true, &keep); }), "NUMORA:catenate:structFieldBadNames");
    EXPECT_EQ(raised([&] { join({a.get(), ab.get()}, 2, true, &keep); }), "NUMORA:catenate:structFieldBadNumber");
    // Legacy mode lets an empty array of the wrong shape give way, but not one with the wrong
    // fields: empty_ab has no elements and its two fields still clash with the single field of a.
    EXPECT_EQ(raised([&] { join({a.get(), empty_ab.get()}, 2, false, &keep); }),
              "NUMORA:catenate:structFieldBadNumber");
    // A struct cannot take the values of an array of another class.
    auto x = row({1});
    EXPECT_EQ(raised([&] { join({ab.get(), x.get()}, 2, true, &keep); }), "NUMORA:catenate:incompatibleType");
    EXPECT_EQ(lists(), before);
    // A field-less 0x0 struct in front is passed over.
    unique_ryarray_ptr none(new ryArray_tag(std::array<std::uint64_t, 2>{0, 0}.data(), 2, nullptr, 0));
    auto r = join({none.get(), ab.get(), ab.get()}, 2, true, &keep);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{1, 2}));
    EXPECT_EQ(field(r.get(), 1, "b"), 2.0);
}

TEST(CatenateDispatch, AllocationFailuresKeepNothing)
{
    auto a = filled<double>({2, 3}, ryDOUBLE_CLASS, {1, 4, 2, 2, 3, 3});
    auto b = filled<std::int8_t>({2, 2}, ryINT8_CLASS, {1, 3, 2, 4});
    // The double a stands both before and after the int8 b, so there are inputs to convert on
    // either side of the one used directly. b must keep its values whatever allocation fails.
    ry_test::sweep_allocations([&] { return join({a.get(), b.get(), a.get()}, 2) != nullptr; },
                               [&] { EXPECT_EQ(values<std::int8_t>(b.get(), 4), (std::vector<std::int8_t>{1, 3, 2, 4})); });
}

// ---- growth in place -------------------------------------------------------------------

// A reusable 1 x n double counting 1 .. n whose block has room for cap.
unique_ryarray_ptr growable_row(std::uint64_t n, std::uint64_t cap)
{
    const std::uint64_t d[2] = {1, n};
    // The block is sized by cap and the extents by n, which leaves cap - n elements of spare room:
    // 212 for 300 in 512. cap must be at least n, or the loop below would write past the block.
    unique_ryarray_ptr x(new ryArray_tag(ryDOUBLE_CLASS, static_cast<std::size_t>(cap * 8), true, d, 2));
    for (std::uint64_t i = 0; i < n; ++i) {
        static_cast<double*>(x->pdata_)[i] = static_cast<double>(i + 1);
    }
    x->set_flag(matrix::flags::growable | matrix::flags::reusable);
    return x;
}

TEST(CatenateGrowth, AppendLoopGrowsByTheCapacityRule)
{
    auto x = make({0, 0});
    x->set_flag(matrix::flags::reusable);
    std::vector<int> moved;
    for (int k = 1; k <= 1000; ++k) {
        auto s = scalar(k);
        const void* before = x->pdata_;
        // The new array is made while the old x is still alive, so a newly allocated block cannot
        // have the old address. That makes the address comparison below a reliable sign of a move.
        auto y = join({x.get(), s.get()}, 2);
        x = std::move(y);  // the old x goes, as the host's assignment drops it
        // The mark is set anew on each result, because it is what permits the next join to append
        // in place.
        x->set_flag(matrix::flags::reusable);
        if (x->pdata_ != before) {
            moved.push_back(k);
        }
        ASSERT_EQ(x->numel(), static_cast<std::uint64_t>(k));
        ASSERT_EQ(data<double>(x)[k - 1], k);
    }
    // The loop above looked only at the element just appended. This pass checks that the earlier
    // ones survived every move.
    for (int k = 1; k <= 1000; ++k) {
        ASSERT_EQ(data<double>(x)[k - 1], k);
    }
    // Up to 256 elements there is no spare room; then the block holds 512,
    // then 1024 elements.
    std::vector<int> expected;
    // Step 257 belongs to the moves as well: it is the first to pass 256 elements and goes into
    // the first block with spare room. Steps 258 to 512 then stay in place.
    for (int k = 1; k <= 257; ++k) {
        expected.push_back(k);
    }
    expected.push_back(513);
    EXPECT_EQ(moved, expected);
    EXPECT_TRUE(x->has_flag(matrix::flags::growable));
}

TEST(CatenateGrowth, ReusableFirstInputLendsItsSpareRoom)
{
    auto x = growable_row(300, 512);
    auto tail = make({1, 200});
    // 300 + 200 = 500 elements fit the block of 512, so the result shares it with x. x loses its
    // reusable mark, which keeps the room from being lent again, and still shows only its own 300
    // elements.
    auto r = join({x.get(), tail.get()}, 2);
    EXPECT_EQ(r->pdata_, x->pdata_);
    EXPECT_TRUE(r->has_flag(matrix::flags::growable));
    EXPECT_FALSE(x->has_flag(matrix::flags::reusable));
    EXPECT_EQ(x->numel(), 300u);
    EXPECT_EQ(data<double>(r)[299], 300.0);
    EXPECT_EQ(data<double>(r)[300], 0.0);

    // 600 elements do not fit 512: a new growable block for 1024.
    auto y = growable_row(300, 512);
    auto r2 = join({y.get(), y.get()}, 2);
    EXPECT_NE(r2->pdata_, y->pdata_);
    EXPECT_TRUE(r2->has_flag(matrix::flags::growable));
    EXPECT_EQ(data<double>(r2)[599], 300.0);
    EXPECT_EQ(data<double>(r2)[300], 1.0);
}

TEST(CatenateGrowth, RowsStackedVerticallyLandInTheirStridedPlaces)
{
    // The reuse path is taken (one extent of 2 or more), but 600 elements
    // pass the capacity of 300: a new block, both rows copied.
    auto x = growable_row(300, 512);
    auto y = growable_row(300, 512);
    auto r = join({x.get(), y.get()}, 1);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{2, 300}));
    EXPECT_NE(r->pdata_, x->pdata_);
    EXPECT_TRUE(r->has_flag(matrix::flags::growable));
    // Storage runs down the columns, so the two rows alternate: 1 1 2 2 and so on. The last of the
    // 600 elements is the 300 from y.
    EXPECT_EQ(values<double>(r.get(), 4), (std::vector<double>{1, 1, 2, 2}));
    EXPECT_EQ(data<double>(r)[599], 300.0);
}

TEST(CatenateGrowth, RoomThatCannotBeHadFallsBackToTheExactSize)
{
    auto x = growable_row(300, 512);
    auto y = growable_row(300, 512);
    const ryArray_tag* in[] = {x.get(), y.get()};
    // Failing each allocation in turn: the one that asks for 1024 elements
    // leaves a result of exactly 600, not growable; the others raise.
    bool fell_back = false;
    // Each round fails a later allocation and the loop ends at the first fallback. A round that
    // raises leaves r null, and one whose result is growable got its full room, so neither counts.
    for (long n = 1; n <= 4 && !fell_back; ++n) {
        std::uint64_t dims[2] = {1, 600};
        foundation::core::mem::test::fail_nth_allocation(n);
        unique_ryarray_ptr r;
        try {
            r = catenateData(1, 2, in, 2, dims);
        } catch (const std::bad_alloc&) {
        }
        // The failure setting is cleared straight after the call, so that the checks and the later
        // tests allocate normally.
        foundation::core::mem::test::fail_nth_allocation(0);
        if (r && !r->has_flag(matrix::flags::growable)) {
            fell_back = true;
            EXPECT_EQ(data<double>(r)[599], 300.0);
            EXPECT_EQ(data<double>(r)[300], 1.0);
        }
    }
    EXPECT_TRUE(fell_back);
}

TEST(CatenateGrowth, OneArrayNeverLendsTheSameRoomTwice)
{
    auto x = growable_row(300, 512);
    auto one = scalar(1);
    auto two = scalar(2);
    // This join puts 1 at index 300 of x's block and clears the reusable mark. The next join must
    // therefore copy; if it wrote to the same place, y would read 2 instead of 1.
    auto y = join({x.get(), one.get()}, 2);
    auto z = join({x.get(), two.get()}, 2);
    EXPECT_EQ(data<double>(y)[300], 1.0);
    EXPECT_EQ(data<double>(z)[300], 2.0);
    // Even when the host marks x reusable again while y still shares its
    // block, the room y uses is not lent out.
    x->set_flag(matrix::flags::reusable);
    auto w = join({x.get(), two.get()}, 2);
    EXPECT_NE(w->pdata_, y->pdata_);
    EXPECT_EQ(data<double>(y)[300], 1.0);
    EXPECT_EQ(data<double>(w)[300], 2.0);
}

TEST(CatenateGrowth, MatrixAlongTheFirstDimensionIsNotReused)
{
    auto x = make({3, 3});
    x->set_flag(matrix::flags::reusable);
    // Stacking makes the columns 6 long instead of 3, so x's second column would have to move from
    // offset 3 to offset 6. Appending at the end of the block cannot do that.
    auto r = join({x.get(), x.get()}, 1);
    EXPECT_FALSE(r->has_flag(matrix::flags::growable));
    auto c = join({x.get(), x.get()}, 2);
    EXPECT_TRUE(c->has_flag(matrix::flags::growable) || c->numel() <= 256);
}

// ---- the opaque route ------------------------------------------------------------------

// What the join slot of the joining subsystem was given; it answers with a
// new giblet of its own subsystem, or NULL while refuse is set.
struct JoinLog {
    // Counts on across the tests, so each test saves the value first and compares with that.
    int calls = 0;
    int dim = -1;
    std::vector<const ryArray*> inputs;
    bool refuse = false;
    // The subsystem of the answering giblet, set once the registration has returned it.
    void* handle = nullptr;
};
JoinLog join_log;
int lead_names = 0;

ryArray* logged_join(int dim, int n, ryArray** arrays)
{
    ++join_log.calls;
    join_log.dim = dim;
    // The list is copied, since the array passed in need not outlive the call. The pointers in it
    // are only compared, never followed.
    join_log.inputs.assign(arrays, arrays + n);
    return join_log.refuse ? nullptr : api::ryCreateOpaqueGiblet(join_log.handle);
}

const char* counted_name(const ryArray*)
{
    ++lead_names;
    return "Joined";
}

// Starts from the counting table and replaces three slots. The replaced indexing copy has a
// counter of its own, so the number of copies is the sum of two counters.
xxFcnTable joining_table()
{
    xxFcnTable t = opaque_test::counting_table();
    t.catenate = logged_join;
    t.class_name = counted_name;
    t.copy_element_for_indexing = opaque_test::copy_for_indexing;
    return t;
}
const xxFcnTable joining = joining_table();
// The counting subsystem of the opaque suites: no join slot.
const xxFcnTable without_join = opaque_test::counting_table();

// The reference is the input whose dimensions only its subsystem knows.
ryArray_tag* mark_opaque(bool* mark, int, ryArray_tag* in)
{
    *mark = in->has_flag(matrix::flags::opaque_dims_incomplete);
    // The input is returned uncopied whether it is marked or not. In these tests giblets carry the
    // flag and arrays made of elements do not.
    return in;
}

ryClassID opaque_class(int, const ryArray_tag* const*) { return ryOPAQUE_CLASS; }

class CatenateOpaque : public ::testing::Test {
protected:
    // Runs once before the first test of the suite, so all its tests share the two registrations.
    // The handle is put into the log last because it needs the finished registration of joins.
    static void SetUpTestSuite()
    {
        joins = registered(joining, "Joins");
        plain = registered(without_join, "NoJoin");
        join_log.handle = joins;
    }

    static void* registered(const xxFcnTable& table, const char* stem)
    {
        const std::string name = opaque_test::fresh_name(stem);
        void* h = api::rySubclassOpaqueArray(name.c_str(), &table, 0);
        // An EXPECT is needed here, since the ASSERT forms can be used only in functions that
        // return void.
        EXPECT_NE(h, nullptr);
        return h;
    }

    // A 1-by-n element-form array of the subsystem whose payloads are ints.
    static unique_ryarray_ptr elements(void* handle, std::vector<int> v)
    {
        const std::uint64_t d[2] = {1, v.size()};
        unique_ryarray_ptr a = matrix::create_opaque_array(d, 2, handle);
        for (std::size_t i = 0; i < v.size(); ++i) {
            // The slots hold bare pointers. When an array goes, its subsystem's release slot is
            // called once for each element, as the release count in the last opaque test shows.
            static_cast<void**>(a->pdata_)[i] = new int(v[i]);
        }
        return a;
    }

    static unique_ryarray_ptr dispatch(std::vector<const ryArray_tag*> in, int dim, api::CatenateConvertFn convert)
    {
        return api::ryCatenateDispatch(static_cast<int>(in.size()), in.data(), dim, &opaque_class, convert, nullptr,
                                       true);
    }

    static inline void* joins = nullptr;
    static inline void* plain = nullptr;
};

TEST_F(CatenateOpaque, SubsystemJoinsEveryInput)
{
    auto first = elements(joins, {1});
    auto giblet = matrix::create_opaque_giblet(joins);
    const Lists before = lists();
    const int calls = join_log.calls;
    auto r = dispatch({first.get(), giblet.get()}, 2, &mark_opaque);
    // The reference is the second input, and the subsystem still sees both,
    // along the dimension counted from 0.
    EXPECT_EQ(join_log.calls, calls + 1);
    EXPECT_EQ(join_log.dim, 1);
    EXPECT_EQ(join_log.inputs, (std::vector<const ryArray*>{first.get(), giblet.get()}));
    EXPECT_EQ(api::ryGetInfo(r.get()), joins);
    EXPECT_TRUE(r->has_flag(matrix::flags::opaque_dims_incomplete));
    EXPECT_EQ(r->scope_, ryLOCAL_SCOPE);
    r.reset();
    EXPECT_EQ(lists(), before);

    // A subsystem that answers NULL refuses the inputs' dimensions.
    join_log.refuse = true;
    EXPECT_EQ(raised([&] { dispatch({giblet.get(), first.get()}, 1, &mark_opaque); }),
              "NUMORA:catenate:opaqueDimensionMismatch");
    EXPECT_EQ(error_id([&] { dispatch({giblet.get(), first.get()}, 1, &mark_opaque); }),
              "NUMORA:catenate:dimensionMismatch");
    // The log is shared by all tests of the suite, so leaving refuse set would make later joins
    // fail too.
    join_log.refuse = false;
    EXPECT_EQ(join_log.dim, 0);
    EXPECT_EQ(lists(), before);
}

TEST_F(CatenateOpaque, RefusesAnotherSubsystemAndASubsystemWithoutTheJoin)
{
    auto giblet = matrix::create_opaque_giblet(joins);
    auto stranger = elements(plain, {2});
    auto plain_giblet = matrix::create_opaque_giblet(plain);
    const Lists before = lists();
    const int calls = join_log.calls;
    // A giblet and a stranger from the other subsystem are refused in either order. In the last
    // two cases both inputs belong to plain, so that check passes and the missing join slot is
    // what stops them.
    struct Case {
        std::vector<const ryArray_tag*> in;
        const char* id;
    } cases[] = {
        {{giblet.get(), stranger.get()}, "NUMORA:catenate:incompatibleType"},
        {{stranger.get(), giblet.get()}, "NUMORA:catenate:incompatibleType"},
        {{plain_giblet.get(), stranger.get()}, "NUMORA:opaque:missingSlot"},
        {{stranger.get(), plain_giblet.get()}, "NUMORA:opaque:missingSlot"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(raised([&] { dispatch(c.in, 2, &mark_opaque); }), c.id);
    }
    // The missing slot is named, with the subsystem that lacks it.
    try {
        dispatch({plain_giblet.get(), stranger.get()}, 2, &mark_opaque);
        ADD_FAILURE() << "no error";
    } catch (const foundation::core::except::IMsgIDException& e) {
        const std::u16string text = e.GetUnicodeMessageTxt();
        const std::string name = api::ryGetSubclass(stranger.get());
        // The name is widened one char at a time, which is right for a name of plain ASCII
        // letters.
        EXPECT_NE(text.find(std::u16string(name.begin(), name.end())), std::u16string::npos);
        EXPECT_NE(text.find(u"37"), std::u16string::npos);
    }
    // None of the refusals above may have reached the join slot.
    EXPECT_EQ(join_log.calls, calls);
    EXPECT_EQ(lists(), before);
}

TEST_F(CatenateOpaque, ElementsAreCopiedIntoAResultOfTheirSubsystem)
{
    const Lists before = lists();
    // With nothing marked, the elements are copied one by one, so the subsystem without a join
    // slot must succeed in the same way as the one that has it.
    for (void* h : {joins, plain}) {
        auto a = elements(h, {1, 2});
        auto b = elements(h, {3});
        // Only a gets the index, so the 7 found on the result must come from the first input.
        api::rySetOpaqueObjectTagIndex(a.get(), 7);
        const int names = lead_names;
        const int calls = join_log.calls;
        const int copies = opaque_test::counts.copy_element + opaque_test::counts.copy_for_indexing;
        const int releases = opaque_test::counts.release_element;
        auto r = dispatch({a.get(), b.get()}, 2, &keep);
        ASSERT_EQ(r->class_id_, ryOPAQUE_CLASS);
        EXPECT_EQ(api::ryGetInfo(r.get()), h);
        EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{1, 3}));
        EXPECT_EQ(api::ryGetOpaqueObjectTagIndex(r.get()), 7);
        EXPECT_EQ(r->scope_, ryLOCAL_SCOPE);
        // Each element is the subsystem's own copy, not the input's payload.
        std::vector<int> got;
        for (int i = 0; i < 3; ++i) {
            void* p = static_cast<void**>(r->pdata_)[i];
            // Elements 0 and 1 come from a and element 2 from the only slot of b. A payload shared
            // with an input would be released twice, once with each array.
            EXPECT_NE(p, i < 2 ? static_cast<void**>(a->pdata_)[i] : static_cast<void**>(b->pdata_)[0]);
            got.push_back(*static_cast<int*>(p));
        }
        EXPECT_EQ(got, (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(opaque_test::counts.copy_element + opaque_test::counts.copy_for_indexing, copies + 3);
        // The lead's subsystem is asked for its class name; no join is needed.
        EXPECT_EQ(lead_names, names + (h == joins ? 1 : 0));
        EXPECT_EQ(join_log.calls, calls);
        r.reset();
        // Both inputs are still alive here, so exactly the three copies made for the result are
        // released.
        EXPECT_EQ(opaque_test::counts.release_element, releases + 3);
    }
    EXPECT_EQ(lists(), before);
}

// ---- the engine directly ---------------------------------------------------------------

TEST(CatenateData, MissingDimensionsGiveTheMismatchArray)
{
    auto a = row({1});
    const ryArray_tag* in[] = {a.get()};
    // The arguments are the dimension counted from 0, the number of inputs, the inputs, the number
    // of result dimensions and the result dimensions. A mismatch is returned as an array of
    // unknown class rather than raised, so a caller has to check the class.
    auto r = catenateData(1, 1, in, 0, nullptr);
    EXPECT_EQ(r->class_id_, ryUNKNOWN_CLASS);
    // Inputs that break the promise (extents that add up to more than the
    // result) are not written past the result.
    std::uint64_t dims[2] = {1, 1};
    const ryArray_tag* two[] = {a.get(), a.get()};
    // Two columns are offered for a result with room for one.
    EXPECT_EQ(catenateData(1, 2, two, 2, dims)->class_id_, ryUNKNOWN_CLASS);
}

}  // namespace
