#include "core/array.h"

#include <array>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "core/checked_math.h"
#include "core/class_ops.h"
#include "core/fallible_new.h"
#include "core/header_alloc.h"
#include "core/init_module.h"
#include "core/field_names.h"
#include "diag/diag.h"
#include "except/except.h"
#include "gc/gc.h"
#include "mem/mem.h"

namespace matrix::detail {

// ry.h's class identifiers and the class table agree.
#define RY_CLASS(id, enumerator, name, real_size, complex_size, numeric, container, tracked, data, kind) \
    static_assert(enumerator == id, "ryClassID and core/classes.def disagree");
#include "core/classes.def"

// A row's kind and its numeric, container and data columns tell one story.
namespace {
constexpr ClassData data_of(ClassKind k)
{
    switch (k) {
    case ClassKind::cells:
    case ClassKind::fields:
    case ClassKind::object: return ClassData::slots;
    case ClassKind::mask:
    case ClassKind::text:
    case ClassKind::number: return ClassData::flat;
    case ClassKind::handle: return ClassData::payload;
    case ClassKind::opaque: return ClassData::foreign;
    case ClassKind::unused:
    case ClassKind::none: break;
    }
    return ClassData::none;
}
constexpr bool kind_agrees(const class_tables::Row& r)
{
    return r.data == data_of(r.kind) && r.numeric == (r.kind == ClassKind::number) &&
           r.container == (data_of(r.kind) == ClassData::slots) && (r.kind == ClassKind::unused) == (*r.name == '\0');
}
static_assert([] {
    for (const class_tables::Row& r : class_tables::rows) {
        if (!kind_agrees(r)) {
            return false;
        }
    }
    return true;
}(), "a kind in classes.def disagrees with the numeric, container or data column");
}  // namespace

std::uint64_t saturating_product(const std::uint64_t* dims, std::size_t n) { return checked::saturating_product(dims, n); }

namespace {
std::string class_name_of(int id)
{
    return (id >= 0 && id < 32) ? std::string(class_name_table[id].text, class_name_table[id].length) : std::string();
}
}  // namespace

void rejectClassId(const std::type_info& functor, int class_id)
{
    throw std::invalid_argument("Functor " + foundation::core::diag::detail::demangle_typeid_name(functor.name()) +
                                " does not accept ryClassID " + class_name_of(class_id));
}

void rejectInvalidClassId(int class_id)
{
    throw std::invalid_argument("Unknown or invalid ryClassID: " + class_name_of(class_id) + " (" +
                                std::to_string(class_id) + ")");
}

void rejectArrayShape(const ryArray_tag* a, const std::type_info& shape)
{
    throw std::invalid_argument("Array with " + std::to_string(a ? a->number_of_dims() : 0) +
                                " dimensions not compatible with shape of " +
                                foundation::core::diag::detail::demangle_typeid_name(shape.name()));
}

void release_struct_words(ryArray_tag* a)
{
    if (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS) {
        return;
    }
    struct_name_table(a).reset();
    delete static_cast<ObjectClassRecord*>(a->word3_);
    a->word1_ = a->word2_ = a->word3_ = nullptr;
    a->class_id_ = ryUNKNOWN_CLASS;
}

void run_construction_hooks(ryArray_tag* a)
{
    if (!is_root_tracked_class(a->class_id_)) {
        return;
    }
    const auto& s = startup_state();
    if (s.gc_diagnostics_supported) {
        Tarnwheel::lifecycle_basis::gc::VerifyThreadIsGcCompatible();
    }
    if (s.collection_on && s.gc_list_enabled) {
        if (auto add = class_operations().collection_list_add) {
            add(a);
        }
    }
}

}  // namespace matrix::detail

using namespace matrix;
namespace heap = foundation::core::mem::aligned_heap;

namespace {
// Bytes of count elements of size bytes; an overflow is a request no heap can
// meet, so it is reported as out of memory.
std::size_t checked_bytes(std::uint64_t count, std::uint64_t size)
{
    std::uint64_t b;
    if (matrix::checked::mul_overflows(count, size, &b)) {
        throw foundation::core::except::bad_alloc();
    }
    return static_cast<std::size_t>(b);
}

// Index blocks hold 8-byte entries: 2^61 of them no longer fit a size.
constexpr std::uint64_t max_index_entries = std::uint64_t{1} << 61;
}  // namespace

