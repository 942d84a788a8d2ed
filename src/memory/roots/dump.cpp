// Readable traces of array trees and root records, the two hooks through
// which the host describes the values the library cannot (function handles
// and opaque values), and the object reference-count interface.
#include <atomic>
#include <ostream>

#include "core/field_names.h"
#include "memory/roots/root_record.h"

using namespace matrix::detail::roots;

namespace matrix::detail {
namespace {

// Prints text traces of array trees and of the root records attached to them, and keeps the
// replaceable pointers the host installs. A trace recurses through cell, struct and object
// contents, sharing one set of arrays already seen, and prints an array's root record before its
// contents. Function and opaque values go to the two hooks, which stay null until registered.
// Hooks and the reference-count interface are atomics read at each use, so a replacement takes
// effect with the next call.
std::atomic<noninlined::ry_array_api::WSDumpFcn> ws_dump{nullptr};
std::atomic<noninlined::ry_array_api::ObjDumpFcn> obj_dump{nullptr};

// Array dumps are recursive (a debugging aid); deeper trees are cut here.
constexpr int max_dump_depth = 200;

// Gives 1 or 0 whatever the position of the bit, so the flag columns line up.
int bit(std::uint8_t v, std::uint8_t mask) { return (v & mask) != 0 ? 1 : 0; }

// Keeps two cases apart: -1 for a record without a token, 0 for a token whose live bit has been
// cleared.
int token_live_or_minus_one(const RootRecord* r)
{
    return r->fPathToken == nullptr ? -1 : static_cast<int>(*r->fPathToken & token::live);
}

// Prints one parent on one line, with its fields in the order of the two heading lines in
// dump_record. It does not go on to the parent's own parents, so a cyclic graph cannot make the
// trace endless.
void parent_line(const RootRecord* p, std::ostream& o)
{
    o << "      " << static_cast<const void*>(p) << ' ' << bit(p->state, state::old_system) << ' '
      << bit(p->state, state::single_parent) << ' ' << bit(p->state, state::root) << ' '
      << bit(p->state, state::valid) << ' ' << bit(p->state, state::walk_mark) << ' ' << bit(p->links, link::dummy)
      << ' ' << static_cast<std::uint64_t>(p->count) << ' ' << static_cast<const void*>(p->fNext) << ' '
      << static_cast<const void*>(p->fPrev) << ' ' << static_cast<const void*>(p->fOwner) << ' '
      << static_cast<const void*>(p->fPathToken) << ' ' << token_live_or_minus_one(p) << "\n";
}

// Reads the record without taking a reference, so the caller must keep it alive during the trace.
// For null only the heading line is printed.
void dump_record(const RootRecord* r, const std::string& p, std::ostream& o)
{
    o << "<" << p << "::>RootRecord " << static_cast<const void*>(r) << "\n";
    if (r == nullptr) {
        return;
    }
    o << "  isHVROwned ry rt vld mrk ld cnt " << bit(r->state, state::old_system) << ' '
      << bit(r->state, state::single_parent) << ' ' << bit(r->state, state::root) << ' '
      << bit(r->state, state::valid) << ' ' << bit(r->state, state::walk_mark) << ' ' << bit(r->links, link::dummy)
      << ' ' << static_cast<std::uint64_t>(r->count) << "\n";
    o << "  fNext fPrev fOwner fPathToken pathlive: " << static_cast<const void*>(r->fNext) << ' '
      << static_cast<const void*>(r->fPrev) << ' ' << static_cast<const void*>(r->fOwner) << ' '
      << static_cast<const void*>(r->fPathToken) << ' ' << token_live_or_minus_one(r) << "\n";
    o << " canContainCyclicReference " << (r->info & 1) << " " << " hasSingleParent "
      << bit(r->state, state::single_parent) << "\n";
    o << "  Parents:\n";
    // The mode decides how the parent field is read: one record in single-parent mode, a map
    // otherwise. Asking for the wrong one would misread the pointer.
    if (r->is_single()) {
        if (r->parent() != nullptr) {
            parent_line(r->parent(), o);
        } else {
            o << "   nullptr\n";
        }
    } else if (r->map() != nullptr) {
        // Each map entry pairs a parent with its number of uses: a parent that holds this record
        // three times prints one line with UseCount 3.
        for (const auto& [parent, uses] : *r->map()) {
            o << "    UseCount: " << uses << ".  ";
            parent_line(parent, o);
        }
        o << "\n";
    }
}

// An opaque array may have its dimensions completed by its class only on demand. That has to
// happen before numel is read, and it is why the const is cast away: a trace can write to the
// header.
std::uint64_t element_count(const ryArray_tag* a)
{
    if (a->has_flag(flags::opaque_dims_incomplete)) {
        if (auto f = class_ops(a->class_id_).complete_dimensions) {
            f(const_cast<ryArray_tag*>(a));
        }
    }
    return a->numel();
}

void dump_array(const ryArray_tag* a, const std::string& p, std::set<const ryArray_tag*>& s, std::ostream& o,
                int depth)
{
    const void* pa = a;
    if (a == nullptr) {
        o << "NULL ryArray\n";
        return;
    }
    // Null was handled above, so it never enters the set. An array held in two places is printed
    // at the first and named as seen at the second, which also ends cycles.
    if (!s.insert(a).second) {
        o << "ALREADY SEEN: ryArray " << pa << " . Skipping...\n";
        return;
    }
    // The outermost array has depth 0, so depths 0 to 200 are printed and 201 is cut.
    if (depth > max_dump_depth) {
        o << "<" << p << "::>ryArray " << pa << " nested too deeply. Skipping...\n";
        return;
    }
    const std::uint64_t n = element_count(a);
    o << "<" << p << "::>ryArray " << pa << ", type is " << a->class_id_
      << ", #totalRefcount:" << std::uint64_t{a->refcount_} + a->internal_refs_ << ", scope is " << a->scope_
      << ", container is " << (is_root_tracked_class(a->class_id_) ? 1 : 0) << ", numel is " << n << "\n";
    const bool shared = a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl();
    o << "Has shared data " << (shared ? 1 : 0) << ", RR is " << static_cast<const void*>(a->root_) << "\n";
    if (a->root_ != nullptr) {
        dump_record(a->root_, p, o);
    }
    // The data is an array of element pointers only for the cell, struct and object cases below;
    // the other cases must not follow this pointer.
    auto* const* slots = static_cast<ryArray_tag* const*>(a->pdata_);
    switch (a->class_id_) {
    case ryCELL_CLASS:
        o << "Dump cell array contents for " << pa << n << " elements.\n";
        for (std::uint64_t k = 0; k < n && slots != nullptr; ++k) {
            o << "Element " << k << ":\n";
            dump_array(slots[k], p + "." + std::to_string(k), s, o, depth + 1);
        }
        o << "END Dump cell array contents for " << pa << ".\n";
        break;
    case rySTRUCT_CLASS:
    case ryOBJECT_CLASS: {
        const auto& t = struct_name_table(a);
        // Without a name table the field count is 0, which also keeps the loop below from using
        // the empty table.
        const std::int32_t f = t ? t->count() : 0;
        o << "Dump struct/obj contents for " << pa << ". " << n << " elements, " << f << " fields.\n";
        if (n != 0 && f != 0 && slots != nullptr) {
            for (std::uint64_t e = 0; e < n; ++e) {
                for (std::int32_t j = 0; j < f; ++j) {
                    o << "Element " << e << ", Field " << j << " (name " << t->name(j) << "):\n";
                    // The fields of one element lie side by side: with 3 fields, element 2, field
                    // 1 is slot 2 * 3 + 1 = 7, and its path ends in ".2.1".
                    dump_array(slots[e * static_cast<std::uint64_t>(f) + static_cast<std::uint64_t>(j)],
                               p + "." + std::to_string(e) + "." + std::to_string(j), s, o, depth + 1);
                }
            }
        }
        o << "END Dump struct/obj contents for " << pa << ".\n";
        break;
    }
    case ryFUNCTION_CLASS:
        o << "Dump fcn ryArray " << pa << ".\n";
        // The hook is loaded once into a local, so the pointer tested is the pointer called even
        // if another thread registers a new one in between.
        if (auto hook = ws_dump.load()) {
            hook(a, p, s, o);
        }
        o << "End fcn ryArray " << pa << ".\n";
        break;
    case ryOPAQUE_CLASS:
        if (auto hook = obj_dump.load()) {
            hook(true, a, p, s, o);
        }
        break;
    default:
        break;
    }
    o << "End dump for ryArray " << pa << "\n";
}

ObjectRefCountInterfaceDefault& default_interface()
{
    // Never destroyed: calls made while the process exits still find it.
    static auto* d = new ObjectRefCountInterfaceDefault();
    return *d;
}

std::atomic<ObjectRefCountInterface*>& current_interface()
{
    // Made on first use, so a call from another file's static initialization finds the default
    // interface already in place.
    static std::atomic<ObjectRefCountInterface*> p{&default_interface()};
    return p;
}

}  // namespace

void object_add_reference(ryArray_tag* a, bool old_system)
{
    matrix::ObjectRefCountInterface::get()->addReference(a, old_system);
}

void object_remove_reference(ryArray_tag* a) { matrix::ObjectRefCountInterface::get()->removeReference(a); }

}  // namespace matrix::detail

