#include "serialize/stream_memory.h"

#include <cstddef>
#include <cstdint>

#include "mem/mem.h"

// These route to the platform's aligned heap directly. Once the untracked
// memory functions of the lifetime layer exist they take over this role; the
// checks below stay, since those functions take size_t.

namespace matrix::serialize::detail {
namespace {
// Larger requests cannot be met by any heap and would wrap pointer sums.
constexpr std::uint64_t max_block = static_cast<std::uint64_t>(PTRDIFF_MAX);
}  // namespace

void* streamMalloc(std::uint64_t n)
{
    if (n > max_block) {
        return nullptr;
    }
    return foundation::core::mem::aligned_heap::allocate(static_cast<std::size_t>(n));
}

void* streamCalloc(std::uint64_t count, std::uint64_t size)
{
    std::uint64_t bytes = 0;
    if (__builtin_mul_overflow(count, size, &bytes) || bytes > max_block) {
        return nullptr;
    }
    return foundation::core::mem::aligned_heap::allocate_zeroed(1, static_cast<std::size_t>(bytes));
}

void* streamRealloc(void* block, std::uint64_t n)
{
    if (n > max_block) {
        return nullptr;
    }
    return foundation::core::mem::aligned_heap::reallocate(block, static_cast<std::size_t>(n));
}

void streamFree(void* block) { foundation::core::mem::aligned_heap::free(block); }

}  // namespace matrix::serialize::detail
