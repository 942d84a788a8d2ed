/*
 * Makes copies of arrays at several depths: headers that share the source's data block, full
 * duplicates, containers with a new element block over shared elements, and empty or uninitialised
 * look-alikes. The copying paths start from a new header and give it data late, so that a failure
 * halfway can release the header without touching the source. Full duplicates choose their work by
 * class id from duplication_table, whose rows return new blocks through out parameters and leave
 * installing them to the caller. The API functions at the end wrap these steps, set temporary
 * scope on new copies and turn failures into NULL unless the error mode wants the exception.
 */
#include "memory/copies.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/checked_math.h"
#include "core/class_ops.h"
#include "core/field_names.h"
#include "core/init_module.h"
#include "diag/diag.h"
#include "except/except.h"
#include "memory/alloc_list.h"
#include "memory/control_block.h"
#include "memory/scope.h"
#include "memory/sharing.h"

namespace matrix::detail {


namespace {

using noninlined::ry_array_api::ryCallocEx;
using noninlined::ry_array_api::ryCallocExCheck;
using noninlined::ry_array_api::ryFreeEx;
using noninlined::ry_array_api::ryMallocEx;
using noninlined::ry_array_api::rySetArrayScope;

[[noreturn]] void throw_out_of_memory() { throw foundation::core::except::bad_alloc(); }

constexpr std::uint32_t cache_bits = flags::from_cache | flags::cache_bin_mask;

// a x b, or false when it does not fit in 64 bits.
bool checked_mul(std::uint64_t a, std::uint64_t b, std::uint64_t& out) { return !checked::mul_overflows(a, b, &out); }

// For sparse arrays word3_ is a number stored in a pointer-sized word, the count of entries the
// value and row-index blocks have room for. It must not be dereferenced.
std::uint64_t capacity_of(const ryArray_tag* a)
{
    return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a->word3_));
}

std::size_t element_size_of(const ryArray_tag* a) { return element_size(a->type_code()); }

// A shared copy is attached last; until then its data words point at the
// source's buffers without owning them, and a failure drops them before the
// copy is released (so releasing it cannot free the source's data).
struct BorrowedData {
    ryArray_tag* h;
    // Cleared once the header either shares the block properly or is about to receive buffers of
    // its own. Clearing it earlier would let a failure free the source's data.
    bool armed = true;
    ~BorrowedData()
    {
        if (armed) {
            h->pdata_ = nullptr;
            if (h->is_sparse()) {
                h->word1_ = nullptr;
                h->word2_ = nullptr;
            }
        }
    }
};

void noop_deleter(void*) noexcept {}

// Copies addresses only: no share count changes and nothing is allocated. The sparse capacity
// comes along because get_copy_extent reads it through the new header.
void point_at_source(ryArray_tag* h, const ryArray_tag* s)
{
    h->pdata_ = s->pdata_;
    if (s->is_sparse()) {
        h->word1_ = s->word1_;
        h->word2_ = s->word2_;
        h->word3_ = s->word3_;
    }
}

// The capacity word stays as it is: duplicate_numeric_data sizes its value and row-index blocks by
// that same capacity.
void install_new_buffers(ryArray_tag* h, void* data, void* ir, void* jc)
{
    h->pdata_ = data;
    if (h->is_sparse()) {
        h->word1_ = ir;
        h->word2_ = jc;
    }
}

// Releases one reference of each element in slots[0..n), then the block.
void release_element_block(ryArray_tag** slots, std::uint64_t n) noexcept
{
    if (slots == nullptr) {
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        if (ryArray_tag* e = slots[i]) {
            // The slot is emptied first, so the block does not point at an element whose reference
            // has been given up.
            slots[i] = nullptr;
            // This runs on failure paths and is noexcept, so an exception from one element is
            // dropped and the remaining elements are still released.
            try {
                matrix::destroyArray(e);
            } catch (...) {
            }
        }
    }
    ryFreeEx(slots);
}

// A new element slot of a container copy: member scope, linked to its
// container. False when the link cannot be made.
bool place_element(ryArray_tag** slot, unique_ryarray_ptr e, ryArray_tag* container)
{
    ryArray_tag* placed = prepareElementForContainment(e.release());
    *slot = placed;
    // The slot is filled before the link is tried. When the link is refused the element is
    // therefore still in the block, and the caller's release_element_block frees it.
    if (placed == nullptr) {
        return false;
    }
    auto link = root_record_seams().parent_to_container;
    return link == nullptr || link(placed, container);
}

}  // namespace

// --- duplication table ----------------------------------------------------------------------

std::pair<std::uint64_t, std::uint64_t> get_copy_extent(const ryArray_tag* h)
{
    ryArray_tag* a = completed(h);
    // Returns the entries worth copying and the entries to allocate. For sparse data the last
    // column end gives the first number: with room for 8, an end of 5 gives {5, 8}, and an end of
    // 12 is cut to {8, 8}.
    if (a->is_sparse()) {
        const auto* jc = static_cast<const std::uint64_t*>(a->word2_);
        const std::uint64_t cap = capacity_of(a);
        std::uint64_t stored = jc != nullptr ? jc[a->get_n()] : 0;
        // A column end beyond the capacity is never copied past the blocks.
        return {stored < cap ? stored : cap, cap};
    }
    const std::uint64_t n = a->get_number_of_elements();
    // Struct and object blocks have one slot per element and field: 3 elements with 2 fields give
    // {6, 6}. A product that overflows gives {0, 0}, which the duplication rows take as nothing to
    // copy.
    if (a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS) {
        std::uint64_t slots;
        if (n == 0 || !checked_mul(n, field_count(a), slots)) {
            return {0, 0};
        }
        return {slots, slots};
    }
    return {n, n};
}

