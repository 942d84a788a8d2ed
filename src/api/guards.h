// The entry points that check their arguments themselves before handing on
// (guarded forwarders) or convert one on the way (narrowing forwarders).
//
// Guards that need an implementation of another subsystem take it as a
// template argument, so the check is written once and each entry row names
// the implementation it guards.
#pragma once
#include <cstdint>
#include <limits>

#include "core/array.h"
#include "core/checked_math.h"
#include "core/field_names.h"
#include "core/init_module.h"
#include "memory/destroy.h"
#include "errors/raise.h"
#include "ry.h"

namespace matrix::detail::api_guard {

inline bool is_struct_or_object(const ryArray* a)
{
    return a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS;
}

// Element count after completing opaque dimensions.
inline std::uint64_t element_count(const ryArray* a)
{
    if (a->has_flag(matrix::flags::opaque_dims_incomplete)) [[unlikely]] {
        complete_opaque_dimensions(const_cast<ryArray*>(a));
    }
    return a->numel();
}

// Cell getter test: cell, struct and object arrays only; an index below the
// element count, or for struct and object below the slot count.
inline bool cell_index_ok(const ryArray* a, ztIndex i)
{
    if (a == nullptr ||
        (a->class_id_ != ryCELL_CLASS && a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS)) {
        return false;
    }
    const std::uint64_t n = element_count(a);
    if (i < n) {
        return true;
    }
    std::uint64_t slots = 0;
    const std::int32_t f = field_count(a);
    return f > 0 && !checked::mul_overflows(static_cast<std::uint64_t>(f), n, &slots) && i < slots;
}

// A 32-bit index widened with its sign: a negative index fails the unsigned
// bound tests.
inline ztIndex widened(int i) { return static_cast<ztIndex>(static_cast<std::int64_t>(i)); }

// Field tests of the field getters and setters: struct or object, and a
// field number within the field count (a name that is not NULL).
inline bool field_number_ok(const ryArray* a, ztIndex i, int k)
{
    return a != nullptr && is_struct_or_object(a) && k >= 0 && k < field_count(a) && i < element_count(a);
}

inline bool field_name_ok(const ryArray* a, ztIndex i, const char* name)
{
    return a != nullptr && is_struct_or_object(a) && name != nullptr && i < element_count(a);
}

// The cell and field getters and setters behind their tests: a getter gives
// NULL, a setter stores nothing (the value stays with the caller). The 700
// forms take the index as an int.
template <auto Impl>
ryArray* get_cell(const ryArray* a, ztIndex i)
{
    return cell_index_ok(a, i) ? Impl(a, i) : nullptr;
}

template <auto Impl>
ryArray* get_cell_700(const ryArray* a, int i)
{
    return cell_index_ok(a, widened(i)) ? Impl(a, i) : nullptr;
}

template <auto Impl>
void set_cell(ryArray* a, ztIndex i, ryArray* value)
{
    if (cell_index_ok(a, i)) {
        Impl(a, i, value);
    }
}

template <auto Impl>
void set_cell_700(ryArray* a, int i, ryArray* value)
{
    if (cell_index_ok(a, widened(i))) {
        Impl(a, i, value);
    }
}

template <auto Impl>
ryArray* get_field_by_number(const ryArray* a, ztIndex i, int k)
{
    return field_number_ok(a, i, k) ? Impl(a, i, k) : nullptr;
}

template <auto Impl>
ryArray* get_field_by_number_700(const ryArray* a, int i, int k)
{
    return field_number_ok(a, widened(i), k) ? Impl(a, i, k) : nullptr;
}

template <auto Impl>
void set_field_by_number(ryArray* a, ztIndex i, int k, ryArray* value)
{
    if (field_number_ok(a, i, k)) {
        Impl(a, i, k, value);
    }
}

template <auto Impl>
void set_field_by_number_700(ryArray* a, int i, int k, ryArray* value)
{
    if (field_number_ok(a, widened(i), k)) {
        Impl(a, i, k, value);
    }
}

template <auto Impl>
ryArray* get_field(const ryArray* a, ztIndex i, const char* name)
{
    return field_name_ok(a, i, name) ? Impl(a, i, name) : nullptr;
}

template <auto Impl>
ryArray* get_field_700(const ryArray* a, int i, const char* name)
{
    return field_name_ok(a, widened(i), name) ? Impl(a, i, name) : nullptr;
}

template <auto Impl>
void set_field(ryArray* a, ztIndex i, const char* name, ryArray* value)
{
    if (field_name_ok(a, i, name)) {
        Impl(a, i, name, value);
    }
}

template <auto Impl>
void set_field_700(ryArray* a, int i, const char* name, ryArray* value)
{
    if (field_name_ok(a, widened(i), name)) {
        Impl(a, i, name, value);
    }
}

// Data getters: NULL gives NULL.
template <auto Impl>
void* get_data(const ryArray* a)
{
    return a == nullptr ? nullptr : Impl(a);
}

// The typed data accessors: class and complexity must match; sparsity and
// the element count are not looked at.
template <int Class, bool Complex>
bool typed_match(const ryArray* a)
{
    return a != nullptr && a->class_id_ == Class && a->is_complex() == Complex;
}

template <int Class, bool Complex, class T>
T* typed_data(const ryArray* a)
{
    return typed_match<Class, Complex>(a) ? static_cast<T*>(a->pdata_) : nullptr;
}

// The array takes the block over (off the alloc list); the old block is the
// caller's.
template <int Class, bool Complex, class T>
int set_typed_data(ryArray* a, T* data)
{
    if (!typed_match<Class, Complex>(a)) {
        return 0;
    }
    a->set_pdata_untrusted(data, nullptr);
    return 1;
}

// Storage form changes of the 800 interface: numeric, referenced at most
// once, data neither shared nor private; Convert changes it in place.
template <auto Convert>
int change_storage(ryArray* a)
{
    if (a == nullptr || !a->has_flag(matrix::flags::numeric) ||
        static_cast<std::uint64_t>(a->refcount_) + a->internal_refs_ > 1 ||
        (a->has_flag(matrix::flags::attached_to_cb) && a->is_data_shared_impl()) ||
        a->has_flag(matrix::flags::data_private)) {
        return 0;
    }
    Convert(a);
    return 1;
}

// The shared-data copy of the unsuffixed interface: an unshared array first
// folds its separate-complex view back into its data.
template <auto UpdateInterleaved, auto SharedCopy>
ryArray* create_shared_data_copy(const ryArray* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    const bool header_shared = static_cast<std::uint64_t>(a->refcount_) + a->internal_refs_ >= 2;
    const bool data_shared = a->has_flag(matrix::flags::attached_to_cb) && a->is_data_shared_impl();
    if (!header_shared && !data_shared) {
        // A write-back that needs a bigger block can run out of memory.
        try {
            UpdateInterleaved(const_cast<ryArray*>(a));
        } catch (...) {
            rethrow_if_mode_one();
            return nullptr;
        }
    }
    return SharedCopy(a);
}

// 0 for success, 1 for failure; failures follow the library-mode rule.
template <auto UnshareShallow, auto Unshare>
int unshare_array(ryArray* a, int shallow)
{
    try {
        if (static_cast<std::uint64_t>(a->refcount_) + a->internal_refs_ > 1) {
            ryErrMsgId(NUMORA::matrix::badUndocumentedFunctionInput{"ryUnshareArray"});
        }
        if (!a->has_flag(matrix::flags::attached_to_cb) || !a->is_data_shared_impl()) {
            return 0;
        }
        return (shallow != 0 ? UnshareShallow(a) : Unshare(a)) == nullptr ? 1 : 0;
    } catch (...) {
        rethrow_if_mode_one();
        return 1;
    }
}

// The numeric creators' class test: the struct class raises
// "NUMORA:legacy_two_part:numericArgRequired"; whatever the routine raises
// follows the library-mode rule.
ryArray* numeric_matrix(rySize m, rySize n, ryClassID cls, ryComplexity cx);
ryArray* numeric_array(rySize ndim, const rySize* dims, ryClassID cls, ryComplexity cx);
// The 32-bit forms convert first (n, then m; the list when present), so a
// negative size raises "NUMORA:legacy_two_part:p64bitsize" in every mode.
ryArray* numeric_matrix_700(int m, int n, ryClassID cls, ryComplexity cx);
ryArray* numeric_array_700(int ndim, const int* dims, ryClassID cls, ryComplexity cx);

// Narrowing forwarders.
// Any nonzero byte passed is true.
ryArray* logical_scalar(bool v);
// Only the lowest bit of the byte passed counts.
void set_from_global_ws(ryArray* a, bool global);
// Complex only when the flag, m and n are all nonzero.
ryArray* fast_zeros(int complex_flag, int m, int n);

}  // namespace matrix::detail::api_guard
