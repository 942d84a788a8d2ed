/*
 * Keeps the ordered field names of struct and object arrays as tables of interned pointers, where
 * a name's position is its field number. Every name is checked, cut to the length limit and
 * interned on its way into a table. Adding or removing a name returns the table to hold from then
 * on, which is the same one only when its sole owner can change it in place, else a new block.
 * Large tables also carry a hash index keyed by the interned pointer, and look-ups scan the names
 * when there is none. The last functions read the table out of an array header.
 */
#include "core/field_names.h"

#include <cstring>
#include <new>
#include <stdexcept>

#include "core/array.h"
#include "core/capacity.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "errors/warning.h"
#include "mem/mem.h"

namespace matrix::internal {
namespace {

template <class Name>
void warn_truncation(const Name& full, const Name& cut)
{
    // The two empty strings are placeholders for the full and the cut name, filled in below in the
    // form that fits the character type.
    NUMORA::matrix::namelengthmaxexceeded id{"", static_cast<std::int64_t>(field_name_max_length), ""};
    if constexpr (std::is_same_v<Name, std::u16string>) {
        id.set_argument(0, resource_core::MsgArg(std::in_place_index<2>, full));
        id.set_argument(2, resource_core::MsgArg(std::in_place_index<2>, cut));
    } else {
        id.set_argument(0, resource_core::MsgArg(std::in_place_index<1>, std::string(full)));
        id.set_argument(2, resource_core::MsgArg(std::in_place_index<1>, std::string(cut)));
    }
    ryWarningMsgId("NUMORA:namelengthmaxexceeded", id);
}

template <class Name>
bool truncate_name(Name& s)
{
    if (s.size() <= field_name_max_length) {
        return false;
    }
    warn_truncation(s, s.substr(0, field_name_max_length));
    s.resize(field_name_max_length);
    return true;
}

// The interned form of a field name entering a table: never NULL, never
// above the length limit.
const char* intern_field_name(const char* name)
{
    if (name == nullptr) {
        ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"field names"});
    }
    // A name within the limit is interned straight from the caller's buffer; only a longer one
    // pays for a std::string copy.
    if (std::strlen(name) <= field_name_max_length) {
        return ut_symtab_add(name);
    }
    std::string cut = name;
    truncate_name(cut);
    return ut_symtab_add(cut.c_str());
}

// The table's size rounded up to pointer alignment, so that the slots behind it are aligned: 24
// bytes give (24 + 7) / 8 * 8 = 24.
constexpr std::size_t head_bytes =
    (sizeof(name_index_info) + alignof(const char*) - 1) / alignof(const char*) * alignof(const char*);

// The capacity for n names, which must fit an int32.
std::int32_t capacity_for(std::int64_t n)
{
    const std::uint64_t c = matrix::detail::capacity_rule(static_cast<std::uint64_t>(n));
    if (c > 2147483647u) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    return static_cast<std::int32_t>(c);
}

// Takes 64 bits so that the caller's count + 1 cannot wrap: 2147483647 + 1 raises the error here
// instead of turning negative.
std::int32_t to_count(std::uint64_t n)
{
    if (n > 2147483647u) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    return static_cast<std::int32_t>(n);
}

// Builds t's index over its names; on exhaustion t keeps none.
void build_index(name_index_info& t)
{
    // Held by the unique_ptr until complete, so a throw while filling frees it and t never points
    // to a partial index.
    auto index = std::make_unique<name_index_info::index_type>();
    index->reserve(static_cast<std::size_t>(t.count_));
    for (std::int32_t i = 0; i < t.count_; ++i) {
        index->emplace(t.names_[i], i);
    }
    t.index_ = index.release();
}

void drop_index(name_index_info& t) noexcept
{
    delete t.index_;
    t.index_ = nullptr;
}

// Stores the interned name in slot count and keeps the index up to date.
void append_interned(name_index_info& t, const char* interned)
{
    const std::int32_t c = t.count_;
    if (t.index_ != nullptr) {
        t.index_->emplace(interned, c);  // may throw: the name is not stored then
    }
    t.names_[c] = interned;
    t.count_ = c + 1;
    if (t.index_ == nullptr && t.count_ >= name_index_info::index_threshold) {
        try {
            build_index(t);
        } catch (const std::bad_alloc&) {
            // Look-ups fall back to the scan; the next append tries again.
        }
    }
}

}  // namespace