// Success with the out pointers untouched; duplicate_data has already set them to NULL.
bool duplicate_nothing(ryArray_tag*, void**, void**, void**) { return true; }

// Follows the contract of the rows: true with the out pointers set, or left alone when there is
// nothing to copy, and false with no block kept. The out pointers are written only after every
// allocation has succeeded.
bool duplicate_numeric_data(ryArray_tag* h, void** data, void** ir, void** jc)
{
    const auto [count, slots] = get_copy_extent(h);
    if (slots == 0) {
        return true;
    }
    const std::size_t esize = element_size_of(h);
    std::uint64_t bytes;
    std::uint64_t index_bytes = 0;
    std::uint64_t col_bytes = 0;
    const std::uint64_t cols = h->is_sparse() ? h->get_n() : 0;
    // All sizes are checked before the first allocation. With 8-byte elements, capacity 4 and 3
    // columns, each of the three blocks takes 32 bytes, the last one because there are 3 + 1
    // column starts. The test against UINT64_MAX keeps that + 1 from wrapping to 0.
    if (!checked_mul(slots, esize, bytes) ||
        (h->is_sparse() && (!checked_mul(slots, 8, index_bytes) || cols == UINT64_MAX ||
                            !checked_mul(cols + 1, 8, col_bytes)))) {
        return false;
    }
    void* d = ryMallocEx(static_cast<std::size_t>(bytes));
    // NULL counts as a failure only when bytes were asked for; a class with element size 0 asks
    // for none.
    if (d == nullptr && bytes != 0) {
        return false;
    }
    // Only the first count entries are copied. The spare room of a sparse array stays as
    // allocated, since no stored entry lies there. The product cannot overflow, because count is
    // at most slots and slots * esize was checked above.
    if (h->pdata_ != nullptr) {
        std::memcpy(d, h->pdata_, static_cast<std::size_t>(count * esize));
    } else if (bytes != 0) {
        std::memset(d, 0, static_cast<std::size_t>(bytes));
    }
    if (h->is_sparse()) {
        void* r = ryMallocEx(static_cast<std::size_t>(index_bytes));
        void* c = ryMallocEx(static_cast<std::size_t>(col_bytes));
        if (r == nullptr || c == nullptr) {
            ryFreeEx(d);
            ryFreeEx(r);
            ryFreeEx(c);
            return false;
        }
        if (h->word1_ != nullptr) {
            std::memcpy(r, h->word1_, static_cast<std::size_t>(count * 8));
        }
        if (h->word2_ != nullptr) {
            std::memcpy(c, h->word2_, static_cast<std::size_t>(col_bytes));
        } else {
            // Zero column starts describe a matrix without stored entries, which is a valid state
            // for a source that has no column block.
            std::memset(c, 0, static_cast<std::size_t>(col_bytes));
        }
        *ir = r;
        *jc = c;
    }
    *data = d;
    return true;
}

namespace {

// A container copy whose elements are still to be made: the header (with
// its field names) and a zeroed element block, so it can be released at
// any point of the walk.
unique_ryarray_ptr container_shell(const ryArray_tag* e, ryArray_tag*** slots_out, std::uint64_t* n_out)
{
    ryArray_tag* hp = make_header_copy(e);
    if (hp == nullptr) {
        throw_out_of_memory();
    }
    unique_ryarray_ptr h(hp);
    const std::uint64_t n = get_copy_extent(hp).second;
    *slots_out = nullptr;
    *n_out = 0;
    // Without elements, or without a block in the source, both outputs stay NULL and 0, and the
    // walk opens no frame for this container.
    if (n != 0 && e->pdata_ != nullptr) {
        auto** buf = static_cast<ryArray_tag**>(ryCallocEx(static_cast<std::size_t>(n), sizeof(void*)));
        if (buf == nullptr) {
            throw_out_of_memory();
        }
        // The header owns the block from here on, so destroying the shell also releases whatever
        // elements have been placed in it by then.
        hp->pdata_ = buf;
        *slots_out = buf;
        *n_out = n;
    }
    return h;
}

}  // namespace

