// The 32-bit interface: int conversions both ways, the int copy of the
// dimensions kept in the header, and the 700 entries of the versioned
// families of elements, fields, text, shape and sparse lists.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include "support/error_id.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/compat32.h"
#include "core/array.h"
#include "except/except.h"
#include "memory/alloc_list.h"
#include "owned.h"
#include "ry.h"

namespace {

namespace c32 = matrix::detail::noninlined::ry_array_compat_32_api;
using test_support::raised;

// Identifier expected wherever an int conversion is refused, in both directions: a size above
// 2147483647 that is narrowed, and a negative int that is widened. The tests compare it with the
// result of raised, which is an empty string when nothing is raised, as the dimension count of the
// 2^31 matrix shows below.
const std::string p64 = "NUMORA:legacy_two_part:p64bitsize";

using api_test::Owned;

// The argument text of the exception f raises.
template <class F>
std::string message_of(F&& f)
{
    // An exception type outside std::exception passes through and fails the test by itself.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    // With nothing raised the text is empty, so a search in it gives npos and the EXPECT_NE checks
    // that use this helper fail.
    return "";
}

TEST(Compat32, Conversions)
{
    // 2147483647 is 2^31 - 1, the last value that fits an int; the next line takes the first one
    // that does not.
    EXPECT_EQ(matrix::detail::to_int_or_raise(2147483647u), 2147483647);
    EXPECT_EQ(raised([] { matrix::detail::to_int_or_raise(std::uint64_t{1} << 31); }), p64);
    // A negative count is refused before anything is allocated.
    const int d[] = {1};
    EXPECT_EQ(raised([&] { matrix::detail::widen_int_dims(-1, d); }), p64);
    // Here the count is right and the second entry is the cause, so each entry has to be tested
    // and not just the count or the first one.
    const int bad[] = {4, -5};
    EXPECT_EQ(raised([&] { matrix::detail::widen_int_dims(2, bad); }), p64);
}

TEST(Compat32, DimensionsLiveInTheHeaderUntilTheShapeChanges)
{
    // The 3 by 4 shape fits the header, which is what the pointer comparison below depends on.
    Owned a(ryCreateDoubleMatrix_730(3, 4, ryREAL));
    const int* d = ryGetDimensions_700(a.get());
    EXPECT_EQ(ryGetNumberOfDimensions_700(a.get()), 2);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 4);
    rySetM_700(a.get(), 5);
    // The same address comes back after the row count changed, so a pointer taken earlier still
    // shows the current shape. The values are read after this second call, so the test does not
    // settle whether the setter or the getter rewrites the int copy.
    EXPECT_EQ(ryGetDimensions_700(a.get()), d);
    EXPECT_EQ(d[0], 5);
    EXPECT_EQ(d[1], 4);
    // Six dimensions move the list to the heap; it is released with the array.
    const int six[] = {1, 2, 1, 2, 1, 3};
    EXPECT_EQ(rySetDimensions_700(a.get(), six, 6), 0);
    // The pointer is fetched again because the move to the heap ends the use of d; nothing below
    // reads d.
    const int* d6 = ryGetDimensions_700(a.get());
    EXPECT_EQ(std::vector<int>(d6, d6 + 6), std::vector<int>(six, six + 6));

    // A dimension of 2^31 does not fit: raised, and the list is untouched.
    Owned big(ryCreateCellMatrix_730(std::uint64_t{1} << 31, 0));
    // A 2^31 by 0 cell matrix has no elements, so the huge dimension needs no matching storage.
    // The assertion stops the test before big is dereferenced.
    ASSERT_NE(big.get(), nullptr);
    EXPECT_EQ(raised([&] { ryGetDimensions_700(big.get()); }), p64);
    EXPECT_EQ(big.get()->int_dims_, nullptr);
    // The number of dimensions is 2 and fits an int whatever the dimensions themselves are, so
    // this call must not raise.
    EXPECT_EQ(raised([&] { ryGetNumberOfDimensions_700(big.get()); }), "");
}

// The name speaks of rySetDimensions_700, which answers a bad list or count with status 1.
// rySetM_700 and rySetN_700, tested at the end, raise for a negative value.
TEST(Compat32, SetDimensionsNeverRaises)
{
    Owned a(ryCreateDoubleMatrix_730(2, 3, ryREAL));
    // The first entry is valid and differs from the current row count of 2. If the list were
    // applied entry by entry, M would read 3 after the refusal; it must still be 2.
    const int neg[] = {3, -2};
    EXPECT_EQ(rySetDimensions_700(a.get(), neg, 2), 1);
    EXPECT_EQ(ryGetM(a.get()), 2u);
    EXPECT_EQ(ryGetN(a.get()), 3u);
    EXPECT_EQ(rySetDimensions_700(a.get(), neg, -1), 1);
    const int ok[] = {3, 2};
    EXPECT_EQ(rySetDimensions_700(a.get(), ok, 2), 0);
    EXPECT_EQ(ryGetM(a.get()), 3u);
    // The conversion raises before the shape is touched, so M keeps the 3 that the last accepted
    // list gave it, and N keeps its 2 further down.
    EXPECT_EQ(raised([&] { rySetM_700(a.get(), -1); }), p64);
    EXPECT_EQ(ryGetM(a.get()), 3u);
    EXPECT_EQ(raised([&] { rySetN_700(a.get(), -1); }), p64);
    EXPECT_EQ(ryGetN(a.get()), 2u);
}

