// The library side of the array header: the class tables, the per-class
// rejections and the header helpers. The header itself, its layout and its
// flag values are in ry/array.h.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "ry.h"
#include "ry/array.h"
#include "ry/operations.h"

namespace matrix::detail {

// Class tables, expanded from core/classes.def at compile time.
struct ClassName {
    std::size_t length;
    const char* text;
};
// What a class's data block holds (the data column of classes.def).
enum class ClassData : std::uint8_t { none, flat, slots, payload, foreign };

namespace class_tables {
struct Row {
    int id;
    const char* name;
    std::uint8_t real_size;
    std::uint8_t complex_size;
    bool numeric;
    bool container;
    bool tracked;
    ClassData data;
};
inline constexpr Row rows[] = {
#define RY_CLASS(id, enumerator, name, real_size, complex_size, numeric, container, tracked, data) \
    {id, name, real_size, complex_size, numeric != 0, container != 0, tracked != 0, ClassData::data},
#include "core/classes.def"
};
template <class T, std::size_t N, class F>
constexpr std::array<T, N> by_id(F&& value_of)
{
    std::array<T, N> t{};
    for (const Row& r : rows) {
        value_of(t, r);
    }
    return t;
}
constexpr std::size_t text_length(const char* s)
{
    std::size_t n = 0;
    while (s[n] != '\0') {
        ++n;
    }
    return n;
}
}  // namespace class_tables

inline constexpr std::array<ClassName, 32> class_name_table = [] {
    std::array<ClassName, 32> t{};
    for (auto& e : t) {
        e = {0, ""};
    }
    for (const class_tables::Row& r : class_tables::rows) {
        t[r.id] = {class_tables::text_length(r.name), r.name};
    }
    return t;
}();
// By type code: 0-31 the real sizes by class id, 32-50 the complex ones.
inline constexpr auto element_size_table = class_tables::by_id<std::uint8_t, 51>([](auto& t, const auto& r) {
    t[r.id] = r.real_size;
    if (r.id + 32 < 51) {
        t[r.id + 32] = r.complex_size;
    }
});
// By type code: a numeric class is numeric real or complex.
inline constexpr auto numeric_table = class_tables::by_id<std::uint8_t, 56>([](auto& t, const auto& r) {
    t[r.id] = t[r.id + 32] = r.numeric;
});
inline constexpr auto container_table = class_tables::by_id<std::uint8_t, 32>([](auto& t, const auto& r) {
    t[r.id] = r.container;
});
inline constexpr auto tracked_table = class_tables::by_id<std::uint8_t, 32>([](auto& t, const auto& r) {
    t[r.id] = r.tracked;
});
inline constexpr auto class_data_table = class_tables::by_id<ClassData, 32>([](auto& t, const auto& r) {
    t[r.id] = r.data;
});

inline std::size_t element_size(int type_code)
{
    return (type_code >= 0 && type_code < 51) ? element_size_table[type_code] : 0;
}
inline bool is_numeric_type(int type_code) { return type_code >= 0 && type_code < 56 && numeric_table[type_code]; }
inline bool is_container_class(int class_id) { return class_id >= 0 && class_id < 32 && container_table[class_id]; }
// Root-tracked classes: cell, struct, function handle, opaque and object.
inline bool is_root_tracked_class(int class_id) { return class_id >= 0 && class_id < 32 && tracked_table[class_id]; }
// The data layout of a class; none outside 0..31.
inline ClassData class_data(int class_id)
{
    return (class_id >= 0 && class_id < 32) ? class_data_table[class_id] : ClassData::none;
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
// the registry's collection_list_add when collection is on and the
// collection list is enabled.
void run_construction_hooks(ryArray_tag* a);

// Saturating product of n dimensions.
std::uint64_t saturating_product(const std::uint64_t* dims, std::size_t n);

}  // namespace matrix::detail

