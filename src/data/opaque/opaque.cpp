/*
 * Connects opaque arrays to the subsystems that own their contents. A subsystem registers a name
 * and a table of functions; an array made with the resulting handle keeps that record in its first
 * class word, and an operation on the array finds the table through it and calls the matching
 * slot. Operations that cannot do without their slot go through checked_slot, while others test
 * the pointer and fall back to an answer of their own. register_opaque_operations hands the
 * operations to the layers above. Class lookups start from a name instead of an array and walk the
 * registered subsystems.
 */
#include "data/opaque/opaque.h"

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>

#include "core/init_module.h"
#include "data/opaque/registry.h"
#include "errors/raise.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "memory/gc_list.h"
#include "ry/operations.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix::detail::opaque {

namespace {

// The second class word: the object tag index in the low 32 bits, then the
// byte whose bit 0 is the heterogeneous mark.
constexpr std::uintptr_t heterogeneous_bit = std::uintptr_t{1} << 32;

// --- the class operations --------------------------------------------------------------------

// Destruction must not throw: a table without its release slots has nothing
// of its own to release, so a missing slot 3 or 15 releases nothing.
void release_opaque_contents(ryArray_tag* a)
{
    const xxInfo* info = info_of(a);
    if (info == nullptr || info->fcns == nullptr) {
        return;
    }
    // Here the subsystem keeps the contents itself: one call to slot 3 releases the whole array,
    // and pdata_ is not read as a list of elements.
    if (a->has_flag(matrix::flags::opaque_dims_incomplete)) {
        if (auto f = info->fcns->release_giblet) {
            f(a);
        }
        return;
    }
    auto** elements = static_cast<void**>(a->pdata_);
    auto release = info->fcns->release_element;
    if (elements == nullptr || release == nullptr) {
        return;
    }
    const std::uint64_t n = a->get_number_of_elements();
    for (std::uint64_t i = 0; i < n; ++i) {
        if (void* p = elements[i]) {
            // Cleared before the call, so that the array no longer refers to an element while it
            // is being released. For {p, NULL, q} the slot runs twice, for p and for q.
            elements[i] = nullptr;
            release(p, a);
        }
    }
}

// The number beside the member is the slot's number in the table, the value missing_slot puts into
// its error.
void complete_dimensions(ryArray_tag* a) { checked_slot(a, &xxFcnTable::complete_dimensions, 5)(a); }

bool arrays_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    return checked_slot(a, &xxFcnTable::equal, 38)(a, b, nan == NanHandling::NansEqual ? 1 : 0);
}

// Prefers the subsystem's own identity test; without one, equality stands in, with the last
// argument 1 asking for NaNs to count as equal.
bool arrays_identical(const ryArray_tag* a, const ryArray_tag* b)
{
    const xxInfo* info = info_of(a);
    if (info != nullptr && info->fcns != nullptr && info->fcns->identical != nullptr) {
        return info->fcns->identical(a, b, 1);
    }
    return checked_slot(a, &xxFcnTable::equal, 38)(a, b, 1);
}

// Writes *bytes only when the subsystem knows the size; on false the caller's value is untouched.
bool byte_size(const ryArray_tag* a, std::uint64_t* bytes)
{
    std::size_t n = 0;
    const bool known = checked_slot(a, &xxFcnTable::number_of_bytes, 34)(a, &n);
    if (known) {
        *bytes = n;
    }
    return known;
}

void share_giblet(ryArray_tag* s) { checked_slot(s, &xxFcnTable::add_giblet_reference, 4)(s); }

void copy_element(ryArray_tag* h, void* source, void** dst)
{
    checked_slot(h, &xxFcnTable::copy_element, 17)(h, source, dst);
}

void copy_element_for_indexing(ryArray_tag* h, void* source, void** dst)
{
    const xxInfo* info = info_of(h);
    if (info != nullptr && info->fcns != nullptr && info->fcns->copy_element_for_indexing != nullptr) {
        info->fcns->copy_element_for_indexing(h, source, dst);
        return;
    }
    copy_element(h, source, dst);
}

// Goes through checked_slot, whereas release_opaque_contents passes over a missing slot because
// destruction must not throw.
void release_element(void* value, ryArray_tag* a)
{
    checked_slot(a, &xxFcnTable::release_element, 15)(value, a);
}

