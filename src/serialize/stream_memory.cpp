#include "serialize/stream_memory.h"

#include <cstddef>
#include <cstdint>

#include "core/checked_math.h"
#include "memory/alloc_list.h"

// The untracked memory functions take size_t and give NULL for 0 bytes; the
// checks and the 0-byte rule of this layer stay here.

namespace matrix::serialize::detail {
namespace {
namespace api = matrix::detail::noninlined::ry_array_api;
// Larger requests cannot be met by any heap and would wrap pointer sums.
constexpr std::uint64_t max_block = static_cast<std::uint64_t>(PTRDIFF_MAX);
std::size_t atLeastOne(std::uint64_t n) { return n == 0 ? 1 : static_cast<std::size_t>(n); }
}  // namespace

void* streamMalloc(std::uint64_t n)
{
    if (n > max_block) {
        return nullptr;
    }
    return api::ryMallocEx(atLeastOne(n));
}

void* streamCalloc(std::uint64_t count, std::uint64_t size)
{
    std::uint64_t bytes = 0;
    if (matrix::checked::mul_overflows(count, size, &bytes) || bytes > max_block) {
        return nullptr;
    }
    return api::ryCallocEx(1, atLeastOne(bytes));
}

void* streamRealloc(void* block, std::uint64_t n)
{
    if (n > max_block) {
        return nullptr;
    }
    return api::ryReallocEx(block, atLeastOne(n));
}

void streamFree(void* block) { api::ryFreeEx(block); }

}  // namespace matrix::serialize::detail
