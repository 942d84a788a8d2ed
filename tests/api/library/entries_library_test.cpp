// The published C entries in library mode: failures reach the caller.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include "support/error_id.h"
#include <gtest/gtest.h>

#include <string>

#include "api/compat32.h"
#include "api/guards.h"
#include "core/array.h"
#include "except/except.h"
#include "ry.h"

namespace {

using test_support::raised;

ryArray* stub_unshare(ryArray* a) { return a; }

TEST(EntriesLibrary, FailuresAreExceptions)
{
    EXPECT_EQ(raised([] { ryCreateNumericMatrix_800(2, 2, rySTRUCT_CLASS, ryREAL); }),
              "NUMORA:legacy_two_part:numericArgRequired");
    EXPECT_EQ(raised([] { ryCreateNumericArray_700(0, nullptr, rySTRUCT_CLASS, ryREAL); }),
              "NUMORA:legacy_two_part:numericArgRequired");
    const int bad[] = {2, -3};
    EXPECT_EQ(raised([&] { ryCreateCellArray_700(2, bad); }), "NUMORA:legacy_two_part:p64bitsize");
    EXPECT_EQ(raised([] { ryCreateDoubleMatrix_730(std::uint64_t{1} << 40, std::uint64_t{1} << 10, ryREAL); }),
              "NUMORA:legacy_two_part:pmaxsize");
    // ryFastZeros gives NULL in every mode.
    EXPECT_EQ(ryFastZeros(0, -1, 2), nullptr);
}

TEST(EntriesLibrary, ResultsAreTemporaries)
{
    ryArray* a = ryCreateDoubleMatrix(2, 2, ryREAL);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->scope_, ryTEMPORARY_SCOPE);
    ryDestroyArray(a);
    ryArray* z = ryFastZeros(0, 2, 2);
    EXPECT_EQ(z->scope_, ryLOCAL_SCOPE);
    ryDestroyArray(z);
}

TEST(EntriesLibrary, UnshareOfASharedHeaderRaises)
{
    ryArray* a = ryCreateDoubleMatrix(2, 2, ryREAL);
    a->refcount_ = 2;
    EXPECT_EQ(raised([&] { matrix::detail::api_guard::unshare_array<stub_unshare, stub_unshare>(a, 0); }),
              "NUMORA:matrix:badUndocumentedFunctionInput");
    a->refcount_ = 1;
    ryDestroyArray(a);
}

// A reshape size that does not fit an int: the int list is released at once,
// the 64-bit list when the call's alloc-list context closes.
TEST(EntriesLibrary, IntReshapeDimsThatDoNotFitAreRaised)
{
    ryArray* none = ryCreateDoubleMatrix(0, 0, ryREAL);
    ryArray* zero = ryCreateDoubleScalar(0);
    ryArray* huge = ryCreateDoubleScalar(2147483648.0);
    const ryArray* args[] = {zero, huge};
    int count = -7;
    EXPECT_EQ(raised([&] {
                  matrix::detail::noninlined::ry_array_compat_32_api::ryGetReshapeDims(false, args, 2, none, &count);
              }),
              "NUMORA:legacy_two_part:p64bitsize");
    EXPECT_EQ(count, -7);
    ryDestroyArray(none);
    ryDestroyArray(zero);
    ryDestroyArray(huge);
}

}  // namespace