// The element copies are made depth first, in slot order, as a recursive
// copy would make them; but the open containers are kept in a list of
// frames instead of on the call stack, so a cell nested a million deep is
// copied as safely as it is destroyed. Every container made on the way is
// a valid array at every moment (its unfilled slots are NULL), so a failure
// only has to release the elements of the top block.
bool duplicate_container_data(ryArray_tag* h, void** data, void**, void**)
{
    const std::uint64_t slots = get_copy_extent(h).second;
    if (slots == 0) {
        return true;
    }
    auto** buf = static_cast<ryArray_tag**>(ryCallocEx(static_cast<std::size_t>(slots), sizeof(void*)));
    if (buf == nullptr) {
        return false;
    }
    auto* const* top_source = static_cast<ryArray_tag* const*>(h->pdata_);
    // A source without an element block is copied as a block of empty slots, so the copy has
    // storage even though the source had none.
    if (top_source == nullptr) {
        *data = buf;
        return true;
    }
    struct Frame {
        ryArray_tag* holder;           // the container copy the elements are linked to
        ryArray_tag** dst;             // its element block
        ryArray_tag* const* src;       // the source's element block
        std::uint64_t n;
        std::uint64_t next;
    };
    try {
        // For {1, {2, 3}} the top frame has n = 2. Slot 0 is copied directly; slot 1 gets a shell,
        // and a second frame with n = 2 goes on top. That frame copies 2 and 3 and is popped, then
        // the top frame finds next == n and is popped too, which ends the loop.
        std::vector<Frame> frames;
        frames.push_back({h, buf, top_source, slots, 0});
        while (!frames.empty()) {
            Frame& f = frames.back();
            if (f.next == f.n) {
                frames.pop_back();
                continue;
            }
            // Advanced before the element is handled, so that the frame resumes at the following
            // slot once a nested frame has been popped.
            const std::uint64_t k = f.next++;
            const ryArray_tag* e = f.src[k];
            if (e == nullptr) {
                continue;
            }
            ryArray_tag* holder = f.holder;
            ryArray_tag** slot = &f.dst[k];
            if (is_container_class(e->class_id_)) {
                ryArray_tag** child = nullptr;
                std::uint64_t child_n = 0;
                unique_ryarray_ptr shell = container_shell(e, &child, &child_n);
                // Taken before the shell is moved into its slot, because the new frame still needs
                // the header as the holder of its elements.
                ryArray_tag* shell_ptr = shell.get();
                // The shell goes into its parent before its own elements are made. The whole
                // partial tree hangs from buf at that point, and releasing buf is enough to undo
                // everything.
                if (!place_element(slot, std::move(shell), holder)) {
                    release_element_block(buf, slots);
                    return false;
                }
                if (child != nullptr) {
                    // f is not used after this: push_back may move the frames.
                    frames.push_back({shell_ptr, child, static_cast<ryArray_tag* const*>(e->pdata_), child_n, 0});
                }
            } else if (!place_element(slot, do_deep_copy(e), holder)) {
                release_element_block(buf, slots);
                return false;
            }
        }
    } catch (...) {
        // No header owns buf yet, h included, so nothing else would release it when the exception
        // leaves.
        release_element_block(buf, slots);
        throw;
    }
    *data = buf;
    return true;
}

bool duplicate_function_handle_data(ryArray_tag* h, void** data, void**, void**)
{
    const std::uint64_t slots = get_copy_extent(h).second;
    if (slots == 0) {
        return true;
    }
    // The size in bytes of one payload record. Two elements take 64 bytes, and the second record
    // starts at offset 32.
    constexpr std::size_t payload = 32;
    std::uint64_t bytes;
    if (!checked_mul(slots, payload, bytes)) {
        return false;
    }
    auto* buf = static_cast<unsigned char*>(ryMallocEx(static_cast<std::size_t>(bytes)));
    if (buf == nullptr) {
        return false;
    }
    if (h->pdata_ != nullptr) {
        std::memcpy(buf, h->pdata_, static_cast<std::size_t>(bytes));
        // The records are first copied byte by byte, then the class hook sees each one in its new
        // place, so that it can account for what the duplicated bytes refer to. Without a hook the
        // byte copy is the whole result.
        if (auto on_copy = class_ops(ryFUNCTION_CLASS).copy_payload) {
            for (std::uint64_t i = 0; i < slots; ++i) {
                on_copy(buf + i * payload, h);
            }
        }
    } else {
        std::memset(buf, 0, static_cast<std::size_t>(bytes));
    }
    *data = buf;
    return true;
}

bool duplicate_opaque_data(ryArray_tag* h, void** data, void**, void**)
{
    const std::uint64_t slots = get_copy_extent(h).second;
    if (slots == 0) {
        return true;
    }
    // Zeroed, so that a copy interrupted by an exception releases only the
    // elements it made.
    auto** buf = static_cast<void**>(ryCallocEx(static_cast<std::size_t>(slots), sizeof(void*)));
    if (buf == nullptr) {
        return false;
    }
    auto* const* src = static_cast<void* const*>(h->pdata_);
    auto copy = opaque_seams().copy_element;
    // Without a source block or a copy hook the slots stay zero, and the zeroed block is still
    // returned as a success.
    if (src != nullptr && copy != nullptr) {
        try {
            for (std::uint64_t i = 0; i < slots; ++i) {
                copy(h, src[i], &buf[i]);
            }
        } catch (...) {
            // The zeroed slots that copy has not reached hold nothing to release. The exception is
            // passed on unchanged once the partial block is gone.
            discard_duplicate(h, buf, nullptr, nullptr);
            throw;
        }
    }
    *data = buf;
    return true;
}

