// Conversion and storage changes in library mode: failures are raised.
#include <gtest/gtest.h>

#include <limits>

#include "data/complex/storage.h"
#include "access/conversion.h"
#include "data/convert/convert.h"
#include "support/data_support.h"
#include "mem/mem.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;

TEST(LibraryMode, ConvertedCopyRaisesItsIdentifier)
{
    // 0.0 has a logical value and NaN has none, so the second element alone makes the conversion
    // fail.
    auto a = full<double>(ryDOUBLE_CLASS, 1, 2, {0.0, std::numeric_limits<double>::quiet_NaN()});
    EXPECT_EQ(error_id([&] { api::ryCreateConvertedCopy(a.get(), ryLOGICAL_CLASS); }), "NUMORA:nologicalnan");
    // One complex element, given as its real and then its imaginary value.
    auto z = full<double>(ryDOUBLE_CLASS, 1, 1, {1.0, 1.0}, true);
    EXPECT_EQ(error_id([&] { api::ryCreateConvertedCopy(z.get(), ryCHAR_CLASS); }),
              "NUMORA:noConversionComplexToChar");
    // A pair that does not convert is not an error.
    EXPECT_EQ(api::ryCreateConvertedCopy(z.get(), ryCELL_CLASS), nullptr);
}

TEST(LibraryMode, InflateRaisesOutOfMemoryAndKeepsTheArray)
{
    auto a = full<float>(rySINGLE_CLASS, 1, 3, {1, 2, 3});
    foundation::core::mem::test::fail_all_allocations(true);
    // Going complex needs room for imaginary parts, so the refused allocation surfaces here. The
    // array must not be marked complex before that storage exists, or later readers would look for
    // a part that is not there.
    EXPECT_THROW(api::ryMakeArrayComplex(a.get()), std::bad_alloc);
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ((values_of<float>(a.get(), 3)), (std::vector<float>{1, 2, 3}));
}

}  // namespace
