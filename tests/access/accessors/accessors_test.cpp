// Accessors and predicates of one array.
#include <gtest/gtest.h>

#include "support/class_ops_guard.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <algorithm>
#include <string>
#include <vector>

#include "access/accessors.h"
#include "memory/create.h"
#include "access/last_error.h"
#include "core/field_names.h"
#include "except/except.h"
#include "log/log.h"
#include "memory/alloc_list.h"
#include "support/sharing_support.h"
#include "support/error_id.h"
#include "usm/usm.h"
#include "shape/colon.h"

namespace {
using namespace ry_test;
using namespace sharing_test;
namespace flags = matrix::flags;
namespace api = matrix::detail::noninlined::ry_array_api;
namespace pub = matrix::detail::noninlined::ry_array_api::published;

class Accessors : public HeapBalanced {};

using test_support::error_id;

// --- class predicates ------------------------------------------------------------------------

// Each row: a type code (with 32 for complex), sparse, and the predicates
// that must be true; every other predicate of the list must be false.
struct PredicateRow {
    int type_code;
    bool sparse;
    // Names are spelled as in kPredicates, without the ryIs prefix, which only the failure message
    // adds.
    std::vector<std::string> true_ones;
};

using Pred = bool (*)(const ryArray_tag*);
// Each row of the class test runs through this whole table, so a predicate added here must also be
// named in the rows for which it holds; otherwise those rows expect false.
const std::pair<const char*, Pred> kPredicates[] = {
    {"Numeric", api::ryIsNumeric},   {"Cell", api::ryIsCell},       {"Struct", api::ryIsStruct},
    {"StructClass", api::ryIsStructClass}, {"Logical", api::ryIsLogical}, {"Char", api::ryIsChar},
    {"Double", api::ryIsDouble},     {"Single", api::ryIsSingle},   {"Float", api::ryIsFloat},
    {"Int8", api::ryIsInt8},         {"Uint8", api::ryIsUint8},     {"Int16", api::ryIsInt16},
    {"Uint16", api::ryIsUint16},     {"Int32", api::ryIsInt32},     {"Uint32", api::ryIsUint32},
    {"Int64", api::ryIsInt64},       {"Uint64", api::ryIsUint64},   {"Integer", api::ryIsInteger},
    {"Index", api::ryIsIndex},       {"FunctionHandle", api::ryIsFunctionHandle},
    {"Opaque", api::ryIsOpaque},     {"Object", api::ryIsObject},   {"Complex", api::ryIsComplex},
    {"Sparse", api::ryIsSparse},
};

TEST_F(Accessors, ClassPredicatesByClass)
{
    // The less obvious expectations: logical and char arrays are not Numeric, an object is a
    // Struct but not a StructClass, and Index holds for uint64 but for no other integer class.
    // Sparse and Complex come on top of the class predicates and do not change them.
    const PredicateRow rows[] = {
        {ryDOUBLE_CLASS, false, {"Numeric", "Double", "Float"}},
        {ryDOUBLE_CLASS + 32, false, {"Numeric", "Double", "Float", "Complex"}},
        {ryDOUBLE_CLASS, true, {"Numeric", "Double", "Float", "Sparse"}},
        {rySINGLE_CLASS, false, {"Numeric", "Single", "Float"}},
        {ryINT8_CLASS, false, {"Numeric", "Int8", "Integer"}},
        {ryUINT8_CLASS + 32, false, {"Numeric", "Uint8", "Integer", "Complex"}},
        {ryINT16_CLASS, false, {"Numeric", "Int16", "Integer"}},
        {ryUINT16_CLASS, false, {"Numeric", "Uint16", "Integer"}},
        {ryINT32_CLASS, false, {"Numeric", "Int32", "Integer"}},
        {ryUINT32_CLASS, false, {"Numeric", "Uint32", "Integer"}},
        {ryINT64_CLASS, false, {"Numeric", "Int64", "Integer"}},
        {ryUINT64_CLASS, false, {"Numeric", "Uint64", "Integer", "Index"}},
        {ryLOGICAL_CLASS, false, {"Logical"}},
        {ryLOGICAL_CLASS, true, {"Logical", "Sparse"}},
        {ryCHAR_CLASS, false, {"Char"}},
        {ryCELL_CLASS, false, {"Cell"}},
        {rySTRUCT_CLASS, false, {"Struct", "StructClass"}},
        {ryOBJECT_CLASS, false, {"Struct", "Object"}},
        {ryFUNCTION_CLASS, false, {"FunctionHandle"}},
        {ryOPAQUE_CLASS, false, {"Opaque"}},
        {ryUNKNOWN_CLASS, false, {}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("type code " + std::to_string(r.type_code) + (r.sparse ? " sparse" : ""));
        ryArray_tag* a = r.sparse ? make_sparse(2, 2, 1, r.type_code) : make_numeric(1, 1, r.type_code);
        for (const auto& [name, pred] : kPredicates) {
            // The lookup compares text, not pointers, because the elements of true_ones are
            // std::string.
            const bool expected = std::find(r.true_ones.begin(), r.true_ones.end(), name) != r.true_ones.end();
            EXPECT_EQ(pred(a), expected) << "ryIs" << name;
        }
        matrix::destroyArray(a);
    }
}

TEST_F(Accessors, FlagSettersAndTheirPredicates)
{
    ryArray_tag* a = make_doubles(1, 1);
    api::rySetFromGlobalWS(a, true);
    EXPECT_TRUE(api::ryIsFromGlobalWS(a));
    api::rySetFromGlobalWS(a, false);
    EXPECT_FALSE(api::ryIsFromGlobalWS(a));

    // 0x1A5 is 1 1010 0101 in binary; dropping the ninth bit leaves 0xA5.
    api::rySetUserBits(a, 0x1A5);  // only the low byte is kept
    EXPECT_EQ(api::ryGetUserBits(a), 0xA5);
    // A 1-by-1 double array already carries the scalar flag when it is made, so the test can clear
    // it before setting it.
    EXPECT_TRUE(api::ryIsScalarDoubleFlagSet(a));
    api::ryClearScalarDoubleFlag(a);
    EXPECT_FALSE(api::ryIsScalarDoubleFlagSet(a));
    api::rySetScalarDoubleFlag(a);
    // The user bits are the top byte of flags_, hence the shift by 24. Reading them after the
    // scalar flag was cleared and set shows that those calls leave their neighbours alone.
    EXPECT_EQ(a->flags_ & flags::user_bits_mask, 0xA5u << 24);

    // Making the data private must also drop from_cache, so that flag is raised by hand first;
    // without this the check below would pass on an array that never had it.
    a->set_flag(flags::from_cache);
    api::rySetDataPrivateFlag(a, true);
    EXPECT_TRUE(api::ryIsDataPrivate(a));
    EXPECT_FALSE(a->has_flag(flags::from_cache));
    api::rySetDataPrivateFlag(a, false);
    EXPECT_FALSE(api::ryIsDataPrivate(a));

    // The sharing variant switches more than one flag: data-private, share-private and, when
    // turned on, single_threaded_sharing. Turning it off must take back both private answers.
    api::rySetShareDataPrivateFlag(a, true);
    EXPECT_TRUE(api::ryIsDataPrivate(a));
    EXPECT_TRUE(api::ryIsShareDataPrivate(a));
    EXPECT_TRUE(a->has_flag(flags::single_threaded_sharing));
    api::rySetShareDataPrivateFlag(a, false);
    EXPECT_FALSE(api::ryIsDataPrivate(a));
    EXPECT_FALSE(api::ryIsShareDataPrivate(a));

    ryArray_tag* r = make_doubles(1, 1);
    // Marking a real array is enough for ryIsComplex to answer true. No element is read
    // afterwards, as the block was made for one real double.
    api::ryMarkImagData(r);
    EXPECT_TRUE(api::ryIsComplex(r));
    matrix::destroyArray(r);
    matrix::destroyArray(a);
}

// --- dimensions ------------------------------------------------------------------------------

TEST_F(Accessors, DimensionsAndCounts)
{
    const std::uint64_t d3[3] = {3, 4, 5};
    // 480 is the byte size of the data: 3 * 4 * 5 = 60 doubles of 8 bytes.
    ryArray_tag* a = new ryArray_tag(ryDOUBLE_CLASS, 480, true, d3, 3);
    ryArray_tag* m = make_doubles(3, 4);
    EXPECT_EQ(api::ryGetNumberOfDimensions(m), 2u);
    EXPECT_EQ(api::ryGetNumberOfDimensions(a), 3u);
    // For more than two dimensions N folds everything after the first: 4 * 5 = 20, so M * N is
    // still the element count of 60.
    EXPECT_EQ(api::ryGetN(a), 20u);
    EXPECT_EQ(api::ryGetM(a), 3u);
    EXPECT_EQ(api::ryGetNumberOfElements(a), 60u);
    EXPECT_EQ(api::ryGetDimensions(a)[2], 5u);
    EXPECT_EQ(api::ryGetDimensions(m)[1], 4u);

    // Subscripts are zero-based and the first dimension runs fastest. In the 3-by-4 array (2, 1)
    // is 2 + 1 * 3 = 5; with no subscripts the result is 0.
    const ztIndex subs[3] = {2, 1, 7};
    EXPECT_EQ(api::ryCalcSingleSubscript(m, 2, subs), 5u);
    EXPECT_EQ(api::ryCalcSingleSubscript(m, 0, subs), 0u);
    EXPECT_EQ(api::ryCalcSingleSubscript(m, 3, subs), 5u);  // beyond the dimensions: ignored
    // The strides are 1, 3 and 3 * 4 = 12, giving 2 + 3 + 84 = 89. The third subscript 7 exceeds
    // the size 5 and the sum 89 exceeds the 60 elements, so this pins down that the calculation
    // does no range check.
    EXPECT_EQ(api::ryCalcSingleSubscript(a, 3, subs), 2u + 3 + 7 * 12);

    // Only the header changes here: the block still holds 60 doubles while the sizes now say
    // 6-by-4-by-5, so nothing below reads elements.
    api::rySetM(a, 6);
    EXPECT_EQ(api::ryGetM(a), 6u);
    // An array that stops being 1-by-1 must lose its scalar flag, or code that trusts the flag
    // would treat a 2-by-1 array as a scalar.
    ryArray_tag* s = make_doubles(1, 1);
    api::rySetM(s, 2);
    EXPECT_FALSE(s->has_flag(flags::scalar_double));
    matrix::destroyArray(s);
    matrix::destroyArray(m);
    matrix::destroyArray(a);
}

TEST_F(Accessors, EmptyAndElementSize)
{
    ryArray_tag* e = make_numeric(0, 5);
    ryArray_tag* z = make_numeric(2, 2, ryDOUBLE_CLASS + 32);
    ryArray_tag* c = make_numeric(1, 1, ryCELL_CLASS);
    ryArray_tag* f = make_numeric(1, 1, ryFUNCTION_CLASS);
    ryArray_tag* o = make_numeric(0, 0, ryOPAQUE_CLASS);
    // With this flag set the opaque array reports element size 0, as the check below expects.
    o->set_flag(flags::opaque_dims_incomplete);
    EXPECT_TRUE(api::ryIsEmpty(e));
    EXPECT_FALSE(api::ryIsEmpty(z));
    // A complex double is stored as one 16-byte pair, and a cell element counts as its 8-byte
    // pointer, whatever the cell holds.
    EXPECT_EQ(api::ryGetElementSize(z), 16u);
    EXPECT_EQ(api::ryGetElementSize(c), 8u);
    EXPECT_EQ(api::ryGetElementSize(f), 32u);
    EXPECT_EQ(api::ryGetElementSize(o), 0u);
    // The published form accepts a null array and answers 0; for a real array it must agree with
    // the internal form.
    EXPECT_EQ(pub::ryGetElementSize(nullptr), 0u);
    EXPECT_EQ(pub::ryGetElementSize(z), 16u);
    for (ryArray_tag* a : {e, z, c, f, o}) {
        matrix::destroyArray(a);
    }
    // A colon object is empty when its range has no element, whatever its
    // stored 1-by-3 header says.
    ryArray_tag* none = api::ryCreateColonObj(1.0, 1.0, 0.0);
    // The arguments are start, step and end: 1:1:3 has three elements, while 1:1:0 ends before it
    // starts and has none.
    ryArray_tag* three = api::ryCreateColonObj(1.0, 1.0, 3.0);
    ASSERT_TRUE(none != nullptr && three != nullptr);
    EXPECT_TRUE(api::ryIsEmpty(none));
    EXPECT_FALSE(api::ryIsEmpty(three));
    matrix::destroyArray(none);
    matrix::destroyArray(three);
}

// --- byte size --------------------------------------------------------------------------------

std::uint64_t bytes_of(const ryArray_tag* a)
{
    // The start value is one that no expected size equals, so a call that reports success without
    // storing a count is noticed.
    std::uint64_t n = 12345;
    EXPECT_TRUE(api::ryGetNumberOfBytes(a, &n));
    return n;
}

TEST_F(Accessors, NumberOfBytes)
{
    ryArray_tag* d = make_doubles(2, 2);
    EXPECT_EQ(bytes_of(d), 32u);
    ryArray_tag* cell = make_cell(2);
    put(cell, 0, make_doubles(1, 1));
    // Two slots take 16 bytes, the stored array adds 104 for its header and 8 for its one double.
    // The unfilled second slot adds nothing beyond its pointer, and the outermost header is not
    // counted.
    EXPECT_EQ(bytes_of(cell), 16u + 104 + 8);
    ryArray_tag* sp = make_sparse(10, 10, 5);
    // The 5 values take 40 bytes. The index part is 16 words of 8 bytes: 5 row indices and 10 + 1
    // column starts.
    EXPECT_EQ(bytes_of(sp), 40u + 8 * 16);
    const char* names[] = {"ab", "c"};
    ryArray_tag* st = make_struct(1, names, 2);
    // The first 16 bytes are the two field slots, both empty, so no member header is added; the
    // bracket is what the field names cost.
    EXPECT_EQ(bytes_of(st), 16u + (16 + 16 + 3));
    // A refused call must leave the output as it was, which the value 7 makes visible.
    std::uint64_t n = 7;
    EXPECT_FALSE(api::ryGetNumberOfBytes(nullptr, &n));
    EXPECT_EQ(n, 7u);
    EXPECT_FALSE(api::ryGetNumberOfBytes(d, nullptr));
    for (ryArray_tag* a : {d, cell, sp, st}) {
        matrix::destroyArray(a);
    }
}

TEST_F(Accessors, NumberOfBytesSaturates)
{
    // Dimensions no allocation could back: the count stops at 2^48 - 1.
    ryArray_tag* huge = make_numeric(0, 0);
    // 2^40 * 2^30 elements of 8 bytes are 2^73 bytes, which in plain 64-bit arithmetic would wrap
    // to 0. The product therefore has to be checked while it is built.
    huge->dim0_ = std::uint64_t{1} << 40;
    huge->dim1_ = std::uint64_t{1} << 30;
    EXPECT_EQ(bytes_of(huge), matrix::detail::byte_size_cap);
    ryArray_tag* cell = make_cell(1);
    put(cell, 0, huge);
    // The sum over members stops at the cap as well: the slot and the header of the element are
    // not added on top of it.
    EXPECT_EQ(bytes_of(cell), matrix::detail::byte_size_cap);
    // The sizes go back to 0-by-0 before the cell releases this element, so destruction sees the
    // header as it was made, with no block behind it.
    huge->dim0_ = 0;
    huge->dim1_ = 0;
    matrix::destroyArray(cell);
}

TEST_F(Accessors, NumberOfBytesTerminatesOnACellThatHoldsItself)
{
    ryArray_tag* cell = make_cell(2);
    // The cell becomes its own first element, so a walk that simply followed the slots would not
    // end.
    put(cell, 0, cell);
    put(cell, 1, make_doubles(1, 2));
    // 16 for the two slots, 104 for the header of each element, and 16 for the two doubles. The
    // inner occurrence of the cell counts as a header only; its contents are not entered again.
    EXPECT_EQ(bytes_of(cell), 16u + 2 * 104 + 16);
    // The cycle is cut by hand before the cell is destroyed, so that releasing its elements does
    // not lead back to the cell itself.
    static_cast<ryArray_tag**>(cell->pdata_)[0] = nullptr;
    matrix::destroyArray(cell);
}

TEST_F(Accessors, NumberOfBytesCountsAContainerHeldTwiceTwice)
{
    ryArray_tag* inner = make_cell(1);
    put(inner, 0, make_doubles(1, 1));
    ryArray_tag* outer = make_cell(2);
    put(outer, 0, inner);
    put(outer, 1, inner);
    // Two slots hold the inner cell, so its count has to be 2: destroying the outer cell then
    // releases it twice and frees it on the second time.
    inner->refcount_ = 2;
    // One slot of 8, the header of the stored scalar, and its 8 data bytes make 120. The outer
    // cell thus gives 16 + 208 + 240 = 464: only a container met inside itself is cut short, not
    // one met a second time side by side.
    const std::uint64_t inner_bytes = 8 + 104 + 8;
    EXPECT_EQ(bytes_of(outer), 16u + 2 * 104 + 2 * inner_bytes);
    matrix::destroyArray(outer);
}

// --- data accessors -----------------------------------------------------------------------------

TEST_F(Accessors, RealDataAccessorsRefuseComplexArrays)
{
    ryArray_tag* z = make_numeric(1, 1, ryDOUBLE_CLASS + 32);
    ryArray_tag* r = make_doubles(1, 1);
    EXPECT_EQ(error_id([&] { pub::ryGetPr(z); }), "NUMORA:matrix:illegalComplexArray");
    EXPECT_EQ(error_id([&] { pub::rySetPr(z, nullptr); }), "NUMORA:matrix:illegalComplexArray");
    // The published forms take a null array quietly: getters answer null and setters do nothing,
    // instead of raising an error.
    EXPECT_EQ(pub::ryGetPr(nullptr), nullptr);
    EXPECT_EQ(pub::ryGetData(nullptr), nullptr);
    pub::rySetData(nullptr, nullptr);
    pub::rySetPr(nullptr, nullptr);
    EXPECT_EQ(pub::ryGetPr(r), r->pdata_);
    EXPECT_EQ(api::ryGetPr(z), z->pdata_);  // diagnostics off: carries on
    // A death test runs its statement in a child process, so the terminate setting made inside
    // does not stay on for the rest of the tests. The pattern escapes the parentheses because it
    // is a regular expression.
    EXPECT_DEATH(
        {
            foundation::core::diag::set_fl_diag_terminate(true);
            api::ryGetPr(z);
        },
        "!pa->is_complex\\(\\)");
    auto* block = static_cast<double*>(matrix::detail::noninlined::ry_array_api::ryMallocEx(8));
    void* old = r->pdata_;  // the setter leaves the old block to the caller
    pub::rySetPr(r, block);
    EXPECT_EQ(api::ryGetData(r), block);
    // The replaced block is freed here and the new one goes with the array, so each block is
    // released exactly once.
    matrix::detail::noninlined::ry_array_api::ryFreeEx(old);
    matrix::destroyArray(z);
    matrix::destroyArray(r);
}

TEST_F(Accessors, TypedDataAccessorsCheckClassAndComplexity)
{
    ryArray_tag* z = make_numeric(1, 1, ryDOUBLE_CLASS + 32);
    ryArray_tag* s = make_numeric(1, 1, rySINGLE_CLASS);
    ryArray_tag* i32 = make_numeric(1, 2, ryINT32_CLASS);
    ryArray_tag* u32 = make_numeric(1, 2, ryUINT32_CLASS);
    // A typed getter answers null, without an error, when either the class or the complexity
    // differs: the complex double array has no real doubles, and the single array has neither kind
    // of double.
    EXPECT_EQ(pub::ryGetDoubles(z), nullptr);
    EXPECT_EQ(pub::ryGetComplexDoubles(z), z->pdata_);
    EXPECT_EQ(pub::ryGetDoubles(s), nullptr);
    EXPECT_EQ(pub::ryGetComplexDoubles(s), nullptr);
    EXPECT_EQ(pub::ryGetSingles(s), s->pdata_);
    EXPECT_EQ(pub::ryGetDoubles(nullptr), nullptr);
    // 8 bytes hold two int32 elements, which is what the 1-by-2 arrays need.
    auto* block = static_cast<std::int32_t*>(matrix::detail::noninlined::ry_array_api::ryMallocEx(8));
    void* before = u32->pdata_;
    // uint32 has the same element size as int32 and is still refused, so the class itself is
    // compared. The result 0 means nothing was stored, and the block stays with the caller for the
    // next attempt.
    EXPECT_EQ(pub::rySetInt32s(u32, block), 0);
    EXPECT_EQ(u32->pdata_, before);
    void* old = i32->pdata_;
    EXPECT_EQ(pub::rySetInt32s(i32, block), 1);
    EXPECT_EQ(i32->pdata_, block);
    matrix::detail::noninlined::ry_array_api::ryFreeEx(old);
    // The array already owns the block at this point. The complex setter must refuse a real array,
    // and the null array must be refused as well, so ownership does not change again.
    EXPECT_EQ(pub::rySetComplexInt32s(i32, block), 0);
    EXPECT_EQ(pub::rySetInt32s(nullptr, block), 0);
    for (ryArray_tag* a : {z, s, i32, u32}) {
        matrix::destroyArray(a);
    }
}

// --- scalars ------------------------------------------------------------------------------------

template <class T>
ryArray_tag* scalar(int type_code, T v)
{
    // The copy takes sizeof v bytes, so T must have the element width of the class: logical values
    // are passed as uint8_t and char values as 16-bit units.
    ryArray_tag* a = make_numeric(1, 1, type_code);
    std::memcpy(a->pdata_, &v, sizeof v);
    return a;
}

TEST_F(Accessors, ScalarByClass)
{
    struct Row {
        ryArray_tag* a;
        double expected;
    };
    // Large uint64 values must round to the nearest double. UINT64_MAX becomes 2^64. Near 2^63
    // doubles lie 2048 apart, so 2^63 + 1025 is just past the midpoint and goes up to 2^63 + 2048;
    // a conversion that halves first and loses the low bit would see a tie and end at 2^63. The
    // cell, the sparse matrix and the empty array have no scalar to offer and give 0.
    const Row rows[] = {
        {scalar<std::uint64_t>(ryUINT64_CLASS, UINT64_MAX), 18446744073709551616.0},
        {scalar<std::uint64_t>(ryUINT64_CLASS, (std::uint64_t{1} << 63) + 1025), 9223372036854777856.0},
        {scalar<std::int64_t>(ryINT64_CLASS, -5), -5.0},
        {scalar<std::uint32_t>(ryUINT32_CLASS, 4000000000u), 4000000000.0},
        {scalar<std::int8_t>(ryINT8_CLASS, -7), -7.0},
        {scalar<std::uint8_t>(ryLOGICAL_CLASS, 1), 1.0},
        {scalar<char16_t>(ryCHAR_CLASS, u'A'), 65.0},
        {scalar<float>(rySINGLE_CLASS, 1.5f), 1.5},
        {scalar<double>(ryDOUBLE_CLASS, -2.25), -2.25},
        {make_cell(1), 0.0},
        {make_sparse(3, 3, 2), 0.0},
        {make_numeric(0, 3), 0.0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("class " + std::to_string(r.a->class_id_));
        EXPECT_EQ(api::ryGetScalar(r.a), r.expected);
        // The second interface must give the same value, so both are asked before the array is
        // destroyed.
        EXPECT_EQ(matrix::detail::noninlined::ry_array_compat_sc_api::ryGetScalar(r.a), r.expected);
        matrix::destroyArray(r.a);
    }
}

TEST_F(Accessors, ScalarIntChecksRangeBeforeConverting)
{
    struct Row {
        ryArray_tag* a;
        const char* error;  // NULL: the value below
        int expected;
    };
    ryArray_tag* pair = make_doubles(1, 2);
    // The identifier depends on the kind of refusal. Floating values that are fractional, out of
    // range, NaN or infinite give IntVal; integer classes out of range give IntTooBig; more than
    // one element or a complex value gives ScalIntReq; a cell gives NonNumInt. Both ends of the
    // int range are accepted and the next value beyond is not. Char 65535 stays positive, so it is
    // read as unsigned. The lowest int is written as a subtraction because 2147483648 does not fit
    // an int literal.
    const Row rows[] = {
        {scalar<double>(ryDOUBLE_CLASS, 3.0), nullptr, 3},
        {scalar<double>(ryDOUBLE_CLASS, -2147483648.0), nullptr, -2147483647 - 1},
        {scalar<double>(ryDOUBLE_CLASS, 2147483647.0), nullptr, 2147483647},
        {scalar<double>(ryDOUBLE_CLASS, 3.5), "NUMORA:IntVal", 0},
        {scalar<double>(ryDOUBLE_CLASS, 2147483648.0), "NUMORA:IntVal", 0},
        {scalar<double>(ryDOUBLE_CLASS, -1e300), "NUMORA:IntVal", 0},
        {scalar<double>(ryDOUBLE_CLASS, std::numeric_limits<double>::quiet_NaN()), "NUMORA:IntVal", 0},
        {scalar<double>(ryDOUBLE_CLASS, std::numeric_limits<double>::infinity()), "NUMORA:IntVal", 0},
        {scalar<float>(rySINGLE_CLASS, 3e9f), "NUMORA:IntVal", 0},
        {scalar<float>(rySINGLE_CLASS, -12.0f), nullptr, -12},
        {scalar<std::uint32_t>(ryUINT32_CLASS, 2147483648u), "NUMORA:IntTooBig", 0},
        {scalar<std::uint64_t>(ryUINT64_CLASS, 7), nullptr, 7},
        {scalar<std::int64_t>(ryINT64_CLASS, -2147483649LL), "NUMORA:IntTooBig", 0},
        {scalar<std::int16_t>(ryINT16_CLASS, -300), nullptr, -300},
        {scalar<std::uint16_t>(ryCHAR_CLASS, 65535), nullptr, 65535},
        {pair, "NUMORA:ScalIntReq", 0},
        {make_numeric(1, 1, ryDOUBLE_CLASS + 32), "NUMORA:ScalIntReq", 0},
        {make_cell(1), "NUMORA:NonNumInt", 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("class " + std::to_string(r.a->class_id_));
        if (r.error == nullptr) {
            EXPECT_EQ(api::ryGetScalarInt(r.a), r.expected);
        } else {
            // The range has to be tested on the source value: converting a double that does not
            // fit to int is undefined in C++, so a check on the result would come too late.
            EXPECT_EQ(error_id([&] { api::ryGetScalarInt(r.a); }), r.error);
        }
        matrix::destroyArray(r.a);
    }
}

// --- text and IEEE values ---------------------------------------------------------------------------

ryArray_tag* char_row(const char16_t* text)
{
    // The length counts 16-bit units without the terminator, so u"abc" gives a 1-by-3 array and 6
    // copied bytes.
    const std::size_t n = std::char_traits<char16_t>::length(text);
    ryArray_tag* a = make_numeric(1, n, ryCHAR_CLASS);
    std::memcpy(a->pdata_, text, 2 * n);
    return a;
}

TEST_F(Accessors, TxtCmp)
{
    ryArray_tag* abc = char_row(u"abc");
    // Only the sign matters, as with strcmp: "abc" sorts before "abd" and after its own prefix
    // "ab".
    EXPECT_LT(api::ryTxtCmp(abc, "abd"), 0);
    EXPECT_EQ(api::ryTxtCmp(abc, "abc"), 0);
    EXPECT_GT(api::ryTxtCmp(abc, "ab"), 0);
    ryArray_tag* d = make_doubles(1, 1);
    EXPECT_EQ(error_id([&] { api::ryTxtCmp(d, "abc"); }), "NUMORA:string");
    // The replacement makes the conversion of the array to text fail. The comparison then has to
    // answer -1 even though the texts are equal, so -1 can mean failure as well as less.
    matrix::detail::text_seams().array_to_string = [](const ryArray_tag*) -> char* { return nullptr; };
    EXPECT_EQ(api::ryTxtCmp(abc, "abc"), -1);
    // The seam outlives this test, so the failing conversion is taken out again; otherwise later
    // comparisons would get -1 too.
    matrix::detail::text_seams().array_to_string = nullptr;
    matrix::destroyArray(d);
    matrix::destroyArray(abc);
}

TEST_F(Accessors, IeeeValuesHaveTheirBitPatterns)
{
    // Bit patterns are compared because NaN is not equal even to itself. Eps is 2^-52: the
    // exponent field 0x3CB is 971, and 971 - 1023 = -52 with a zero fraction. The NaN pattern is a
    // quiet one with the sign bit set.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(api::ryGetEps()), 0x3CB0000000000000u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(api::ryGetInf()), 0x7FF0000000000000u);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(api::ryGetNaN()), 0xFFF8000000000000u);
    struct Row {
        double v;
        bool finite, inf, nan;
    };
    // The largest double and the smallest subnormal are the finite values closest to the special
    // cases. Each value must satisfy exactly one of the three predicates.
    const Row rows[] = {
        {0.0, true, false, false},
        {std::numeric_limits<double>::max(), true, false, false},
        {-std::numeric_limits<double>::denorm_min(), true, false, false},
        {api::ryGetInf(), false, true, false},
        {-api::ryGetInf(), false, true, false},
        {api::ryGetNaN(), false, false, true},
    };
    for (const auto& r : rows) {
        EXPECT_EQ(api::ryIsFinite(r.v), r.finite) << r.v;
        EXPECT_EQ(api::ryIsInf(r.v), r.inf) << r.v;
        EXPECT_EQ(api::ryIsNaN(r.v), r.nan) << r.v;
    }
}

// --- class names, fields and cells ---------------------------------------------------------------------

TEST_F(Accessors, ClassNameAndId)
{
    ryArray_tag* d = make_doubles(1, 1);
    ryArray_tag* obj = make_numeric(1, 1, ryOBJECT_CLASS);
    EXPECT_STREQ(api::ryGetClassName(d), "double");
    EXPECT_TRUE(api::ryIsClass(d, "double"));
    EXPECT_FALSE(api::ryIsClass(d, "Double"));
    // An object array starts without its class record; asking for the name is what creates it,
    // even though the call looks like a plain read. Until a name is set it is the empty string,
    // not null.
    EXPECT_EQ(obj->word3_, nullptr);
    EXPECT_STREQ(api::ryGetClassName(obj), "");
    EXPECT_NE(obj->word3_, nullptr);  // a record was made
    EXPECT_EQ(api::ryGetClassID(obj), ryOBJECT_CLASS);
    // Once a tag index is set, ryGetClassID reports it in place of ryOBJECT_CLASS, so the class id
    // of an object is not a fixed value.
    api::rySetObjectTagIndex(obj, 40);
    EXPECT_EQ(api::ryGetClassID(obj), 40);
    api::rySetObjectClassName(obj, "Point");
    EXPECT_TRUE(api::ryIsClass(obj, "Point"));
    matrix::destroyArray(obj);
    matrix::destroyArray(d);
}

TEST_F(Accessors, FieldsByNameAndNumber)
{
    const char* names[] = {"x", "y", "z"};
    const std::uint64_t dims[2] = {2, 1};
    ryArray_tag* s = new ryArray_tag(dims, 2, names, 3);
    ryArray_tag* d = make_doubles(1, 1);
    EXPECT_EQ(api::ryGetNumberOfFields(s), 3);
    EXPECT_STREQ(api::ryGetFieldNames(s)[2], "z");
    EXPECT_STREQ(api::ryGetFieldNameByNumber(s, 1), "y");
    // Field numbers run from 0 to 2 here; the first number past the end and a negative one both
    // give null.
    EXPECT_EQ(api::ryGetFieldNameByNumber(s, 3), nullptr);
    EXPECT_EQ(api::ryGetFieldNameByNumber(s, -1), nullptr);
    EXPECT_EQ(api::ryGetFieldNumber(s, "z"), 2);
    EXPECT_EQ(api::ryGetFieldNumber(s, "w"), -1);
    // An array that is no struct has no fields, so the search answers -1 as for an unknown name
    // and raises no error.
    EXPECT_EQ(api::ryGetFieldNumber(d, "x"), -1);

    ryArray_tag* v = make_doubles(1, 1, 9.0);
    api::rySetField(s, 1, "y", v);
    EXPECT_EQ(api::ryGetField(s, 1, "y"), v);
    EXPECT_EQ(api::ryGetFieldByNumber(s, 1, 1), v);
    // The fields of one element lie next to each other: element 1, field 1 of three fields is slot
    // 1 * 3 + 1 = 4.
    EXPECT_EQ(slot(s, 4), v);
    // Storing v hands it over: it gets member scope and is released with s, which is why only d is
    // destroyed separately at the end.
    EXPECT_EQ(v->scope_, ryMEMBER_SCOPE);
    api::rySetField(s, 0, "w", d);  // absent: nothing stored, d stays the caller's
    EXPECT_EQ(d->scope_, ryLOCAL_SCOPE);
    EXPECT_EQ(api::ryGetField(s, 0, "w"), nullptr);

    // The guarded getters: 2 elements x 3 fields = 6 slots.
    for (ztIndex i = 0; i < 6; ++i) {
        EXPECT_EQ(pub::ryGetCell(s, i), slot(s, i));
    }
    EXPECT_EQ(pub::ryGetCell(s, 6), nullptr);
    EXPECT_EQ(pub::ryGetCell(d, 0), nullptr);
    EXPECT_EQ(pub::ryGetCell(nullptr, 0), nullptr);
    // Field and element number have to be checked one by one. Field -1 of element 1 would compute
    // to slot 1 * 3 - 1 = 2, which exists but belongs to element 0, so a check of the final slot
    // alone would let it through.
    EXPECT_EQ(pub::ryGetFieldByNumber(s, 1, -1), nullptr);
    EXPECT_EQ(pub::ryGetFieldByNumber(s, 1, 3), nullptr);
    EXPECT_EQ(pub::ryGetFieldByNumber(s, 2, 1), nullptr);
    EXPECT_EQ(pub::ryGetFieldByNumber(s, 1, 1), v);
    EXPECT_EQ(pub::ryGetField(s, 1, nullptr), nullptr);
    EXPECT_EQ(pub::ryGetField(s, 1, "y"), v);
    EXPECT_EQ(pub::ryGetField(s, 2, "y"), nullptr);
    matrix::destroyArray(d);
    matrix::destroyArray(s);
}

// A struct without fields has elements but no slots (and no block): the
// guard counts slots.
TEST_F(Accessors, GuardedGetCellOfAFieldlessStructReadsNothing)
{
    for (std::uint64_t n : {1u, 3u}) {
        ryArray_tag* s = make_struct(n, nullptr, 0);
        EXPECT_EQ(s->pdata_, nullptr);
        // The loop covers the indices that are valid element numbers and one past them, since a
        // guard based on the element count would read through the null block for the former.
        for (ztIndex i = 0; i < n + 1; ++i) {
            EXPECT_EQ(pub::ryGetCell(s, i), nullptr) << n << " " << i;
        }
        matrix::destroyArray(s);
    }
}

TEST_F(Accessors, SetCellKeepsTheOldElementAndReplaceCellReleasesIt)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* old = make_doubles(1, 1);
    old->refcount_ = 2;  // the caller keeps one reference
    put(cell, 0, old);
    api::rySetCell(cell, 0, make_doubles(1, 1, 2.0));
    // rySetCell does not release what it overwrites: the count is still 2, and both references now
    // belong to the test.
    EXPECT_EQ(old->refcount_, 2u);
    EXPECT_DOUBLE_EQ(doubles(api::ryGetCell(cell, 0))[0], 2.0);
    matrix::destroyArray(old);  // the reference the cell held is now the caller's
    // The first destroy only lowered the count from 2 to 1; this one frees the array.
    matrix::destroyArray(old);

    ryArray_tag* kept = make_doubles(1, 1, 3.0);
    kept->refcount_ = 2;
    put(cell, 1, kept);
    api::ryReplaceCell(cell, 1, make_doubles(1, 1, 4.0));
    // ryReplaceCell releases the old element itself, so the count falls from 2 to 1 and one
    // destroy is left for the caller.
    EXPECT_EQ(kept->refcount_, 1u);
    matrix::destroyArray(kept);
    // Null is a valid replacement: the 4.0 array is released and the slot is empty again.
    api::ryReplaceCell(cell, 1, nullptr);
    EXPECT_EQ(api::ryGetCell(cell, 1), nullptr);
    matrix::destroyArray(cell);
}

// Replacing an element by itself keeps it stored and alive (the cell's
// destruction then releases it once; ASan sees any use after free).
TEST_F(Accessors, ReplaceCellWithTheElementAlreadyStoredChangesNothing)
{
    ryArray_tag* cell = make_cell(1);
    ryArray_tag* e = make_doubles(2, 2, 5.0);
    put(cell, 0, e);
    // The two counts catch different slips: with 1, releasing before storing would free the
    // element; with 2, it would survive but with its count down to 1.
    for (std::uint32_t refs : {1u, 2u}) {
        e->refcount_ = refs;
        api::ryReplaceCell(cell, 0, e);
        ASSERT_EQ(api::ryGetCell(cell, 0), e);
        EXPECT_EQ(e->refcount_, refs);
        // make_doubles counts up from its start value, so the four elements are 5, 6, 7 and 8.
        // Reading the last one touches the data and shows that it is still there.
        EXPECT_DOUBLE_EQ(doubles(e)[3], 8.0);
    }
    // Only the cell really holds the element, so the count goes back to 1; otherwise destroying
    // the cell would leave it allocated.
    e->refcount_ = 1;
    matrix::destroyArray(cell);
}

// A deleter whose control block cannot be made is refused before the
// caller's block is stored: the array keeps its own data, and its
// destruction never hands the caller's block to the library's free.
TEST_F(Accessors, SetDataWithADeleterThatCannotBeInstalledKeepsTheOldData)
{
    ryArray_tag* a = make_doubles(2, 2);
    void* own = a->pdata_;
    // 32 bytes are four doubles, enough for the 2-by-2 array that is to receive the block.
    void* provided = foundation::core::mem::aligned_heap::allocate(32);
    // The next allocation is made to fail, and it is the one rySetData needs for the control
    // block. The setting is switched off right after, before anything else allocates.
    foundation::core::mem::test::fail_nth_allocation(1);
    EXPECT_THROW(api::rySetData(a, provided, &counting_deleter), std::bad_alloc);
    foundation::core::mem::test::fail_nth_allocation(0);
    EXPECT_EQ(a->pdata_, own);
    EXPECT_FALSE(a->hasCustomDeleter());
    EXPECT_DOUBLE_EQ(doubles(a)[3], 4.0);
    matrix::destroyArray(a);
    // The refused block never reached the array, so destroying the array must not run the deleter.
    // The block is still the test's and is used again below.
    EXPECT_EQ(deleter_calls.load(), 0);

    // With room for it, the block and its deleter go in together.
    a = make_doubles(1, 1);
    void* old = a->pdata_;
    api::rySetData(a, provided, &counting_deleter);
    EXPECT_EQ(a->pdata_, provided);
    EXPECT_TRUE(a->hasSameCustomDeleter(&counting_deleter));
    matrix::destroyArray(a);
    EXPECT_EQ(deleter_calls.load(), 1);
    foundation::core::mem::aligned_heap::free(old);  // rySetData leaves the old block to the caller
}

TEST_F(Accessors, SetCellStoresACopyOfAContainerHeldElsewhere)
{
    ryArray_tag* cell = make_cell(1);
    ryArray_tag* inner = make_cell(1);
    inner->refcount_ = 2;
    // The caller gives up one reference to inner. As another holder remains, the cell gets a
    // header of its own that shares the data, and the count of inner drops from 2 to 1.
    api::rySetCell(cell, 0, inner);
    ryArray_tag* stored = api::ryGetCell(cell, 0);
    EXPECT_NE(stored, inner);
    EXPECT_EQ(stored->pdata_, inner->pdata_);
    EXPECT_EQ(inner->refcount_, 1u);
    EXPECT_EQ(stored->scope_, ryMEMBER_SCOPE);
    // Either header can go first: the cell takes its stored header with it, and the shared data
    // lasts until inner is destroyed as well.
    matrix::destroyArray(cell);
    matrix::destroyArray(inner);
}

// --- properties ----------------------------------------------------------------------------------

TEST_F(Accessors, PropertiesOfArraysThatServeNone)
{
    foundation::usm::test::end_instance();
    ryArray_tag* d = make_doubles(1, 1);
    // The two shared forms raise an error for an array without properties, while ryGetProperty
    // turns the same failure into a null result.
    EXPECT_EQ(error_id([&] { api::ryGetPropertyShared(d, 0, "p"); }), "NUMORA:invalidInput");
    EXPECT_EQ(error_id([&] { api::rySetPropertyShared(d, 0, "p", d); }), "NUMORA:invalidInput");
    EXPECT_EQ(api::ryGetProperty(d, 0, "p"), nullptr);

    // rySetProperty has no failure result: the failure becomes the last
    // error and is logged, only when the channel is configured for it.
    foundation::log::test::start_capture();
    // The first call runs with the channel at its default and must leave no record; the second,
    // after the severity is raised, must leave exactly one. Neither may throw.
    EXPECT_NO_THROW(api::rySetProperty(d, 0, "p", d));
    EXPECT_TRUE(foundation::log::test::captured("matrix::property").empty());
    foundation::log::test::stop_capture();
    foundation::log::test::set_channel_severity("matrix::property", 16);
    foundation::log::test::start_capture();
    EXPECT_NO_THROW(api::rySetProperty(d, 0, "p", d));
    const auto [id, message, array] = matrix::getLastError();
    EXPECT_EQ(id, "NUMORA:invalidInput");
    EXPECT_FALSE(message.empty());
    EXPECT_EQ(array, nullptr);
    const auto logged = foundation::log::test::captured("matrix::property");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_NE(logged[0].message.find("rySetProperty(\"p\") failed: NUMORA:invalidInput"), std::string::npos);
    foundation::log::test::stop_capture();
    // The severity is put back to 0 because it would otherwise stay in force for tests that run
    // later.
    foundation::log::test::set_channel_severity("matrix::property", 0);
    matrix::destroyArray(d);
    foundation::usm::test::end_instance();
}

// The replacement functions below capture nothing, so the arrays they return or receive pass
// through these two globals.
ryArray_tag* g_property = nullptr;
ryArray_tag* g_set_value = nullptr;

TEST_F(Accessors, PropertiesOfAnOpaqueArray)
{
    test_support::EmptyHandleAndOpaqueOps guard;
    auto& s = matrix::detail::opaque_seams();
    s.get_property = [](ryArray_tag*, ztIndex, const char*) {
        // The replacement returns the stored array with one more reference, as a property that
        // shares its value would. ryGetProperty must then copy it and give that reference back.
        g_property->refcount_ += 1;  // shared with the property
        return g_property;
    };
    s.set_property = [](ryArray_tag*, ztIndex, const char*, ryArray_tag* v) {
        g_set_value = v;
        v->refcount_ += 1;
    };
    ryArray_tag* o = make_numeric(1, 1, ryOPAQUE_CLASS);
    g_property = make_doubles(1, 2);
    ryArray_tag* p = api::ryGetProperty(o, 0, "p");
    ASSERT_NE(p, nullptr);
    EXPECT_NE(p, g_property);  // a private copy
    EXPECT_NE(p->pdata_, g_property->pdata_);
    // Back at 1: the count rose to 2 in the replacement, and the library released its reference
    // after making the copy.
    EXPECT_EQ(g_property->refcount_, 1u);

    ryArray_tag* v = make_doubles(1, 1, 8.0);
    api::rySetProperty(o, 0, "q", v);
    ASSERT_NE(g_set_value, nullptr);
    EXPECT_NE(g_set_value, v);  // a deep copy was handed on
    EXPECT_DOUBLE_EQ(doubles(g_set_value)[0], 8.0);
    // The copy starts at 1, the replacement adds its own reference, and the library drops the
    // first. What remains is the property's, which the test destroys in its place.
    EXPECT_EQ(g_set_value->refcount_, 1u);  // the library's reference was released
    matrix::destroyArray(g_set_value);
    matrix::destroyArray(v);
    matrix::destroyArray(p);
    matrix::destroyArray(g_property);
    matrix::destroyArray(o);
}

TEST_F(Accessors, ElementSlots)
{
    const char* names[] = {"a", "b"};
    ryArray_tag* s = make_struct(3, names, 2);
    std::uint64_t n = 0;
    EXPECT_EQ(matrix::detail::get_element_slots(s, &n), s->pdata_);
    // A struct has one slot for each element and field, 3 * 2 = 6, whereas a cell has one for each
    // element.
    EXPECT_EQ(n, 6u);
    ryArray_tag* c = make_cell(4);
    matrix::detail::get_element_slots(c, &n);
    EXPECT_EQ(n, 4u);
    matrix::destroyArray(c);
    matrix::destroyArray(s);
}

}  // namespace