namespace {
// Picks the row by how a class stores its data. The flat row serves full and sparse arrays alike,
// as it tests for sparseness itself. The table below is indexed by class id, so the order of
// entries in classes.def must follow the ids.
constexpr duplication_row duplication_row_for(ClassData d)
{
    switch (d) {
        case ClassData::flat: return duplicate_numeric_data;
        case ClassData::slots: return duplicate_container_data;
        case ClassData::payload: return duplicate_function_handle_data;
        case ClassData::foreign: return duplicate_opaque_data;
        case ClassData::none: break;
    }
    return duplicate_nothing;
}
}  // namespace

// By the data column of classes.def; class 5 has no value of its own and
// copies as class 0 does.
const duplication_row duplication_table[class_count] = {
#define RY_CLASS(id, enumerator, name, real_size, complex_size, numeric, container, tracked, data, kind) \
    duplication_row_for(ClassData::data),
#include "core/classes.def"
};

bool duplicate_data(ryArray_tag* h, void** data, void** ir, void** jc)
{
    *data = nullptr;
    *ir = nullptr;
    *jc = nullptr;
    // The id is used directly as an index below, so one without a row is refused before the
    // lookup.
    if (!has_class_row(h->class_id_)) {
        rejectInvalidClassId(h->class_id_);
    }
    return duplication_table[h->class_id_](h, data, ir, jc);
}

void discard_duplicate(const ryArray_tag* like, void* data, void* ir, void* jc) noexcept
{
    if (data == nullptr && ir == nullptr && jc == nullptr) {
        return;
    }
    // Blocks of untracked classes hold plain values, so freeing the memory is enough.
    if (!is_root_tracked_class(like->class_id_)) {
        ryFreeEx(data);
        ryFreeEx(ir);
        ryFreeEx(jc);
        return;
    }
    // The blocks hold elements or payloads: a header of the same class
    // takes them and is destroyed, which releases each by its class.
    if (ryArray_tag* tmp = make_header_copy(like)) {
        tmp->pdata_ = data;
        try {
            matrix::destroyArray(tmp);
        } catch (...) {
        }
        return;
    }
    // There was no memory even for a temporary header. Container elements can still be released
    // one by one, since each is an array that destroyArray can handle without its container.
    if (is_container_class(like->class_id_)) {
        release_element_block(static_cast<ryArray_tag**>(data), get_copy_extent(like).second);
    } else {
        ryFreeEx(data);
    }
}

// --- header copies ----------------------------------------------------------------------------

ryArray_tag* make_header_copy(const ryArray_tag* s) noexcept
{
    // Exactly one of storage and h is set after the allocation. While it is storage, the memory is
    // not yet a complete header and may only be given back raw; once it is h, it must go through
    // destroyArray so that what the header acquired is released as well.
    void* storage = nullptr;
    ryArray_tag* h = nullptr;
    try {
        storage = ryArray_tag::operator new(sizeof(ryArray_tag));
        ryArray_tag::copy_header(static_cast<ryArray_tag*>(storage), *s);
        h = static_cast<ryArray_tag*>(storage);
        storage = nullptr;
        if (s->pdata_ != nullptr && s->has_flag(flags::opaque_dims_incomplete)) {
            if (auto share = opaque_seams().share_giblet) {
                share(const_cast<ryArray_tag*>(s));
            }
        }
        // An object copy is announced like a newly created object. The hook may run out of memory;
        // h is already set then, so the handler destroys the finished header.
        if (h->class_id_ == ryOBJECT_CLASS) {
            if (auto notify = class_ops(ryOBJECT_CLASS).created) {
                notify(h);
            }
        }
        return h;
    } catch (const std::bad_alloc&) {
        if (storage != nullptr) {
            ryArray_tag::operator delete(storage);
        }
        if (h != nullptr) {
            matrix::destroyArray(h);
        }
        // NULL means out of memory and nothing else, since any other exception ends the process.
        // Callers choose between throwing and returning NULL themselves.
        return nullptr;
    } catch (...) {
        std::terminate();
    }
}

unique_ryarray_ptr do_shared_copy(const ryArray_tag* s)
{
    if (s == nullptr) {
        return {};
    }
    // Private data may be shared only when the second flag permits it. Breaking this rule ends the
    // process instead of raising an error that a caller could catch.
    if (s->has_flag(flags::data_private) && !s->has_flag(flags::share_data_private)) {
        foundation::core::diag::terminate("ERROR: sharing /* PRIVATE */ data ryArray.", "arraycpy", __LINE__,
                                          "matrix::unique_ryarray_ptr matrix::detail::do_shared_copy(const ryArray*)");
    }
    ryArray_tag* hp = make_header_copy(s);
    if (hp == nullptr) {
        throw_out_of_memory();
    }
    unique_ryarray_ptr h(hp);
    // Sharing changes the source although its value stays the same: attach_sharer may give it a
    // control block and updates its flags.
    auto* src = const_cast<ryArray_tag*>(s);
    const bool has_data = s->pdata_ != nullptr;
    if (has_data) {
        point_at_source(hp, s);
        // The copy must not look like the owner of a cached or growable block while it is only
        // borrowing. The cache bits return at the end, when the block is really shared; growable
        // does not.
        hp->clear_flag(flags::growable | flags::from_cache);
    }
    const auto& seams = root_record_seams();
    const bool tracked = is_root_tracked_class(s->class_id_);
    if (!s->has_flag(flags::opaque_dims_incomplete) && has_data) {
        // Declared after h, so it is destroyed before h. On a failure the borrowed pointers are
        // gone by the time the header is released.
        BorrowedData borrowed{hp};
        RootRecord* spare = nullptr;
        // All that can fail for the record is done before the share count changes. The spare
        // record then belongs to attach_sharer, which links it or releases it, also when it
        // throws.
        if (tracked && seams.prepare_for_copy != nullptr && !seams.prepare_for_copy(hp, src, &spare)) {
            throw_out_of_memory();
        }
        ryArray_tag::attach_sharer(src, hp, spare);
        borrowed.armed = false;
    } else if (tracked && seams.get_or_create != nullptr && !seams.get_or_create(hp)) {
        // A giblet copy owns the reference it took on the giblet, and an
        // array without data borrows nothing: releasing it is safe.
        throw_out_of_memory();
    }
    const std::uint32_t source_flags = s->load_flags();
    // The headers of one block agree on which cache bin it came from, whichever of them is
    // released last.
    hp->flags_ |= source_flags & cache_bits;
    // Data that belongs to someone else stays theirs in every sharer: a
    // copy that outlives its source must not free it either.
    hp->flags_ |= source_flags & (flags::data_private | flags::share_data_private);
    return h;
}