TEST(Compat32, LinearIndex)
{
    Owned a(ryCreateDoubleMatrix_730(3, 4, ryREAL));
    const int s[] = {2, 1};
    // Subscripts are 0-based and the order is column-major: row 2, column 1 of a 3 by 4 matrix is
    // 2 + 1 * 3 = 5.
    EXPECT_EQ(ryCalcSingleSubscript_700(a.get(), 2, s), 5);
    // A zero count, a negative count and a NULL list all give index 0 without raising. A negative
    // subscript inside a valid list does raise, as the last check shows.
    EXPECT_EQ(ryCalcSingleSubscript_700(a.get(), 0, s), 0);
    EXPECT_EQ(ryCalcSingleSubscript_700(a.get(), -1, s), 0);
    EXPECT_EQ(ryCalcSingleSubscript_700(a.get(), 2, nullptr), 0);
    const ztIndex w[] = {2, 1};
    EXPECT_EQ(ryCalcSingleSubscript(a.get(), 2, w), 5u);
    const int neg[] = {-1, 0};
    EXPECT_EQ(raised([&] { ryCalcSingleSubscript_700(a.get(), 2, neg); }), p64);
}

TEST(Compat32, SparseListsOfIntsAreNotOffered)
{
    Owned s(ryCreateSparse_730(3, 3, 3, ryREAL));
    ASSERT_NE(s.get(), nullptr);
    const std::string obsolete = "NUMORA:legacy_two_part:err_sparse_64bit_obsolete";
    // The four int entries for the index lists raise instead of converting. The setters do so even
    // for a NULL list, so the argument plays no part in the refusal.
    EXPECT_EQ(raised([&] { ryGetIr_700(s.get()); }), obsolete);
    EXPECT_EQ(raised([&] { ryGetJc_700(s.get()); }), obsolete);
    EXPECT_EQ(raised([&] { rySetIr_700(s.get(), nullptr); }), obsolete);
    EXPECT_EQ(raised([&] { rySetJc_700(s.get(), nullptr); }), obsolete);
    // The search is for a part of the text, so the check holds whether or not the message adds a
    // version suffix to the function name.
    EXPECT_NE(message_of([&] { ryGetIr_700(s.get()); }).find("ryGetIr"), std::string::npos);
    EXPECT_NE(message_of([&] { rySetJc_700(s.get(), nullptr); }).find("rySetJc"), std::string::npos);
    EXPECT_EQ(ryGetIr(s.get()), ryGetIr_800(s.get()));
    EXPECT_NE(ryGetIr(s.get()), nullptr);
    EXPECT_EQ(ryGetNzmax_700(s.get()), 3);
    rySetNzmax_700(s.get(), 2);
    EXPECT_EQ(ryGetNzmax(s.get()), 2u);
    // The size in force is 2 by now, and the refused call must leave it there.
    EXPECT_EQ(raised([&] { rySetNzmax_700(s.get(), -2); }), p64);
    EXPECT_EQ(ryGetNzmax(s.get()), 2u);
}

TEST(Compat32, TextReadOut)
{
    Owned t(ryCreateString("hello"));
    char buf[8];
    // The fill makes an early write visible: after the refused call the first byte must still be
    // 'x'.
    std::memset(buf, 'x', sizeof buf);
    EXPECT_EQ(raised([&] { ryGetString_700(t.get(), buf, -1); }), p64);
    EXPECT_EQ(buf[0], 'x');
    // "hello" needs 6 bytes with its terminator, so 8 are enough and the status is 0.
    EXPECT_EQ(ryGetString_700(t.get(), buf, 8), 0);
    EXPECT_STREQ(buf, "hello");
    // Three bytes hold two characters and the terminator. The status 1 reports the cut, and the
    // buffer is still a valid C string.
    EXPECT_EQ(ryGetString_700(t.get(), buf, 3), 1);
    EXPECT_STREQ(buf, "he");
    EXPECT_EQ(ryGetString(t.get(), buf, 8), 0);
    EXPECT_EQ(ryGetNChars_700(t.get(), buf, 8), ryGetNChars(t.get(), buf, 8));
    EXPECT_EQ(raised([&] { ryGetNChars_700(t.get(), buf, -1); }), p64);
    // The count decides and not the terminator: three of the six characters are taken.
    Owned s(ryCreateStringFromNChars_700("abcdef", 3));
    ASSERT_NE(s.get(), nullptr);
    EXPECT_EQ(ryGetN(s.get()), 3u);
    EXPECT_EQ(raised([] { ryCreateStringFromNChars_700("abc", -1); }), p64);
}