const char* class_name(const ryArray_tag* a) { return checked_slot(a, &xxFcnTable::class_name, 33)(a); }
bool is_class(const ryArray_tag* a, const char* name) { return checked_slot(a, &xxFcnTable::is_class, 35)(a, name); }
bool is_a(const ryArray_tag* a, const char* text) { return checked_slot(a, &xxFcnTable::is_a, 39)(a, text); }
int class_id(const ryArray_tag* a) { return checked_slot(a, &xxFcnTable::class_id, 40)(a); }

const char* subsystem_name(const ryArray_tag* a)
{
    const xxInfo* info = info_of(a);
    return info != nullptr ? info->name : nullptr;
}

ryArray_tag* get_property(ryArray_tag* a, ztIndex i, const char* name)
{
    return checked_slot(a, &xxFcnTable::get_property, 10)(a, static_cast<std::size_t>(i), name);
}

void set_property(ryArray_tag* a, ztIndex i, const char* name, ryArray_tag* value)
{
    checked_slot(a, &xxFcnTable::set_property, 11)(a, static_cast<std::size_t>(i), name, value);
}

// Says no for the unknown subsystem even if its table has the slot.
bool has_get_property(const ryArray_tag* a)
{
    const xxInfo* info = info_of(a);
    return info != nullptr && info->fcns != nullptr && info->fcns->get_property != nullptr &&
           !is_unknown_subsystem(a);
}

bool has_set_property(const ryArray_tag* a)
{
    const xxInfo* info = info_of(a);
    return info != nullptr && info->fcns != nullptr && info->fcns->set_property != nullptr;
}

// Does not check handle: create_opaque_array and create_opaque_giblet test it first, and
// create_giblet relies on the test being absent. A null word2_ means object tag index 0 and no
// heterogeneous mark.
unique_ryarray_ptr make_opaque_array(const std::uint64_t* dims, std::size_t ndims, void* handle)
{
    unique_ryarray_ptr a = detail::do_create_numeric({dims, ndims}, ryOPAQUE_CLASS, ryREAL);
    a->word1_ = handle;
    a->word2_ = nullptr;
    internal::addToGcListIfActive(a.get());
    return a;
}

// A giblet is a 0-by-0 array whose flag says that the subsystem keeps the real dimensions. The
// same flag sends its release to slot 3 in release_opaque_contents, so an array without it would
// be released element by element.
unique_ryarray_ptr make_opaque_giblet(void* handle)
{
    const std::uint64_t dims[] = {0, 0};
    unique_ryarray_ptr a = make_opaque_array(dims, 2, handle);
    a->set_flag(matrix::flags::opaque_dims_incomplete);
    return a;
}

// The empty copy of an existing array keeps its subsystem record even when
// the subsystem has been removed since (the record outlives removal), so it
// never comes back empty.
ryArray_tag* create_giblet(const ryArray_tag* s) { return make_opaque_giblet(s->word1_).release(); }

// The slot writes its array into result; if it leaves result alone, the caller gets NULL.
// Ownership passes to the caller with release.
ryArray_tag* convert(const ryArray_tag* a, int target)
{
    matrix::unique_ryarray_ptr result;
    checked_slot(a, &xxFcnTable::convert, 36)(&result, a, static_cast<ryClassID>(target));
    return result.release();
}

// Catenation. The lead's class name is asked for and its answer dropped:
// the subsystem learns which of its arrays leads the join.
void catenate_lead(const ryArray_tag* lead) { checked_slot(lead, &xxFcnTable::class_name, 33)(lead); }

ryArray_tag* catenate(const ryArray_tag* owner, int d, int n, const ryArray_tag* const* inputs)
{
    // The slot's list is not const, but the subsystem only reads it.
    return checked_slot(owner, &xxFcnTable::catenate, 37)(d, n, const_cast<ryArray**>(inputs));
}

ryArray_tag* create_catenated(std::size_t ndims, const std::uint64_t* dims, void* info)
{
    return publish_created([&] { return matrix::create_opaque_array(dims, ndims, info); });
}

// --- subscripts of arrays whose dimensions the subsystem keeps ---------------------------------

void subscripted_reference(ryArray_tag* source, std::size_t n, ryArray_tag* result, void* const* indices,
                           const std::size_t* counts)
{
    checked_slot(source, &xxFcnTable::subscripted_reference, 7)(source, n, result, indices, counts);
}

