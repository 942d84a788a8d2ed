/*
 * Holds one process-wide pair of hooks that starts out as two throwing functions, so callers can
 * go through either member without a null test. Installing overwrites that pair in place.
 */
#include "indexing/class_seams.h"

#include <stdexcept>

namespace matrix::detail {
namespace {

void refuse_function_handle(FunctionHandleEvent, function_handle_tag*, ryArray_tag*)
{
    throw std::logic_error("function-handle elements cannot be transferred: no function-handle subsystem");
}

void* const* refuse_opaque(const ryArray_tag*)
{
    throw std::logic_error("opaque elements cannot be transferred: no opaque subsystem");
}

IndexingClassHooks installed{&refuse_function_handle, &refuse_opaque};

}  // namespace

const IndexingClassHooks& indexing_class_hooks() { return installed; }

void install_indexing_class_hooks(const IndexingClassHooks& hooks)
{
    // Each member is settled separately, so a subsystem can install its own hook and pass NULL for
    // the other; that puts the other back to refusing.
    installed.function_handle_payload =
        hooks.function_handle_payload != nullptr ? hooks.function_handle_payload : &refuse_function_handle;
    installed.opaque_function_table =
        hooks.opaque_function_table != nullptr ? hooks.opaque_function_table : &refuse_opaque;
}

OpaqueStoreFn opaque_store_function(void* const* table)
{
    // The preferred slot wins when both are filled; when both are empty the result is NULL.
    void* f = table[opaque_store_preferred_slot] != nullptr ? table[opaque_store_preferred_slot]
                                                             : table[opaque_store_slot];
    return reinterpret_cast<OpaqueStoreFn>(f);
}

OpaqueReleaseFn opaque_release_function(void* const* table)
{
    return reinterpret_cast<OpaqueReleaseFn>(table[opaque_release_slot]);
}

}  // namespace matrix::detail
