#include "memory/scope.h"

#include <cstring>
#include <stdexcept>

#include "memory/array_cache.h"
#include "core/init_module.h"
#include "errors/raise.h"
#include "memory/array_list.h"
#include "memory/consistency.h"
#include "memory/control_block.h"

namespace matrix::detail {

ScopeHooks& scope_hooks()
{
    static ScopeHooks h;
    return h;
}

namespace {

using noninlined::ry_array_api::rySetArrayScope;

// The stand-in shared-data copy used until the copy subsystem installs its
// own: a descriptor copy that shares the source's data through the control
// block. Arrays whose contents need their subsystem to be shared (function
// handles, opaque and object arrays) and private data cannot be copied here.
unique_ryarray_ptr basic_shared_copy(const ryArray_tag* a)
{
    const int c = a->class_id_;
    if (c == ryFUNCTION_CLASS || c == ryOPAQUE_CLASS || c == ryOBJECT_CLASS ||
        (a->has_flag(flags::data_private) && !a->has_flag(flags::share_data_private))) {
        throw std::logic_error("a shared copy of this array is not available");
    }
    void* storage = ryArray_tag::operator new(sizeof(ryArray_tag));
    try {
        ryArray_tag::copy_header(static_cast<ryArray_tag*>(storage), *a);
    } catch (...) {
        ryArray_tag::operator delete(storage);
        throw;
    }
    // From here the copy owns nothing yet, so releasing it frees only itself.
    unique_ryarray_ptr copy(static_cast<ryArray_tag*>(storage));
    ryArray_tag* h = copy.get();
    auto* src = const_cast<ryArray_tag*>(a);
    h->pdata_ = a->pdata_;
    if (a->is_sparse()) {
        h->word1_ = a->word1_;
        h->word2_ = a->word2_;
        h->word3_ = a->word3_;
    }
    try {
        ryArray_tag::attach_sharer(src, h, nullptr);
    } catch (...) {
        h->forget_data();
        throw;
    }
    return copy;
}

unique_ryarray_ptr containment_copy(const ryArray_tag* a)
{
    auto hook = scope_hooks().shared_copy;
    return hook != nullptr ? hook(a) : basic_shared_copy(a);
}

// The preparation for storing a into a container or an object property.
ryArray_tag* ryHandleArrayContainmentPropOrMember(ryArray_tag* a, ryVariableScope s, ContainmentHandling h)
{
    if (a == nullptr) {
        return nullptr;
    }
    if (a->scope_ == s && !a->has_flag(flags::empty_square_bracket)) {
        return a;
    }
    if (std::uint64_t{a->refcount_} + a->internal_refs_ <= 1) {
        rySetArrayScope(a, s);
        a->clear_flag(flags::empty_square_bracket);
        return a;
    }
    unique_ryarray_ptr copy;
    bool reference_passed = false;
    try {
        copy = containment_copy(a);
        ryArray_tag* c = copy.get();
        c->clear_flag(flags::empty_square_bracket);
        c->scope_ = s;
        if (c->root_ != nullptr && scope_hooks().clear_root_bit != nullptr) {
            scope_hooks().clear_root_bit(c);
        }
        if (h == TransferReference) {
            reference_passed = true;
            matrix::destroyArray(a);
        }
        return copy.release();
    } catch (...) {
        copy.reset();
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
        a->scope_ = matrix::internal::addToArrayList(a) ? ryTEMPORARY_SCOPE : ryLOCAL_SCOPE;
    } else {
        if (a->scope_ == ryTEMPORARY_SCOPE && !matrix::internal::removeFromArrayList(a)) {
            matrix::internal::consistency_failure(
                "matrix::internal::removeFromArrayList(pa)", "scopemgr", __LINE__,
                "void matrix::detail::noninlined::ry_array_api::rySetArrayScope(ryArray*, ryVariableScope)");
        }
        a->scope_ = s;
    }
    if (a->root_ != nullptr && scope_hooks().root_from_scope != nullptr) {
        scope_hooks().root_from_scope(a);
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
        return containment_copy(a).release();
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