// The cell and field setters test what the getters test: an index past the
// slots, a NULL array, a class without slots, a field out of range and a
// NULL name store nothing.
TEST(Compat32, ElementSettersAreGuardedLikeTheGetters)
{
    // Two slots, 0 and 1, so index 2 is the first one outside. A stored value belongs to its
    // container, while v is held by an Owned; a setter that accepted v here would give it two
    // owners.
    Owned c(ryCreateCellMatrix_730(2, 1));
    Owned v(ryCreateDoubleScalar(1));
    rySetCell_730(c.get(), 2, v.get());
    // The largest index there is; a bound test that added to it first would wrap round to a small
    // number.
    rySetCell_800(c.get(), ~ztIndex{0}, v.get());
    rySetCell_700(c.get(), -1, v.get());
    rySetCell_700(c.get(), 2, v.get());
    rySetCell_730(nullptr, 0, v.get());
    Owned d(ryCreateDoubleMatrix_730(2, 1, ryREAL));
    rySetCell_730(d.get(), 0, v.get());
    EXPECT_EQ(ryGetCell_730(c.get(), 0), nullptr);
    EXPECT_EQ(ryGetCell_730(c.get(), 1), nullptr);
    EXPECT_EQ(ryGetCell_700(c.get(), -1), nullptr);

    const char* names[] = {"a", "b"};
    // One element with two fields: element 0 and fields 0 and 1 are in range, and each call below
    // breaks exactly one condition.
    Owned s(ryCreateStructMatrix_730(1, 1, 2, names));
    rySetFieldByNumber_730(s.get(), 0, 2, v.get());
    rySetFieldByNumber_730(s.get(), 0, -1, v.get());
    rySetFieldByNumber_730(s.get(), 1, 0, v.get());
    rySetFieldByNumber_700(s.get(), -1, 0, v.get());
    rySetField_730(s.get(), 0, nullptr, v.get());
    rySetField_730(s.get(), 1, "a", v.get());
    rySetField_700(s.get(), -1, "a", v.get());
    rySetField_730(c.get(), 0, "a", v.get());
    EXPECT_EQ(ryGetFieldByNumber_730(s.get(), 0, 0), nullptr);
    EXPECT_EQ(ryGetFieldByNumber_730(s.get(), 0, 1), nullptr);

    // In range the value is stored (and belongs to the container).
    ryArray* e = ryCreateDoubleScalar(2);
    // e is a raw pointer because the struct takes it over here. "b" is the second name, so field
    // number 1 must find the same value.
    rySetField_700(s.get(), 0, "b", e);
    EXPECT_EQ(ryGetField_700(s.get(), 0, "b"), e);
    EXPECT_EQ(ryGetFieldByNumber_700(s.get(), 0, 1), e);
    EXPECT_EQ(ryGetFieldByNumber_700(s.get(), -1, 1), nullptr);
    ryArray* f = ryCreateDoubleScalar(3);
    rySetCell_700(c.get(), 1, f);
    EXPECT_EQ(ryGetCell_700(c.get(), 1), f);
    EXPECT_EQ(ryGetCell(c.get(), 1), f);
}

TEST(Compat32, Match2DIndices)
{
    int m = -1, n = 3;
    // -1 marks a count not yet known: m takes 2 from the right-hand side, n already equals 3, and
    // the result is 1.
    EXPECT_EQ(c32::ryMatch2DIndicesForIndexedAssignment(&m, &n, 2, 3), 1);
    EXPECT_EQ(m, 2);
    EXPECT_EQ(n, 3);
    m = 4;
    n = 3;
    // 4 against 2 is a mismatch, answered with 0 and no change to m.
    EXPECT_EQ(c32::ryMatch2DIndicesForIndexedAssignment(&m, &n, 2, 3), 0);
    EXPECT_EQ(m, 4);
    EXPECT_EQ(raised([&] { c32::ryMatch2DIndicesForIndexedAssignment(&m, &n, -1, 3); }), p64);
    // -1 is the one negative value accepted here as a mark; -2 raises like any other count that
    // cannot be widened.
    m = -2;
    EXPECT_EQ(raised([&] { c32::ryMatch2DIndicesForIndexedAssignment(&m, &n, 1, 3); }), p64);
}

