// Subscript values to positions: an index is a whole number from 1 to
// 2^48 - 1, whatever class the caller wrote it in; anything else is reported
// through the handler of the current subscript (which never returns).
//
// The list converters turn a whole subscript into zero-based positions in one
// pass per element type, tracking the largest value in the same pass. The
// scalar converters give the one-based index of a subscript's first element.
// No float is converted to an integer before it is known to be in range.
#pragma once
#include <cstddef>
#include <cstdint>

#include "indexing/index_list.h"

namespace matrix::indexing {

// Every element of a numeric or char subscript (complex: invalid; sparse
// with an unstored element: invalid). Classes without index values give an
// empty result.
SubscriptIndices numericSubscriptToIndices(const ryArray_tag* s, const BadSubscriptHandler& handler);
// The true positions of a logical mask, full or sparse.
SubscriptIndices logicalMaskToIndices(const ryArray_tag* s, const BadSubscriptHandler& handler);

// One-based index of the first element; 0 for classes without index values.
std::size_t scalarSubscriptToIndex(const ryArray_tag* s, const BadSubscriptHandler& handler);
// One-based position of the first true element; 0 when there is none.
std::size_t firstTrueIndex(const ryArray_tag* s, const BadSubscriptHandler& handler);
// doubleToIndex of a colon object's start.
std::size_t colonObjectToIndex(const ryArray_tag* s, const BadSubscriptHandler& handler);

// Value converters: the one-based index, or a raise through handler.
std::size_t doubleToIndex(double x, const BadSubscriptHandler& handler);
std::size_t singleToIndex(float x, const BadSubscriptHandler& handler);
std::size_t int64ToIndex(std::int64_t x, const BadSubscriptHandler& handler);
std::size_t uint64ToIndex(std::uint64_t x, const BadSubscriptHandler& handler);

// Whether the class has index values at all (numeric classes and char).
bool classHasIndexValues(int class_id);

// An untracked block of n positions; out-of-memory raises in every mode.
std::size_t* allocate_positions(std::size_t n);

}  // namespace matrix::indexing
