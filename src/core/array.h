// The library side of the array header: the class tables, the per-class
// rejections and the header helpers. The header itself, its layout and its
// flag values are in ry/array.h.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <type_traits>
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
// What a class's values are (the kind column of classes.def); unused, the
// zero value, is also the kind of every identifier past the table.
enum class ClassKind : std::uint8_t { unused, none, cells, fields, object, mask, text, number, handle, opaque };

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
    ClassKind kind;
};
inline constexpr Row rows[] = {
#define RY_CLASS(id, enumerator, name, real_size, complex_size, numeric, container, tracked, data, kind) \
    {id, name, real_size, complex_size, numeric != 0, container != 0, tracked != 0, ClassData::data, ClassKind::kind},
#include "core/classes.def"
};
// Element types of the classes with flat data, as integral or not.
struct FlatType {
    int id;
    bool integer;
};
inline constexpr FlatType flat_types[] = {
#define RY_NUMERIC_CLASS(enumerator, type, stem, c_type, c_complex_type) {enumerator, std::is_integral_v<type>},
#define RY_FLAT_CLASS(enumerator, type) {enumerator, std::is_integral_v<type>},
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

// Identifiers 0 to class_count - 1 have a row; the tables that have one
// entry per class are this long.
inline constexpr std::size_t class_count = std::size(class_tables::rows);
static_assert([] {
    for (std::size_t i = 0; i < class_count; ++i) {
        if (class_tables::rows[i].id != static_cast<int>(i)) {
            return false;
        }
    }
    return true;
}(), "classes.def lists every identifier from 0 on in order");
constexpr bool has_class_row(int class_id) { return class_id >= 0 && static_cast<std::size_t>(class_id) < class_count; }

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
inline constexpr auto class_kind_table = class_tables::by_id<ClassKind, 32>([](auto& t, const auto& r) {
    t[r.id] = r.kind;
});
inline constexpr auto integer_table = [] {
    std::array<std::uint8_t, 32> t{};
    for (const class_tables::FlatType& f : class_tables::flat_types) {
        t[static_cast<std::size_t>(f.id)] = f.integer && class_kind_table[static_cast<std::size_t>(f.id)] == ClassKind::number;
    }
    return t;
}();
// Bytes of one function-handle element, its payload record.
inline constexpr std::size_t function_handle_payload_size = element_size_table[ryFUNCTION_CLASS];

inline std::size_t element_size(int type_code)
{
    return (type_code >= 0 && type_code < 51) ? element_size_table[type_code] : 0;
}
inline bool is_numeric_type(int type_code) { return type_code >= 0 && type_code < 56 && numeric_table[type_code]; }
inline bool is_container_class(int class_id) { return class_id >= 0 && class_id < 32 && container_table[class_id]; }
// Root-tracked classes: cell, struct, function handle, opaque and object.
inline bool is_root_tracked_class(int class_id) { return class_id >= 0 && class_id < 32 && tracked_table[class_id]; }
// The data layout of a class; none outside 0..31.
constexpr ClassData class_data(int class_id)
{
    return (class_id >= 0 && class_id < 32) ? class_data_table[class_id] : ClassData::none;
}
// The kind of a class; unused outside 0..31.
constexpr ClassKind class_kind(int class_id)
{
    return (class_id >= 0 && class_id < 32) ? class_kind_table[static_cast<std::size_t>(class_id)] : ClassKind::unused;
}
// Class identifiers (not type codes) of the numeric classes, and of the
// integer ones among them.
constexpr bool is_numeric_class(int class_id) { return class_kind(class_id) == ClassKind::number; }
constexpr bool is_integer_class(int class_id)
{
    return class_id >= 0 && class_id < 32 && integer_table[static_cast<std::size_t>(class_id)] != 0;
}
// Classes whose values hold no references: a root record of theirs has
// nothing to track.
constexpr bool holds_no_references(int class_id)
{
    return class_kind(class_id) != ClassKind::unused && !tracked_table[static_cast<std::size_t>(class_id)];
}
// The flat-data classes and the unused identifier 5, whose arrays hold no
// data: the classes whose cached headers the array cache takes back and
// copies from.
constexpr bool is_flat_or_void_class(int class_id)
{
    return class_data(class_id) == ClassData::flat || class_id == ryVOID_CLASS;
}
// Classes whose dense size follows from the dimensions and the element (or
// field) count: cells, structs and flat data.
constexpr bool has_dimension_sized_data(int class_id)
{
    const ClassKind k = class_kind(class_id);
    return k == ClassKind::cells || k == ClassKind::fields || class_data(class_id) == ClassData::flat;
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

