// The allocation-failure sweep shared by the suites: fail the 1st, 2nd, ...
// allocation of an operation until it completes, and check after every
// attempt that nothing it took is still held and that its inputs are as
// they were.
//
//   ry_test::sweep_allocations([&] {
//       ryArray_tag* c = copy(a);     // throws, or returns NULL, when it fails
//       if (c == nullptr) return false;
//       matrix::destroyArray(c);      // the operation releases its own result
//       return true;
//   }, [&] { EXPECT_TRUE(holds_original_values(a)); });
//
// The operation returns true when it completed, false when it reported a
// failure; an exception derived from std::bad_alloc is a reported failure
// too, any other exception fails the test. The failure injection covers
// the aligned heap, headers, dimension lists and the small records made
// with matrix::detail::fallible_new.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <string>

#include "core/header_alloc.h"
#include "mem/mem.h"
#include "memory/array_cache.h"

namespace ry_test {

// Blocks held by the allocators that the failure injection reaches.
struct LiveBlocks {
    long aligned;
    long headers;
    bool operator==(const LiveBlocks&) const = default;
};

// The calling thread's header cache is emptied first: a released header
// kept there for reuse is not a leak.
inline LiveBlocks live_allocations()
{
    matrix::cache::clear();
    return {foundation::core::mem::test::outstanding_blocks(), matrix::detail::outstanding_header_blocks()};
}

inline std::ostream& operator<<(std::ostream& os, const LiveBlocks& b)
{
    return os << "{aligned " << b.aligned << ", headers " << b.headers << "}";
}

struct SweepResult {
    long failed_attempts = 0;  // attempts that saw their injected failure
    bool completed = false;
    // The kind of failure seen at each failed attempt: 'B' for an exception,
    // 'R' for a reported (false) result.
    std::string kinds;
};

struct SweepOptions {
    // Attempts before the sweep gives up (a test failure).
    long max_attempts = 200;
    // Compare the live blocks before and after each attempt. Off for
    // operations that keep state made once (per-instance records), which
    // then rely on LeakSanitizer alone.
    bool check_live_blocks = true;
};

// Disarms the injection whatever way the scope is left.
struct InjectionDisarm {
    ~InjectionDisarm()
    {
        foundation::core::mem::test::fail_nth_allocation(0);
        foundation::core::mem::test::fail_all_allocations(false);
    }
};

template <class Op>
SweepResult sweep_allocations(Op&& op, const std::function<void()>& inputs_unchanged = {},
                              SweepOptions options = {})
{
    namespace mt = foundation::core::mem::test;
    InjectionDisarm disarm;
    SweepResult r;
    for (long n = 1; n <= options.max_attempts; ++n) {
        const LiveBlocks before = live_allocations();
        bool done = false;
        bool threw = false;
        mt::fail_nth_allocation(n);
        try {
            done = op();
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        mt::fail_nth_allocation(0);
        if (options.check_live_blocks) {
            EXPECT_EQ(live_allocations(), before) << "failing allocation " << n;
        }
        if (inputs_unchanged) {
            SCOPED_TRACE("failing allocation " + std::to_string(n));
            inputs_unchanged();
        }
        if (done) {
            r.completed = true;
            return r;
        }
        ++r.failed_attempts;
        r.kinds += threw ? 'B' : 'R';
    }
    ADD_FAILURE() << "the operation never completed in " << options.max_attempts << " attempts";
    return r;
}

}  // namespace ry_test
