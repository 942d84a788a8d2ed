// Array scopes: where an array lives (local, global, member of a container,
// temporary, ...). The temporary scope and the array list go together: an
// array gets scope 4 only once it is recorded in the current array-list
// context, and it comes off the list whenever scope 4 is replaced. While the
// list is off (standalone programs) asking for scope 4 stores 0.
#pragma once
#include "memory/destroy.h"
#include "ry.h"
#include "ry/operations.h"

namespace matrix::detail {

// How the caller's reference travels into a container.
enum ContainmentHandling : int {
    // The caller keeps its reference.
    KeepReference = 0,
    // The reference passes to the container: when a copy takes the array's
    // place, the given array loses one reference.
    TransferReference = 1,
};

// The preparation for a cell or struct element: member scope, reference
// passed (an array held elsewhere is replaced by a shared-data copy).
ryArray_tag* prepareElementForContainment(ryArray_tag* a);
// The same for an owning pointer; the result owns the prepared array.
unique_ryarray_ptr adoptElementForContainment(unique_ryarray_ptr a);
// a not NULL: temporary scope. NULL: the legacy out-of-memory exception in
// library mode, nothing otherwise.
void registerTemporaryOrThrow(ryArray_tag* a);

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// A temporary loses one reference; any other array is left alone.
void ryDestroyTempArrayOnArrayList(ryArray_tag* a);
// Cell, struct, function handle, opaque and object.
bool ryNeedsRootTracking(const ryArray_tag* a);
// Root-tracked arrays are prepared with member scope, the caller keeping its
// reference; any other array comes back unchanged. NULL gives NULL.
ryArray_tag* ryPrepareMemberValueForContainment(ryArray_tag* a);
// Property scope, reference passed.
ryArray_tag* ryPreparePropertyValueForContainment(ryArray_tag* a);
// A shared-data copy in local scope, not on the array list, owned by the
// caller. Exceptions are rethrown in library mode, NULL otherwise.
ryArray_tag* ryCreateSharedCopyNotOnArrayList(const ryArray_tag* a);

}  // namespace matrix::detail::noninlined::ry_array_api
