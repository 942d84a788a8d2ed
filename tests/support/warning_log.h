// The warnings a test program's main thread has shown, for suites that check
// which warning an operation gave. Seen through the library's own warning
// observer, so the warnings take the path a host's would.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "ry/errors.h"

namespace ry_test {

namespace detail {
// Made before main in every program that includes this header, so nothing
// shown before the first take_warnings() is missed.
inline std::optional<matrix::WarningObserver> warning_log{std::in_place};
}  // namespace detail

// The identifiers of the warnings shown since the last call, in order.
inline std::vector<std::string> take_warnings()
{
    std::vector<std::string> w = detail::warning_log->getWarningIds();
    detail::warning_log.reset();
    detail::warning_log.emplace();
    return w;
}

}  // namespace ry_test