void subscripted_assignment(ryArray_tag* lhs, std::size_t n, void* const* indices, const std::size_t* counts,
                            const std::size_t* needed, const ryArray_tag* rhs)
{
    checked_slot(lhs, &xxFcnTable::subscripted_assignment, 9)(lhs, n, indices, counts, needed, rhs);
}

// A subsystem may leave the new elements of a grown array as they are
// (zero): a table without slot 50 fills nothing. Raising here would leave
// the caller an array grown already and an error besides.
void fill_new_elements(ryArray_tag* lhs, const ryArray_tag* fill, std::uint8_t flag)
{
    const xxInfo* info = info_of(lhs);
    if (info != nullptr && info->fcns != nullptr && info->fcns->fill_value != nullptr) {
        info->fcns->fill_value(lhs, fill, flag);
    }
}

// --- serialization ----------------------------------------------------------------------------

// The subsystem's save slot. A table without one gives no saved form, which
// the writer reports as a failure of the write rather than an exception
// half-way through the sizing pass.
ryArray_tag* opaque_save(ryArray_tag* a, ryArray_tag** field, const char16_t* file_name)
{
    const xxInfo* info = info_of(a);
    if (info == nullptr || info->fcns == nullptr || info->fcns->saved_form == nullptr) {
        return nullptr;
    }
    // The record lives on the stack for this one call, so the slot must not keep its address.
    const xxStreamFileRecord file{file_name, false};
    return info->fcns->saved_form(a, field, &file);
}

// The load slot of the instance's subsystem; NULL (a read failure) when the
// instance has none.
ryArray_tag* opaque_load(ryArray_tag* instance, const ryArray_tag* saved, ryArray_tag** field,
                         const char16_t* file_name)
{
    const xxInfo* info = instance != nullptr ? info_of(instance) : nullptr;
    if (info == nullptr || info->fcns == nullptr || info->fcns->load == nullptr) {
        return nullptr;
    }
    const xxStreamFileRecord file{file_name, false};
    return info->fcns->load(instance, saved, reinterpret_cast<void**>(field), &file);
}

// The class lookup passes every exception of a subsystem on: the reader
// tells a library that cannot be used on this thread from the rest.
ryArray_tag* search_class(const char* name) { return api::rySearchClassArray(name); }

// Both names are required: with either one NULL the result is NULL and no array is made. saved is
// passed on as given.
ryArray_tag* create_unknown(const char* type_system, const char* name, const ryArray_tag* saved)
{
    if (type_system == nullptr || name == nullptr) {
        return nullptr;
    }
    return matrix::create_opaque_array_class_unknown(type_system, name, saved).release();
}

}  // namespace

// Works for a NULL array or a nameless record too: the error then carries an empty name. A missing
// equality slot is reported as "38".
void missing_slot(const ryArray_tag* a, int index)
{
    const xxInfo* info = a != nullptr ? info_of(a) : nullptr;
    const char* name = info != nullptr && info->name != nullptr ? info->name : "";
    ryErrMsgId(NUMORA::opaque::missingSlot{name, std::to_string(index)});
}

// The function table that marks the unknown subsystem. It starts as NULL, and until a table is
// stored no array counts as unknown.
std::atomic<const xxFcnTable*> unknown_table{nullptr};

// Recognizes the subsystem by the address of its table, not by its name, so another subsystem with
// the same name is not mistaken for it.
bool is_unknown_subsystem(const ryArray_tag* a)
{
    const xxInfo* info = info_of(a);
    const xxFcnTable* t = unknown_table.load(std::memory_order_acquire);
    return info != nullptr && t != nullptr && info->fcns == t;
}

