// The array header ryArray_tag (ryArray in the C interface), as a host sees
// it.
//
// The host's execution engine reads headers directly through the offsets and
// masks of matrix::dko_access::RyArrayOffsets, so the field order, widths and
// flag values here are fixed; the static_asserts at the end pin them.
//
// Members marked RY_HOST_API, and the inline ones, are the host's. A class
// is declared once, so the library's own members are declared here as well;
// they are not exported, and a host that names one does not link.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ry.h"
#include "ry/export.h"

struct SharedDataControlBlock;
struct RootRecord;
struct scData;
struct xxInfo;

namespace matrix::internal {
class name_index_info;
struct name_index_owner;
}  // namespace matrix::internal

namespace matrix::detail {
struct ObjectClassRecord;
struct IntDimsCache;
}  // namespace matrix::detail

namespace matrix::flags {
// Bit values of the header's flags word.
inline constexpr std::uint32_t scalar_double = 0x1;
inline constexpr std::uint32_t share_data_private = 0x2;
inline constexpr std::uint32_t empty_square_bracket = 0x4;
inline constexpr std::uint32_t from_global_workspace = 0x8;
inline constexpr std::uint32_t sparse = 0x10;
inline constexpr std::uint32_t colon_object = 0x20;
inline constexpr std::uint32_t data_private = 0x40;
inline constexpr std::uint32_t numeric = 0x80;
inline constexpr std::uint32_t opaque_dims_incomplete = 0x100;
inline constexpr std::uint32_t reusable = 0x200;
inline constexpr std::uint32_t growable = 0x400;
inline constexpr std::uint32_t complex = 0x800;
inline constexpr std::uint32_t attached_to_cb = 0x1000;
inline constexpr std::uint32_t from_cache = 0x2000;
inline constexpr std::uint32_t cache_bin_shift = 14;
inline constexpr std::uint32_t cache_bin_mask = 0x1f << cache_bin_shift;  // bits 14..18
inline constexpr std::uint32_t dims_inline = 0x80000;
inline constexpr std::uint32_t single_threaded_sharing = 0x100000;
inline constexpr std::uint32_t gc_list_member = 0x200000;
inline constexpr std::uint32_t user_bits_shift = 24;
inline constexpr std::uint32_t user_bits_mask = 0xffu << user_bits_shift;
// What a descriptor copy does not inherit from its source.
inline constexpr std::uint32_t not_copied_by_copy_header = 0x27f646;
static_assert(not_copied_by_copy_header ==
              (share_data_private | empty_square_bracket | data_private | reusable | growable | attached_to_cb |
               from_cache | cache_bin_mask | gc_list_member));
}  // namespace matrix::flags

struct ryArray_tag {
    // Typed construction: a header of class (type_code mod 32) with a new data
    // block of data_bytes (zeroed when zero_fill; none for 0 bytes) and the
    // dimensions in normal form. The class words are not touched. A data block
    // that cannot be had throws the platform out-of-memory exception, a
    // dimension list std::bad_alloc; either way nothing allocated here is kept.
    ryArray_tag(int type_code, std::size_t data_bytes, bool zero_fill, const std::uint64_t* dims, std::size_t ndims);
    // Sparse construction: M by N with room for nzmax nonzeros (data, row
    // indices) and N+1 zeroed column starts. With zero_fill a capacity of 0 is
    // taken as 1, so a zero-filled sparse array always has its index blocks.
    // Sizes that cannot be allocated throw the platform out-of-memory exception.
    ryArray_tag(int type_code, std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, bool zero_fill);
    // Struct construction: zeroed slots for every element and field and a new
    // field-name table of the nfields names (none for 0 fields).
    ryArray_tag(const std::uint64_t* dims, std::size_t ndims, const char* const* field_names, int nfields);

    // Fills storage with a header that describes the same class, flags and
    // dimensions as src, without data: no data, control block, root record or
    // int-dimension cache; a struct or object copy shares src's field-name
    // table and gets its own copy of the class record. On failure nothing is
    // kept and the storage is the caller's to free.
    static void copy_header(ryArray_tag* storage, const ryArray_tag& src);

    // --- fields, in the published order -------------------------------------------------
    SharedDataControlBlock* cb_;   // 0
    ryArray_tag* cache_link_;      // 8
    std::int32_t class_id_;        // 16
    std::int32_t scope_;           // 20
    std::uint32_t refcount_;       // 24
    std::uint32_t internal_refs_;  // 28
    std::uint32_t flags_;          // 32
    // 36: one more than the header's position in the instance's array list
    // while it is a temporary there (0: not known), so that leaving the list
    // needs no search. Only the array list reads it, and always checks it
    // against the entry it names before trusting it.
    std::uint32_t list_slot_;
    std::uint64_t dim0_;           // 40: M, or the dimension list
    std::uint64_t dim1_;           // 48: N, or the number of dimensions
    RootRecord* root_;             // 56
    void* pdata_;                  // 64
    void* word1_;                  // 72: sparse ir / struct name table / opaque xxInfo
    void* word2_;                  // 80: sparse jc / struct name-table owner / opaque tag + mark
    void* word3_;                  // 88: sparse nzmax / object class record
    matrix::detail::IntDimsCache* int_dims_;  // 96