ryArray_tag* create_copy_header(cache::Bin* bins, const ryArray_tag* s)
{
    // The flags name the bin of the source's block. NULL for an unknown bin or a source without
    // data is no failure: do_deep_copy then takes the general path.
    const std::size_t i = (s->flags_ & flags::cache_bin_mask) >> flags::cache_bin_shift;
    if (i >= cache::bin_count || s->pdata_ == nullptr) {
        return nullptr;
    }
    const std::size_t ndims = s->number_of_dims();
    const std::uint64_t* dims = s->dims_inline() ? &s->dim0_ : s->dims_list();
    const int type_code = s->type_code();
    cache::Bin& bin = bins[i];
    ryArray_tag* h;
    if (bin.head != nullptr) {
        // The header leaves the bin with a data block of the bin's size still attached, so this
        // path needs no allocation for the data. Flags and dimensions are left over from earlier
        // use and are reset.
        h = cache::detail::pop_head(bin, bin.head, type_code % 32);
        h->flags_ = cache::detail::base_flags(type_code);
        h->dim0_ = 0;
        h->dim1_ = 0;
        try {
            h->set_dimensions(dims, ndims);
        } catch (...) {
            // Setting the dimensions can throw. The header is put back into its cached form, with
            // the bin number in its flags, and returned to the bin together with its block.
            h->flags_ = flags::from_cache | static_cast<std::uint32_t>(i) << flags::cache_bin_shift | flags::dims_inline;
            cache::detail::push(bin, h);
            throw;
        }
    } else {
        h = new ryArray_tag(type_code, cache::bin_size(i), false, dims, ndims);
    }
    h->flags_ |= (s->flags_ & flags::colon_object) | flags::from_cache |
                 static_cast<std::uint32_t>(i) << flags::cache_bin_shift;
    // Copies the full bin size, not only the elements in use. Both blocks belong to bin i, so
    // neither is overrun, and no element count has to be worked out.
    std::memcpy(h->pdata_, s->pdata_, cache::bin_size(i));
    return h;
}

unique_ryarray_ptr do_deep_copy(const ryArray_tag* s)
{
    if (s == nullptr) {
        return {};
    }
    // Only flat or void classes qualify, because this path copies bytes and would not duplicate
    // elements or payloads.
    if (s->has_flag(flags::from_cache) && is_flat_or_void_class(s->class_id_) && cache::isEnabled()) {
        if (ryArray_tag* c = create_copy_header(cache::threadBins(), s)) {
            return unique_ryarray_ptr(c);
        }
    }
    ryArray_tag* hp = make_header_copy(s);
    if (hp == nullptr) {
        throw_out_of_memory();
    }
    unique_ryarray_ptr h(hp);
    if (s->has_flag(flags::opaque_dims_incomplete)) {
        // The giblet was shared with the header copy; the copy holds it.
        point_at_source(hp, s);
        hp->clear_flag(flags::growable | cache_bits);
        return h;
    }
    // The rows read the source's buffers through the new header, which must
    // not own them meanwhile.
    point_at_source(hp, s);
    hp->clear_flag(flags::growable | flags::from_cache);
    // Marks the borrowed buffers as somebody else's for as long as the duplication row works on
    // this header.
    hp->set_flag(flags::data_private);
    BorrowedData borrowed{hp};
    void* data = nullptr;
    void* ir = nullptr;
    void* jc = nullptr;
    // False stands for a failed allocation, a size that overflows or a refused parent link; all of
    // them are reported as out of memory.
    if (!duplicate_data(hp, &data, &ir, &jc)) {
        throw_out_of_memory();
    }
    // Disarmed before the new buffers go in, since the guard would otherwise clear them at the end
    // of the function. Nothing between these lines throws, so the blocks cannot be lost.
    borrowed.armed = false;
    install_new_buffers(hp, data, ir, jc);
    // The copy now owns its blocks. They come from the general allocator, so a cache bin inherited
    // from the source would be wrong for them.
    hp->clear_flag(flags::data_private | flags::growable | cache_bits);
    return h;
}

