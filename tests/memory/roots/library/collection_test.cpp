// With collection on, the walks answer without looking at the graph.
#include <gtest/gtest.h>

#include "core/init_module.h"
#include "memory/copies.h"
#include "memory/destroy.h"
#include "memory/roots/root_record.h"
#include "support/makers.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::RootRecordPtr;

TEST(CollectionOn, EveryRecordIsRootedAndSharersLeaveFreely)
{
    // Depends on main() switching the collector on before the tests run; without it the
    // expectations below do not hold, so the test stops here.
    ASSERT_TRUE(matrix::detail::startup_state().collection_on);
    RootRecordPtr h = api::ryCreateRootRecord();
    bool o = true;
    EXPECT_TRUE(api::ryIsRooted(h, o));
    api::ryReleaseRootRecord(h);
    // h still counts the released record, so this raw pointer can be read until h goes.
    RootRecord* invalid = h.get();
    RootRecordPtr none;
    EXPECT_TRUE(api::ryIsRooted(none, o));
    EXPECT_FALSE(invalid->is_valid());

    ryArray_tag* cell = ry_test::make_cell(1);
    ryArray_tag* fh = ry_test::make_numeric(1, 1, ryFUNCTION_CLASS);
    ry_test::put(cell, 0, fh);
    api::ryAddRootContainer(fh, cell);
    ryArray_tag* copy = matrix::detail::do_shared_copy(cell).release();
    // No sharer's root bit matters here: the answer stays true even after the other sharer stops
    // being a root.
    api::rySetIsRootOnArray(cell, false);
    EXPECT_TRUE(matrix::detail::isSharedDataReachableElsewhere(copy));
    EXPECT_EQ(fh->root_->fPathToken, nullptr);  // nothing walked, nothing cached
    matrix::destroyArray(copy);
    matrix::destroyArray(cell);
}