std::uint64_t* ryArray_tag::allocate_dims_block(std::size_t ndims)
{
    std::size_t bytes;
    if (matrix::checked::mul_overflows(ndims, sizeof(std::uint64_t), &bytes)) {
        throw std::bad_alloc();
    }
    auto* list = static_cast<std::uint64_t*>(matrix::detail::header_allocate(bytes));
    if (list == nullptr) {
        throw std::bad_alloc();
    }
    return list;
}

void ryArray_tag::free_dims_block(std::uint64_t* list) { matrix::detail::header_free(list); }

std::uint64_t ryArray_tag::get_n() const
{
    if (dims_inline()) {
        return dim1_;
    }
    return detail::saturating_product(dims_list() + 1, static_cast<std::size_t>(dim1_) - 1);
}

std::uint64_t ryArray_tag::numel() const
{
    if (dims_inline()) {
        return matrix::checked::sat_mul<matrix::checked::count_cap>(dim0_, dim1_);
    }
    return detail::saturating_product(dims_list(), static_cast<std::size_t>(dim1_));
}

void ryArray_tag::init_common(int type_code)
{
    cb_ = nullptr;
    cache_link_ = nullptr;
    class_id_ = type_code % 32;
    scope_ = 0;
    refcount_ = 1;
    internal_refs_ = 0;
    flags_ = 0;
    list_slot_ = 0;
    root_ = nullptr;
    pdata_ = nullptr;
    int_dims_ = nullptr;
    if (detail::is_numeric_type(type_code)) {
        flags_ |= flags::numeric;
    }
    if (type_code >= 32) {
        flags_ |= flags::complex;
    }
}

// Stores dims in normal form; the previous dimension words are not looked at
// and nothing changes when the list cannot be allocated.
void ryArray_tag::store_dimensions(const std::uint64_t* dims, std::size_t ndims)
{
    std::size_t k = ndims;
    while (k > 2 && dims[k - 1] == 1) {
        --k;
    }
    if (k >= 3) {
        std::uint64_t* list = allocate_dims_block(k);
        std::memcpy(list, dims, k * sizeof(std::uint64_t));
        dim0_ = reinterpret_cast<std::uint64_t>(list);
        dim1_ = k;
        flags_ &= ~(flags::dims_inline | flags::scalar_double);
        return;
    }
    dim0_ = k >= 1 ? dims[0] : 0;
    dim1_ = k >= 2 ? dims[1] : (k == 1 ? 1 : 0);
    flags_ |= flags::dims_inline;
    if (class_id_ == ryDOUBLE_CLASS && !is_sparse() && dim0_ == 1 && dim1_ == 1) {
        flags_ |= flags::scalar_double;
    } else {
        flags_ &= ~flags::scalar_double;
    }
}

void ryArray_tag::free_dims_list()
{
    if (!dims_inline()) {
        free_dims_block(reinterpret_cast<std::uint64_t*>(dim0_));
    }
    dim0_ = 0;
    dim1_ = 0;
    flags_ |= flags::dims_inline;
    flags_ &= ~flags::scalar_double;
}

void ryArray_tag::set_dimensions(const std::uint64_t* dims, std::size_t ndims)
{
    std::size_t k = ndims;
    while (k > 2 && dims[k - 1] == 1) {
        --k;
    }
    // A list that already holds at least k entries is reused (dims may point
    // into it, hence memmove).
    if (k >= 3 && !dims_inline() && dim1_ >= k) {
        std::memmove(reinterpret_cast<std::uint64_t*>(dim0_), dims, k * sizeof(std::uint64_t));
        dim1_ = k;
        flags_ &= ~flags::scalar_double;
        return;
    }
    std::uint64_t old0 = dim0_;
    bool had_list = !dims_inline();
    store_dimensions(dims, ndims);  // throws before touching the old words
    if (had_list) {
        free_dims_block(reinterpret_cast<std::uint64_t*>(old0));
    }
}

void ryArray_tag::_complete_opaque_dimensions()
{
    if (has_flag(flags::opaque_dims_incomplete)) {
        if (auto complete = detail::class_ops(ryOPAQUE_CLASS).complete_dimensions) {
            complete(this);
        }
    }
}

void ryArray_tag::discard_data_and_dims()
{
    heap::free(pdata_);
    pdata_ = nullptr;
    free_dims_list();
}

void ryArray_tag::announce_or_discard()
{
    try {
        detail::run_construction_hooks(this);
    } catch (...) {
        discard_data_and_dims();
        throw;
    }
}

