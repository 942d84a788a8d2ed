#include "core/field_names.h"

#include <cstddef>
#include <cstring>
#include <new>
#include <stdexcept>

#include "core/array.h"
#include "mem/mem.h"

namespace matrix::internal {

std::shared_ptr<name_index_info> name_index_info::make(std::int32_t n, const char* const* names)
{
    if (n < 0) {
        n = 0;
    }
    if (n > 0 && names == nullptr) {
        throw std::invalid_argument("make_name_index_info: no field names given");
    }
    const std::size_t slots = n < 1 ? 1 : static_cast<std::size_t>(n);
    // The slots follow the table in the same block.
    constexpr std::size_t head = (sizeof(name_index_info) + alignof(const char*) - 1) / alignof(const char*) *
                                 alignof(const char*);
    void* block = foundation::core::mem::aligned_heap::allocate_zeroed(1, head + slots * sizeof(const char*));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    auto* t = ::new (block) name_index_info;
    t->names_ = reinterpret_cast<const char**>(static_cast<unsigned char*>(block) + head);
    t->slots_ = static_cast<std::int32_t>(slots);
    try {
        for (std::int32_t i = 0; i < n; ++i) {
            t->names_[i] = ut_symtab_add(names[i]);
        }
        t->count_ = n;
    } catch (...) {
        destroy(t);
        throw;
    }
    // A control block that cannot be made destroys the table through the deleter.
    return std::shared_ptr<name_index_info>(t, &name_index_info::destroy);
}

void name_index_info::destroy(name_index_info* t)
{
    if (t != nullptr) {
        t->~name_index_info();
        foundation::core::mem::aligned_heap::free(t);
    }
}

name_table_ptr make_name_index_info(std::int32_t n, const char* const* names) { return name_index_info::make(n, names); }

std::int32_t find_field_name(const name_table_ptr& t, const char* name)
{
    if (!t || name == nullptr) {
        return -1;
    }
    for (std::int32_t i = t->count() - 1; i >= 0; --i) {
        if (std::strcmp(t->name(i), name) == 0) {
            return i;
        }
    }
    return -1;
}

}  // namespace matrix::internal

namespace matrix::detail {
matrix::internal::name_table_ptr& struct_name_table(ryArray_tag* a)
{
    return *std::launder(reinterpret_cast<matrix::internal::name_table_ptr*>(&a->word1_));
}
const matrix::internal::name_table_ptr& struct_name_table(const ryArray_tag* a)
{
    return *std::launder(reinterpret_cast<const matrix::internal::name_table_ptr*>(&a->word1_));
}
}  // namespace matrix::detail

// The field queries of the header need only the table, so they live with it.
int ryArray_tag::get_number_of_struct_fields() const
{
    if (class_id_ != rySTRUCT_CLASS && class_id_ != ryOBJECT_CLASS) {
        return 0;
    }
    const auto& t = matrix::detail::struct_name_table(this);
    return t ? t->count() : 0;
}

const char* const* ryArray_tag::get_struct_field_names() const
{
    if (class_id_ != rySTRUCT_CLASS && class_id_ != ryOBJECT_CLASS) {
        return nullptr;
    }
    const auto& t = matrix::detail::struct_name_table(this);
    return t ? t->names() : nullptr;
}
