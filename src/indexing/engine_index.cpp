/*
 * Adapts the subscript slot builder to callers that want one plain vector of positions, fits the
 * counts of a two-subscript assignment to its right-hand side, and raises the generic subscript
 * errors. A conversion goes through a one-slot list that lives for the call alone and hands its
 * vector to the caller. The fit test allocates nothing and reports a mismatch through its result.
 */
#include "indexing/engine_index.h"

#include "errors/raise.h"

namespace matrix::detail::noninlined::ry_array_api {

std::int32_t ryConvertToIndex(const ryArray* const* subscript, std::uint64_t extent, std::uint64_t* count,
                              std::uint64_t* neededExtent, std::uint64_t** indices,
                              const Tarnwheel::indexing::utilities::BadSubscriptHandler& handler)
{
    using namespace matrix::indexing;
    // Ranges are switched off so that a filled slot holds a vector of positions; the cast below
    // would misread an IndexRange.
    SubscriptIndexList list(false, 0, 1);
    setDimensionSubscript(list, 0, subscript, extent, handler);
    *count = list.info.counts[0];
    *neededExtent = list.info.neededExtents[0];
    *indices = static_cast<std::uint64_t*>(list.indexVectors[0]);
    // The caller owns the vector from here on; clearing the slot keeps the list's destructor from
    // freeing it.
    list.indexVectors[0] = nullptr;
    switch (list.info.kinds[0]) {
    case Colon:
    case EmptyColon:
        return -1;
    case List:
        return 0;
    case Empty:
        return 1;
    default:
        return -2;
    }
}

std::int32_t ryConvertToIndex(const ryArray* const* subscript, std::uint64_t extent, std::uint64_t* count,
                              std::uint64_t* neededExtent, std::uint64_t** indices)
{
    // The host's form: value errors name the first subscript position.
    Tarnwheel::indexing::utilities::BadSubscriptHandler handler;
    handler.InitializeInvalidIndexHandler(1, 1);
    return ryConvertToIndex(subscript, extent, count, neededExtent, indices, handler);
}

bool ryMatch2DIndicesForIndexedAssignment(std::uint64_t* rowCount, std::uint64_t* colCount, std::uint64_t rhsRows,
                                          std::uint64_t rhsCols, bool rowOpen, bool colOpen)
{
    const std::uint64_t M = rhsRows;
    const std::uint64_t N = rhsCols;
    const std::uint64_t V = M * N;
    std::uint64_t& p = *rowCount;
    std::uint64_t& q = *colCount;
    // A single element fits whatever counts were selected.
    if (M == 1 && N == 1) {
        if (rowOpen) {
            p = 1;
        } else if (colOpen) {
            q = 1;
        }
        return true;
    }
    if (M != 1 && N != 1) {
        if (rowOpen && colOpen) {
            // Both counts come from the right-hand side.
            p = M;
            q = N;
            return true;
        }
        if (rowOpen) {
            if (q != N) {
                return false;
            }
            p = M;
            return true;
        }
        if (colOpen) {
            if (p != M) {
                return false;
            }
            q = N;
            return true;
        }
        return p == M && q == N;
    }
    // A vector fits any vector selection of V elements.
    if (rowOpen) {
        // A 1x6 right-hand side with 6 columns selected opens 1 row; with 1 column selected it
        // opens V = 6 rows, since a vector may change orientation.
        if (q == N) {
            p = M;
            return true;
        }
        if (q == 1) {
            p = V;
            return true;
        }
        if (colOpen && (p == 1 || p == M)) {
            p = M;
            return true;
        }
        return false;
    }
    if (colOpen) {
        // The same with the columns open: for a 6x1 right-hand side, 1 selected row opens 6
        // columns and 6 selected rows open 1.
        if (p == 1) {
            q = V;
            return true;
        }
        if (p == M) {
            q = N;
            return true;
        }
        return false;
    }
    // With both counts fixed, 6x1 fits a 1x6 selection, but not a 2x3 one.
    if (p == 1) {
        return q == V && q != 1;
    }
    return q == 1 && p == V;
}

void ryHandleSubscriptError(rySubscriptErrorCode code)
{
    if (code == ryBadTypeIndicesError) {
        ryErrMsgId("NUMORA:badsubscript", NUMORA::matrix::badTypeIndices{});
    }
    ryErrMsgId("NUMORA:badsubscript", NUMORA::matrix::indexExceedsDims{});
}

}  // namespace matrix::detail::noninlined::ry_array_api