// Nothing is called or allocated here, so noexcept holds. The pointers go into five groups: the
// class row, indexing, element and property access, catenation, and saved items.
void register_opaque_operations(ClassOperations& ops) noexcept
{
    ClassOps& row = ops.classes[ryOPAQUE_CLASS];
    row.release_contents = release_opaque_contents;
    row.complete_dimensions = complete_dimensions;
    row.arrays_equal = arrays_equal;
    row.arrays_identical = arrays_identical;
    row.byte_size = byte_size;
    OpaqueIndexingSeams& ix = ops.opaque_indexing;
    ix.subscripted_reference = subscripted_reference;
    ix.subscripted_assignment = subscripted_assignment;
    ix.fill_new_elements = fill_new_elements;
    OpaqueSeams& s = ops.opaque;
    s.share_giblet = share_giblet;
    s.copy_element = copy_element;
    s.copy_element_for_indexing = copy_element_for_indexing;
    s.release_element = release_element;
    s.class_name = class_name;
    s.is_class = is_class;
    s.is_a = is_a;
    s.class_id = class_id;
    s.subsystem_name = subsystem_name;
    s.subclass = [](const ryArray_tag* a) { return api::ryGetSubclass(a); };
    s.get_property = get_property;
    s.set_property = set_property;
    s.has_get_property = has_get_property;
    s.has_set_property = has_set_property;
    s.create_giblet = create_giblet;
    s.convert = convert;
    CatenateSeams& c = ops.catenate;
    c.opaque_lead = catenate_lead;
    c.opaque_catenate = catenate;
    c.opaque_create = create_catenated;
    ArrayItemSeams& item = ops.array_item;
    item.opaque_save = opaque_save;
    item.opaque_load = opaque_load;
    item.search_class = search_class;
    item.create_unknown = create_unknown;
}

}  // namespace matrix::detail::opaque

using matrix::detail::opaque::checked_slot;
using matrix::detail::opaque::info_of;

