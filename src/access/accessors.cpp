/*
 * Reads and changes array headers, dimensions, data blocks and container slots. The functions in
 * ry_array_api take a valid array as given, while those in the published namespace put null, class
 * or bounds checks in front of the same work. Element counts are read after the dimensions have
 * been completed, because an opaque array may not have filled them in yet. Storing into a
 * container settles who owns the element, records the container with the root service and sets the
 * slot. Optional services are reached through tables of function pointers, which are tested before
 * the call.
 */
#include "access/accessors.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/init_module.h"
#include "access/last_error.h"
#include "access/predicates.h"
#include "access/setters.h"
#include "core/field_names.h"
#include "diag/diag.h"
#include "errors/raise.h"
#include "except/except.h"
#include "gc/gc.h"
#include "i18n/i18n.h"
#include "log/log.h"
#include "memory/alloc_list.h"
#include "memory/containment.h"
#include "memory/array_list.h"
#include "memory/control_block.h"
#include "memory/copies.h"
#include "memory/scope.h"
#include "memory/sharing.h"

namespace matrix::detail {

namespace {

// Byte sizes and slot counts given to callers saturate at byte_size_cap.
constexpr auto sat_add = checked::sat_add<byte_size_cap>;
constexpr auto sat_mul = checked::sat_mul<byte_size_cap>;

std::uint64_t fields_of(const ryArray_tag* a) { return static_cast<std::uint64_t>(field_count(a)); }

}  // namespace

// Returns the slot block and, through count, how many slots it has: one per element for a cell,
// elements times fields otherwise. A 2-element struct with 3 fields gives 6. The dimensions must
// be completed first, or the element count would be read too early. The product saturates instead
// of wrapping.
ryArray_tag** get_element_slots(ryArray_tag* a, std::uint64_t* count)
{
    complete_opaque_dimensions(a);
    const std::uint64_t n = a->get_number_of_elements();
    *count = a->class_id_ == ryCELL_CLASS ? n : sat_mul(n, fields_of(a));
    return static_cast<ryArray_tag**>(a->pdata_);
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

namespace {

using matrix::detail::byte_size_cap;
using matrix::detail::completed;
using matrix::detail::sat_add;
using matrix::detail::sat_mul;

// Ordinary and internal references count alike here. The first counter is widened to 64 bits so
// that the sum is formed in 64-bit arithmetic.
bool referenced_more_than_once(const ryArray_tag* a) { return std::uint64_t{a->refcount_} + a->internal_refs_ > 1; }

void verify_gc_thread(const ryArray_tag* a)
{
    // The thread check runs just for classes that the root service tracks, and then only when
    // startup found garbage collector diagnostics supported.
    if (startup_state().gc_diagnostics_supported && is_root_tracked_class(a->class_id_)) {
        Tarnwheel::lifecycle_basis::gc::VerifyThreadIsGcCompatible();
    }
}

bool is_child_of(const ryArray_tag* e, const ryArray_tag* container)
{
    // Without the service, or when either array has no root record, the answer is false, and
    // callers then treat the element as not yet held by the container.
    auto f = root_record_seams().is_child_of;
    return e->root_ != nullptr && container->root_ != nullptr && f != nullptr && f(e, container);
}

void add_root_container(ryArray_tag* e, ryArray_tag* container)
{
    if (auto f = root_record_seams().add_root_container) {
        f(e, container);
    }
}

// A reference-holding element held elsewhere is stored as a shared-data
// copy (one reference of the shared array released), unless the container
// already holds it.
ryArray_tag* own_reference_element(ryArray_tag* v, ryArray_tag* container)
{
    // All four conditions must hold for a copy: an element that is null, untracked, singly
    // referenced or already a child of this container is stored as it is. The caller's reference
    // passes to the returned array in either case, so v must not be used afterwards.
    if (v != nullptr && is_root_tracked_class(v->class_id_) && referenced_more_than_once(v) &&
        !is_child_of(v, container)) {
        unique_ryarray_ptr c = do_shared_copy(v);
        matrix::destroyArray(v);
        return c.release();
    }
    return v;
}

// One answer for every caller: the containment services.
bool has_cycle_detection_contents(const ryArray_tag* a)
{
    return matrix::detail::noninlined::ry_array_api::ryHasCycleDetectionContents(a);
}

bool should_contain_internal_reference(const ryArray_tag* a)
{
    return matrix::detail::noninlined::ry_array_api::ryShouldArrayContainInternalReference(a);
}

std::uint64_t field_names_bytes(const ryArray_tag* a)
{
    return matrix::internal::get_field_names_size(struct_name_table(a));
}

// The byte count of an array that is not a container.
bool leaf_bytes(const ryArray_tag* a, std::uint64_t& bytes)
{
    // The size of an opaque array can come only from its class operation. When that is missing or
    // fails, the result is false and bytes keeps its old value, which ryGetNumberOfBytes relies on
    // for elements.
    if (a->class_id_ == ryOPAQUE_CLASS) {
        auto f = class_ops(ryOPAQUE_CLASS).byte_size;
        std::uint64_t b = 0;
        if (f == nullptr || !f(a, &b)) {
            return false;
        }
        bytes = sat_add(bytes, b);
        return true;
    }
    ryArray_tag* m = completed(a);
    const std::uint64_t esize = ryGetElementSize(m);
    if (m->is_sparse()) {
        // Sparse storage is counted by capacity, not by entries in use: one value and one 8-byte
        // row index per nzmax slot, plus n + 1 column starts. With 8-byte values, nzmax 10 and 3
        // columns this is 80 + 8 * 14 = 192 bytes.
        const std::uint64_t cap = ryGetNzmax(m);
        const std::uint64_t indices = sat_add(sat_add(cap, m->get_n()), 1);
        bytes = sat_add(bytes, sat_add(sat_mul(esize, cap), sat_mul(8, indices)));
    } else {
        bytes = sat_add(bytes, sat_mul(esize, m->get_number_of_elements()));
    }
    return true;
}

// A container's own bytes: its slots, its field-name table and one header
// for every element it holds.
std::uint64_t own_container_bytes(ryArray_tag* c, std::uint64_t& slots)
{
    detail::complete_opaque_dimensions(c);
    const std::uint64_t n = c->get_number_of_elements();
    // For a cell this is already the whole slot block. For a struct or object it is multiplied by
    // the field count below: with 8-byte slots, 2 elements and 3 fields, 16 becomes 48 before the
    // names are added.
    std::uint64_t own = sat_mul(element_size(c->class_id_), n);
    slots = n;
    if (c->class_id_ == rySTRUCT_CLASS || c->class_id_ == ryOBJECT_CLASS) {
        own = sat_mul(own, matrix::detail::fields_of(c));
        slots = sat_mul(n, matrix::detail::fields_of(c));
        own = sat_add(own, field_names_bytes(c));
    }
    auto* const* e = static_cast<ryArray_tag* const*>(c->pdata_);
    // A container without a block has no slots to walk. Setting slots to 0 also keeps
    // ryGetNumberOfBytes from reading through the null pointer later.
    if (e == nullptr) {
        slots = 0;
    }
    for (std::uint64_t k = 0; k < slots; ++k) {
        if (e[k] != nullptr) {
            own = sat_add(own, sizeof(ryArray_tag));
        }
    }
    return own;
}

}  // namespace

// --- class predicates ------------------------------------------------------------------------

bool ryIsNumeric(const ryArray_tag* a) { return a->has_flag(flags::numeric); }
bool ryIsCell(const ryArray_tag* a) { return a->class_id_ == ryCELL_CLASS; }
// True for objects too, unlike ryIsStructClass, because both classes store their elements as field
// slots.
bool ryIsStruct(const ryArray_tag* a) { return a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS; }
bool ryIsStructClass(const ryArray_tag* a) { return a->class_id_ == rySTRUCT_CLASS; }
bool ryIsLogical(const ryArray_tag* a) { return a->class_id_ == ryLOGICAL_CLASS; }
bool ryIsChar(const ryArray_tag* a) { return a->class_id_ == ryCHAR_CLASS; }
bool ryIsDouble(const ryArray_tag* a) { return a->class_id_ == ryDOUBLE_CLASS; }
bool ryIsSingle(const ryArray_tag* a) { return a->class_id_ == rySINGLE_CLASS; }
bool ryIsFloat(const ryArray_tag* a) { return a->class_id_ == ryDOUBLE_CLASS || a->class_id_ == rySINGLE_CLASS; }
bool ryIsInt8(const ryArray_tag* a) { return a->class_id_ == ryINT8_CLASS; }
bool ryIsUint8(const ryArray_tag* a) { return a->class_id_ == ryUINT8_CLASS; }
bool ryIsInt16(const ryArray_tag* a) { return a->class_id_ == ryINT16_CLASS; }
bool ryIsUint16(const ryArray_tag* a) { return a->class_id_ == ryUINT16_CLASS; }
bool ryIsInt32(const ryArray_tag* a) { return a->class_id_ == ryINT32_CLASS; }
bool ryIsUint32(const ryArray_tag* a) { return a->class_id_ == ryUINT32_CLASS; }
bool ryIsInt64(const ryArray_tag* a) { return a->class_id_ == ryINT64_CLASS; }
bool ryIsUint64(const ryArray_tag* a) { return a->class_id_ == ryUINT64_CLASS; }
bool ryIsInteger(const ryArray_tag* a) { return matrix::detail::is_integer_class(a->class_id_); }
// Gives the same answer as ryIsUint64: an index array is recognized by its class alone.
bool ryIsIndex(const ryArray_tag* a) { return a->class_id_ == ryUINT64_CLASS; }
bool ryIsFunctionHandle(const ryArray_tag* a) { return a->class_id_ == ryFUNCTION_CLASS; }
bool ryIsOpaque(const ryArray_tag* a) { return a->class_id_ == ryOPAQUE_CLASS; }
bool ryIsObject(const ryArray_tag* a) { return a->class_id_ == ryOBJECT_CLASS; }
bool ryIsComplex(const ryArray_tag* a) { return a->is_complex(); }
bool ryIsSparse(const ryArray_tag* a) { return a->is_sparse(); }
bool ryIsFromGlobalWS(const ryArray_tag* a) { return a->has_flag(flags::from_global_workspace); }
bool ryIsScalarDoubleFlagSet(const ryArray_tag* a) { return a->has_flag(flags::scalar_double); }
bool ryIsDataPrivate(const ryArray_tag* a) { return a->has_flag(flags::data_private); }
bool ryIsShareDataPrivate(const ryArray_tag* a) { return a->has_flag(flags::share_data_private); }

// --- header flag and field setters ---------------------------------------------------------

void ryMarkImagData(ryArray_tag* a) { a->set_flag(flags::complex); }

void rySetFromGlobalWS(ryArray_tag* a, bool on)
{
    if (on) {
        a->set_flag(flags::from_global_workspace);
    } else {
        a->clear_flag(flags::from_global_workspace);
    }
}

// The cast to 8 bits drops whatever lies above the user bits after the shift.
std::uint8_t ryGetUserBits(const ryArray_tag* a) { return static_cast<std::uint8_t>(a->flags_ >> flags::user_bits_shift); }

void rySetUserBits(ryArray_tag* a, int bits)
{
    // Only the low 8 bits of the argument are stored, so 0x1ff is kept as 0xff. The mask clears
    // the old value first and leaves the other flags untouched.
    a->flags_ = (a->flags_ & ~flags::user_bits_mask) |
                (static_cast<std::uint32_t>(bits & 0xff) << flags::user_bits_shift);
}

void rySetScalarDoubleFlag(ryArray_tag* a) { a->set_flag(flags::scalar_double); }
void ryClearScalarDoubleFlag(ryArray_tag* a) { a->clear_flag(flags::scalar_double); }

void rySetDataPrivateFlag(ryArray_tag* a, bool on)
{
    if (on) {
        // An array marked data-private must no longer count as coming from the cache, so the two
        // flags are switched together.
        a->clear_flag(flags::from_cache);
        a->set_flag(flags::data_private);
    } else {
        a->clear_flag(flags::data_private);
    }
}

void rySetShareDataPrivateFlag(ryArray_tag* a, bool on)
{
    if (on) {
        a->clear_flag(flags::from_cache);
        a->set_flag(flags::data_private | flags::share_data_private);
        a->set_data_sharing_single_threaded(true);
    } else {
        // Both flags go together: this also clears data_private when it had been set on its own
        // through rySetDataPrivateFlag.
        a->clear_flag(flags::data_private | flags::share_data_private);
    }
}

void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax)
{
    // The count is kept as an integer inside a pointer-sized word, not as an address. ryGetNzmax
    // reverses the cast, so this word must never be dereferenced or freed.
    a->word3_ = reinterpret_cast<void*>(static_cast<std::uintptr_t>(nzmax));
}

void rySetIr(ryArray_tag* a, ztIndex* ir)
{
    // Unless the data is private, the new block leaves the allocation list before the array keeps
    // it. The previous block is only overwritten here, not freed, so a caller that still needs to
    // release it must fetch it first.
    if (!a->has_flag(flags::data_private)) {
        matrix::internal::removeFromAllocList(ir);
    }
    a->word1_ = ir;
}

void rySetJc(ryArray_tag* a, ztIndex* jc)
{
    // Same order as in rySetIr: the block leaves the allocation list first, and the previous
    // pointer is overwritten without being freed.
    if (!a->has_flag(flags::data_private)) {
        matrix::internal::removeFromAllocList(jc);
    }
    a->word2_ = jc;
}

void rySetData(ryArray_tag* a, void* block, ryArray_tag::custom_deleter_t deleter)
{
    a->set_pdata_untrusted(block, deleter);
}

// --- dimensions and counts -----------------------------------------------------------------

std::size_t ryGetNumberOfDimensions(const ryArray_tag* a) { return a->number_of_dims(); }

const std::uint64_t* ryGetDimensions(const ryArray_tag* a) { return completed(a)->get_dimensions(); }

std::size_t ryGetNumberOfElements(const ryArray_tag* a) { return completed(a)->get_number_of_elements(); }

std::size_t ryGetM(const ryArray_tag* a)
{
    if (a->has_flag(flags::opaque_dims_incomplete)) [[unlikely]] {
        // The return value is dropped because completion changes the array itself; get_m then
        // reads the filled-in dimension. Testing the flag first keeps the usual call down to a few
        // loads.
        completed(a);
    }
    return a->get_m();
}

std::size_t ryGetN(const ryArray_tag* a)
{
    if (a->has_flag(flags::opaque_dims_incomplete)) [[unlikely]] {
        completed(a);
    }
    return a->get_n();
}

void rySetM(ryArray_tag* a, std::size_t m)
{
    // Dimensions are stored either inside the header or in a separate list, and the first one must
    // be written where the array really keeps it. The data block is neither resized nor checked
    // against the new count.
    if (a->dims_inline()) {
        a->dim0_ = m;
    } else {
        const_cast<std::uint64_t*>(a->dims_list())[0] = m;
    }
    // The scalar-double flag depends on the dimensions, so it has to be recomputed after this
    // change.
    matrix::detail::update_scalar_double(a);
}

bool ryIsEmpty(const ryArray_tag* a)
{
    // A colon object gets its count from a class operation when one is installed, so its
    // dimensions need not be completed just to test for emptiness.
    if (a->has_flag(flags::colon_object)) {
        auto count = matrix::detail::class_operations().colon_count;
        return (count != nullptr ? count(a) : completed(a)->get_number_of_elements()) == 0;
    }
    ryArray_tag* m = completed(a);
    const std::size_t k = m->number_of_dims();
    // Looking for a zero dimension avoids forming the product, which could overflow. A 3x0x5 array
    // returns true at d = 1.
    for (std::size_t d = 0; d < k; ++d) {
        if (m->dim(d) == 0) {
            return true;
        }
    }
    return false;
}

std::size_t ryGetElementSize(const ryArray_tag* a)
{
    // While the dimensions of an opaque array are incomplete the size is reported as 0; this
    // function does not trigger their completion.
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        return 0;
    }
    // The size table holds the complex variant of a class 32 entries above the real one, so the
    // flag selects the entry.
    return element_size(a->class_id_ + (a->has_flag(flags::complex) ? 32 : 0));
}