namespace {
// glibc's calloc never takes a block from the per-thread cache of small
// chunks (at most 1032 bytes) that malloc and free use, so for those sizes
// malloc with a clear is the cheaper zeroed block (a freed calloc block also
// fills that cache, so every later free takes glibc's longer path): an
// uncached 1 x 1 double created and destroyed takes about 100 of its 900
// instructions fewer. Larger blocks keep calloc, which skips the clearing of
// pages that are fresh.
constexpr std::size_t small_zeroed_block = 1024;

void* allocate_zeroed_block(std::size_t bytes)
{
    if (bytes > small_zeroed_block) {
        return heap::allocate_zeroed(1, bytes);
    }
    void* p = heap::allocate(bytes);
    if (p != nullptr) {
        std::memset(p, 0, bytes);
    }
    return p;
}
}  // namespace

ryArray_tag::ryArray_tag(without_hooks_t, int type_code, std::size_t data_bytes, bool zero_fill,
                         const std::uint64_t* dims, std::size_t ndims)
{
    init_common(type_code);
    void* data = nullptr;
    if (data_bytes != 0) {
        data = zero_fill ? allocate_zeroed_block(data_bytes) : heap::allocate(data_bytes);
        if (data == nullptr) {
            throw foundation::core::except::bad_alloc();
        }
    }
    try {
        store_dimensions(dims, ndims);
    } catch (...) {
        heap::free(data);
        throw;
    }
    pdata_ = data;
}

ryArray_tag::ryArray_tag(int type_code, std::size_t data_bytes, bool zero_fill, const std::uint64_t* dims,
                         std::size_t ndims)
    : ryArray_tag(without_hooks_t{}, type_code, data_bytes, zero_fill, dims, ndims)
{
    announce_or_discard();
}

namespace {
// A zero-filled sparse matrix always has room for one nonzero, so that its
// row-index block exists whatever the creator asked for.
std::uint64_t effective_capacity(std::uint64_t nzmax, bool zero_fill) { return (nzmax == 0 && zero_fill) ? 1 : nzmax; }

std::size_t sparse_data_bytes(int type_code, std::uint64_t n, std::uint64_t nzmax, bool zero_fill)
{
    // Every size is checked before the first block is taken.
    std::uint64_t cap = effective_capacity(nzmax, zero_fill);
    if (cap >= max_index_entries || n >= max_index_entries - 1) {
        throw foundation::core::except::bad_alloc();
    }
    return checked_bytes(cap, detail::element_size(type_code));
}
}  // namespace

ryArray_tag::ryArray_tag(int type_code, std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, bool zero_fill)
    : ryArray_tag(without_hooks_t{}, type_code, sparse_data_bytes(type_code, n, nzmax, zero_fill), zero_fill,
                  std::array<std::uint64_t, 2>{m, n}.data(), 2)
{
    const std::uint64_t cap = effective_capacity(nzmax, zero_fill);
    std::uint64_t* ir = nullptr;
    if (cap != 0) {
        ir = static_cast<std::uint64_t*>(zero_fill ? heap::allocate_zeroed(cap, sizeof(std::uint64_t))
                                                   : heap::allocate(cap * sizeof(std::uint64_t)));
        if (ir == nullptr) {
            discard_data_and_dims();
            throw foundation::core::except::bad_alloc();
        }
    }
    auto* jc = static_cast<std::uint64_t*>(heap::allocate_zeroed(n + 1, sizeof(std::uint64_t)));
    if (jc == nullptr) {
        heap::free(ir);
        discard_data_and_dims();
        throw foundation::core::except::bad_alloc();
    }
    word1_ = ir;
    word2_ = jc;
    word3_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(cap));
    flags_ |= flags::sparse;
    flags_ &= ~flags::scalar_double;
    try {
        detail::run_construction_hooks(this);
    } catch (...) {
        heap::free(word1_);
        heap::free(word2_);
        word1_ = word2_ = word3_ = nullptr;
        flags_ &= ~flags::sparse;
        discard_data_and_dims();
        throw;
    }
}

namespace {
std::size_t struct_data_bytes(const std::uint64_t* dims, std::size_t ndims, int nfields)
{
    std::uint64_t f = nfields < 0 ? 0 : static_cast<std::uint64_t>(nfields);
    // NOLINTNEXTLINE(bugprone-sizeof-expression): the data is a table of array pointers
    return checked_bytes(detail::saturating_product(dims, ndims), checked_bytes(f, sizeof(ryArray_tag*)));
}

// The field-name table lives in class words 1 and 2 as a std::shared_ptr
// (table pointer, then its owner). Addressed from the header so that the
// object is seen to span both words.
void* name_table_storage(ryArray_tag* h)
{
    return reinterpret_cast<unsigned char*>(h) + offsetof(ryArray_tag, word1_);
}
}  // namespace

