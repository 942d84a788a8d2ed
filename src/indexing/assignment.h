// Subscripted assignment A(subs) = B: the left-hand side is grown first
// where a subscript reaches past it (resize engine), the elements that growth
// creates get the fill, then B's elements are stored. The caller's header
// keeps its address: a replacement is built apart and moved onto it at the
// end. Every check that can refuse runs before A changes.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "indexing/index_list.h"
#include "indexing/resize.h"
#include "ry/indexing.h"

namespace matrix::indexing {

// The left-hand side's dimensions as the subscripts see them, after
// leadingSlots leading extents (1: a struct's field count comes first);
// grown holds the new dimensions once growth is detected.
struct AssignmentDims {
    std::size_t leadingSlots = 0;
    Extents folded;
    Extents grown;
    bool hasGrown = false;
    const std::uint64_t* current() const { return hasGrown ? grown.data() : folded.data(); }
};

// Whether lhs keeps its shape (false: an all-zero-extent lhs takes the
// right-hand side's shape; A(:) = B on a classed lhs is fixed).
bool lhsShapeIsFixed(const ryArray_tag* lhs, Subscripts subs);
// Refuses growth of the folded trailing extent through fewer subscripts than
// lhs has dimensions ("NUMORA:indexed_matrix_cannot_be_resized").
void checkLinearGrowthAllowed(const AssignmentDims& dims, const ryArray_tag* lhs, const SubscriptIndexList& list);
// An empty placeholder: class 0 without elements, or marked [].
bool isEmptyPlaceholder(const ryArray_tag* a);

// What the assignment reads of the right-hand side: a colon object
// expanded, a sparse array made full, another class converted to lhsClass
// (a class that does not convert raises "NUMORA:index:classMismatch"), and
// a right-hand side whose block overlaps lhs's copied. keep owns what was
// made.
const ryArray_tag* readableRhs(const ryArray_tag* rhs, const ryArray_tag* lhs, bool convert,
                               unique_ryarray_ptr& keep);
// Fills the subscript slots (after dims.leadingSlots) from subs with the
// invalid-index handler, then matches the selection against the right-hand
// side (an open shape takes its shape from it); copyNeeded is cleared where
// nothing is to be copied. Raises the subscript and mismatch errors.
void fillAssignmentSlots(SubscriptIndexList& list, Subscripts subs, const AssignmentDims& dims,
                         const ryArray_tag* lhs, const RhsDescription& rhs, bool fixed, bool eitherIncomplete,
                         bool& copyNeeded);
// The linear position of n zero-based subscripts in a (of class cls), a
// grown with zero fill first where one lies past it (*grew). Refuses another
// class, n = 0, positions from 2^48 - 1 and growth of a folded trailing
// extent before anything changes.
std::uint64_t scalarAssignmentPosition(ryArray_tag* a, const std::size_t* subs, std::size_t n, int cls, bool* grew);
// A full copy of a sparse array.
unique_ryarray_ptr sparseToFull(const ryArray_tag* s);

}  // namespace matrix::indexing
