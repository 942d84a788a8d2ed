/*
 * Answers questions about an array from its header and class words, and sets some of them. Most
 * calls use a field as stored, but those that need dimensions or an element count first complete
 * the dimensions of opaque arrays. The name, tag index and checksum of an object array share one
 * record behind word3_, which also decides its effective class id. Opaque arrays are resolved
 * through the functions in opaque_seams, each of which may be absent. The last part gives field
 * offsets and flag masks to generated code that reads the same header directly.
 */
#include "access/header_queries.h"

#include <cstring>
#include <new>

#include "access/accessors.h"
#include "core/fallible_new.h"
#include "core/field_names.h"
#include "memory/control_block.h"
#include "memory/roots/root_record.h"

namespace matrix::detail {

// Since the record is made on first use, even a getter that comes through here may allocate. The
// class is not checked: word3_ must be null or already point to such a record.
ObjectClassRecord& object_class_record(ryArray_tag* a)
{
    if (a->word3_ == nullptr) {
        a->word3_ = fallible_new<ObjectClassRecord>();
    }
    return *static_cast<ObjectClassRecord*>(a->word3_);
}

namespace {
template <class T>
T load(const void* p)
{
    // Copying the bytes lets p be unaligned and avoids reading through a pointer of the wrong
    // type.
    T v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
}  // namespace

double element_to_double(const void* p, int class_id, bool empty)
{
    if (p == nullptr || empty) {
        return 0.0;
    }
    switch (class_id) {
    // The byte is taken as it stands: a logical stored as 2 gives 2.0.
    case ryLOGICAL_CLASS:
    case ryUINT8_CLASS:
        return load<std::uint8_t>(p);
    case ryCHAR_CLASS:
    case ryUINT16_CLASS:
        return load<std::uint16_t>(p);
    case ryINT8_CLASS:
        return load<std::int8_t>(p);
    case ryINT16_CLASS:
        return load<std::int16_t>(p);
    case ryINT32_CLASS:
        return load<std::int32_t>(p);
    case ryUINT32_CLASS:
        return load<std::uint32_t>(p);
    case ryINT64_CLASS:
        // Beyond 2^53 not every integer has a double: 9007199254740993 becomes 9007199254740992.
        return static_cast<double>(load<std::int64_t>(p));
    case ryUINT64_CLASS:
        // The conversion rounds to nearest: 2^64 - 1 gives 2^64.
        return static_cast<double>(load<std::uint64_t>(p));
    case rySINGLE_CLASS:
        return load<float>(p);
    case ryDOUBLE_CLASS:
        return load<double>(p);
    default:
        return 0.0;
    }
}

}  // namespace matrix::detail

using namespace matrix;

// Opaque arrays ask the registered resolver and keep the plain class id without one. For objects a
// tag index of 0, as in a fresh record, also keeps the plain id; any other tag is itself the class
// id.
int ryArray_tag::_get_class_id_non_trivial()
{
    if (class_id_ == ryOPAQUE_CLASS) {
        auto f = detail::opaque_seams().class_id;
        return f != nullptr ? f(this) : ryOPAQUE_CLASS;
    }
    if (class_id_ == ryOBJECT_CLASS) {
        const std::uint32_t tag = detail::object_class_record(this).tag_index;
        return tag != 0 ? static_cast<int>(tag) : ryOBJECT_CLASS;
    }
    return class_id_;
}

const std::uint64_t* ryArray_tag::get_dimensions()
{
    // Completion comes first because it settles the dimensions the next line reads. With inline
    // dimensions the result points into the header itself, so it must not be used after the array
    // is gone.
    detail::complete_opaque_dimensions(this);
    return dims_inline() ? &dim0_ : dims_list();
}

namespace matrix::detail::noninlined::ry_array_api {

ryClassID ryGetArrayType(const ryArray_tag* a) { return static_cast<ryClassID>(a->class_id_); }
ryVariableScope ryGetArrayScopeField(const ryArray_tag* a) { return static_cast<ryVariableScope>(a->scope_); }
bool ryIsClassUnknown(const ryArray_tag* a) { return a->class_id_ == ryUNKNOWN_CLASS; }
bool ryIsContainer(const ryArray_tag* a) { return is_container_class(a->class_id_); }
bool ryIsColonObj(const ryArray_tag* a) { return a->has_flag(flags::colon_object); }
bool ryIsIndexingOpaque(const ryArray_tag* a) { return a->has_flag(flags::opaque_dims_incomplete); }
bool ryIsEmptySqrBrktArray(const ryArray_tag* a) { return a->has_flag(flags::empty_square_bracket); }
void rySetEmptySqrBrktFlag(ryArray_tag* a) { a->set_flag(flags::empty_square_bracket); }
void ryClearEmptySqrBrktFlag(ryArray_tag* a) { a->clear_flag(flags::empty_square_bracket); }

bool ryIsSharedArray(const ryArray_tag* a)
{
    if (std::uint64_t{a->refcount_} + a->internal_refs_ > 1) {
        return true;
    }
    return a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl();
}

bool ryIsA(const ryArray_tag* a, const char* text)
{
    if (a->class_id_ != ryOPAQUE_CLASS) {
        if (ryIsClass(a, text)) {
            return true;
        }
        return text != nullptr && std::strcmp(text, "numeric") == 0 && a->has_flag(flags::numeric);
    }
    const auto& s = opaque_seams();
    // The subsystem is asked first, even with a null text; its name and the word "opaque" are
    // tried only if it says no.
    if (s.is_a != nullptr && s.is_a(a, text)) {
        return true;
    }
    if (text == nullptr) {
        return false;
    }
    const char* name = s.subsystem_name != nullptr ? s.subsystem_name(a) : nullptr;
    return (name != nullptr && std::strcmp(text, name) == 0) || std::strcmp(text, "opaque") == 0;
}

bool ryIsColonIndex(const ryArray_tag* a)
{
    if (a->class_id_ != ryCHAR_CLASS) {
        return false;
    }
    ryArray_tag* m = completed(a);
    // The character decides here, not the flag that ryIsColonObj reads.
    return m->get_number_of_elements() == 1 && m->pdata_ != nullptr &&
           *static_cast<const ryChar*>(m->pdata_) == u':';
}

bool ryIsFullScalarDouble(const ryArray_tag* a)
{
    return a->class_id_ == ryDOUBLE_CLASS && completed(a)->get_number_of_elements() == 1;
}

ztIndex ryGetNumNonZeroEl(const ryArray_tag* a)
{
    ryArray_tag* m = completed(a);
    if (m->is_sparse()) {
        const auto* jc = static_cast<const std::uint64_t*>(m->word2_);
        // The last column end is the entry total: for three columns with 0, 2, 2, 5 in jc the
        // answer is 5. A missing list counts as no entries.
        return jc != nullptr ? jc[m->get_n()] : 0;
    }
    // For a full array zeros are counted too, as no value is read.
    return m->get_number_of_elements();
}

const char* ryGetObjectClassName(ryArray_tag* a) { return object_class_record(a).class_name; }
void rySetObjectClassName(ryArray_tag* a, const char* name) { object_class_record(a).class_name = name; }
int ryGetObjectTagIndex(ryArray_tag* a) { return static_cast<int>(object_class_record(a).tag_index); }
void rySetObjectTagIndex(ryArray_tag* a, int tag) { object_class_record(a).tag_index = static_cast<std::uint32_t>(tag); }
std::uint32_t ryGetObjectCheckSum(ryArray_tag* a) { return object_class_record(a).checksum; }
void rySetObjectCheckSum(ryArray_tag* a, std::uint32_t sum) { object_class_record(a).checksum = sum; }

// The tag index is the first four bytes of the second class word; the byte
// after it carries the heterogeneous mark and is left alone.
int ryGetOpaqueObjectTagIndex(const ryArray_tag* a)
{
    std::int32_t tag;
    std::memcpy(&tag, &a->word2_, sizeof tag);
    return tag;
}

void rySetOpaqueObjectTagIndex(ryArray_tag* a, int tag)
{
    const std::int32_t t = tag;
    std::memcpy(&a->word2_, &t, sizeof t);
}

void* ryGetOpaqueGiblet(const ryArray_tag* a) { return a->pdata_; }
void rySetOpaqueGiblet(ryArray_tag* a, void* giblet) { a->pdata_ = giblet; }
void* ryGetInfo(const ryArray_tag* a) { return a->word1_; }

std::size_t ryGetPdataOffset() { return offsetof(ryArray_tag, pdata_); }
std::size_t ryGetControlBlockOffset() { return offsetof(ryArray_tag, cb_); }
std::size_t ryGetScopeOffset() { return offsetof(ryArray_tag, scope_); }
std::size_t ryGetReferenceCountOffset() { return offsetof(ryArray_tag, refcount_); }
std::size_t ryGetDimMOffset() { return offsetof(ryArray_tag, dim0_); }
std::size_t ryGetDimNOffset() { return offsetof(ryArray_tag, dim1_); }

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::dko_access {

// dimM and dims share one offset, as do dimN and numDims: with inline dimensions the two words are
// the sizes themselves, otherwise the list and its length. Generated code must test dimsInlineMask
// before it reads either.
RyArrayOffsets::RyArrayOffsets()
    : pdata(offsetof(ryArray_tag, pdata_)),
      controlBlock(offsetof(ryArray_tag, cb_)),
      scope(offsetof(ryArray_tag, scope_)),
      refCount(offsetof(ryArray_tag, refcount_)),
      internalRefCount(offsetof(ryArray_tag, internal_refs_)),
      flags(offsetof(ryArray_tag, flags_)),
      rootRecord(offsetof(ryArray_tag, root_)),
      dimM(offsetof(ryArray_tag, dim0_)),
      dimN(offsetof(ryArray_tag, dim1_)),
      dims(offsetof(ryArray_tag, dim0_)),
      numDims(offsetof(ryArray_tag, dim1_)),
      scalarDoubleMask(matrix::flags::scalar_double),
      shareDataPrivateMask(matrix::flags::share_data_private),
      emptySqrBrktMask(matrix::flags::empty_square_bracket),
      fromGlobalWSMask(matrix::flags::from_global_workspace),
      sparseMask(matrix::flags::sparse),
      colonObjectMask(matrix::flags::colon_object),
      dataPrivateMask(matrix::flags::data_private),
      numericMask(matrix::flags::numeric),
      opaqueDimsIncompleteMask(matrix::flags::opaque_dims_incomplete),
      reusableMask(matrix::flags::reusable),
      growableMask(matrix::flags::growable),
      complexMask(matrix::flags::complex),
      attachedToControlBlockMask(matrix::flags::attached_to_cb),
      fromCacheMask(matrix::flags::from_cache),
      dimsInlineMask(matrix::flags::dims_inline),
      singleThreadedSharingMask(matrix::flags::single_threaded_sharing)
{
}

// Broader than ryIsSharedArray: being attached to a control block is enough, without asking
// whether the data has other sharers. With counts 1 and 0, the flag set and no other sharer, this
// gives true and ryIsSharedArray false. Null is allowed here.
bool mightBeShared(const ryArray_tag* a)
{
    if (a == nullptr) {
        return false;
    }
    return std::uint64_t{a->refcount_} + a->internal_refs_ > 1 || a->has_flag(matrix::flags::attached_to_cb);
}

namespace {
// Fixed while the library is loaded: the bits of a default-constructed record info.
const std::uint8_t cyclic_reference_mask = RootRecordInfo().bits();

}  // namespace

// Starts with the cyclic bit set, so a record not yet filled from an array counts as possibly
// cyclic. The published mask is taken from this value, so the two change together.
RootRecordInfo::RootRecordInfo() : bits_(1) {}

void RootRecordInfo::setFromArray(const ryArray_tag* a)
{
    const bool cyclic = matrix::detail::can_contain_cyclic_reference(a);
    // Only bit 0 is replaced: a value of 5 becomes 4 for an array that cannot be cyclic and stays
    // 5 otherwise.
    bits_ = static_cast<std::uint8_t>((bits_ & ~1u) | (cyclic ? 1u : 0u));
}

std::uint8_t RootRecordInfo::getCanContainCyclicReferenceBitMask() { return cyclic_reference_mask; }

}  // namespace matrix::dko_access