TEST(Compat32, IntReshapeDims)
{
    // The source has 2 * 6 = 12 elements, which is also 3 * 4, so the requested shape is possible.
    Owned source(ryCreateDoubleMatrix_730(2, 6, ryREAL));
    Owned three(ryCreateDoubleScalar(3)), four(ryCreateDoubleScalar(4));
    const ryArray* args[] = {three.get(), four.get()};
    int count = 0;
    int* d = c32::ryGetReshapeDims(false, args, 2, source.get(), &count);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(d[0], 3);
    EXPECT_EQ(d[1], 4);
    // The caller owns the returned int list and releases it with ryFreeEx.
    matrix::detail::noninlined::ry_array_api::ryFreeEx(d);
}

}  // namespace

namespace {

// What tells the plain (separate-complex) names from the _800 ones, and the
// 730 shape setters from the 800 ones.
TEST(CVariants, SeparateComplexAgainstInterleaved)
{
    Owned z(ryCreateDoubleMatrix(2, 2, ryCOMPLEX));
    // The plain entry counts one double of a separate plane, 8 bytes; the _800 entry counts the
    // real and imaginary pair, 16 bytes.
    EXPECT_EQ(ryGetElementSize(z.get()), 8u);
    EXPECT_EQ(ryGetElementSize_800(z.get()), 16u);
    Owned e(ryCreateDoubleMatrix(0, 0, ryCOMPLEX));
    // For the same empty array the two entries differ: the plain one reports real, the _800 one
    // complex.
    EXPECT_FALSE(ryIsComplex(e.get()));
    EXPECT_TRUE(ryIsComplex_800(e.get()));
    EXPECT_EQ(raised([&] { ryGetPr_800(z.get()); }), "NUMORA:matrix:illegalComplexArray");
    EXPECT_NE(ryGetPr(z.get()), nullptr);
    EXPECT_NE(ryGetPi(z.get()), nullptr);
    // The 730 setter keeps the planes: a value written to a plane before
    // rySetM is read back through the plane afterwards.
    ryGetPr(z.get())[0] = 4.5;
    // Going from two rows to one keeps index 0 in range, so the value written there has to
    // survive.
    rySetM(z.get(), 1);
    EXPECT_EQ(ryGetPr(z.get())[0], 4.5);
    EXPECT_NE(reinterpret_cast<void*>(&rySetM_730), reinterpret_cast<void*>(&rySetM_800));
}

}  // namespace

namespace {
namespace c32 = matrix::detail::noninlined::ry_array_compat_32_api;

// The int forms of resize and subscript counts: a negative count or position
// raises before anything changes; false from the 64-bit count is -1.
TEST(Compat32, ResizeAndSubscriptCounts)
{
    Owned a(ryCreateDoubleMatrix(2, 3, ryREAL));
    // 1 by 6 holds the same 6 elements as 2 by 3; the second resize, to 2 by 6, really grows the
    // array to 12.
    const int six[2] = {1, 6};
    c32::ryResizeArray(a.get(), 2, six);
    EXPECT_EQ(ryGetM(a.get()), 1u);
    EXPECT_EQ(ryGetN(a.get()), 6u);
    const int grow[2] = {2, 6};
    c32::ryResizeArray(a.get(), 2, grow);
    EXPECT_EQ(ryGetM(a.get()), 2u);
    EXPECT_EQ(ryGetN(a.get()), 6u);
    EXPECT_EQ(test_support::raised([&] { c32::ryResizeArray(a.get(), -1, grow); }),
              "NUMORA:legacy_two_part:p64bitsize");
    const int negative[2] = {2, -4};
    EXPECT_EQ(test_support::raised([&] { c32::ryResizeArray(a.get(), 2, negative); }),
              "NUMORA:legacy_two_part:p64bitsize");
    // Only that something is raised is tested for a NULL list, not which identifier.
    EXPECT_NE(test_support::raised([&] { c32::ryResizeArray(a.get(), 2, nullptr); }), "");
    EXPECT_EQ(ryGetN(a.get()), 6u);

    Owned colon(ryCreateString(":"));
    // A colon in position 2 of 2 selects every column of the 2 by 6 array, hence 6.
    EXPECT_EQ(c32::rySubsCount(a.get(), colon.get(), 2, 2), 6);
    Owned three(ryCreateDoubleMatrix(1, 3, ryREAL));
    EXPECT_EQ(c32::rySubsCount(a.get(), three.get(), 1, 2), 3);
    Owned cell(ryCreateCellMatrix(1, 1));
    // A cell is not a usable subscript, and the int form reports that as -1 instead of raising.
    EXPECT_EQ(c32::rySubsCount(a.get(), cell.get(), 1, 1), -1);
    EXPECT_EQ(test_support::raised([&] { c32::rySubsCount(a.get(), three.get(), -1, 2); }),
              "NUMORA:legacy_two_part:p64bitsize");
}
}  // namespace
