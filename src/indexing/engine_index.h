// The index services that the host's execution engine takes from the
// library: one subscript to zero-based indices with the library's validity
// rules, the fit of a two-dimensional indexed assignment's counts to its
// right-hand side, and the two generic subscript errors.
#pragma once
#include <cstdint>

#include "indexing/index_list.h"
#include "ry.h"
#include "ry/indexing.h"

// rySubscriptErrorCode and the host's form of ryConvertToIndex are in
// ry/indexing.h.

namespace matrix::detail::noninlined::ry_array_api {

// -1 for ':' (count = needed extent = extent; 0 for an extent of 0), 0 for
// explicit positions (indices: a new vector of count positions the caller
// frees with ryFreeEx; colon objects are always expanded), 1 for an empty
// selection (indices NULL). The extent is not enforced: the caller compares
// the needed extent. Invalid values raise through handler; then nothing is
// handed out.
std::int32_t ryConvertToIndex(const ryArray* const* subscript, std::uint64_t extent, std::uint64_t* count,
                                        std::uint64_t* neededExtent, std::uint64_t** indices,
                                        const Tarnwheel::indexing::utilities::BadSubscriptHandler& handler);
// Whether a rhsRows x rhsCols right-hand side fits the selected row and
// column counts; counts flagged open are filled from the right-hand side.
// Never raises.
bool ryMatch2DIndicesForIndexedAssignment(std::uint64_t* rowCount, std::uint64_t* colCount,
                                                    std::uint64_t rhsRows, std::uint64_t rhsCols, bool rowOpen,
                                                    bool colOpen);
// Code 1: "NUMORA:matrix:badTypeIndices", any other: "NUMORA:matrix:indexExceedsDims",
// both reported as "NUMORA:badsubscript".
[[noreturn]] void ryHandleSubscriptError(rySubscriptErrorCode code);

}  // namespace matrix::detail::noninlined::ry_array_api
