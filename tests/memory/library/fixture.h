#pragma once
#include <gtest/gtest.h>

#include "diag/diag.h"
#include "log/log.h"
#include "mem/mem.h"
#include "memory/library_context.h"
#include "usm/usm.h"

// Every test starts and ends with a fresh instance: ending it destroys the
// library context with whatever the test left on its lists, and the aligned
// heap must be back where it was.
class LifetimeTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        foundation::usm::test::end_instance();
        foundation::core::diag::set_fl_diag_terminate(false);
        blocks_before_ = foundation::core::mem::test::outstanding_blocks();
    }
    void TearDown() override
    {
        foundation::core::diag::set_fl_diag_terminate(false);
        foundation::log::test::set_channel_severity("matrix::arraylist", 0);
        foundation::log::test::set_channel_severity("matrix::arraylist_stacks", 0);
        foundation::log::test::stop_capture();
        foundation::usm::test::refuse_lookups(false);
        foundation::usm::test::end_instance();
        EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), blocks_before_);
    }
    matrix::internal::MatrixLibraryContext& ctx() { return *matrix::internal::contextForAdding(); }

    long blocks_before_ = 0;
};