namespace matrix {

// A handle that is not registered gives an empty pointer, not an error, so callers must test the
// result.
unique_ryarray_ptr create_opaque_array(const std::uint64_t* dims, std::size_t ndims, void* handle)
{
    if (!detail::opaque::is_registered(handle)) {
        return {};
    }
    return detail::opaque::make_opaque_array(dims, ndims, handle);
}

// Tests the handle, unlike create_giblet, which must still work for arrays whose subsystem has
// been removed.
unique_ryarray_ptr create_opaque_giblet(void* handle)
{
    if (!detail::opaque::is_registered(handle)) {
        return {};
    }
    return detail::opaque::make_opaque_giblet(handle);
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// The name must not be empty, since ryGetSubclass and ryGetClassList identify a subsystem by it.
// Returns NULL when refused, otherwise the handle that the create functions and
// ryRemoveOpaqueSubclass take.
void* rySubclassOpaqueArray(const char* name, const xxFcnTable* fcns, int priority)
{
    if (name == nullptr || *name == '\0' || fcns == nullptr) {
        return nullptr;
    }
    return detail::opaque::registry_insert(name, *fcns, priority);
}

void ryRemoveOpaqueSubclass(void* handle) { detail::opaque::registry_erase(handle); }

ryArray* ryCreateOpaqueArray(std::size_t ndims, const std::size_t* dims, void* handle)
{
    // dims is read in place as 64-bit values, so the build must fail where size_t has another
    // width.
    static_assert(sizeof(std::size_t) == sizeof(std::uint64_t));
    return publish_created([&] {
        return matrix::create_opaque_array(reinterpret_cast<const std::uint64_t*>(dims), ndims, handle);
    });
}

ryArray* ryCreateOpaqueMatrix(std::size_t m, std::size_t n, void* handle)
{
    const std::uint64_t dims[] = {m, n};
    return publish_created([&] { return matrix::create_opaque_array(dims, 2, handle); });
}

ryArray* ryCreateOpaqueGiblet(void* handle)
{
    return publish_created([&] { return matrix::create_opaque_giblet(handle); });
}

// An array of the unknown subsystem answers with the subsystem name kept in its own record, and
// with the general name only when it has no such record. The text belongs to that record, so the
// pointer must not be used after the record is gone.
const char* ryGetSubclass(const ryArray* a)
{
    if (a == nullptr || a->class_id_ != ryOPAQUE_CLASS || info_of(a) == nullptr) {
        return nullptr;
    }
    if (detail::opaque::is_unknown_subsystem(a)) {
        const auto* r = static_cast<const detail::opaque::class_unknown_record*>(a->pdata_);
        return r != nullptr ? r->subsystem_name.c_str() : info_of(a)->name;
    }
    return info_of(a)->name;
}

// Tests the bit just above the tag index: a word of 0x100000007 is tag index 7 with the mark set.
bool ryIsHeterogeneousArray(const ryArray* a)
{
    return a != nullptr && a->class_id_ == ryOPAQUE_CLASS &&
           (reinterpret_cast<std::uintptr_t>(a->word2_) & detail::opaque::heterogeneous_bit) != 0;
}

bool rySetHeterogeneous(ryArray* a, bool on)
{
    // The second class word of other classes holds their own data (a
    // sparse column-start block, a struct's name-table owner): only opaque
    // arrays carry the mark.
    if (a == nullptr || a->class_id_ != ryOPAQUE_CLASS) {
        return false;
    }
    auto w = reinterpret_cast<std::uintptr_t>(a->word2_);
    // Only bit 32 changes, so the tag index survives: 7 becomes 0x100000007 when the mark is set,
    // and clearing it gives 7 again.
    w = on ? (w | detail::opaque::heterogeneous_bit) : (w & ~detail::opaque::heterogeneous_bit);
    a->word2_ = reinterpret_cast<void*>(w);
    // Reports the state now set, so false means either that the mark was cleared or, from the test
    // above, that this array cannot carry one.
    return on;
}

// For an array that is not opaque or a subsystem without the slot, returns 0 and makes buffer an
// empty string. buffer may be NULL on that path; otherwise it goes to the slot unchecked.
int ryGetMethodFullPath(const ryArray* a, char16_t* buffer)
{
    const xxInfo* info = a != nullptr && a->class_id_ == ryOPAQUE_CLASS ? info_of(a) : nullptr;
    if (info == nullptr || info->fcns == nullptr || info->fcns->method_full_path == nullptr) {
        if (buffer != nullptr) {
            buffer[0] = 0;
        }
        return 0;
    }
    return info->fcns->method_full_path(a, buffer);
}

namespace {

// The first array that slot member (or fallback, when member is NULL) of
// the subsystems in walk order makes. A subsystem without either slot makes
// none.
using ClassMaker = ryArray* (*)(const char*, const xxInfo*);
ryArray* first_made(const char* class_name, ClassMaker xxFcnTable::*member, ClassMaker xxFcnTable::*fallback)
{
    if (class_name == nullptr) {
        return nullptr;
    }
    ryArray* made = nullptr;
    detail::opaque::find_if([&](const xxInfo& info) {
        ClassMaker f = info.fcns->*member;
        // The fallback is chosen per subsystem: one without the preferred slot is asked through
        // the other before the walk moves on.
        if (f == nullptr && fallback != nullptr) {
            f = info.fcns->*fallback;
        }
        if (f != nullptr) {
            made = f(class_name, &info);
        }
        // Returning false continues with the next subsystem, so one that has the slot but makes
        // nothing does not end the search.
        return made != nullptr;
    });
    return made;
}

}  // namespace

ryArray* ryCreateClassArray(const char* class_name)
{
    return first_made(class_name, &xxFcnTable::create_class_array, nullptr);
}

// Falls back to the create slot, so a subsystem that offers no separate search can still supply
// the array.
ryArray* rySearchClassArray(const char* class_name)
{
    return first_made(class_name, &xxFcnTable::search_class_array, &xxFcnTable::create_class_array);
}

ryArray* ryCreateStaticMethodArray(const char* class_name)
{
    return first_made(class_name, &xxFcnTable::create_static_method_array, nullptr);
}

// True as soon as one subsystem knows the class; those without the slot are passed over, and a
// NULL name is never found.
bool ryFindClass(const char* class_name)
{
    if (class_name == nullptr) {
        return false;
    }
    return detail::opaque::find_if([&](const xxInfo& info) {
        return info.fcns->find_class != nullptr && info.fcns->find_class(class_name, &info);
    });
}

// Goes to all registered subsystems rather than stopping at the first, and skips those without the
// slot.
void ryClearClasses()
{
    detail::opaque::for_each([](const xxInfo& info) {
        if (info.fcns->clear_classes != nullptr) {
            info.fcns->clear_classes();
        }
    });
}

void ryReloadClasses()
{
    detail::opaque::for_each([](const xxInfo& info) {
        if (info.fcns->reload_classes != nullptr) {
            info.fcns->reload_classes();
        }
    });
}

// The set is empty for a NULL or unmatched subsystem name and for a subsystem without the slot, so
// an empty result does not prove that the subsystem exists.
std::set<std::string> ryGetClassList(const ryArray* a, const char* subsystem)
{
    std::set<std::string> names;
    if (subsystem == nullptr) {
        return names;
    }
    detail::opaque::find_if([&](const xxInfo& info) {
        if (info.name == nullptr || std::strcmp(info.name, subsystem) != 0) {
            return false;
        }
        if (info.fcns->class_list != nullptr) {
            names = info.fcns->class_list(a);
        }
        // The name matched, so the walk ends here even when there was no list to fetch.
        return true;
    });
    return names;
}

}  // namespace matrix::detail::noninlined::ry_array_api