    // --- small inline queries -------------------------------------------------------------
    // The flags are read as one relaxed atomic word (a plain load on the
    // usual processors): the first shared copies of one array made on
    // several threads set its attached flag while the others read it.
    std::uint32_t load_flags() const { return __atomic_load_n(&flags_, __ATOMIC_RELAXED); }
    bool has_flag(std::uint32_t f) const { return (load_flags() & f) != 0; }
    void set_flag(std::uint32_t f) { flags_ |= f; }
    void clear_flag(std::uint32_t f) { flags_ &= ~f; }
    bool dims_inline() const { return has_flag(matrix::flags::dims_inline); }
    bool is_sparse() const { return has_flag(matrix::flags::sparse); }
    bool is_complex() const { return (load_flags() & (matrix::flags::numeric | matrix::flags::complex)) ==
                                     (matrix::flags::numeric | matrix::flags::complex); }
    std::size_t number_of_dims() const { return dims_inline() ? 2 : static_cast<std::size_t>(dim1_); }
    const std::uint64_t* dims_list() const { return reinterpret_cast<const std::uint64_t*>(dim0_); }
    // Dimension i (0-based); 1 beyond the stored count.
    std::uint64_t dim(std::size_t i) const
    {
        if (dims_inline()) {
            return i == 0 ? dim0_ : (i == 1 ? dim1_ : 1);
        }
        return i < dim1_ ? dims_list()[i] : 1;
    }
    std::uint64_t get_m() const { return dims_inline() ? dim0_ : dims_list()[0]; }
    // N as the product of every dimension after the first.
    RY_HOST_API std::uint64_t get_n() const;
    // Number of elements, saturating at 2^64-1.
    RY_HOST_API std::uint64_t numel() const;

    // Replaces the dimensions, keeping the normal form and the scalar-double
    // rule. Throws std::bad_alloc when a list cannot be allocated (the old
    // dimensions are kept then).
    RY_HOST_API void set_dimensions(const std::uint64_t* dims, std::size_t ndims);
    // Frees a dimension list, leaving 0 by 0 inline. Every owner of a header
    // gives its list back through this (or free_dims_block), never free().
    void free_dims_list();

    // Fills in the dimensions of an opaque array whose dimensions are still
    // incomplete (opaque-dimensions-incomplete flag), through the opaque
    // class's complete_dimensions operation; nothing otherwise.
    RY_HOST_API void _complete_opaque_dimensions();

    int type_code() const { return class_id_ + (is_complex() ? 32 : 0); }

    // Dimension lists come from the C heap, not the aligned heap of array
    // data (a cached creation takes nothing from that heap). allocate throws
    // std::bad_alloc; free_dims_block(NULL) does nothing.
    static std::uint64_t* allocate_dims_block(std::size_t ndims);
    static void free_dims_block(std::uint64_t* list);
    // --- storage: the process-wide header allocator (core/header_alloc.cpp) -------------
    // A failed allocation throws std::bad_alloc; a constructor that throws
    // gives the storage back before the exception goes on.
    static void* operator new(std::size_t bytes);
    static void operator delete(void* p) noexcept;
    static void* operator new(std::size_t, void* place) noexcept { return place; }
    static void operator delete(void*, void*) noexcept {}

    // --- data ownership and custom deleters (memory/destroy.cpp) --------------------------
    // A deleter frees the data block (and a sparse array's index blocks) in
    // place of the untracked free. noexcept functions convert to this type;
    // one that throws anyway is caught and logged by the destruction.
    using custom_deleter_t = void (*)(void*);
    // Element count, completing opaque dimensions first; 1 for an empty list.
    RY_HOST_API std::uint64_t get_number_of_elements();
    RY_HOST_API bool hasCustomDeleter() const;
    RY_HOST_API bool hasSameCustomDeleter(custom_deleter_t d) const;
    // Installs d, making a control block when there is none.
    RY_HOST_API void setCustomDeleter(custom_deleter_t d);
    // Removes the deleter together with the control block.
    RY_HOST_API void nullCustomDeleter() noexcept;
    // Installs p as the data block (growable and from-cache cleared) with or
    // without a deleter. The old block is the caller's business.
    RY_HOST_API void set_pdata_and_deleter(void* p, custom_deleter_t d);
    // The same for a block handed in from outside: without a deleter the
    // array takes p over (off the alloc list).
    RY_HOST_API void set_pdata_untrusted(void* p, custom_deleter_t d);
    // Replaces the data block (the old one is released by the destruction
    // rules) and retypes the array.
    RY_HOST_API void reset_pdata_untrusted(void* p, ryClassID c, ryComplexity cx);