ryArray_tag::ryArray_tag(const std::uint64_t* dims, std::size_t ndims, const char* const* field_names, int nfields)
    : ryArray_tag(without_hooks_t{}, rySTRUCT_CLASS, struct_data_bytes(dims, ndims, nfields), true, dims, ndims)
{
    // A delegating constructor cannot name members in its initialiser list.
    // NOLINTBEGIN(cppcoreguidelines-prefer-member-initializer)
    word1_ = nullptr;
    word2_ = nullptr;
    word3_ = nullptr;
    // NOLINTEND(cppcoreguidelines-prefer-member-initializer)
    if (nfields > 0) {
        try {
            ::new (name_table_storage(this))
                matrix::internal::name_table_ptr(matrix::internal::make_name_index_info(nfields, field_names));
        } catch (...) {
            discard_data_and_dims();
            throw;
        }
    }
    // Announced only now: a struct whose table could not be made never
    // reaches the collection set.
    try {
        detail::run_construction_hooks(this);
    } catch (...) {
        detail::release_struct_words(this);
        discard_data_and_dims();
        throw;
    }
}

void ryArray_tag::copy_header(ryArray_tag* h, const ryArray_tag& s)
{
    // Completing the dimensions of an opaque source fills a cache of its own;
    // the value it describes does not change.
    const_cast<ryArray_tag&>(s)._complete_opaque_dimensions();
    h->cb_ = nullptr;
    h->cache_link_ = nullptr;
    h->class_id_ = s.class_id_;
    h->scope_ = 0;
    h->refcount_ = 1;
    h->internal_refs_ = 0;
    h->flags_ = s.load_flags() & ~flags::not_copied_by_copy_header;
    h->list_slot_ = 0;
    h->root_ = nullptr;
    h->pdata_ = nullptr;
    h->int_dims_ = nullptr;
    h->word1_ = h->word2_ = h->word3_ = nullptr;
    if (s.dims_inline()) {
        h->dim0_ = s.dim0_;
        h->dim1_ = s.dim1_;
    } else {
        std::size_t k = static_cast<std::size_t>(s.dim1_);
        std::uint64_t* list = allocate_dims_block(k);
        std::memcpy(list, s.dims_list(), k * sizeof(std::uint64_t));
        h->dim0_ = reinterpret_cast<std::uint64_t>(list);
        h->dim1_ = k;
    }
    if (s.class_id_ == ryOPAQUE_CLASS) {
        h->word1_ = s.word1_;
        h->word2_ = s.word2_;
    } else if (s.class_id_ == rySTRUCT_CLASS || s.class_id_ == ryOBJECT_CLASS) {
        try {
            if (s.word3_ != nullptr) {
                h->word3_ = detail::fallible_new<detail::ObjectClassRecord>(*static_cast<const detail::ObjectClassRecord*>(s.word3_));
            }
        } catch (...) {
            h->free_dims_list();
            throw;
        }
        ::new (name_table_storage(h)) matrix::internal::name_table_ptr(detail::struct_name_table(&s));
    }
    try {
        detail::run_construction_hooks(h);
    } catch (...) {
        detail::release_struct_words(h);
        h->word1_ = h->word2_ = h->word3_ = nullptr;
        h->free_dims_list();
        throw;
    }
}

namespace matrix::detail::noninlined::ry_array_api {
const char* ryArrayClassIDName(ryClassID id)
{
    unsigned u = static_cast<unsigned>(id);
    return u < 32 ? matrix::detail::class_name_table[u].text : "";
}

ryClassID ryClassIDFromClassName(const char* name)
{
    if (name == nullptr || *name == '\0') {
        return ryUNKNOWN_CLASS;
    }
    std::size_t len = std::strlen(name);
    for (int i = 0; i < 32; ++i) {
        const auto& e = matrix::detail::class_name_table[i];
        if (e.length == len && std::memcmp(e.text, name, len) == 0) {
            return static_cast<ryClassID>(i);
        }
    }
    return ryUNKNOWN_CLASS;
}

std::size_t ryGetElementSizeofClassID(ryClassID id, bool complex)
{
    return matrix::detail::element_size(static_cast<int>(id) + (complex ? 32 : 0));
}

bool ryIsNumericArrayType(int type_code) { return matrix::detail::is_numeric_type(type_code); }
}  // namespace matrix::detail::noninlined::ry_array_api
