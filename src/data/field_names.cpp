/*
 * Stores each distinct field name once in a process-wide set and builds name tables whose entries
 * point into it. A table is filled completely before it is shared, and its deleter frees the
 * pointer array but not the texts. Lookups compare texts, and the accessors at the end reach the
 * table pointer kept inside an array header.
 */
#include "data/field_names.h"

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>

#include "core/array.h"

const char* ut_symtab_add(const char* text)
{
    static std::mutex mutex;
    static std::unordered_set<std::string> table;
    std::lock_guard<std::mutex> lock(mutex);
    // Elements of an unordered_set stay in place when it rehashes and nothing is erased here, so
    // the returned pointer stays valid after the lock is released. Null is stored as the empty
    // string.
    return table.emplace(text != nullptr ? text : "").first->c_str();
}

namespace matrix::internal {

std::shared_ptr<name_index_info> name_index_info::make(std::int32_t n, const char* const* names)
{
    std::int32_t slots = n < 1 ? 1 : n;
    auto* t = new name_index_info;
    t->names_ = new (std::nothrow) const char*[static_cast<std::size_t>(slots)]();
    if (t->names_ == nullptr) {
        delete t;
        throw std::bad_alloc();
    }
    t->slots_ = slots;
    try {
        for (std::int32_t i = 0; i < n; ++i) {
            t->names_[i] = ut_symtab_add(names[i]);
        }
        t->count_ = n;
        return std::shared_ptr<name_index_info>(t, &name_index_info::destroy);
    } catch (...) {
        destroy(t);
        throw;
    }
}

void name_index_info::destroy(name_index_info* t)
{
    if (t != nullptr) {
        delete[] t->names_;
        delete t;
    }
}

name_table_ptr make_name_index_info(std::int32_t n, const char* const* names) { return name_index_info::make(n, names); }

std::int32_t find_field_name(const name_table_ptr& t, const char* name)
{
    if (!t || name == nullptr) {
        return -1;
    }
    // Searching from the end makes the highest index win if a name occurs twice.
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
    // Valid only after a name_table_ptr has been constructed at word1_, as
    // create_struct_sharing_cell_data does.
    return *std::launder(reinterpret_cast<matrix::internal::name_table_ptr*>(&a->word1_));
}
const matrix::internal::name_table_ptr& struct_name_table(const ryArray_tag* a)
{
    return *std::launder(reinterpret_cast<const matrix::internal::name_table_ptr*>(&a->word1_));
}
}  // namespace matrix::detail