    // --- data sharing (memory/control_block.cpp, memory/sharing.cpp) --------------------
    // True when the control block counts more than one sharer.
    RY_HOST_API bool is_data_shared_impl() const;
    // Both point at the same block and it counts more than one (exactly two) sharers.
    bool is_data_shared_with_impl(const ryArray_tag* other) const;
    bool is_data_shared_only_with_impl(const ryArray_tag* other) const;
    // Sets or clears single-threaded sharing, keeping the block's sharer list
    // in step. Never throws (a failure ends the process).
    void set_data_sharing_single_threaded(bool on) noexcept;  // NOLINT(bugprone-exception-escape)
    // Makes sharer share source's data (the caller has set sharer's data
    // pointers); creates the block on demand. spare may be NULL; it passes to
    // the sharing ring (or is released when the attach fails).
    static void attach_sharer(ryArray_tag* source, ryArray_tag* sharer, RootRecord* spare);
    // True when this header was detached; false when it is the only holder.
    bool detach_sharer() noexcept;
    // 1: the caller owns the data and must free it; 0: this header was
    // detached and its data pointers cleared. Never throws.
    int release_shared_data() noexcept;
    // Drops the data pointers and the block pointer without freeing anything.
    void forget_data();
    // Gives this header private data before a write. False only when memory
    // runs out outside library mode (in library mode the out-of-memory
    // exception is thrown); sharing is unchanged then.
    bool unshare();
    // The same for a container, copying only the top-level element list.
    bool unshare_shallow();
    // Gives every other sharer one common new copy; this header keeps the
    // buffer. False (nothing changed) when memory runs out.
    bool unshare_others() noexcept;
    // Leaves every other sharer empty; this header keeps the buffer.
    void unshare_and_empty_others() noexcept;
    // The separate-complex view, read under the block's lock (NULL without one).
    scData* get_scData() const;
    // The view, built on first use for complex arrays or when forced.
    scData* get_or_create_scData(bool force);

    // --- header queries (access/header_queries.cpp) ---------------------------------------
    // Class id of opaque and object arrays as their subsystem or class record says.
    RY_HOST_API int _get_class_id_non_trivial();
    // Field count of a struct or object array (0 for other classes or no
    // table); this and the field names are defined with the table
    // (core/field_names.cpp).
    RY_HOST_API int get_number_of_struct_fields() const;
    // The field-name slots of a struct or object array (NULL without a table).
    RY_HOST_API const char* const* get_struct_field_names() const;
    // The dimension list (opaque dimensions completed first): the inline pair
    // or the stored list.
    RY_HOST_API const std::uint64_t* get_dimensions();

    // --- moves (memory/moves.cpp) ---------------------------------------------------------
    // This header takes s's contents and keeps its identity (scope, counts,
    // address); s is left an empty array of class 0. Never throws (a failure
    // ends the process).
    RY_HOST_API ryArray_tag& operator=(ryArray_tag&& s) noexcept;

private:
    struct without_hooks_t {};
    // Typed construction without the collection hooks: the sparse and struct
    // constructors finish their class words before the array is announced.
    ryArray_tag(without_hooks_t, int type_code, std::size_t data_bytes, bool zero_fill, const std::uint64_t* dims,
                std::size_t ndims);
    void init_common(int type_code);
    void store_dimensions(const std::uint64_t* dims, std::size_t ndims);
    // Runs the collection hooks; when they throw, the data block and the
    // dimension list are freed first.
    void announce_or_discard();
    void discard_data_and_dims();
};

static_assert(sizeof(ryArray_tag) == 104, "the header is 104 bytes");
static_assert(offsetof(ryArray_tag, cb_) == 0);
static_assert(offsetof(ryArray_tag, cache_link_) == 8);
static_assert(offsetof(ryArray_tag, class_id_) == 16);
static_assert(offsetof(ryArray_tag, scope_) == 20);
static_assert(offsetof(ryArray_tag, refcount_) == 24);
static_assert(offsetof(ryArray_tag, internal_refs_) == 28);
static_assert(offsetof(ryArray_tag, flags_) == 32);
static_assert(offsetof(ryArray_tag, dim0_) == 40);
static_assert(offsetof(ryArray_tag, dim1_) == 48);
static_assert(offsetof(ryArray_tag, root_) == 56);
static_assert(offsetof(ryArray_tag, pdata_) == 64);
static_assert(offsetof(ryArray_tag, word1_) == 72);
static_assert(offsetof(ryArray_tag, word2_) == 80);
static_assert(offsetof(ryArray_tag, word3_) == 88);
static_assert(offsetof(ryArray_tag, int_dims_) == 96);
