// Opaque arrays (class 17): creation in both forms, the slot calls the other
// layers reach through the class-operations registry, the built-in "unknown"
// subsystem and the class-registry queries.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/class_ops.h"
#include "ry/opaque.h"

namespace matrix::detail::opaque {

// The subsystem record of an opaque array (its first class word).
inline const xxInfo* info_of(const ryArray_tag* a) { return static_cast<const xxInfo*>(a->word1_); }

// The slot at index of a's subsystem table; raises "NUMORA:opaque:missingSlot"
// when the array has no table or the table leaves the slot NULL.
[[noreturn]] void missing_slot(const ryArray_tag* a, int index);
template <class Slot>
Slot checked_slot(const ryArray_tag* a, Slot xxFcnTable::*member, int index)
{
    const xxInfo* info = a != nullptr ? info_of(a) : nullptr;
    if (info == nullptr || info->fcns == nullptr || info->fcns->*member == nullptr) {
        missing_slot(a, index);
    }
    return info->fcns->*member;
}

// Whether a's subsystem is the built-in "unknown" one; its table, published
// when it registers.
bool is_unknown_subsystem(const ryArray_tag* a);
extern std::atomic<const xxFcnTable*> unknown_table;

// The giblet of the "unknown" subsystem. Its count is shared by the header
// copies of one giblet, which may go on different threads.
struct class_unknown_record {
    std::atomic<std::uint32_t> refcount{1};
    std::string class_name;
    std::string subsystem_name;
    ryArray_tag* saved = nullptr;
};

// Fills the opaque class's row and the opaque service group.
void register_opaque_operations(ClassOperations& ops) noexcept;

}  // namespace matrix::detail::opaque

namespace matrix {

// A new element-form array of the subsystem whose record is at handle: one
// NULL payload per element. Empty when no registered subsystem has handle.
unique_ryarray_ptr create_opaque_array(const std::uint64_t* dims, std::size_t ndims, void* handle);
// A 0-by-0 giblet-form array of that subsystem (its dimensions come from the
// subsystem); the subsystem stores the giblet afterwards.
unique_ryarray_ptr create_opaque_giblet(void* handle);
// A giblet of the built-in "unknown" subsystem keeping both names and a
// shared copy of saved (when not NULL). NULL names raise std::logic_error.
unique_ryarray_ptr create_opaque_array_class_unknown(const char* subsystem, const char* class_name,
                                                                 const ryArray* saved);

}  // namespace matrix