ztIndex ryCalcSingleSubscript(const ryArray_tag* a, std::size_t count, const ztIndex* subs)
{
    ryArray_tag* m = completed(a);
    const std::size_t k = count < m->number_of_dims() ? count : m->number_of_dims();
    ztIndex index = 0;
    ztIndex stride = 1;
    // Subscripts are zero-based and the first dimension varies fastest. For a 3x4x2 array and
    // subscripts 1, 2, 1 the sum is 1 + 2 * 3 + 1 * 12 = 19. Subscripts beyond the number of
    // dimensions are ignored, and the caller keeps the others in range.
    for (std::size_t d = 0; d < k; ++d) {
        index += subs[d] * stride;
        stride *= m->dim(d);
    }
    return index;
}

// Containers are walked with a list of open frames, not by recursion. A
// container's total (its own bytes plus everything below it) is remembered
// once it is complete, so a container held in several slots is counted in
// each of them without being walked again; a container met again while it
// is still open holds itself, and that slot adds only its header's bytes.
bool ryGetNumberOfBytes(const ryArray_tag* a, std::uint64_t* result)
{
    if (a == nullptr || result == nullptr) {
        return false;
    }
    *result = 0;
    // An array that is not a container needs no walk. Here a size that cannot be determined makes
    // the whole call return false, unlike inside a container.
    if (!is_container_class(a->class_id_)) {
        std::uint64_t bytes = 0;
        const bool ok = leaf_bytes(a, bytes);
        *result = bytes;
        return ok;
    }
    // One container being walked: next is the slot to visit, and total starts with the container's
    // own bytes and grows as its slots are counted.
    struct Frame {
        ryArray_tag* c;
        std::uint64_t slots;
        std::uint64_t next;
        std::uint64_t total;
    };
    std::vector<Frame> frames;
    std::unordered_map<const ryArray_tag*, std::uint64_t> done;  // complete totals
    std::unordered_map<const ryArray_tag*, bool> open;
    // Opens a container: its own bytes are counted at once, its frame goes on top of the stack,
    // and it is marked open so that a slot leading back to it is recognized.
    auto enter = [&](ryArray_tag* c) {
        std::uint64_t slots = 0;
        const std::uint64_t own = own_container_bytes(c, slots);
        frames.push_back({c, slots, 0, own});
        open[c] = true;
    };
    enter(const_cast<ryArray_tag*>(a));
    std::uint64_t grand = 0;
    while (!frames.empty()) {
        Frame& f = frames.back();
        if (f.next == f.slots) {
            // The values are copied out before pop_back, which ends the life of the frame that f
            // refers to.
            const std::uint64_t total = f.total;
            ryArray_tag* c = f.c;
            frames.pop_back();
            open.erase(c);
            done[c] = total;
            if (frames.empty()) {
                grand = total;
            } else {
                // After the pop, the last frame is the container that led here, so the finished
                // total is added to its parent.
                frames.back().total = sat_add(frames.back().total, total);
            }
            continue;
        }
        // The index moves on before the element is examined, so when a nested container closes,
        // its parent resumes at the following slot.
        ryArray_tag* e = static_cast<ryArray_tag* const*>(f.c->pdata_)[f.next++];
        if (e == nullptr) {
            continue;
        }
        if (!is_container_class(e->class_id_)) {
            std::uint64_t bytes = 0;
            // The result is ignored on purpose: an element that cannot be sized leaves bytes at 0,
            // and its header has already been counted by own_container_bytes.
            leaf_bytes(e, bytes);
            f.total = sat_add(f.total, bytes);
            continue;
        }
        // A container found complete adds its remembered total again. If an inner cell of 100
        // bytes sits in two slots, the first visit walks it and the second takes 100 from done,
        // giving 200 in all.
        if (auto it = done.find(e); it != done.end()) {
            f.total = sat_add(f.total, it->second);
            continue;
        }
        // An open container is an ancestor of the current slot or the container itself. Entering
        // it again would never end.
        if (open.count(e) != 0) {
            continue;
        }
        enter(e);  // f is not used after this: the frames may move
    }
    *result = grand;
    return true;
}

