// The field-name table of struct and object arrays: the ordered, interned
// field names, shared between arrays through a std::shared_ptr whose two
// words live in the header's first and second class words.
#pragma once
#include <cstdint>
#include <memory>

#include "ut/ut.h"

struct ryArray_tag;

namespace matrix::internal {

class name_index_info {
public:
    std::int32_t count() const { return count_; }
    const char* name(std::int32_t i) const { return names_[i]; }
    const char* const* names() const { return names_; }

    // Allocates a table with max(n, 1) slots holding the n interned names, in
    // one block of the aligned heap. Throws std::bad_alloc (nothing kept) and
    // std::invalid_argument for n > 0 without names.
    static std::shared_ptr<name_index_info> make(std::int32_t n, const char* const* names);
    static void destroy(name_index_info* t);

    std::int32_t count_ = 0;
    std::uint32_t capacity_flag_ = 0;
    void* index_ = nullptr;
    std::int32_t slots_ = 0;
    const char** names_ = nullptr;
};

using name_table_ptr = std::shared_ptr<name_index_info>;

// New table of n (at least 1) interned names.
name_table_ptr make_name_index_info(std::int32_t n, const char* const* names);
// Field number of name, or -1 (no table gives -1).
std::int32_t find_field_name(const name_table_ptr& t, const char* name);

}  // namespace matrix::internal

namespace matrix::detail {
// The table slot of a struct or object header (class words 1 and 2).
static_assert(sizeof(std::shared_ptr<matrix::internal::name_index_info>) == 16);
matrix::internal::name_table_ptr& struct_name_table(ryArray_tag* a);
const matrix::internal::name_table_ptr& struct_name_table(const ryArray_tag* a);
}  // namespace matrix::detail