std::int32_t name_index_info::slot_count() const
{
    // The slot total is not stored: with the flag set it follows from the count by the capacity
    // rule, otherwise the table is exactly full.
    if (capacity_flag_ != 0) {
        return capacity_for(count_);
    }
    return count_ < 1 ? 1 : count_;
}

std::shared_ptr<name_index_info> name_index_info::allocate(std::size_t slots)
{
    if (slots < 1) {
        slots = 1;
    }
    void* block = foundation::core::mem::aligned_heap::allocate_zeroed(1, head_bytes + slots * sizeof(const char*));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    auto* t = ::new (block) name_index_info;
    // Names and table share one block, so a single free releases both.
    t->names_ = reinterpret_cast<const char**>(static_cast<unsigned char*>(block) + head_bytes);
    // A control block that cannot be made destroys the table through the deleter.
    return std::shared_ptr<name_index_info>(t, &name_index_info::destroy);
}

void name_index_info::destroy(name_index_info* t) noexcept
{
    if (t != nullptr) {
        // The index is a separate allocation and must go before the block holding its pointer. The
        // names belong to the symbol table and are not freed.
        drop_index(*t);
        t->~name_index_info();
        foundation::core::mem::aligned_heap::free(t);
    }
}

bool truncate_field_name(std::string& s) { return truncate_name(s); }
bool truncate_field_name(std::u16string& s) { return truncate_name(s); }

name_table_ptr make_name_index_info(std::int32_t n, const char* const* names)
{
    if (n < 0) {
        n = 0;
    }
    if (n > 0 && names == nullptr) {
        throw std::invalid_argument("make_name_index_info: no field names given");
    }
    name_table_ptr t = name_index_info::allocate(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) {
        t->names_[i] = intern_field_name(names[i]);
    }
    // Set before build_index, which walks count_ names. Here exhaustion while indexing reaches the
    // caller, unlike in append_interned.
    t->count_ = n;
    if (n >= name_index_info::index_threshold) {
        build_index(*t);
    }
    return t;
}

name_table_ptr add_field_name(const name_table_ptr& t, const char* name)
{
    // Interned first: a failure here leaves every table as it was.
    const char* interned = intern_field_name(name);
    if (!t) {
        name_table_ptr n = name_index_info::allocate(1);
        append_interned(*n, interned);
        return n;
    }
    const std::int32_t c = t->count_;
    // Other owners must not see the new name, so they keep t and the caller gets a copy with
    // exactly one more slot. Its capacity flag stays 0, so the next append allocates again.
    if (t.use_count() > 1) {
        const std::int32_t slots = to_count(static_cast<std::uint64_t>(c) + 1);
        name_table_ptr n = name_index_info::allocate(static_cast<std::size_t>(slots));
        std::memcpy(n->names_, t->names_, static_cast<std::size_t>(c) * sizeof(const char*));
        n->count_ = c;
        // With 63 names this is skipped, and append_interned builds the index itself on reaching
        // 64.
        if (c >= name_index_info::index_threshold) {
            build_index(*n);
        }
        append_interned(*n, interned);
        return n;
    }
    // The flag stays set while appends fill the block, so the capacity comparison is what detects
    // a full table.
    if (t->capacity_flag_ != 0 && capacity_for(c) > c) {
        append_interned(*t, interned);
        return t;
    }
    const std::int32_t cap = capacity_for(static_cast<std::int64_t>(c) + 1);
    name_table_ptr n = name_index_info::allocate(static_cast<std::size_t>(cap));
    std::memcpy(n->names_, t->names_, static_cast<std::size_t>(c) * sizeof(const char*));
    n->count_ = c;
    // Going from 256 to 257 names gives 512 slots and sets the flag; going from 99 to 100 gives
    // 100 slots and leaves it 0.
    n->capacity_flag_ = c + 1 < cap ? 1 : 0;
    // The index moves with the names; the old table (kept by nobody once the
    // caller stores the result) answers by the scan from now on.
    n->index_ = t->index_;
    t->index_ = nullptr;
    try {
        append_interned(*n, interned);
    } catch (...) {
        // The failed append added nothing, so the index still matches t. It must leave n first, or
        // n's destruction would delete it.
        t->index_ = n->index_;
        n->index_ = nullptr;
        throw;
    }
    return n;
}