// --- data and sparse fields ----------------------------------------------------------------

void* ryGetData(const ryArray_tag* a) { return a->pdata_; }
ryChar* ryGetChars(const ryArray_tag* a) { return static_cast<ryChar*>(a->pdata_); }

namespace {
void require_real(const ryArray_tag* a, const char* function)
{
    // Acts only when diagnostics are set to terminate; otherwise a complex array passes through
    // and the caller gets the block pointer all the same.
    if (a->is_complex() && foundation::core::diag::fl_diag_terminate()) {
        foundation::core::diag::terminate("!pa->is_complex()", "array_api", __LINE__, function);
    }
}
}  // namespace

double* ryGetPr(const ryArray_tag* a)
{
    require_real(a, "double* matrix::detail::noninlined::ry_array_api::ryGetPr(const ryArray*)");
    return static_cast<double*>(a->pdata_);
}

void rySetPr(ryArray_tag* a, double* block)
{
    require_real(a, "void matrix::detail::noninlined::ry_array_api::rySetPr(ryArray*, double*)");
    a->set_pdata_untrusted(block, nullptr);
}

ztIndex* ryGetIr(const ryArray_tag* a) { return static_cast<ztIndex*>(a->word1_); }
ztIndex* ryGetJc(const ryArray_tag* a) { return static_cast<ztIndex*>(a->word2_); }
std::size_t ryGetNzmax(const ryArray_tag* a) { return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(a->word3_)); }

