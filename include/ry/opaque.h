// Opaque arrays: values that another library (a subsystem) owns, reached
// only through the subsystem's function table; the subsystem registry and the
// class-registry queries that ask every registered subsystem in turn.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

struct xxFcnTable;

// The registry record of one subsystem. Its address is the subsystem handle
// that opaque arrays keep. It stays valid while the subsystem is registered,
// and as long as a walk or an array may still reach it after removal.
struct xxInfo {
    const xxFcnTable* fcns;
    const char* name;
    int priority;
};

// The stream's file name and a flag, as the save and load slots receive them.
struct xxStreamFileRecord {
    const char16_t* file_name;
    bool flag;
};

// A slot the library never calls: the host's own.
using xxHostSlot = void (*)();

// The subsystem's function table: 51 slots, referenced (never copied) by
// its registry record. A slot the subsystem does not support is NULL; the
// library checks every slot it calls and raises "NUMORA:opaque:missingSlot"
// for a missing one instead of calling through NULL.
struct xxFcnTable {
    ryArray* (*create_class_array)(const char* class_name, const xxInfo* info);            // 0
    ryArray* (*search_class_array)(const char* class_name, const xxInfo* info);            // 1
    bool (*find_class)(const char* class_name, const xxInfo* info);                        // 2
    void (*release_giblet)(ryArray* a);                                                    // 3
    void (*add_giblet_reference)(const ryArray* source);                                   // 4
    void (*complete_dimensions)(ryArray* a);                                               // 5
    xxHostSlot slot6;                                                                      // 6
    void (*subscripted_reference)(const ryArray* source, std::size_t result_ndims, ryArray* result,
                                  const void* index_lists, const void* extents);           // 7
    xxHostSlot slot8;                                                                      // 8
    void (*subscripted_assignment)(ryArray* lhs, std::size_t nsubs, const void* w0, const void* w1,
                                   const void* w2, const ryArray* rhs);                    // 9
    ryArray* (*get_property)(const ryArray* a, std::size_t index, const char* name);      // 10
    ryArray* (*set_property)(ryArray* a, std::size_t index, const char* name, ryArray* value);  // 11
    xxHostSlot slot12, slot13, slot14;                                                     // 12-14
    void (*release_element)(void* payload, ryArray* a);                                    // 15
    xxHostSlot slot16;                                                                     // 16
    void (*copy_element)(const ryArray* a, void* source, void** destination);              // 17
    void (*copy_element_for_indexing)(const ryArray* a, void* source, void** destination); // 18
    xxHostSlot slot19, slot20;                                                             // 19-20
    ryArray* (*saved_form)(const ryArray* a, void* writer_context, const xxStreamFileRecord* file);  // 21
    ryArray* (*load)(const ryArray* read, const ryArray* saved, void** reader_context,
                     const xxStreamFileRecord* file);                                      // 22
    xxHostSlot slot23, slot24, slot25, slot26;                                             // 23-26
    ryArray* (*create_static_method_array)(const char* class_name, const xxInfo* info);   // 27
    xxHostSlot slot28, slot29, slot30, slot31, slot32;                                     // 28-32
    const char* (*class_name)(const ryArray* a);                                           // 33
    bool (*number_of_bytes)(const ryArray* a, std::size_t* bytes);                         // 34
    bool (*is_class)(const ryArray* a, const char* class_name);                            // 35
    void (*convert)(matrix::unique_ryarray_ptr* result, const ryArray* a, ryClassID target);  // 36
    ryArray* (*catenate)(int dim, int count, ryArray** arrays);                            // 37
    bool (*equal)(const ryArray* a, const ryArray* b, int nan_equal);                      // 38
    bool (*is_a)(const ryArray* a, const char* class_name);                                // 39
    int (*class_id)(const ryArray* a);                                                     // 40
    void (*clear_classes)();                                                               // 41
    void (*reload_classes)();                                                              // 42
    xxHostSlot slot43, slot44, slot45;                                                     // 43-45
    int (*method_full_path)(const ryArray* a, char16_t* buffer);                           // 46
    xxHostSlot slot47;                                                                     // 47
    bool (*identical)(const ryArray* a, const ryArray* b, int nan_equal);                  // 48
    std::set<std::string> (*class_list)(const ryArray* a);                                 // 49
    void (*fill_value)(ryArray* lhs, const ryArray* fill, unsigned char flag);             // 50
};
static_assert(sizeof(xxFcnTable) == 51 * sizeof(void*), "the function table has 51 slots");

namespace matrix::detail::noninlined::ry_array_api {

// Registers a subsystem; its handle, or NULL for a NULL or empty name, a NULL
// table or a name registered already (ignoring case). The table is kept by
// reference and must outlive the registration.
RY_HOST_API void* rySubclassOpaqueArray(const char* name, const xxFcnTable* fcns, int priority);
// Removes the subsystem with this handle; an unknown handle changes nothing.
// Arrays of a removed subsystem keep a valid record until the process ends.
RY_HOST_API void ryRemoveOpaqueSubclass(void* handle);

// Creation in temporary scope; NULL for an unknown handle, and on failure
// outside library mode (library mode rethrows).
RY_HOST_API ryArray* ryCreateOpaqueArray(std::size_t ndims, const std::size_t* dims, void* handle);
RY_HOST_API ryArray* ryCreateOpaqueMatrix(std::size_t m, std::size_t n, void* handle);
RY_HOST_API ryArray* ryCreateOpaqueGiblet(void* handle);
RY_HOST_API ryArray* ryCreateOpaqueArrayClassUnknown(const char* subsystem, const char* class_name,
                                                     const ryArray* saved);

// The subsystem name of a (for "unknown" arrays the name they keep); NULL
// for a NULL or non-opaque array.
RY_HOST_API const char* ryGetSubclass(const ryArray* a);
// The heterogeneous mark: read only for opaque arrays (false for any other
// class); set only on opaque arrays (others are left unchanged, false).
RY_HOST_API bool ryIsHeterogeneousArray(const ryArray* a);
RY_HOST_API bool rySetHeterogeneous(ryArray* a, bool on);
// The subsystem's method path of a into buffer; 0 and an empty buffer when
// the subsystem has none.
RY_HOST_API int ryGetMethodFullPath(const ryArray* a, char16_t* buffer);

// Class registry queries, over the subsystems highest priority first (the
// later registered first among equals): the first array a subsystem makes,
// NULL when none does (and for a NULL name).
RY_HOST_API ryArray* ryCreateClassArray(const char* class_name);
RY_HOST_API ryArray* rySearchClassArray(const char* class_name);
RY_HOST_API ryArray* ryCreateStaticMethodArray(const char* class_name);
// True when some subsystem knows the class (the walk stops there).
RY_HOST_API bool ryFindClass(const char* class_name);
// Every subsystem's clear (reload) slot.
RY_HOST_API void ryClearClasses();
RY_HOST_API void ryReloadClasses();
// The class names the subsystem of exactly this name (case-sensitive) gives
// for a; empty when no subsystem has the name.
RY_HOST_API std::set<std::string> ryGetClassList(const ryArray* a, const char* subsystem);

}  // namespace matrix::detail::noninlined::ry_array_api
