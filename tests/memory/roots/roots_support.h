// Fixtures of the root-record tests: arrays of the record-holding classes
// (function handles and opaque handle objects are stand-ins: headers of the
// class with empty payloads), record chains and leak accounting.
#pragma once
#include <gtest/gtest.h>

#include <vector>

#include "core/class_ops.h"
#include "memory/copies.h"
#include "memory/destroy.h"
#include "memory/roots/root_record.h"
#include "support/makers.h"

namespace roots_test {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace st = matrix::detail::roots::state;
namespace lk = matrix::detail::roots::link;
namespace tk = matrix::detail::roots::token;
using matrix::detail::RootRecordPtr;
using ry_test::make_cell;
using ry_test::make_numeric;
using ry_test::put;
using ry_test::slot;

inline ryArray_tag* make_function_handle() { return make_numeric(1, 1, ryFUNCTION_CLASS); }

inline const char* handle_subclass(const ryArray_tag*) { return "handle"; }

// An opaque array whose subclass is "handle" (the opaque seams answer so
// while the fixture lives).
struct HandleOpaque {
    matrix::detail::OpaqueSeams saved = matrix::detail::opaque_seams();
    HandleOpaque() { matrix::detail::opaque_seams().subclass = &handle_subclass; }
    ~HandleOpaque() { matrix::detail::opaque_seams() = saved; }
    static ryArray_tag* make(std::uint64_t n)
    {
        const std::uint64_t dims[2] = {n == 0 ? 0u : 1u, n};
        auto* a = new ryArray_tag(ryOPAQUE_CLASS, static_cast<std::size_t>(n * 8), true, dims, 2);
        // No subsystem record: the opaque layer's slots see an empty one.
        a->word1_ = a->word2_ = a->word3_ = nullptr;
        return a;
    }
};

inline RootRecord* rec(ryArray_tag* a)
{
    bool failed = false;
    return matrix::detail::getOrCreateRootRecord(a, failed);
}

inline std::uint64_t count(const RootRecord* r) { return r->count; }
inline std::uint64_t holders(const RootRecord* r) { return r->fPathToken == nullptr ? 0 : *r->fPathToken >> 3; }

// Checks that every record and token made inside the scope is gone at its end.
class RootsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        records_ = matrix::detail::live_record_count();
        tokens_ = matrix::detail::live_token_count();
    }
    void TearDown() override
    {
        matrix::detail::fail_root_allocation_after(0);
        EXPECT_EQ(matrix::detail::live_record_count(), records_);
        EXPECT_EQ(matrix::detail::live_token_count(), tokens_);
    }

private:
    std::int64_t records_ = 0;
    std::int64_t tokens_ = 0;
};

// A chain of n host-object records (multi-parent) below an optional root:
// chain[0] is the bottom; each holds the next as its parent.
struct HostChain {
    std::vector<RootRecordPtr> chain;
    explicit HostChain(std::size_t n, bool top_is_root)
    {
        for (std::size_t i = 0; i < n; ++i) {
            chain.push_back(api::ryCreateRootRecord());
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            api::ryAddParentRoot(chain[i], chain[i + 1]);
        }
        if (top_is_root) {
            api::rySetIsRoot(chain.back(), true);
        }
    }
    ~HostChain()
    {
        for (auto& h : chain) {
            api::ryReleaseRootRecord(h);
        }
    }
};

// A chain of cells' records (single-parent): cells[0] is the bottom, in member
// scope like every cell below the top; the top's scope decides whether it is a root.
struct CellChain {
    std::vector<ryArray_tag*> cells;
    CellChain(std::size_t n, bool top_is_root)
    {
        for (std::size_t i = 0; i < n; ++i) {
            ryArray_tag* c = make_cell(0);
            c->scope_ = (i + 1 == n && top_is_root) ? ryLOCAL_SCOPE : ryMEMBER_SCOPE;
            cells.push_back(c);
        }
        for (std::size_t i = 0; i + 1 < n; ++i) {
            api::ryAddRootContainer(cells[i], cells[i + 1]);
        }
        if (!top_is_root) {
            api::rySetIsRootOnArray(cells.back(), false);
        }
    }
    ~CellChain()
    {
        for (ryArray_tag* c : cells) {
            matrix::destroyArray(c);
        }
    }
    RootRecord* at(std::size_t i) const { return cells[i]->root_; }
};

}  // namespace roots_test
