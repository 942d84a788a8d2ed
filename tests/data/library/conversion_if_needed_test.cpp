// Conversion if needed and struct from cell in library mode: exhaustion and
// conversion errors reach the caller, results are temporaries of the
// current array-list context.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "data/convert/if_needed.h"
#include "support/data_support.h"
#include "data/fields/cell_struct.h"
#include "data/text/host_string.h"
#include "mem/mem.h"
#include "ry/contexts.h"
#include "ry/convert.h"
#include "support/makers.h"
#include "support/sweep.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;

TEST(LibraryModeConversion, ExhaustionIsRaisedByEveryForm)
{
    // The 2 by 2 array is mostly there to have something to convert. Its sparse twin has to be
    // built now, because building it needs memory that the switch below takes away.
    auto f = full<double>(ryDOUBLE_CLASS, 2, 2, {1, 0, 0, 4});
    auto s = matrix::detail::full_to_sparse(f.get());
    ASSERT_TRUE(s);
    ry_test::InjectionDisarm disarm;
    // From here an array that needs converting cannot get storage. Each call is therefore given a
    // class or form it does not already have: sparse to full, full to sparse, double to int16.
    foundation::core::mem::test::fail_all_allocations(true);
    EXPECT_THROW(matrix::convert_to_full_if_needed(s.get()), std::bad_alloc);
    EXPECT_THROW(matrix::convert_to_sparse_if_needed(f.get()), std::bad_alloc);
    EXPECT_THROW(matrix::convert_if_needed(f.get(), ryINT16_CLASS), std::bad_alloc);
    // std::move only offers the array. The conversion throws before taking it, so f must still
    // hold the same four values below.
    EXPECT_THROW(matrix::convert_if_needed(std::move(f), ryINT16_CLASS), std::bad_alloc);
    EXPECT_THROW(api::ryMustBeFull(s.get()), std::bad_alloc);
    EXPECT_THROW(api::ryMustBeFullDouble(s.get()), std::bad_alloc);
    foundation::core::mem::test::fail_all_allocations(false);
    ASSERT_TRUE(f) << "the owning input stays with the caller";
    EXPECT_EQ((values_of<double>(f.get(), 4)), (std::vector<double>{1, 0, 0, 4}));
}

TEST(LibraryModeConversion, PublishedResultsAreTemporaries)
{
    // The returned depth is handed back on exit, which closes this context and the arrays listed
    // in it.
    const int depth = matrix::ryEnterNewArrayListContext();
    auto f = full<double>(ryDOUBLE_CLASS, 1, 3, {0, 2, 0});
    ryArray_tag* s = api::ryMustBeSparse(f.get());
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scope_, ryTEMPORARY_SCOPE);
    ryArray_tag* i8 = api::ryMustBe(f.get(), ryINT8_CLASS);
    EXPECT_EQ(i8->scope_, ryTEMPORARY_SCOPE);
    // The source is the sparse temporary, not f, since f is already a full double and would need
    // no conversion.
    ryArray_tag* d = api::ryMustBeFullDouble(s);
    EXPECT_EQ(d->scope_, ryTEMPORARY_SCOPE);
    // The host forms own their results: never on the array list.
    auto h = matrix::convert_to_sparse_if_needed(f.get());
    EXPECT_NE(h->scope_, ryTEMPORARY_SCOPE);
    matrix::ryExitArrayListContext(depth, nullptr, 0, true);  // destroys the three temporaries
    // Read after the context has closed: the array survived it, and h is its one holder.
    EXPECT_EQ(h->refcount_, 1u);
}

TEST(LibraryModeConversion, ErrorsReachTheCaller)
{
    auto i8 = full<std::int8_t>(ryINT8_CLASS, 1, 2, {1, 2});
    EXPECT_EQ(error_id([&] { api::ryMustBeSparse(i8.get()); }), "NUMORA:unimplementedSparseType");
    // A 2 by 1 cell against one name: the two rows do not match the single name, hence the
    // mismatch.
    auto cell = matrix::detail::do_create_cell(std::vector<std::uint64_t>{2, 1});
    auto names = matrix::create("a", 1);
    EXPECT_EQ(error_id([&] { api::ryCell2Struct(cell.get(), names.get(), 1); }),
              "NUMORA:Cell2Struct:NumberOfNamesMismatch");
    ryArray_tag* out = nullptr;
    const ryArray_tag* args[2] = {names.get(), cell.get()};
    // Arguments go in as name and value pairs. The cell's two entries give a struct with two
    // elements, so dim(0) is 2.
    EXPECT_NO_THROW(api::ryStructureConversionFcn(&out, 2, args));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->scope_, ryTEMPORARY_SCOPE);
    EXPECT_EQ(out->dim(0), 2u);
    matrix::destroyArray(out);
    auto other = matrix::create("b", 1);
    auto short_cell = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 3});
    // Two pairs whose cells are 2 by 1 and 1 by 3; cells of different sizes cannot fill one struct
    // array.
    const ryArray_tag* bad[4] = {names.get(), cell.get(), other.get(), short_cell.get()};
    EXPECT_EQ(error_id([&] { api::ryStructureConversionFcn(&out, 4, bad); }), "NUMORA:struct:cellSizeMismatch");
}

}  // namespace