// --- class name and id ---------------------------------------------------------------------

ryClassID ryGetClassID(const ryArray_tag* a)
{
    // Only opaque and object arrays can report another identifier.
    if (a->class_id_ != ryOPAQUE_CLASS && a->class_id_ != ryOBJECT_CLASS) {
        return static_cast<ryClassID>(a->class_id_);
    }
    // The lookup may need a modifiable array, so the const is cast away here.
    return static_cast<ryClassID>(const_cast<ryArray_tag*>(a)->_get_class_id_non_trivial());
}

const char* ryGetClassName(const ryArray_tag* a) noexcept
{
    if (a->class_id_ == ryOPAQUE_CLASS) {
        auto f = opaque_seams().class_name;
        return f != nullptr ? f(a) : matrix::detail::class_name_table[ryOPAQUE_CLASS].text;
    }
    if (a->class_id_ == ryOBJECT_CLASS) {
        const char* name = object_class_record(const_cast<ryArray_tag*>(a)).class_name;
        // An object whose class record has no name yields an empty string, so the strcmp in
        // ryIsClass gets a readable pointer.
        return name != nullptr ? name : "";
    }
    // The conversion to unsigned turns a negative identifier into a large one, so a single
    // comparison keeps both ends within the 32 table entries.
    const unsigned id = static_cast<unsigned>(a->class_id_);
    return id < 32 ? matrix::detail::class_name_table[id].text : "";
}

