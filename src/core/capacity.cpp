/*
 * Wraps the constexpr capacity rule in a linkable function.
 */
#include "core/capacity.h"

namespace matrix::detail::noninlined::ry_array_api {
// 256 stays 256; 257 becomes 512.
std::uint64_t ryGetCapacity(std::uint64_t n) noexcept { return matrix::detail::capacity_rule(n); }
}  // namespace matrix::detail::noninlined::ry_array_api
