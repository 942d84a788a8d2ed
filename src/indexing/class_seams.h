// The two class services that element transfer needs from subsystems not
// built into this library yet: the function-handle payload hooks and the
// opaque subsystem's function table. Each is one named hook; its default
// refuses (std::logic_error), so a transfer of such elements fails loudly
// instead of copying bytes that need their owner's bookkeeping. The owning
// subsystem installs its hook through install_indexing_class_hooks at
// start-up; the hooks are meant to become slots of the class-operations
// registry.
#pragma once
#include <cstdint>

struct ryArray_tag;

namespace matrix::detail {

// One function-handle element: invoke callback, data, copy hook, destroy hook.
struct function_handle_tag {
    void* invoke;
    void* data;
    void (*copy_hook)(void* data, ryArray_tag* holder);
    void (*destroy_hook)(void* data, ryArray_tag* holder);
};
static_assert(sizeof(function_handle_tag) == 32, "a function-handle element is 32 bytes");

enum class FunctionHandleEvent : int { Copy = 0, Destroy = 1 };

// The opaque subsystem's table slots that element transfer calls.
using OpaqueReleaseFn = void (*)(void* value, ryArray_tag* a);                    // slot 15
using OpaqueStoreFn = void (*)(ryArray_tag* dest, void* value, void** dest_slot);  // slots 17, 18
inline constexpr int opaque_release_slot = 15;
inline constexpr int opaque_store_slot = 17;
inline constexpr int opaque_store_preferred_slot = 18;

struct IndexingClassHooks {
    // Copy: the payload now also lives in holder (its copy hook runs).
    // Destroy: the payload is being overwritten or released in holder.
    void (*function_handle_payload)(FunctionHandleEvent event, function_handle_tag* payload, ryArray_tag* holder);
    // The function table (xxFcnTable) of an opaque array's subsystem, as an
    // array of slots; an empty slot is NULL.
    void* const* (*opaque_function_table)(const ryArray_tag* a);
};

// The installed hooks (the refusing defaults until a subsystem installs its own).
const IndexingClassHooks& indexing_class_hooks();
// Replaces the hooks; a NULL member restores that member's refusing default.
void install_indexing_class_hooks(const IndexingClassHooks& hooks);

// The payload hooks of one element, through the installed hook.
inline void function_handle_on_copy(function_handle_tag* p, ryArray_tag* holder)
{
    indexing_class_hooks().function_handle_payload(FunctionHandleEvent::Copy, p, holder);
}
inline void function_handle_on_destroy(function_handle_tag* p, ryArray_tag* holder)
{
    indexing_class_hooks().function_handle_payload(FunctionHandleEvent::Destroy, p, holder);
}

// Slot 18 when the subsystem fills it, else slot 17.
OpaqueStoreFn opaque_store_function(void* const* table);
OpaqueReleaseFn opaque_release_function(void* const* table);

}  // namespace matrix::detail
