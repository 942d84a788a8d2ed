// A step counter for loops that follow parent chains. A chain of records
// can only loop through a fault elsewhere; the guard ends such a loop
// (reported as a consistency failure) instead of spinning forever.
#pragma once
#include <cstdint>

#include "memory/consistency.h"

namespace matrix::detail {
class ChainGuard {
public:
    bool step()
    {
        if (++steps_ <= limit) [[likely]] {
            return true;
        }
        if (steps_ == limit + 1) {
            matrix::internal::consistency_failure("cyclic root record chain", "rootrecord", __LINE__,
                                                  "matrix::detail::ChainGuard::step()");
        }
        return false;
    }
    // Far beyond any real nesting depth.
    static constexpr std::uint64_t limit = std::uint64_t{1} << 24;

private:
    std::uint64_t steps_ = 0;
};
}  // namespace matrix::detail