bool ryIsClass(const ryArray_tag* a, const char* name)
{
    if (a->class_id_ == ryOPAQUE_CLASS) {
        // For an opaque array the installed service has the last word, and it receives name as
        // given. The comparison below handles the remaining cases, where a null name matches
        // nothing.
        if (auto f = opaque_seams().is_class) {
            return f(a, name);
        }
    }
    return name != nullptr && std::strcmp(ryGetClassName(a), name) == 0;
}

// --- struct fields -------------------------------------------------------------------------

int ryGetNumberOfFields(const ryArray_tag* a) { return a->get_number_of_struct_fields(); }
const char* const* ryGetFieldNames(const ryArray_tag* a) { return a->get_struct_field_names(); }

const char* ryGetFieldNameByNumber(const ryArray_tag* a, int k)
{
    // The range is tested before the name table is touched, so an array that reports no fields
    // returns null for every k.
    if (k < 0 || k >= a->get_number_of_struct_fields()) {
        return nullptr;
    }
    return a->get_struct_field_names()[k];
}

int ryGetFieldNumber(const ryArray_tag* a, const char* name)
{
    // Arrays without fields answer -1, the value that the by-name functions below test for as "no
    // such field".
    if (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS) {
        return -1;
    }
    return matrix::internal::find_field_name(struct_name_table(a), name);
}

// --- container elements --------------------------------------------------------------------

ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i) { return static_cast<ryArray_tag* const*>(a->pdata_)[i]; }

// Field values are stored element by element: with 3 fields, element 2 and field 1 is slot 2 * 3 +
// 1 = 7. Neither index is checked here; the published version does that.
ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k)
{
    return static_cast<ryArray_tag* const*>(
        a->pdata_)[i * static_cast<ztIndex>(a->get_number_of_struct_fields()) + static_cast<ztIndex>(k)];
}

ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name)
{
    const int k = ryGetFieldNumber(a, name);
    return k < 0 ? nullptr : ryGetFieldByNumber(a, i, k);
}

// Hands value over to the container and overwrites the slot without releasing what it held, so it
// suits slots that are empty or whose old element the caller has already taken. ryReplaceCell is
// the variant that releases the old element.
void rySetCell(ryArray_tag* a, ztIndex i, ryArray_tag* value)
{
    // Sharing is resolved first, because this step may return a different array; the later steps
    // and the slot must use that one.
    ryArray_tag* e = own_reference_element(value, a);
    e = prepareElementForContainment(e);
    if (e != nullptr && is_root_tracked_class(e->class_id_)) {
        add_root_container(e, a);
    }
    verify_gc_thread(a);
    static_cast<ryArray_tag**>(a->pdata_)[i] = e;
}

void rySetFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value)
{
    // Turns element and field into one flat slot index, so struct fields follow the same storing
    // rules as cells.
    rySetCell(a, i * static_cast<ztIndex>(a->get_number_of_struct_fields()) + static_cast<ztIndex>(k), value);
}

void rySetField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value)
{
    const int k = ryGetFieldNumber(a, name);
    // An unknown name changes nothing, and value then stays with the caller, who still has to
    // release it.
    if (k >= 0) {
        rySetFieldByNumber(a, i, k, value);
    }
}

// Stores value in the slot and releases the element it replaces; a null value empties the slot.
// Elements with cycle detection contents, in a container that keeps internal references, have
// their reference registered, while others follow the path of rySetCell. The slot is overwritten
// before the old element is destroyed, so it does not point at a released array.
void ryReplaceCell(ryArray_tag* a, ztIndex i, ryArray_tag* value)
{
    verify_gc_thread(a);
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    ryArray_tag* old = slots[i];
    if (value != nullptr && value == old) {
        // Storing the element its slot already holds: releasing the old one
        // would free what stays stored.
        return;
    }
    const bool internal = should_contain_internal_reference(a);
    const auto& seams = root_record_seams();
    const auto& refs = object_ref_count_seams();
    if (value != nullptr && has_cycle_detection_contents(value) && internal) {
        ryArray_tag* e = value;
        // An element also held elsewhere gets its own header first, so that the internal reference
        // registered below belongs to this container's copy and not to the other holders.
        if (is_root_tracked_class(e->class_id_) && referenced_more_than_once(e)) {
            unique_ryarray_ptr c = do_shared_copy(e);
            matrix::destroyArray(e);
            e = c.release();
        }
        slots[i] = e;
        // The reference service is told whether the container itself holds tracked references,
        // which is why the container is queried and not the element.
        if (refs.add_reference != nullptr) {
            refs.add_reference(e, matrix::detail::holdsTrackedReferences(a));
        }
        rySetArrayScope(e, ryMEMBER_SCOPE);
        add_root_container(e, a);
    } else if (value != nullptr) {
        ryArray_tag* e = own_reference_element(value, a);
        if (is_root_tracked_class(e->class_id_)) {
            add_root_container(e, a);
        }
        e = prepareElementForContainment(e);
        slots[i] = e;
        // Preparing the element may have produced another array or given it a root record, so the
        // link to the container is checked again and added where it is missing.
        if (e != nullptr && e->root_ != nullptr && !is_child_of(e, a)) {
            add_root_container(e, a);
        }
    } else {
        slots[i] = nullptr;
    }
    if (old != nullptr && has_cycle_detection_contents(old) && internal) {
        // When nobody else holds the old element, its root record can be dropped directly.
        // Otherwise a shared copy takes its place, so that the internal reference is removed from
        // that copy and the remaining holders keep theirs.
        if (!referenced_more_than_once(old)) {
            if (seams.unroot != nullptr) {
                seams.unroot(old);
            }
        } else {
            unique_ryarray_ptr c = do_shared_copy(old);
            matrix::destroyArray(old);
            old = c.release();
        }
        if (refs.remove_reference != nullptr) {
            refs.remove_reference(old);
        }
    }
    // This gives up the container's hold on the old element, or on the shared copy that replaced
    // it above.
    matrix::destroyArray(old);
}