name_table_ptr remove_field_name(const name_table_ptr& t, std::int32_t k)
{
    if (!t || k < 0 || k >= t->count_) {
        throw std::out_of_range("remove_field_name: no such field");
    }
    const std::int32_t c = t->count_;
    if (c == 1) {
        return {};
    }
    const std::int32_t cap = t->capacity_flag_ != 0 ? capacity_for(c - 1) : c - 1;
    // In place only for a sole owner whose slot total stays the same, since slot_count derives it
    // from the count. From 257 to 256 names the total drops from 512 to 256, so a new block is
    // made.
    if (t->capacity_flag_ != 0 && t.use_count() == 1 && capacity_for(c) == cap) {
        if (t->index_ != nullptr) {
            // Must precede the shift, which overwrites slot k.
            t->index_->erase(t->names_[k]);
        }
        for (std::int32_t i = k; i < c - 1; ++i) {
            t->names_[i] = t->names_[i + 1];
            if (t->index_ != nullptr) {
                (*t->index_)[t->names_[i]] = i;
            }
        }
        t->count_ = c - 1;
        return t;
    }
    name_table_ptr n = name_index_info::allocate(static_cast<std::size_t>(cap < 1 ? 1 : cap));
    std::memcpy(n->names_, t->names_, static_cast<std::size_t>(k) * sizeof(const char*));
    // Closes the gap: with c = 5 and k = 2, slots 0 and 1 were copied above, and slots 3 and 4
    // land in 2 and 3.
    std::memcpy(n->names_ + k, t->names_ + k + 1, static_cast<std::size_t>(c - 1 - k) * sizeof(const char*));
    n->count_ = c - 1;
    n->capacity_flag_ = c - 1 < cap ? 1 : 0;
    if (n->count_ >= name_index_info::index_threshold) {
        build_index(*n);
    }
    return n;
}

std::int32_t find_field_name(const name_table_ptr& t, const char* name)
{
    if (!t || name == nullptr) {
        return -1;
    }
    if (t->index_ != nullptr) {
        // A name that was never interned is in no table.
        const char* interned = ut_symtab_find(name);
        if (interned == nullptr) {
            return -1;
        }
        // The map compares addresses, not text, so only the interned pointer can match.
        auto it = t->index_->find(interned);
        return it != t->index_->end() ? it->second : -1;
    }
    for (std::int32_t i = t->count_ - 1; i >= 0; --i) {
        if (std::strcmp(t->names_[i], name) == 0) {
            return i;
        }
    }
    return -1;
}

std::uint64_t get_field_names_size(const name_table_ptr& t)
{
    if (!t) {
        return 0;
    }
    const std::int32_t n = t->count_;
    // Two names "a" and "bcd" without an index give 16 + 16 + 4 = 36 bytes; an empty table still
    // counts one slot.
    std::uint64_t bytes = 16 + 8 * static_cast<std::uint64_t>(n < 1 ? 1 : n);
    for (std::int32_t i = 0; i < n; ++i) {
        bytes += std::strlen(t->names_[i]);
    }
    if (t->index_ != nullptr) {
        // Buckets and one node per name, as the standard map lays them out.
        bytes += t->index_->bucket_count() * sizeof(void*) +
                 t->index_->size() * (sizeof(void*) + sizeof(name_index_info::index_type::value_type));
    }
    return bytes;
}

}  // namespace matrix::internal

namespace matrix::detail {
// Returns a reference to the shared_ptr inside the header, so assigning through it replaces the
// array's table.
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
    // The class test comes first because other classes use these words differently; an opaque
    // array keeps its tag index in the second.
    if (class_id_ != rySTRUCT_CLASS && class_id_ != ryOBJECT_CLASS) {
        return 0;
    }
    const auto& t = matrix::detail::struct_name_table(this);
    return t ? t->count() : 0;
}

int matrix::detail::field_count(const ryArray_tag* a) { return a->get_number_of_struct_fields(); }

// The result points into the table itself: it is not the caller's to free and lasts only as long
// as that table.
const char* const* ryArray_tag::get_struct_field_names() const
{
    if (class_id_ != rySTRUCT_CLASS && class_id_ != ryOBJECT_CLASS) {
        return nullptr;
    }
    const auto& t = matrix::detail::struct_name_table(this);
    return t ? t->names() : nullptr;
}
