// The collection list: every array of the instance that can hold references
// to other arrays (cell, struct, function handle, opaque, object), for the
// host's mark-sweep collector. Active only in library mode with the
// collection feature on; the header's GC-list member flag is set exactly
// while an array is in the set.
#pragma once
#include <cstddef>
#include <functional>

#include "ry.h"
#include "ry/contexts.h"

struct ryArray_tag;

namespace matrix::detail {
struct ClassOperations;
}  // namespace matrix::detail

namespace matrix::internal {

class GcList {
public:
    // Collection feature on and the list switched on.
    static bool isActive();
    // Inserts a (nothing when already a member; nothing when the store
    // refuses the lookup; a missing context is created).
    static void add(ryArray_tag* a);
    // Clears a's member flag and erases it from the set (active list only).
    static void remove(ryArray_tag* a);
    static bool contains(const ryArray_tag* a);
    static std::size_t size();
    // Calls action for every member that is still flagged and root-tracked.
    // An empty action, or one that throws, ends the process.
    static void forEachElement(std::function<void(ryArray_tag*)> action);
};

void enableGcList();
// As matrix::gclist::addToGcList, for the creators of function handles and
// opaque arrays.
void addToGcListIfActive(ryArray_tag* a);

// Registers the collection list's add with the class-operations registry.
void register_collection_list(matrix::detail::ClassOperations& ops) noexcept;
}  // namespace matrix::internal
