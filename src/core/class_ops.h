// Operations that a class brings and that lower layers call without knowing
// the class's subsystem: each slot is filled by the subsystem that owns the
// class, and an empty slot means the class has nothing of its own to do.
#pragma once
#include <cstdint>

#include "core/array.h"
#include "ry.h"

namespace matrix::detail {

// Seams to the function table of an opaque array's subsystem, installed at
// load by the opaque registry. A NULL entry is a table without that slot.
struct OpaqueSeams {
    // A header copy of a giblet adds its reference to the giblet.
    void (*share_giblet)(ryArray_tag* source) = nullptr;
    // Copies one element of source's block for the copy header h into *dst.
    void (*copy_element)(ryArray_tag* h, void* source_element, void** dst) = nullptr;
    // The class name, is-class and is-a tests, and the class id.
    const char* (*class_name)(const ryArray_tag* a) = nullptr;
    bool (*is_class)(const ryArray_tag* a, const char* name) = nullptr;
    bool (*is_a)(const ryArray_tag* a, const char* text) = nullptr;
    int (*class_id)(const ryArray_tag* a) = nullptr;
    // Byte size of the foreign value; false when the subsystem cannot say.
    bool (*byte_size)(const ryArray_tag* a, std::uint64_t* bytes) = nullptr;
    // The subsystem's name and the array's subclass (NULL when none).
    const char* (*subsystem_name)(const ryArray_tag* a) = nullptr;
    const char* (*subclass)(const ryArray_tag* a) = nullptr;
    // The property slots; NULL where the subsystem's table has none.
    ryArray_tag* (*get_property)(ryArray_tag* a, ztIndex i, const char* name) = nullptr;
    void (*set_property)(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value) = nullptr;
    // True when the subsystem's table has a get-property (set-property) slot.
    bool (*has_get_property)(const ryArray_tag* a) = nullptr;
    bool (*has_set_property)(const ryArray_tag* a) = nullptr;
    // A new, empty giblet of source's subsystem (an empty copy of a giblet),
    // holding one reference that passes to the caller.
    ryArray_tag* (*create_giblet)(const ryArray_tag* source) = nullptr;
};
OpaqueSeams& opaque_seams();

}  // namespace matrix::detail
