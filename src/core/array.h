// The library side of the array header: the class tables, the per-class
// rejections and the header helpers. The header itself, its layout and its
// flag values are in ry/array.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "ry.h"
#include "ry/array.h"
#include "ry/operations.h"

namespace matrix::detail {

// Class tables, constant after load.
struct ClassName {
    std::size_t length;
    const char* text;
};
extern const ClassName class_name_table[32];
extern const std::uint8_t element_size_table[51];  // by type code
extern const std::uint8_t numeric_table[56];       // by type code
extern const std::uint8_t container_table[32];     // by class id

inline std::size_t element_size(int type_code)
{
    return (type_code >= 0 && type_code < 51) ? element_size_table[type_code] : 0;
}
inline bool is_numeric_type(int type_code) { return type_code >= 0 && type_code < 56 && numeric_table[type_code]; }
inline bool is_container_class(int class_id) { return class_id >= 0 && class_id < 32 && container_table[class_id]; }
// Root-tracked classes: cell, struct, function handle, opaque and object.
inline bool is_root_tracked_class(int class_id)
{
    return class_id == ryCELL_CLASS || class_id == rySTRUCT_CLASS || class_id == ryFUNCTION_CLASS ||
           class_id == ryOPAQUE_CLASS || class_id == ryOBJECT_CLASS;
}

// The class record of object arrays (third class word), made on first use.
struct ObjectClassRecord {
    const char* class_name;  // interned, not owned
    std::uint32_t tag_index;
    std::uint32_t checksum;
};

// Per-class dispatchers reject what they cannot do with std::invalid_argument:
//   "Functor <type> does not accept ryClassID <class name>"
//   "Unknown or invalid ryClassID: <class name> (<id>)"
//   "Array with <n> dimensions not compatible with shape of <type>"
// Type names are demangled; class ids outside 0..31 have an empty name.
[[noreturn]] void rejectClassId(const std::type_info& functor, int class_id);
[[noreturn]] void rejectInvalidClassId(int class_id);
[[noreturn]] void rejectArrayShape(const ryArray_tag* a, const std::type_info& shape);

// Drops the field-name table's owner count (the last one destroys the table)
// and deletes the class record of a struct or object array, then sets class
// id 0. The three class words are cleared too; other classes are untouched.
void release_struct_words(ryArray_tag* a);

// Collection hooks run by every constructor for root-tracked classes: the
// platform's thread check when collection diagnostics are supported, then
// gc_list_hook when collection is on and the collection list is enabled.
void run_construction_hooks(ryArray_tag* a);

// Set by the opaque-array subsystem at load: fills in the dimensions of an
// opaque array whose opaque-dimensions-incomplete flag is set.
extern void (*complete_opaque_dimensions_hook)(ryArray_tag*);

// Saturating product of n dimensions.
std::uint64_t saturating_product(const std::uint64_t* dims, std::size_t n);

}  // namespace matrix::detail