bool shallow_copy_elements(const ryArray_tag* d, ryArray_tag* h, void** out)
{
    *out = nullptr;
    const auto [count, slots] = get_copy_extent(h);
    if (count == 0) {
        return true;
    }
    auto** buf = static_cast<ryArray_tag**>(ryCallocEx(static_cast<std::size_t>(slots), sizeof(void*)));
    if (buf == nullptr) {
        return false;
    }
    auto* const* src = static_cast<ryArray_tag* const*>(d->pdata_);
    if (src != nullptr) {
        // The two layouts may differ in size, and the smaller one decides. With 4 slots in d and 6
        // in h, four are filled and two stay NULL; with 6 in d and 4 in h, the last two of d are
        // left out.
        const std::uint64_t n = get_copy_extent(d).second < slots ? get_copy_extent(d).second : slots;
        try {
            for (std::uint64_t k = 0; k < n; ++k) {
                ryArray_tag* e = src[k];
                if (e == nullptr) {
                    continue;
                }
                // A tracked element has a record linked to one container, so it needs a header of
                // its own here. Other elements can stand in both containers as one header with one
                // more reference.
                if (is_root_tracked_class(e->class_id_)) {
                    if (!place_element(&buf[k], do_shared_copy(e), h)) {
                        release_element_block(buf, slots);
                        return false;
                    }
                } else {
                    e->clear_flag(flags::reusable);
                    ++e->refcount_;
                    buf[k] = e;
                }
            }
        } catch (...) {
            // One release routine covers both kinds of element: destroying a shared copy detaches
            // it, and destroying a referenced element gives back the reference added above.
            release_element_block(buf, slots);
            throw;
        }
    }
    *out = buf;
    return true;
}

unique_ryarray_ptr copyHeaderWithDataOf(const ryArray_tag* src, const ryArray_tag& d)
{
    // Dimensions, class and fields come from src and the elements from d. Both must be containers,
    // because the blocks are read and built as arrays of element pointers.
    if (!is_container_class(src->class_id_) || !is_container_class(d.class_id_)) {
        throw std::invalid_argument("copyHeaderWithDataOf needs two cell, struct or object arrays");
    }
    ryArray_tag* hp = make_header_copy(src);
    if (hp == nullptr) {
        throw_out_of_memory();
    }
    unique_ryarray_ptr h(hp);
    hp->clear_flag(flags::growable | flags::from_cache);
    void* buf = nullptr;
    if (!shallow_copy_elements(&d, hp, &buf)) {
        throw_out_of_memory();
    }
    hp->pdata_ = buf;
    hp->clear_flag(cache_bits);
    return h;
}

void replaceArray(ryArray_tag* old_array, ryArray_tag* replacement)
{
    // Without a replacement old_array is left untouched and still belongs to the caller; in
    // library mode the caller learns of it through the exception.
    if (replacement == nullptr) {
        if (library_mode()) {
            throw_out_of_memory();
        }
        return;
    }
    // Links and scope are taken over while old_array is still alive. Destroying it must come last,
    // as it may free the header that both steps read.
    if (old_array->root_ != nullptr && replacement->root_ != nullptr) {
        if (auto links = root_record_seams().replace_links) {
            links(old_array, replacement);
        }
    }
    rySetArrayScope(replacement, static_cast<ryVariableScope>(old_array->scope_));
    matrix::destroyArray(old_array);
}


}  // namespace matrix::detail

