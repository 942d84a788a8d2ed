// The built-in "unknown" subsystem: objects whose own subsystem is not
// present, kept with both names and their saved form so that they are
// written back as they were read.
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "core/init_module.h"
#include "data/convert/convert.h"
#include "data/opaque/opaque.h"
#include "memory/copies.h"
#include "memory/create.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix::detail::opaque {

namespace {

// The record hangs on pdata_. The result is NULL for a NULL array or one without a record, and
// callers test for both through this one value.
class_unknown_record* record_of(const ryArray_tag* a)
{
    return a != nullptr ? static_cast<class_unknown_record*>(a->pdata_) : nullptr;
}

// fetch_sub returns the count before the decrement: with two holders the first call sees 2 and
// leaves the record alone, the second sees 1 and frees it. saved is a plain pointer, so it must be
// destroyed before the record that holds it. Acquire-release ordering makes the other holders'
// earlier accesses visible to the one that deletes.
void release_record(class_unknown_record* r)
{
    if (r->refcount.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        if (r->saved != nullptr) {
            matrix::destroyArray(r->saved);
        }
        delete r;
    }
}

// --- the built-in table of the "unknown" subsystem -------------------------------------------

ryArray* unknown_no_array(const char*, const xxInfo*) { return nullptr; }
bool unknown_find_class(const char*, const xxInfo*) { return false; }
void unknown_release_giblet(ryArray* a)
{
    if (auto* r = record_of(a)) {
        release_record(r);
    }
}
void unknown_add_giblet_reference(const ryArray* a)
{
    if (auto* r = record_of(a)) {
        // Relaxed is enough here: the caller already holds a counted reference, so the record
        // cannot disappear meanwhile.
        r->refcount.fetch_add(1, std::memory_order_relaxed);
    }
}
// Slots without work are still filled, because checked_slot raises an error for a NULL one. These
// therefore do nothing or answer NULL.
void unknown_nothing(ryArray*) {}
void unknown_subscripted_reference(const ryArray*, std::size_t, ryArray*, const void*, const void*) {}
void unknown_subscripted_assignment(ryArray*, std::size_t, const void*, const void*, const void*, const ryArray*) {}
ryArray* unknown_get_property(const ryArray*, std::size_t, const char*) { return nullptr; }
ryArray* unknown_set_property(ryArray*, std::size_t, const char*, ryArray*) { return nullptr; }
void unknown_release_element(void*, ryArray*) {}
void unknown_copy_element(const ryArray*, void*, void** dst) { *dst = nullptr; }

// Gives the caller a shared copy of its own, so the record keeps the array it must destroy later.
// NULL means that nothing was kept.
ryArray* unknown_saved_form(const ryArray* a, void*, const xxStreamFileRecord*)
{
    const auto* r = record_of(a);
    if (r == nullptr || r->saved == nullptr) {
        return nullptr;
    }
    return hand_out_temporary(do_shared_copy(r->saved));
}

// Takes both names from read and the content from saved. An array without payload yields NULL.
ryArray* unknown_load(const ryArray* read, const ryArray* saved, void**, const xxStreamFileRecord*)
{
    if (read == nullptr || read->pdata_ == nullptr) {
        return nullptr;
    }
    // For an opaque array the class name comes from its own subsystem, and a missing slot raises
    // an error. A NULL name from that slot makes the creation below return NULL.
    const char* name = read->class_id_ == ryOPAQUE_CLASS ? checked_slot(read, &xxFcnTable::class_name, 33)(read) : "";
    return api::ryCreateOpaqueArrayClassUnknown(api::ryGetSubclass(read), name, saved);
}

// The text belongs to the record, so the pointer is valid only while some header still holds a
// reference to it.
const char* unknown_class_name(const ryArray* a)
{
    const auto* r = record_of(a);
    return r != nullptr ? r->class_name.c_str() : nullptr;
}

bool unknown_number_of_bytes(const ryArray*, std::size_t* bytes)
{
    *bytes = 0;
    return false;
}

// Compares exactly, including case, with the kept class name alone; unknown_is_a accepts more
// names.
bool unknown_is_class(const ryArray* a, const char* name)
{
    const auto* r = record_of(a);
    return r != nullptr && name != nullptr && r->class_name == name;
}

// Converts the saved form in place of the object itself. Without one, *result is left as the
// caller passed it.
void unknown_convert(matrix::unique_ryarray_ptr* result, const ryArray* a, ryClassID target)
{
    const auto* r = record_of(a);
    if (r == nullptr || r->saved == nullptr) {
        return;
    }
    *result = matrix::create_converted_copy(r->saved, target);
}

ryArray* unknown_catenate(int, int, ryArray**) { return nullptr; }

// Identity of the two kept saved forms: NULL and NULL are identical, one NULL
// is not, and otherwise the equality layer's identity test decides.
bool saved_forms_identical(const ryArray_tag* a, const ryArray_tag* b)
{
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr) {
        return false;
    }
    // Without a registered identity test, two different arrays count as not identical.
    auto identical = class_operations().identical;
    return identical != nullptr && identical(a, b);
}

