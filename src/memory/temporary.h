// The scope changes every published creation and every destruction of a
// temporary make, inline for the array without a root record (every numeric,
// char and logical array, and every fresh one): in library mode each 1 x 1
// create and destroy makes both, and going through rySetArrayScope cost about
// a third of the pair. Anything else takes
// rySetArrayScope, which gives the same result.
#pragma once
#include "core/array.h"
#include "memory/library_context.h"
#include "ry.h"
#include "ry/operations.h"

namespace matrix::detail {

// Gives a temporary scope: recorded in the current array-list context, or
// local scope when the list is off or the instance has no context.
// Exceptions of making the context pass.
inline void enter_temporary_scope(ryArray_tag* a)
{
    if (a->scope_ == ryLOCAL_SCOPE && a->root_ == nullptr) [[likely]] {
        if (internal::addToArrayList(a)) {
            a->scope_ = ryTEMPORARY_SCOPE;
        }
        return;
    }
    noninlined::ry_array_api::rySetArrayScope(a, ryTEMPORARY_SCOPE);
}

// Takes a temporary a off the array list and gives it local scope. False
// (a untouched) when that needs the general path: a root record, the list
// off or no context, which rySetArrayScope reports.
inline bool leave_temporary_scope(ryArray_tag* a)
{
    if (a->root_ != nullptr || !internal::removeFromArrayList(a)) {
        return false;
    }
    a->scope_ = ryLOCAL_SCOPE;
    return true;
}

}  // namespace matrix::detail
