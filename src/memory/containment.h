// The containment questions that storing an element into a container asks:
// parent links and the cycle-detection bookkeeping, answered through the
// root-record seams (an array without records has nothing to link and no
// contents that cycle detection tracks beyond its class).
#pragma once
#include "core/array.h"
#include "ry/roots.h"

namespace matrix::detail {
// Links element's record to container's and clears the element's root bit.
// True for NULL; false when the container may not take the child.
bool parentArrayToContainer(ryArray_tag* element, ryArray_tag* container);
// container is an opaque array with cycle-detection contents, or is
// referenced by the older object system.
bool holdsTrackedReferences(const ryArray_tag* container);
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
bool ryGetIsReferencedByOldSystem(const ryArray_tag* a);
// The record says so; without a record, function handles and non-empty opaque
// arrays of subclass "handle" hold such contents.
bool ryHasCycleDetectionContents(const ryArray_tag* a);
bool ryShouldArrayContainInternalReference(const ryArray_tag* container);
}  // namespace matrix::detail::noninlined::ry_array_api
