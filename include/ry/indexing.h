// Indexing services from the host's execution engine: one subscript to
// zero-based indices with the library's validity rules, the fit of a
// two-dimensional indexed assignment's counts to its right-hand side, and
// the two generic subscript errors.
#pragma once
#include <cstdint>

#include "ry.h"
#include "ry/export.h"

// What ryHandleSubscriptError raises.
enum rySubscriptErrorCode : std::int32_t {
    ryIndexExceedsDimsError = 0,
    ryBadTypeIndicesError = 1,
};

namespace matrix::detail::noninlined::ry_array_api {
// Converts *subscript (one-based positions, logical masks or ':') for an
// extent: -1 for ':' (count = needed extent = extent), 0 for explicit
// positions (*indices: a new vector of *count zero-based positions, freed
// with ryFreeEx), 1 for an empty selection (*indices NULL). The extent is not
// enforced: the caller compares *neededExtent. An invalid value raises
// "NUMORA:badsubscript" (position 1 in the text); nothing is handed out then.
RY_HOST_API std::int32_t ryConvertToIndex(const ryArray* const* subscript, std::uint64_t extent,
                                          std::uint64_t* count, std::uint64_t* neededExtent,
                                          std::uint64_t** indices);
// Whether a rhsRows x rhsCols right-hand side fits the selected row and
// column counts; counts flagged open are filled from the right-hand side.
// Never raises.
RY_HOST_API bool ryMatch2DIndicesForIndexedAssignment(std::uint64_t* rowCount, std::uint64_t* colCount,
                                                      std::uint64_t rhsRows, std::uint64_t rhsCols, bool rowOpen,
                                                      bool colOpen);
// Code 1: "NUMORA:matrix:badTypeIndices", any other: "NUMORA:matrix:indexExceedsDims",
// both reported as "NUMORA:badsubscript".
[[noreturn]] RY_HOST_API void ryHandleSubscriptError(rySubscriptErrorCode code);
}  // namespace matrix::detail::noninlined::ry_array_api