void ryReplaceFieldByNumber(ryArray_tag* a, ztIndex i, int k, ryArray_tag* value)
{
    ryReplaceCell(a, i * static_cast<ztIndex>(a->get_number_of_struct_fields()) + static_cast<ztIndex>(k), value);
}

void ryReplaceField(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value)
{
    const int k = ryGetFieldNumber(a, name);
    if (k >= 0) {
        ryReplaceFieldByNumber(a, i, k, value);
    }
}

// --- properties ----------------------------------------------------------------------------

ryArray_tag* ryGetPropertyShared(const ryArray_tag* a, ztIndex i, const char* name)
{
    const auto& s = opaque_seams();
    // The service must exist, and the optional test for this array must agree when it is
    // installed; a missing test counts as agreement. Null and non-opaque arrays go straight to the
    // error at the end.
    if (a != nullptr && a->class_id_ == ryOPAQUE_CLASS && s.get_property != nullptr &&
        (s.has_get_property == nullptr || s.has_get_property(a))) {
        const char* subsystem = s.subsystem_name != nullptr ? s.subsystem_name(a) : nullptr;
        // A subsystem that reports itself as "unknown" is refused, while one without a name is let
        // through.
        if (subsystem == nullptr || std::strcmp(subsystem, "unknown") != 0) {
            return s.get_property(const_cast<ryArray_tag*>(a), i, name);
        }
    }
    ryErrMsgId(NUMORA::legacy_two_part::invalidInput("ryGetProperty"));
}

void rySetPropertyShared(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value)
{
    const auto& s = opaque_seams();
    if (a != nullptr && a->class_id_ == ryOPAQUE_CLASS && s.set_property != nullptr &&
        (s.has_set_property == nullptr || s.has_set_property(a))) {
        // The subsystem takes its own reference when it keeps the value.
        s.set_property(a, i, name, const_cast<ryArray_tag*>(value));
        return;
    }
    // Reached when the array is not opaque, no setter is installed or the array's own test
    // declined it.
    ryErrMsgId(NUMORA::legacy_two_part::invalidInput("rySetProperty"));
}

ryArray_tag* ryGetProperty(const ryArray_tag* a, ztIndex i, const char* name)
{
    try {
        matrix::arraylist_alloclist_errormode_guard guard(static_cast<ErrorMode>(0xFFFFFFFFu));
        ryArray_tag* r = ryGetPropertyShared(a, i, name);
        if (r != nullptr) {
            // The caller receives an array it can own alone. If unsharing had to produce a
            // different array, the property was reference-counted, which diagnostics treat as a
            // fatal surprise; without them the new array is simply used.
            ryArray_tag* u = ryUnshare(r);
            if (u != r && foundation::core::diag::fl_diag_terminate()) {
                foundation::core::diag::terminate(
                    "Unexpected reference-counted property returned from ryGetPropertyShared", "array_api",
                    __LINE__,
                    "ryArray* matrix::detail::noninlined::ry_array_api::ryGetProperty(ryArray*, ztIndex, const char*)");
            }
            if (u != nullptr) {
                r = u;
            }
            // The result goes on the guard's keep list before the guard ends at the return.
            guard.keep.push_back(r);
        }
        return r;
    } catch (const Tarnwheel::System::InterruptException&) {
        // An interrupt has to reach the host, so it is passed on. Every other exception becomes a
        // null result, which a caller cannot tell from a property that came back as null.
        throw;
    } catch (...) {
        return nullptr;
    }
}

namespace {

const foundation::log::basic_diagnostic_logger& property_logger()
{
    static const foundation::log::basic_diagnostic_logger logger("matrix::property");
    return logger;
}
// Binding this reference builds the logger while the program loads, so the failure path in
// rySetProperty does not have to construct it.
[[maybe_unused]] const auto& property_logger_at_load = property_logger();

}  // namespace

void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value)
{
    // Declared outside the try block so that the handlers and the end of the function can release
    // it.
    ryArray_tag* copy = nullptr;
    try {
        copy = ryCreateDeepCopy(value);
        // A null copy of a null value is legitimate and is passed on as null; a null copy of a
        // real value means that memory ran out.
        if (copy == nullptr && value != nullptr) {
            throw foundation::core::except::bad_alloc();
        }
        // The copy is ours even after this call succeeds, which is why the last line of the
        // function destroys it in the success case too.
        rySetPropertyShared(a, i, name, copy);
    } catch (const Tarnwheel::System::InterruptException&) {
        // The rethrow skips the release at the end, so the copy has to be destroyed here.
        matrix::destroyArray(copy);
        throw;
    } catch (...) {
        // The published interface has no failure result here: the failure
        // becomes the instance's last error, where the host can see it.
        std::string id;
        std::u16string message;
        describe_current_exception(id, message, u"Unknown failure while setting a property.");
        // Reporting can fail as well, for instance while building the log text. Swallowing that
        // keeps the exception from leaving the function and lets control reach the release of the
        // copy.
        try {
            matrix::setLastError(id, message, nullptr);
            const auto& logger = property_logger();
            if (logger.enables(16)) {
                logger.log(16, "rySetProperty(\"" + std::string(name != nullptr ? name : "") + "\") failed: " + id +
                                   ": " + fl::i18n::ustring_to_utf8(message));
            }
        } catch (...) {
        }
    }
    matrix::destroyArray(copy);
}

// --- scalars and text ----------------------------------------------------------------------

namespace {
// The block is passed separately from the array so that the compatibility version of ryGetScalar
// can read from its own view, while class and emptiness still come from the header.
double first_element(const ryArray_tag* a, const void* block)
{
    ryArray_tag* m = completed(a);
    // A sparse array with no stored entry has nothing at the start of its block, even though its
    // dimensions may be large, so it is treated as empty.
    const bool no_stored_entry = m->is_sparse() && ryGetNumNonZeroEl(m) == 0;
    // An array without elements reads nothing, whatever block it may hold.
    const bool empty = no_stored_entry || (!m->is_sparse() && m->get_number_of_elements() == 0);
    return element_to_double(block, m->class_id_, empty);
}
}  // namespace

