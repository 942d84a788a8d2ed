// Moving one array's contents onto another header that keeps its identity
// (address, scope, reference counts), and claiming a reusable array's data.
// The move assignment itself is ryArray_tag::operator= (core/array.h).
#pragma once
#include "core/array.h"
#include "ry.h"

namespace matrix::detail::noninlined::ry_array_api {

// h takes s's contents and s loses one reference; when s is held more than
// once, h gets a shared-data copy instead and s keeps its contents. Only
// the shared-data copy can throw, before anything changes.
RY_EXPORT void ryMoveArrayOntoHeader(ryArray_tag* h, ryArray_tag* s);
// h becomes a shared-data copy of s; s ends with the reference count it had.
RY_EXPORT void ryMoveCopyOntoHeader(ryArray_tag* h, ryArray_tag* s);
// A shared-data copy in temporary scope. When a was reusable, the copy
// claims its data (and its private-data flags) and a is left an empty,
// reusable array of class 0. NULL when the copy cannot be made.
RY_EXPORT ryArray_tag* ryCreateClaimedDataCopy(ryArray_tag* a);

}  // namespace matrix::detail::noninlined::ry_array_api
