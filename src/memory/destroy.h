// Releasing references and destroying arrays.
//
// An array lives while references are held on it: the reference count of its
// header (holders outside the library) and the internal reference count
// (holders inside it). At the last release its contents are released by
// class, its data block through the shared-data control block (and a custom
// deleter when the data's provider installed one), and the header goes back
// to the thread's array cache or to the header allocator. Nested containers
// are destroyed through a work list threaded through the headers themselves,
// so depth costs no stack.
#pragma once
#include <cstdint>
#include <memory>

#include "core/array.h"
#include "ry.h"
#include "ry/array_ptr.h"

namespace matrix::detail {

// The destruction proper, for an array at its last reference.
void destroy_array_core(ryArray_tag* a);
// Releases one reference of an element (NULL: true). False only for a
// container element that owns its data and still has to be destroyed.
bool release_element(ryArray_tag* e);
// Releases every element of a container. True when the container is gone;
// false when it became a work list (survivors at the front of its element
// block, their count in the first dimension word, parent in the second).
bool release_container_elements(ryArray_tag* a);
// Class-specific release: elements (unless elements_handled), object hook,
// function-handle payloads, opaque contents, root record, struct words. The
// header and data block stay.
void release_contents(ryArray_tag* a, bool elements_handled);
// Releases everything and leaves a live, empty array of class 0.
void reset_to_empty_unknown(ryArray_tag* a);
// Releases the control block, then the data (and sparse index blocks)
// through the custom deleter or the untracked free. Data-private and
// opaque-giblet data is never freed. Never throws.
void free_data(ryArray_tag* a) noexcept;
// Frees the control block with its sharer list and separate-complex view;
// the block pointer becomes NULL and attached-to-control-block is cleared.
void free_control_block(ryArray_tag* a) noexcept;
// Calls a custom deleter on p; with log_calls the call is logged on
// "matrix::customDeleter" (severity 8). What the deleter throws is caught
// and logged (8, and 16 with the exception's details).
void call_custom_deleter(ryArray_tag::custom_deleter_t d, void* p, bool log_calls) noexcept;
// The free used when no custom deleter is installed.
void default_free(void* p) noexcept;

// Completes the dimensions of an opaque array when they are incomplete.
void complete_opaque_dimensions(ryArray_tag* a);

// Completes an opaque array's dimensions through a const pointer: completion
// fills the dimensions without changing the value.
inline ryArray_tag* completed(const ryArray_tag* a)
{
    auto* m = const_cast<ryArray_tag*>(a);
    complete_opaque_dimensions(m);
    return m;
}

}  // namespace matrix::detail