double ryGetScalar(const ryArray_tag* a) { return first_element(a, a->pdata_); }

// Checks run from the general to the specific: exactly one element, not complex, flat data, then a
// range test for the wider classes. Each failure raises an error, so a normal return means that
// the value fits an int exactly.
int ryGetScalarInt(const ryArray_tag* a)
{
    ryArray_tag* m = completed(a);
    if (m->get_number_of_elements() != 1) {
        ryErrMsgId("NUMORA:ScalIntReq", NUMORA::matrix::arrayScalIntReq());
    }
    if (m->is_complex()) {
        ryErrMsgId("NUMORA:ScalIntReq", NUMORA::matrix::complexScalIntReq());
    }
    const int c = m->class_id_;
    const void* p = m->pdata_;
    if (p == nullptr || matrix::detail::class_data(c) != matrix::detail::ClassData::flat) {
        ryErrMsgId(NUMORA::legacy_two_part::NonNumInt());
    }
    auto from_floating = [](double v) -> int {
        // The range test comes first: converting a double outside the int
        // range (or NaN) is undefined, so only an in-range value is cast.
        if (!(v >= -2147483648.0 && v <= 2147483647.0)) {
            ryErrMsgId(NUMORA::legacy_two_part::IntVal());
        }
        const int t = static_cast<int>(v);
        // Casting back exposes a lost fraction: 3.0 returns 3, while 2.5 becomes 2, differs from
        // the original and is refused.
        if (static_cast<double>(t) != v) {
            ryErrMsgId(NUMORA::legacy_two_part::IntVal());
        }
        return t;
    };
    switch (c) {
    case ryLOGICAL_CLASS:
    case ryUINT8_CLASS:
        return *static_cast<const std::uint8_t*>(p);
    case ryCHAR_CLASS:
    case ryUINT16_CLASS:
        return *static_cast<const std::uint16_t*>(p);
    case ryINT8_CLASS:
        return *static_cast<const std::int8_t*>(p);
    case ryINT16_CLASS:
        return *static_cast<const std::int16_t*>(p);
    case ryINT32_CLASS:
        return *static_cast<const std::int32_t*>(p);
    case ryDOUBLE_CLASS:
        return from_floating(*static_cast<const double*>(p));
    case rySINGLE_CLASS:
        // Widening a float to double is exact, so the tests in from_floating judge the stored
        // value itself.
        return from_floating(*static_cast<const float*>(p));
    case ryUINT32_CLASS: {
        const std::uint32_t v = *static_cast<const std::uint32_t*>(p);
        // Only the upper bound matters for an unsigned value: 2147483647 is returned and
        // 2147483648 is refused.
        if (v > 2147483647u) {
            ryErrMsgId(NUMORA::legacy_two_part::IntTooBig());
        }
        return static_cast<int>(v);
    }
    case ryUINT64_CLASS: {
        const std::uint64_t v = *static_cast<const std::uint64_t*>(p);
        if (v > 2147483647u) {
            ryErrMsgId(NUMORA::legacy_two_part::IntTooBig());
        }
        return static_cast<int>(v);
    }
    case ryINT64_CLASS:
    default: {
        const std::int64_t v = *static_cast<const std::int64_t*>(p);
        // Both ends need a test for a signed value: -2147483648 still fits, and one less does not.
        if (v < -2147483648LL || v > 2147483647LL) {
            ryErrMsgId(NUMORA::legacy_two_part::IntTooBig());
        }
        return static_cast<int>(v);
    }
    }
}

int ryTxtCmp(const ryArray_tag* a, const char* text)
{
    if (a->class_id_ != ryCHAR_CLASS) {
        ryErrMsgId(NUMORA::legacy_two_part::string());
    }
    char* s = nullptr;
    // Either branch leaves s as a block that ryFreeEx releases below, so an installed converter
    // must allocate in a way that matches it.
    if (auto convert = text_seams().array_to_string) {
        s = convert(a);
    } else {
        ryArray_tag* m = completed(a);
        const auto* units = static_cast<const char16_t*>(m->pdata_);
        // A null block counts as zero units, so the view built from it is empty and the array
        // compares like "".
        const std::uint64_t n = units != nullptr ? m->get_number_of_elements() : 0;
        const std::string utf8 = fl::i18n::ustring_to_utf8(std::u16string_view(units, static_cast<std::size_t>(n)));
        s = static_cast<char*>(ryMallocEx(utf8.size() + 1));
        if (s != nullptr) {
            std::memcpy(s, utf8.c_str(), utf8.size() + 1);
        }
    }
    if (s == nullptr) {
        // A failed conversion must not look like a match, so it returns a nonzero value; a caller
        // cannot tell it from text that sorts earlier.
        return -1;
    }
    // strcmp stops at the first NUL, so characters after a NUL inside the array take no part in
    // the comparison. A null text is compared as empty.
    const int r = std::strcmp(s, text != nullptr ? text : "");
    ryFreeEx(s);
    return r;
}

// --- IEEE values ---------------------------------------------------------------------------

