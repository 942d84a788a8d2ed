// Object allocation that the tests' failure injection reaches: the same as
// new T{args...}, except that it throws std::bad_alloc when the platform
// heap's injection point says this allocation is to fail. For the small
// records made with plain new (class records, sharer lists, per-instance
// records), so that the allocation sweeps cover them too.
#pragma once
#include <cstddef>
#include <new>
#include <utility>

#include "mem/mem.h"

namespace matrix::detail {

template <class T, class... Args>
T* fallible_new(Args&&... args)
{
    if (foundation::core::mem::next_allocation_fails()) {
        throw std::bad_alloc();
    }
    return new T{std::forward<Args>(args)...};
}

// new T[count] (default-initialised) under the same rule.
template <class T>
T* fallible_new_array(std::size_t count)
{
    if (foundation::core::mem::next_allocation_fails()) {
        throw std::bad_alloc();
    }
    return new T[count];
}

}  // namespace matrix::detail
