/*
 * Keeps a per-context set of arrays for a mark-sweep collector and lets a caller walk it. Adding
 * and removing update both the set held by the library context and a member flag in the array's
 * header. Additions reach the set through a hook placed in the class-operations registry or
 * through the wrappers at the end. Most operations do nothing while the list is inactive, and a
 * missing context is created when adding, sizing or walking, but not when removing or testing
 * membership.
 */
#include "memory/gc_list.h"

#include <utility>
#include <vector>

#include "core/class_ops.h"
#include "core/array.h"
#include "core/init_module.h"
#include "diag/diag.h"
#include "gc/gc.h"
#include "memory/library_context.h"
#include "usm/usm.h"

namespace matrix::internal {
namespace {
void add_if_active(ryArray_tag* a)
{
    if (GcList::isActive()) {
        GcList::add(a);
    }
}
}  // namespace

// Header construction of a root-tracked class adds it through the registry.
void register_collection_list(matrix::detail::ClassOperations& ops) noexcept { ops.collection_list_add = &add_if_active; }

bool GcList::isActive()
{
    const auto& s = matrix::detail::startup_state();
    // Both switches must be on; enableGcList sets only the second.
    return s.collection_on && s.gc_list_enabled;
}

// Does not test isActive itself; the callers shown here do that first.
void GcList::add(ryArray_tag* a)
{
    if (a->has_flag(matrix::flags::gc_list_member)) {
        return;
    }
    MatrixLibraryContext* c = contextForAdding();
    if (c == nullptr) {
        return;
    }
    // Insert comes before the flag, so if the insertion throws, the array is not marked as a
    // member it never became.
    c->gcSet.insert(a);
    a->set_flag(matrix::flags::gc_list_member);
}

void GcList::remove(ryArray_tag* a)
{
    if (!isActive()) {
        return;
    }
    // Cleared before the lookup, so the flag goes even when no context is found.
    a->clear_flag(matrix::flags::gc_list_member);
    if (MatrixLibraryContext* c = contextIfPresent()) {
        c->gcSet.erase(a);
    }
}

bool GcList::contains(const ryArray_tag* a)
{
    if (!isActive()) {
        return false;
    }
    MatrixLibraryContext* c = contextIfPresent();
    return c != nullptr && c->gcSet.count(const_cast<ryArray_tag*>(a)) != 0;
}

std::size_t GcList::size()
{
    if (!isActive()) {
        return 0;
    }
    // The lookup may create the context and so may throw; any failure counts as an empty list.
    try {
        MatrixLibraryContext* c = contextForAdding();
        return c != nullptr ? c->gcSet.size() : 0;
    } catch (...) {
        return 0;
    }
}

void GcList::forEachElement(std::function<void(ryArray_tag*)> action)
{
    if (!isActive()) {
        return;
    }
    MatrixLibraryContext* c = nullptr;
    try {
        c = contextIfPresent();
        if (c == nullptr) {
            contextForAdding();
            return;
        }
    } catch (...) {
        return;
    }
    constexpr const char* fn = "void matrix::internal::GcList::forEachElement(std::function<void(ryArray_tag*)>) const";
    std::function<void(ryArray_tag*)> f = std::move(action);
    // The action may destroy or create arrays: walk a snapshot and look each
    // member up again before touching it, so a destroyed member is skipped
    // instead of read after it was freed.
    std::vector<ryArray_tag*> members(c->gcSet.begin(), c->gcSet.end());
    try {
        for (ryArray_tag* a : members) {
            // Compares the pointer value only and does not read the array. With a snapshot of A, B
            // and C, if the action on A takes B out of the set, B is skipped and C is still
            // visited. Arrays added during the walk are not in the snapshot.
            if (c->gcSet.count(a) == 0) {
                continue;
            }
            if (!a->has_flag(matrix::flags::gc_list_member) || !matrix::detail::is_root_tracked_class(a->class_id_)) {
                continue;
            }
            f(a);
        }
    } catch (...) {
        // Calling an empty std::function throws std::bad_function_call, so that ends here too.
        foundation::core::diag::terminate("Exception thrown during action performed", "gc_list", __LINE__, fn);
    }
}

void enableGcList() { matrix::detail::startup_state().gc_list_enabled = true; }

void addToGcListIfActive(ryArray_tag* a)
{
    if (a != nullptr && GcList::isActive()) {
        GcList::add(a);
    }
}

}  // namespace matrix::internal

namespace matrix::gclist {

void addToGcList(ryArray_tag* a) noexcept { internal::addToGcListIfActive(a); }

void removeFromGcList(ryArray_tag* a) noexcept
{
    if (a == nullptr) {
        return;
    }
    // Runs before the removal and does not depend on the list being active.
    if (matrix::detail::startup_state().gc_diagnostics_supported && matrix::detail::is_root_tracked_class(a->class_id_)) {
        Tarnwheel::lifecycle_basis::gc::VerifyThreadIsGcCompatible();
    }
    internal::GcList::remove(a);
}

void forEachElement(std::function<void(ryArray_tag*)> action) noexcept
{
    internal::GcList::forEachElement(std::move(action));
}

std::size_t getGcListSize() noexcept { return internal::GcList::size(); }

}  // namespace matrix::gclist