// Null puts the default back, so get never returns null. The pointer is stored as it is and
// nothing here deletes the old or the new object: the caller keeps it alive while calls can still
// reach it.
void matrix::ObjectRefCountInterface::set(ObjectRefCountInterface* i) noexcept
{
    matrix::detail::current_interface().store(i != nullptr ? i : &matrix::detail::default_interface());
}

matrix::ObjectRefCountInterface* matrix::ObjectRefCountInterface::get() noexcept
{
    return matrix::detail::current_interface().load();
}

namespace matrix::detail::noninlined::ry_array_api {

// Null takes the hook out again; the previous one is not returned.
void ryRegisterWSDumpFcn(WSDumpFcn f) { matrix::detail::ws_dump.exchange(f); }
void ryRegisterObjDumpFcn(ObjDumpFcn f) { matrix::detail::obj_dump.exchange(f); }

// The set belongs to the caller, so several calls given the same set print a shared array only
// once.
void dumpRYArray(const ryArray_tag* a, const std::string& prefix, std::set<const ryArray_tag*>& seen, std::ostream& o)
{
    matrix::detail::dump_array(a, prefix, seen, o, 0);
}

void dumpRootRecord(const RootRecordPtr& r, const std::string& prefix, std::ostream& o)
{
    matrix::detail::dump_record(r.get(), prefix, o);
}

}  // namespace matrix::detail::noninlined::ry_array_api
