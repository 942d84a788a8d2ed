// The field-name table of struct and object arrays: the ordered, interned
// field names (a name's position is its field number), shared between arrays
// through a std::shared_ptr whose two words live in the header's first and
// second class words, and changed only copy-on-write: every change returns
// the table the array holds from then on.
//
// Up to 256 names a table grows one slot per append; above that the slot
// count follows the capacity rule (257 names get 512 slots), so appends
// mostly work in place. From 64 names on a hash index from the interned name
// pointer to the field number answers look-ups in constant time; below, a
// backward scan of at most 63 strcmp calls is as fast.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "ut/ut.h"

struct ryArray_tag;

namespace matrix::internal {

class name_index_info {
public:
    using index_type = std::unordered_map<const char*, std::int32_t>;
    // A table holds an index exactly from this many names on.
    static constexpr std::int32_t index_threshold = 64;

    std::int32_t count() const { return count_; }
    const char* name(std::int32_t i) const { return names_[i]; }
    const char* const* names() const { return names_; }
    bool has_index() const { return index_ != nullptr; }
    bool has_spare_slots() const { return capacity_flag_ != 0; }
    std::int32_t slot_count() const;

    // A table with room for slots names (at least 1) and none stored, behind
    // its own control block. Throws std::bad_alloc (nothing kept).
    static std::shared_ptr<name_index_info> allocate(std::size_t slots);
    static void destroy(name_index_info* t) noexcept;

    std::int32_t count_ = 0;
    std::uint32_t capacity_flag_ = 0;
    index_type* index_ = nullptr;
    // The slots follow the table in the same block.
    const char** names_ = nullptr;
};

using name_table_ptr = std::shared_ptr<name_index_info>;

// Field names longer than this many units are cut to it, after the warning
// "NUMORA:namelengthmaxexceeded" (so a warning raised as an error leaves
// the name whole); true when s was cut.
inline constexpr std::size_t field_name_max_length = 2048;
bool truncate_field_name(std::string& s);
bool truncate_field_name(std::u16string& s);

// New table of n (at least 1) interned names, with its index from 64 names.
// A NULL name raises "NUMORA:legacy_two_part:invalidInput"; a name above
// the length limit is cut (truncate_field_name). Throws
// std::invalid_argument for n > 0 without names, std::bad_alloc.
name_table_ptr make_name_index_info(std::int32_t n, const char* const* names);
// The table holding t's names and name at the end (t may be empty), with
// name checked and cut as by make_name_index_info. t itself changes only
// when the caller is its only owner and it has a spare slot.
name_table_ptr add_field_name(const name_table_ptr& t, const char* name);
// The table without name k (0 <= k < count, else std::out_of_range); empty
// when the last name goes.
name_table_ptr remove_field_name(const name_table_ptr& t, std::int32_t k);
// Field number of name, or -1 (no table gives -1). Never interns the name.
std::int32_t find_field_name(const name_table_ptr& t, const char* name);
// Bytes the table adds to the memory use of its array.
std::uint64_t get_field_names_size(const name_table_ptr& t);

}  // namespace matrix::internal

namespace matrix::detail {
// The table slot of a struct or object header (class words 1 and 2).
static_assert(sizeof(std::shared_ptr<matrix::internal::name_index_info>) == 16);
matrix::internal::name_table_ptr& struct_name_table(ryArray_tag* a);
const matrix::internal::name_table_ptr& struct_name_table(const ryArray_tag* a);
// The number of fields of a struct or object array: 0 for every other class
// and for a struct without a field-name table. The one field count of the
// library; per-element slot counts elsewhere carry names of their own.
int field_count(const ryArray_tag* a);
}  // namespace matrix::detail