// Header copies of one giblet share a record and are equal at once. Separate records need both
// names to match exactly and identical saved forms; two that kept no saved form pass that last
// test. An array without a record equals nothing, not even itself.
bool unknown_equal(const ryArray* a, const ryArray* b, int)
{
    const auto* x = record_of(a);
    const auto* y = record_of(b);
    if (x == nullptr || y == nullptr) {
        return false;
    }
    if (x == y) {
        return true;
    }
    return x->class_name == y->class_name && x->subsystem_name == y->subsystem_name &&
           saved_forms_identical(x->saved, y->saved);
}

// Accepts the kept class name, the literal "unknown" and the name ryGetSubclass reports. For a
// kept class "Foo", both "Foo" and "unknown" give true here, while unknown_is_class accepts only
// "Foo". The literal matches even when the array has no record.
bool unknown_is_a(const ryArray* a, const char* name)
{
    if (name == nullptr) {
        return false;
    }
    const auto* r = record_of(a);
    if (r != nullptr && r->class_name == name) {
        return true;
    }
    if (std::strcmp(name, "unknown") == 0) {
        return true;
    }
    const char* s = api::ryGetSubclass(a);
    return s != nullptr && std::strcmp(s, name) == 0;
}

int unknown_class_id(const ryArray*) { return 0; }
void unknown_no_classes() {}
std::set<std::string> unknown_class_list(const ryArray*) { return {}; }

const xxFcnTable unknown_builtin_table = [] {
    // Value initialization leaves each slot not assigned below NULL, and checked_slot reports
    // those as missing.
    xxFcnTable t{};
    t.create_class_array = unknown_no_array;
    t.find_class = unknown_find_class;
    t.release_giblet = unknown_release_giblet;
    t.add_giblet_reference = unknown_add_giblet_reference;
    t.complete_dimensions = unknown_nothing;
    t.subscripted_reference = unknown_subscripted_reference;
    t.subscripted_assignment = unknown_subscripted_assignment;
    t.get_property = unknown_get_property;
    t.set_property = unknown_set_property;
    t.release_element = unknown_release_element;
    t.copy_element = unknown_copy_element;
    t.saved_form = unknown_saved_form;
    t.load = unknown_load;
    t.create_static_method_array = unknown_no_array;
    t.class_name = unknown_class_name;
    t.number_of_bytes = unknown_number_of_bytes;
    t.is_class = unknown_is_class;
    t.convert = unknown_convert;
    t.catenate = unknown_catenate;
    t.equal = unknown_equal;
    t.is_a = unknown_is_a;
    t.class_id = unknown_class_id;
    t.clear_classes = unknown_no_classes;
    t.reload_classes = unknown_no_classes;
    t.class_list = unknown_class_list;
    return t;
}();

// The handle of "unknown", registered at its first use; NULL when another
// subsystem holds that name already.
void* unknown_handle()
{
    // The static runs its initializer once, even with several threads arriving together, and keeps
    // the result, NULL included. The table pointer is stored before registering, so whoever finds
    // the entry in the registry can already recognize its table.
    static void* const handle = [] {
        unknown_table.store(&unknown_builtin_table, std::memory_order_release);
        return api::rySubclassOpaqueArray("unknown", &unknown_builtin_table, 0);
    }();
    return handle;
}

}  // namespace

}  // namespace matrix::detail::opaque

using matrix::detail::opaque::checked_slot;

namespace matrix {

// The handle is tested first, so with no "unknown" subsystem the result is empty even for NULL
// names.
unique_ryarray_ptr create_opaque_array_class_unknown(const char* subsystem, const char* class_name,
                                                     const ryArray* saved)
{
    void* handle = detail::opaque::unknown_handle();
    if (handle == nullptr) {
        return {};
    }
    // Tested explicitly because constructing a std::string from a NULL pointer is undefined
    // behaviour.
    if (subsystem == nullptr || class_name == nullptr) {
        throw std::logic_error("basic_string: construction from null is not valid");
    }
    auto record = std::make_unique<detail::opaque::class_unknown_record>();
    record->class_name = class_name;
    record->subsystem_name = subsystem;
    unique_ryarray_ptr a = create_opaque_giblet(handle);
    if (!a) {
        return {};
    }
    // Stays empty when saved is NULL; the record then holds no saved form, which
    // unknown_saved_form and unknown_convert check for.
    unique_ryarray_ptr kept;
    if (saved != nullptr) {
        kept = detail::do_shared_copy(saved);
    }
    a->clear_flag(flags::growable);
    a->clear_flag(flags::from_cache);
    // The steps that can throw are done by now. Until here record and kept own their objects and
    // free them on an early exit; these two releases hand them to the giblet, whose header holds
    // the initial count of 1.
    record->saved = kept.release();
    a->pdata_ = record.release();
    return a;
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// Of the exceptions, only running out of memory is turned into NULL, unless rethrow_if_mode_one
// throws again; others pass through to the caller. An empty result also becomes NULL.
ryArray* ryCreateOpaqueArrayClassUnknown(const char* subsystem, const char* class_name, const ryArray* saved)
{
    // A NULL name is refused here rather than leaving the published entry
    // as a C++ exception.
    if (subsystem == nullptr || class_name == nullptr) {
        return nullptr;
    }
    unique_ryarray_ptr a;
    try {
        a = matrix::create_opaque_array_class_unknown(subsystem, class_name, saved);
    } catch (const std::bad_alloc&) {
        rethrow_if_mode_one();
        return nullptr;
    }
    return a ? publish_made(a.release()) : nullptr;
}

}  // namespace matrix::detail::noninlined::ry_array_api
