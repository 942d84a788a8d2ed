// The last-error record of a host instance: the identifier, the message and
// an array of the last error the host stored, kept in the per-instance store
// and destroyed with the instance.
#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "ry.h"
#include "ry/module.h"

struct ryArray_tag;

namespace matrix::detail {

// How the record copies the array it is given and releases the one it holds
// (by default the flat copy below and one matrix::destroyArray). The record
// remembers the release that goes with each copy it holds, so the pair can be
// replaced at any time; the general deep copy takes over the copy once it
// exists.
struct LastErrorArrayOps {
    // A new array with one reference, equal to the argument; NULL for NULL.
    // Throws on exhaustion and then keeps nothing.
    ryArray_tag* (*copy)(const ryArray_tag*);
    // Drops the one reference the record holds; never throws.
    void (*release)(ryArray_tag*);
};
extern LastErrorArrayOps last_error_array_ops;

// The copy in use until the general deep copy exists. Copies full (not
// sparse, not colon-object) arrays whose data is a flat element block: the
// numeric classes, real or complex, char and logical, into a new header of
// the header allocator with an untracked data block, as matrix::destroyArray
// releases them. Any other class is stored as NULL.
ryArray_tag* copy_flat_array_for_last_error(const ryArray_tag* a);
// One matrix::destroyArray, never throwing.
void release_last_error_array(ryArray_tag* a) noexcept;

}  // namespace matrix::detail