namespace matrix {

using detail::throw_out_of_memory;

namespace {

ryArray_tag* new_descriptor_copy(const ryArray_tag* s)
{
    // Throws on failure, where make_header_copy returns NULL. It neither shares a giblet nor
    // announces an object, so its callers do the latter themselves through announce_object.
    void* storage = ryArray_tag::operator new(sizeof(ryArray_tag));
    try {
        ryArray_tag::copy_header(static_cast<ryArray_tag*>(storage), *s);
    } catch (...) {
        ryArray_tag::operator delete(storage);
        throw;
    }
    return static_cast<ryArray_tag*>(storage);
}

void announce_object(ryArray_tag* h)
{
    if (h->class_id_ == ryOBJECT_CLASS) {
        if (auto notify = detail::class_ops(ryOBJECT_CLASS).created) {
            notify(h);
        }
    }
}

// Classes whose element blocks hold references or payloads that a
// destruction releases: their new blocks start zeroed.
bool holds_references(int class_id) { return detail::is_root_tracked_class(class_id); }

}  // namespace

unique_ryarray_ptr create_empty_copy(const ryArray_tag* s)
{
    if (s->has_flag(flags::opaque_dims_incomplete)) {
        if (auto giblet = detail::opaque_seams().create_giblet) {
            return unique_ryarray_ptr(giblet(s));
        }
    }
    unique_ryarray_ptr h(new_descriptor_copy(s));
    ryArray_tag* hp = h.get();
    // The result is 0 by 0, so a flag that marks a double scalar cannot stay.
    hp->clear_flag(flags::scalar_double);
    if (hp->is_sparse()) {
        using detail::noninlined::ry_array_api::ryCallocExCheck;
        using detail::noninlined::ry_array_api::ryFreeEx;
        // Owned until all three exist: the checked allocator throws in
        // library mode, where a NULL test would never be reached.
        struct block_free {
            void operator()(void* p) const noexcept { ryFreeEx(p); }
        };
        using block = std::unique_ptr<void, block_free>;
        // An empty sparse array still has real blocks: 0 columns need 0 + 1 = 1 column start, and
        // one entry of room matches the capacity of 1 stored below.
        block jc(ryCallocExCheck(1, sizeof(std::uint64_t)));
        block ir(ryCallocExCheck(1, sizeof(std::uint64_t)));
        block data(ryCallocExCheck(1, detail::element_size(hp->type_code())));
        if (jc == nullptr || ir == nullptr || data == nullptr) {
            throw_out_of_memory();
        }
        // Released into the header only after all three allocations are known to have succeeded;
        // until then a failure frees whichever exist.
        hp->word1_ = ir.release();
        hp->word2_ = jc.release();
        hp->word3_ = reinterpret_cast<void*>(std::uintptr_t{1});
        hp->pdata_ = data.release();
        hp->clear_flag(flags::growable | flags::from_cache);
    }
    announce_object(hp);
    const std::uint64_t empty[2] = {0, 0};
    hp->set_dimensions(empty, 2);
    return h;
}

unique_ryarray_ptr create_uninit_data_copy(const ryArray_tag* s)
{
    using detail::noninlined::ry_array_api::ryCallocEx;
    using detail::noninlined::ry_array_api::ryFreeEx;
    using detail::noninlined::ry_array_api::ryMallocEx;
    unique_ryarray_ptr h(new_descriptor_copy(s));
    ryArray_tag* hp = h.get();
    const std::size_t esize = detail::element_size(hp->type_code());
    std::uint64_t bytes = 0;
    bool fits = true;
    if (hp->is_sparse()) {
        // An all-zero matrix with the source's room: zero column starts mean
        // no stored entry, whatever the value and row-index blocks hold.
        std::uint64_t cap = reinterpret_cast<std::uintptr_t>(s->word3_);
        // A source with room for nothing still gives one entry of room, so the copy has real value
        // and row-index blocks and its capacity word matches them.
        cap = cap == 0 ? 1 : cap;
        const std::uint64_t cols = hp->get_n();
        std::uint64_t index_bytes;
        fits = !checked::mul_overflows(cap, esize, &bytes) && !checked::mul_overflows(cap, 8, &index_bytes) &&
               cols != UINT64_MAX;
        if (!fits) {
            throw_out_of_memory();
        }
        void* data = ryMallocEx(static_cast<std::size_t>(bytes));
        void* ir = ryMallocEx(static_cast<std::size_t>(index_bytes));
        void* jc = ryCallocEx(static_cast<std::size_t>(cols + 1), sizeof(std::uint64_t));
        if ((data == nullptr && bytes != 0) || ir == nullptr || jc == nullptr) {
            ryFreeEx(data);
            ryFreeEx(ir);
            ryFreeEx(jc);
            throw_out_of_memory();
        }
        hp->pdata_ = data;
        hp->word1_ = ir;
        hp->word2_ = jc;
        hp->word3_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(cap));
    } else {
        std::uint64_t n = hp->get_number_of_elements();
        if (hp->class_id_ == rySTRUCT_CLASS || hp->class_id_ == ryOBJECT_CLASS) {
            // Counts slots instead of elements: a 2 by 3 struct array with 2 fields has 6 * 2 = 12
            // slots. The result is then multiplied by the slot size, with an overflow in either
            // step reported as out of memory.
            fits = !checked::mul_overflows(n, static_cast<std::uint64_t>(detail::field_count(hp)), &n);
        }
        fits = fits && !checked::mul_overflows(n, esize, &bytes);
        if (!fits) {
            throw_out_of_memory();
        }
        // An array without elements keeps no data block.
        if (bytes != 0) {
            void* block = holds_references(hp->class_id_) ? ryCallocEx(static_cast<std::size_t>(bytes), 1)
                                                          : ryMallocEx(static_cast<std::size_t>(bytes));
            if (block == nullptr) {
                throw_out_of_memory();
            }
            hp->pdata_ = block;
        }
    }
    hp->clear_flag(flags::growable | flags::from_cache);
    announce_object(hp);
    return h;
}

unique_ryarray_ptr createReshapedView(const ryArray_tag* a, std::span<const std::uint64_t> dims)
{
    // The view uses the source's block directly. Sparse data has further index blocks, and tracked
    // classes need record links, neither of which a plain pointer can carry over.
    if (a->is_sparse() || detail::is_root_tracked_class(a->class_id_)) {
        throw std::invalid_argument("A reshaped view needs full data without references: class " +
                                    std::string(detail::class_name_table[a->class_id_ & 31].text) +
                                    (a->is_sparse() ? " (sparse)" : ""));
    }
    // The product saturates, so dimensions too large for 64 bits give a huge count that fails the
    // test below instead of wrapping to a small one. Fewer elements are allowed: a 2 by 3 view of
    // 12 elements shows the first 6.
    const std::uint64_t wanted = detail::saturating_product(dims.data(), dims.size());
    const std::uint64_t have = detail::completed(a)->get_number_of_elements();
    if (wanted > have) {
        throw std::invalid_argument("A reshaped view of " + std::to_string(have) + " elements cannot show " +
                                    std::to_string(wanted));
    }
    ryArray_tag* hp = detail::make_header_copy(a);
    if (hp == nullptr) {
        return {};
    }
    unique_ryarray_ptr h(hp);
    hp->set_dimensions(dims.data(), dims.size());
    // The no-op deleter goes in before the data, so that no failure can
    // leave the view owning the source's block.
    hp->setCustomDeleter(&detail::noop_deleter);
    // Nothing here attaches the view as a sharer of the block, so the caller must keep the
    // source's data alive for as long as the view is used.
    hp->set_pdata_untrusted(a->pdata_, &detail::noop_deleter);
    return h;
}