double ryGetEps() { return std::bit_cast<double>(std::uint64_t{0x3CB0000000000000}); }
double ryGetInf() { return std::bit_cast<double>(std::uint64_t{0x7FF0000000000000}); }
double ryGetNaN() { return std::bit_cast<double>(std::uint64_t{0xFFF8000000000000}); }
// NaN fails the comparison and so counts as not finite, without a separate test; in ryIsInf the
// same rule makes it not infinite.
bool ryIsFinite(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }
bool ryIsInf(double v) { return std::fabs(v) > std::numeric_limits<double>::max(); }
// A value is unordered with itself only when it is NaN.
bool ryIsNaN(double v) { return std::isunordered(v, v); }

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail::noninlined::ry_array_api::published {

std::size_t ryGetElementSize(const ryArray_tag* a) { return a == nullptr ? 0 : ry_array_api::ryGetElementSize(a); }
void* ryGetData(const ryArray_tag* a) { return a == nullptr ? nullptr : a->pdata_; }

void rySetData(ryArray_tag* a, void* block)
{
    if (a != nullptr) {
        a->set_pdata_untrusted(block, nullptr);
    }
}

double* ryGetPr(const ryArray_tag* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    // Complex data is refused with an error in every configuration, unlike the inner ryGetPr,
    // which reacts only when diagnostics terminate.
    if (a->is_complex()) {
        ryErrMsgId(NUMORA::matrix::illegalComplexArray());
    }
    return static_cast<double*>(a->pdata_);
}

void rySetPr(ryArray_tag* a, double* block)
{
    if (a == nullptr) {
        return;
    }
    // The check precedes the store, so a refused call leaves the array's data pointer as it was.
    if (a->is_complex()) {
        ryErrMsgId(NUMORA::matrix::illegalComplexArray());
    }
    a->set_pdata_untrusted(block, nullptr);
}

namespace {
// Class and complexity must both match exactly, so a typed pointer is not handed out for a block
// with another element layout. A null array matches nothing.
template <int ClassId, bool Complex>
bool has_typed_layout(const ryArray_tag* a)
{
    return a != nullptr && a->class_id_ == ClassId && a->is_complex() == Complex;
}
}  // namespace

// Defines four functions for one class: a getter and a setter each for real and complex data. A
// getter returns null on a mismatch; a setter returns 1 after storing and 0 when it left the array
// alone.
#define RY_DEFINE_TYPED(NAME, T, CLS)                                                                       \
    T* ryGet##NAME(const ryArray_tag* a)                                                                    \
    {                                                                                                       \
        return has_typed_layout<CLS, false>(a) ? static_cast<T*>(a->pdata_) : nullptr;                      \
    }                                                                                                       \
    T* ryGetComplex##NAME(const ryArray_tag* a)                                                             \
    {                                                                                                       \
        return has_typed_layout<CLS, true>(a) ? static_cast<T*>(a->pdata_) : nullptr;                       \
    }                                                                                                       \
    int rySet##NAME(ryArray_tag* a, T* block)                                                               \
    {                                                                                                       \
        if (!has_typed_layout<CLS, false>(a)) {                                                             \
            return 0;                                                                                       \
        }                                                                                                   \
        a->set_pdata_untrusted(block, nullptr);                                                             \
        return 1;                                                                                           \
    }                                                                                                       \
    int rySetComplex##NAME(ryArray_tag* a, T* block)                                                        \
    {                                                                                                       \
        if (!has_typed_layout<CLS, true>(a)) {                                                              \
            return 0;                                                                                       \
        }                                                                                                   \
        a->set_pdata_untrusted(block, nullptr);                                                             \
        return 1;                                                                                           \
    }
// Each numeric class listed in the included table becomes one expansion. The name is the stem with
// an s attached, so a stem X yields ryGetXs, ryGetComplexXs, rySetXs and rySetComplexXs.
#define RY_NUMERIC_CLASS(CLS, T, STEM, C_TYPE, C_COMPLEX_TYPE) RY_DEFINE_TYPED(STEM##s, T, CLS)
#include "core/classes.def"
#undef RY_DEFINE_TYPED

ryArray_tag* ryGetCell(const ryArray_tag* a, ztIndex i)
{
    if (a == nullptr || !is_container_class(a->class_id_)) {
        return nullptr;
    }
    // The bound is the number of slots the block holds: n for a cell, f * n
    // (element-major field values) for a struct or object, so a struct
    // without fields, whose block is NULL, has none.
    ryArray_tag* m = completed(a);
    const std::uint64_t n = m->get_number_of_elements();
    std::uint64_t slots = n;
    if (m->class_id_ != ryCELL_CLASS) {
        const int f = m->get_number_of_struct_fields();
        // mul_overflows also writes the product to slots. With 3 fields and 2 elements that is 6,
        // so index 5 is the last one accepted; a product that does not fit gives null.
        if (f <= 0 || checked::mul_overflows(static_cast<std::uint64_t>(f), n, &slots)) {
            return nullptr;
        }
    }
    return i < slots ? ry_array_api::ryGetCell(m, i) : nullptr;
}

ryArray_tag* ryGetFieldByNumber(const ryArray_tag* a, ztIndex i, int k)
{
    // The field index is tested here and the element index after completion, since the inner
    // function computes the slot without checks and a k past the last field would land in the next
    // element.
    if (a == nullptr || (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS) || k < 0 ||
        k >= a->get_number_of_struct_fields()) {
        return nullptr;
    }
    ryArray_tag* m = completed(a);
    return i < m->get_number_of_elements() ? ry_array_api::ryGetFieldByNumber(m, i, k) : nullptr;
}

ryArray_tag* ryGetField(const ryArray_tag* a, ztIndex i, const char* name)
{
    if (a == nullptr || (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS) || name == nullptr) {
        return nullptr;
    }
    ryArray_tag* m = completed(a);
    // The name is looked up by the inner function, which returns null when the struct has no such
    // field.
    return i < m->get_number_of_elements() ? ry_array_api::ryGetField(m, i, name) : nullptr;
}

}  // namespace matrix::detail::noninlined::ry_array_api::published

namespace matrix::detail::noninlined::ry_array_compat_sc_api {

double ryGetScalar(const ryArray_tag* a)
{
    const scData* view = a->get_scData();
    // A valid view takes precedence over the array's own block; without a view, or with one marked
    // invalid, the block in the header is read.
    const void* block = view != nullptr && view->m_valid ? view->m_pr : a->pdata_;
    return ry_array_api::first_element(a, block);
}

}  // namespace matrix::detail::noninlined::ry_array_compat_sc_api
