// Helpers for the sharing, copy and accessor suites (their arrays come from
// support/makers.h): seams restored when a test ends, and a fixture that
// checks the aligned heap is back where it was.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/array.h"
#include "memory/destroy.h"
#include "access/header_queries.h"
#include "diag/diag.h"
#include "mem/mem.h"
#include "memory/control_block.h"
#include "memory/copies.h"
#include "memory/sharing.h"
#include "support/fatal_text.h"
#include "support/makers.h"

namespace sharing_test {

inline double* doubles(const ryArray_tag* a) { return static_cast<double*>(a->pdata_); }
inline std::uint32_t share_count(const ryArray_tag* a) { return a->cb_ != nullptr ? a->cb_->m_shareCount.load() : 0; }

inline ryArray_tag* shared_copy(const ryArray_tag* a) { return matrix::detail::do_shared_copy(a).release(); }

// Every seam as it was when the guard was made, restored when it ends.
class SeamGuard {
public:
    SeamGuard()
        : roots_(matrix::detail::root_record_seams()),
          refs_(matrix::detail::object_ref_count_seams()),
          opaque_(matrix::detail::opaque_seams()),
          copies_{matrix::detail::class_ops(ryFUNCTION_CLASS), matrix::detail::class_ops(ryOBJECT_CLASS)}
    {
    }
    ~SeamGuard()
    {
        matrix::detail::root_record_seams() = roots_;
        matrix::detail::object_ref_count_seams() = refs_;
        matrix::detail::opaque_seams() = opaque_;
        matrix::detail::class_ops(ryFUNCTION_CLASS) = copies_[0];
        matrix::detail::class_ops(ryOBJECT_CLASS) = copies_[1];
    }

private:
    matrix::detail::RootRecordSeams roots_;
    matrix::detail::ObjectRefCountSeams refs_;
    matrix::detail::OpaqueSeams opaque_;
    matrix::detail::ClassOps copies_[2];
};

// Counts the calls of a custom deleter and frees the block.
inline std::atomic<int> deleter_calls{0};
inline void counting_deleter(void* p) noexcept
{
    deleter_calls.fetch_add(1);
    foundation::core::mem::aligned_heap::free(p);
}

class HeapBalanced : public ::testing::Test {
protected:
    void SetUp() override
    {
        foundation::core::diag::set_fl_diag_terminate(false);
        foundation::core::mem::test::fail_nth_allocation(0);
        deleter_calls = 0;
        before_ = foundation::core::mem::test::outstanding_blocks();
    }
    void TearDown() override
    {
        foundation::core::mem::test::fail_nth_allocation(0);
        foundation::core::mem::test::fail_all_allocations(false);
        foundation::core::diag::set_fl_diag_terminate(false);
        EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), before_);
    }
    long before_ = 0;
    SeamGuard seams_;
};

// A reachability seam that finds no other owner, so that a shared copy being
// destroyed must unshare its elements.
inline bool not_reachable(ryArray_tag*) { return false; }

// Destroys a shared copy of a two-element cell, whose element k is a 2 x 2
// double array, while the copy must unshare and no memory is left: the
// destruction completes without an exception and the cell keeps its element.
inline void expect_unsharing_destroy_without_memory_completes(std::size_t k)
{
    namespace mt = foundation::core::mem::test;
    ryArray_tag* cell = ry_test::make_cell(2);
    ry_test::put(cell, k, ry_test::make_doubles(2, 2));
    ryArray_tag* other = shared_copy(cell);
    ASSERT_NE(other->root_, nullptr);  // the shared copy's root record
    auto& seams = matrix::detail::root_record_seams();
    const auto reachable = seams.reachable_elsewhere;
    seams.reachable_elsewhere = &not_reachable;
    mt::fail_all_allocations(true);
    EXPECT_NO_THROW(matrix::destroyArray(other));
    mt::fail_all_allocations(false);
    EXPECT_EQ(share_count(cell), 1u);
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_DOUBLE_EQ(doubles(ry_test::slot(cell, k))[i], static_cast<double>(i + 1));
    }
    seams.reachable_elsewhere = reachable;
    matrix::destroyArray(cell);
}

}  // namespace sharing_test