unique_ryarray_ptr createReshapedView(ryArray_tag* a, std::span<const std::uint64_t> dims)
{
    return createReshapedView(static_cast<const ryArray_tag*>(a), dims);
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

namespace {
ryArray_tag* as_temporary(unique_ryarray_ptr a)
{
    if (a) {
        rySetArrayScope(a.get(), ryTEMPORARY_SCOPE);
    }
    return a.release();
}

// The first count is widened before the addition, so that the sum is formed in 64 bits and cannot
// wrap to a small value.
bool referenced_twice(const ryArray_tag* a) { return std::uint64_t{a->refcount_} + a->internal_refs_ >= 2; }
}  // namespace

ryArray_tag* ryCreateSharedDataCopy(const ryArray_tag* a)
{
    try {
        return as_temporary(matrix::detail::do_shared_copy(a));
    } catch (...) {
        // Called inside the handler, because it has to pass on the exception being handled when
        // the error mode asks for that. If it returns, NULL is the only sign of failure. The
        // wrappers below use the same pattern.
        rethrow_if_mode_one();
        return nullptr;
    }
}

ryArray_tag* ryCreateDeepCopy(const ryArray_tag* a)
{
    try {
        return as_temporary(matrix::detail::do_deep_copy(a));
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

ryArray_tag* ryCreateEmptyCopy(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    try {
        return as_temporary(matrix::create_empty_copy(a));
    } catch (const std::bad_alloc&) {
        // Only running out of memory becomes NULL here; any other exception reaches the caller
        // whatever the error mode.
        rethrow_if_mode_one();
        return nullptr;
    }
}

ryArray_tag* ryCreateSkeletonCopy(const ryArray_tag* a, ryComplexity)
{
    if (a == nullptr) {
        return nullptr;
    }
    try {
        return as_temporary(matrix::create_uninit_data_copy(a));
    } catch (const std::bad_alloc&) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

ryArray_tag* ryCreateReference(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    auto* m = const_cast<ryArray_tag*>(a);
    // The same header is handed out again with one more reference, so it can no longer be reused
    // in place as if it had a single holder. Each holder releases its own reference.
    m->clear_flag(flags::reusable);
    ++m->refcount_;
    return m;
}

ryArray_tag* ryUnshare(ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    try {
        // Two holders of one header would both see a change made in place, so a separate header is
        // needed. The copy takes over from a, whose reference is given up, and the caller must
        // continue with the returned pointer. With a single holder, only the data block can be
        // shared, and a itself is kept.
        if (referenced_twice(a)) {
            unique_ryarray_ptr c = matrix::detail::do_deep_copy(a);
            // The copy stays owned by c until the replacement is complete, so an exception on the
            // way destroys it.
            matrix::detail::replaceArray(a, c.get());
            return c.release();
        }
        return a->unshare() ? a : nullptr;
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

ryArray_tag* ryUnshareShallow(ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    if (!is_container_class(a->class_id_)) {
        return ryUnshare(a);
    }
    try {
        if (referenced_twice(a)) {
            // Passing a as both header and data source gives a new container with its own element
            // block, while the elements themselves stay shared.
            unique_ryarray_ptr c = matrix::detail::copyHeaderWithDataOf(a, *a);
            matrix::detail::replaceArray(a, c.get());
            return c.release();
        }
        return a->unshare_shallow() ? a : nullptr;
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
}

ryArray_tag* ryUnreference(ryArray_tag* a)
{
    if (a == nullptr || !referenced_twice(a)) {
        return a;
    }
    unique_ryarray_ptr c;
    try {
        // Gives the caller a header of its own without duplicating the data. When memory runs out,
        // c stays empty and replaceArray decides: it throws in library mode, and otherwise leaves
        // a alone, so that NULL is returned.
        c = matrix::detail::do_shared_copy(a);
    } catch (const std::bad_alloc&) {
    }
    matrix::detail::replaceArray(a, c.get());
    return c.release();
}

bool ryUnshareOtherArrays(ryArray_tag* a) { return a != nullptr && !a->unshare_others(); }

bool ryUnshareOrEmptyOthers(ryArray_tag* a)
{
    if (a == nullptr || a->unshare_others()) {
        return true;
    }
    // Reached when the other sharers could not be given copies of their own. The false returned at
    // the end tells the caller that this fallback was used.
    a->unshare_and_empty_others();
    if (a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl()) {
        // Shared without a list of the others and no memory for a private
        // copy: the caller must not write through a.
        throw foundation::core::except::bad_alloc();
    }
    return false;
}

}  // namespace matrix::detail::noninlined::ry_array_api
