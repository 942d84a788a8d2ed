/*
 * Moves arrays from one scope to another and readies them for storage in containers and object
 * properties. The element, member and property entry points share one helper, which re-scopes a
 * solely held array in place and puts a shared-data copy in the place of one held elsewhere. Scope
 * changes of existing arrays go through rySetArrayScope, which keeps the scope field, the array
 * list and the root record in step; a fresh copy has its scope written directly. When a copy
 * fails, the exception is either rethrown or turned into NULL, depending on the mode.
 */
#include "memory/scope.h"

#include <cstring>

#include "core/class_ops.h"
#include "memory/array_cache.h"
#include "memory/copies.h"
#include "core/init_module.h"
#include "errors/raise.h"
#include "memory/array_list.h"
#include "memory/consistency.h"
#include "memory/control_block.h"
#include "memory/library_context.h"

namespace matrix::detail {

namespace {

using noninlined::ry_array_api::rySetArrayScope;

// The preparation for storing a into a container or an object property.
ryArray_tag* ryHandleArrayContainmentPropOrMember(ryArray_tag* a, ryVariableScope s, ContainmentHandling h)
{
    if (a == nullptr) {
        return nullptr;
    }
    if (a->scope_ == s && !a->has_flag(flags::empty_square_bracket)) {
        return a;
    }
    // Both kinds of reference count as holders: refcount_ 1 with internal_refs_ 0 gives 1 and is
    // changed in place, while 1 and 1 give 2 and need a copy, since the other holder must not see
    // its scope change. The sum is widened to 64 bits so that it cannot wrap.
    if (std::uint64_t{a->refcount_} + a->internal_refs_ <= 1) {
        rySetArrayScope(a, s);
        a->clear_flag(flags::empty_square_bracket);
        return a;
    }
    unique_ryarray_ptr copy;
    bool reference_passed = false;
    try {
        copy = do_shared_copy(a);
        ryArray_tag* c = copy.get();
        c->clear_flag(flags::empty_square_bracket);
        c->scope_ = s;
        if (c->root_ != nullptr) {
            if (auto clear = root_record_seams().clear_root_bit) {
                clear(c);
            }
        }
        if (h == TransferReference) {
            // Set before the call, so that a throw from destroyArray does not make the handler
            // below drop the same reference twice.
            reference_passed = true;
            matrix::destroyArray(a);
        }
        return copy.release();
    } catch (...) {
        copy.reset();
        // A transferred reference is consumed on failure too, so the caller must not release the
        // array after getting NULL.
        if (h == TransferReference && !reference_passed) {
            try {
                matrix::destroyArray(a);
            } catch (...) {
            }
        }
        rethrow_if_mode_one();
        return nullptr;
    }
}

}  // namespace

ryArray_tag* prepareElementForContainment(ryArray_tag* a)
{
    return ryHandleArrayContainmentPropOrMember(a, ryMEMBER_SCOPE, TransferReference);
}

unique_ryarray_ptr adoptElementForContainment(unique_ryarray_ptr a)
{
    return unique_ryarray_ptr(ryHandleArrayContainmentPropOrMember(a.release(), ryMEMBER_SCOPE, TransferReference));
}

void registerTemporaryOrThrow(ryArray_tag* a)
{
    if (a != nullptr) {
        rySetArrayScope(a, ryTEMPORARY_SCOPE);
    } else if (library_mode()) {
        throw_legacy_bad_alloc();
    }
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

void rySetArrayScope(ryArray_tag* a, ryVariableScope s)
{
    if (a == nullptr || a->scope_ == static_cast<std::int32_t>(s)) {
        return;
    }
    if (s == ryTEMPORARY_SCOPE) {
        // An array that the list does not take becomes local, so scope 4 is never stored for an
        // unlisted array.
        a->scope_ = matrix::internal::addToArrayList(a) ? ryTEMPORARY_SCOPE : ryLOCAL_SCOPE;
    } else {
        if (a->scope_ == ryTEMPORARY_SCOPE && !matrix::internal::removeFromArrayList(a)) {
            matrix::internal::consistency_failure(
                "matrix::internal::removeFromArrayList(pa)", "scopemgr", __LINE__,
                "void matrix::detail::noninlined::ry_array_api::rySetArrayScope(ryArray*, ryVariableScope)");
        }
        a->scope_ = s;
    }
    // Runs after the scope is stored, because the hook receives just the array and has to find the
    // new scope in it.
    if (a->root_ != nullptr) {
        if (auto from_scope = root_record_seams().root_from_scope) {
            from_scope(a);
        }
    }
}

ryVariableScope ryGetArrayScope(const ryArray_tag* a)
{
    return a != nullptr ? static_cast<ryVariableScope>(a->scope_) : ryLOCAL_SCOPE;
}

bool ryIsLocal(const ryArray_tag* a) { return a != nullptr && a->scope_ == ryLOCAL_SCOPE; }
bool ryIsGlobal(const ryArray_tag* a) { return a != nullptr && a->scope_ == ryGLOBAL_SCOPE; }
bool ryIsTemp(const ryArray_tag* a) { return a != nullptr && a->scope_ == ryTEMPORARY_SCOPE; }

void ryDestroyTempArrayOnArrayList(ryArray_tag* a)
{
    if (a != nullptr && a->scope_ == ryTEMPORARY_SCOPE) {
        matrix::destroyArray(a);
    }
}

bool ryNeedsRootTracking(const ryArray_tag* a)
{
    return a != nullptr && matrix::detail::is_root_tracked_class(a->class_id_);
}

ryArray_tag* ryPrepareMemberValueForContainment(ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    if (!matrix::detail::is_root_tracked_class(a->class_id_)) {
        return a;
    }
    // The result may be the given array or a new copy; in both cases the caller still holds its
    // own reference to the given one.
    return ryHandleArrayContainmentPropOrMember(a, ryMEMBER_SCOPE, KeepReference);
}

ryArray_tag* ryPreparePropertyValueForContainment(ryArray_tag* a)
{
    return ryHandleArrayContainmentPropOrMember(a, ryPROPERTY_SCOPE, TransferReference);
}

ryArray_tag* ryCreateSharedCopyNotOnArrayList(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    try {
        return do_shared_copy(a).release();
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
