#include "access/setters.h"

#include <unicode/ucnv.h>

#include <atomic>
#include <cstring>
#include <new>
#include <string>

#include "access/accessors.h"
#include "core/capacity.h"
#include "core/checked_math.h"
#include "core/class_ops.h"
#include "memory/destroy.h"
#include "access/header_queries.h"
#include "core/init_module.h"
#include "core/field_names.h"
#include "data/fields/names.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "gc/gc.h"
#include "i18n/converter.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "memory/scope.h"
#include "ut/ut.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::struct_name_table;

namespace {

bool is_struct_or_object(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }

using matrix::detail::update_scalar_double;

void run_collection_check(ryArray_tag* a)
{
    if (matrix::detail::is_root_tracked_class(a->class_id_) && matrix::detail::startup_state().gc_diagnostics_supported) {
        Tarnwheel::lifecycle_basis::gc::VerifyThreadIsGcCompatible();
    }
}

// Moves the n x f slot block to n x (f + 1) within dst (which may be src):
// element e's f values go to e x (f + 1), the new slot of each element is
// NULL. Walks backwards, so an in-place move never overwrites a slot not yet
// moved.
void spread_slots(ryArray_tag** src, ryArray_tag** dst, std::uint64_t n, std::uint64_t f)
{
    for (std::uint64_t e = n; e-- > 0;) {
        dst[e * (f + 1) + f] = nullptr;
        for (std::uint64_t k = f; k-- > 0;) {
            dst[e * (f + 1) + k] = src[e * f + k];
        }
    }
}

// A value block shared with other headers is never grown, shrunk or freed in
// place: the header takes its own copy first and the others keep theirs.
// False when the copy cannot be made (the array is then unchanged).
bool own_value_block(ryArray_tag* a)
{
    if (!(a->has_flag(matrix::flags::attached_to_cb) && a->is_data_shared_impl())) {
        return true;
    }
    try {
        return a->unshare();
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// A removed field value: a temporary of the current call in library mode,
// where the array-list context releases it when the call ends. Outside it no
// context would ever release it, so the struct's reference goes now.
void release_removed_value(ryArray_tag* v)
{
    if (v == nullptr) {
        return;
    }
    if (matrix::detail::library_mode()) {
        matrix::detail::registerTemporaryOrThrow(v);
    } else {
        matrix::destroyArray(v);
    }
}

}  // namespace

namespace matrix::detail {

void update_scalar_double(ryArray_tag* a) noexcept
{
    if (a->class_id_ == ryDOUBLE_CLASS && !a->is_sparse() && a->dims_inline() && a->dim0_ == 1 && a->dim1_ == 1) {
        a->set_flag(matrix::flags::scalar_double);
    } else {
        a->clear_flag(matrix::flags::scalar_double);
    }
}

void do_set_array_type(ryArray_tag* a, ryClassID c) noexcept
{
    if (a->class_id_ == static_cast<int>(c)) {
        return;
    }
    const int cls = static_cast<int>(c);
    // An array that leaves the object class is gone as an object: the
    // destroy hook hears of it while it still is one; one that becomes an
    // object is announced once it is.
    if (a->class_id_ == ryOBJECT_CLASS) {
        notifyObjectDestroy(a);
    }
    if (is_struct_or_object(cls)) {
        if (!is_struct_or_object(a->class_id_)) {
            a->clear_flag(flags::from_cache);
            a->word1_ = nullptr;
            a->word2_ = nullptr;
            a->word3_ = nullptr;
        }
    } else {
        release_struct_words(a);
    }
    a->class_id_ = cls;
    if (is_numeric_type(cls)) {
        a->set_flag(flags::numeric);
    } else {
        a->clear_flag(flags::numeric);
    }
    update_scalar_double(a);
    if (cls == ryOBJECT_CLASS) {
        notifyObjectCreate(a);
    }
    if (holds_no_references(cls) && a->root_ != nullptr) {
        if (auto release = root_record_seams().release_root_record) {
            release(a);
        }
    }
    run_construction_hooks(a);
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

int rySetDimensions(ryArray_tag* a, const std::uint64_t* dims, std::size_t ndim)
{
    try {
        a->set_dimensions(dims, ndim);
        return 0;
    } catch (const std::bad_alloc&) {
        return 1;
    }
}

void rySetN(ryArray_tag* a, std::uint64_t n)
{
    if (!a->dims_inline()) {
        const std::uint64_t d[2] = {a->dims_list()[0], n};
        a->free_dims_list();
        a->dim0_ = d[0];
        a->dim1_ = d[1];
    } else {
        a->dim1_ = n;
    }
    update_scalar_double(a);
}

void rySetArrayType(ryArray_tag* a, ryClassID c) { matrix::detail::do_set_array_type(a, c); }

int ryReInitArray2Type(ryArray_tag* a, ryClassID c)
{
    matrix::detail::reset_to_empty_unknown(a);
    a->flags_ = 0;
    a->class_id_ = static_cast<int>(c);
    if (matrix::detail::is_numeric_type(a->class_id_)) {
        a->set_flag(matrix::flags::numeric);
    }
    a->dim0_ = 1;
    a->dim1_ = 1;
    a->set_flag(matrix::flags::dims_inline);
    update_scalar_double(a);
    a->pdata_ = nullptr;
    return 1;
}

int rySetClassName(ryArray_tag* a, const char* name)
{
    // No name, or one above the name length limit, is refused unchanged.
    if (a == nullptr || !is_struct_or_object(a->class_id_) || name == nullptr ||
        std::strlen(name) > matrix::internal::field_name_max_length) {
        return 1;
    }
    auto& record = matrix::detail::object_class_record(a);
    if (record.tag_index != 0) {
        return 1;
    }
    record.class_name = ut_symtab_add(name);
    record.checksum = 0;
    rySetArrayType(a, ryOBJECT_CLASS);
    return 0;
}

int ryAddField(ryArray_tag* a, const char* name)
{
    if (a == nullptr || name == nullptr || !is_struct_or_object(a->class_id_)) {
        return -1;
    }
    // A name above the length limit is cut (with its warning) before it is
    // looked up, so the cut name is found when it is already a field.
    std::string cut;
    if (std::strlen(name) > matrix::internal::field_name_max_length) {
        cut = name;
        matrix::internal::truncate_field_name(cut);
        name = cut.c_str();
    }
    const int existing = ryGetFieldNumber(a, name);
    if (existing != -1) {
        return existing;
    }
    if (!own_value_block(a)) {
        return -1;
    }
    auto& table = struct_name_table(a);
    const std::uint64_t f = static_cast<std::uint64_t>(a->get_number_of_struct_fields());
    const std::uint64_t n = a->get_number_of_elements();
    const std::uint64_t s = n * f;
    std::uint64_t s1 = 0;
    if (n != 0 && matrix::checked::mul_overflows(n, f + 1, &s1)) {
        return -1;
    }
    // The value block is obtained before the table grows, so a failure on
    // either side leaves the array as it was.
    auto** old_block = static_cast<ryArray_tag**>(a->pdata_);
    const bool in_place = n != 0 && a->has_flag(matrix::flags::growable) && old_block != nullptr &&
                          matrix::detail::capacity_rule(s) >= s1;
    ryArray_tag** block = nullptr;
    bool got_preferred = false;
    if (n != 0 && !in_place) {
        const std::uint64_t preferred = s != 0 ? matrix::detail::capacity_rule(s1) : s1;
        std::size_t pref_bytes = 0;
        std::size_t fall_bytes = 0;
        if (matrix::checked::mul_overflows(preferred, sizeof(void*), &pref_bytes) ||
            matrix::checked::mul_overflows(s1, sizeof(void*), &fall_bytes)) {
            return -1;
        }
        block = static_cast<ryArray_tag**>(matrix::detail::ryMallocExWithFallback(pref_bytes, fall_bytes, got_preferred));
        if (block == nullptr) {
            return -1;
        }
    }
    try {
        table = matrix::internal::add_field_name(table, name);
    } catch (const std::bad_alloc&) {
        ryFreeEx(block);
        return -1;
    } catch (...) {
        ryFreeEx(block);
        throw;
    }
    if (n == 0) {
        return static_cast<int>(f);
    }
    if (in_place) {
        if (n == 1) {
            old_block[f] = nullptr;
        } else {
            spread_slots(old_block, old_block, n, f);
        }
    } else {
        if (old_block != nullptr && s != 0) {
            spread_slots(old_block, block, n, f);
        } else {
            for (std::uint64_t i = 0; i < s1; ++i) {
                block[i] = nullptr;
            }
        }
        const bool growable = got_preferred && s != 0 && s1 < matrix::detail::capacity_rule(s1);
        if (growable) {
            a->set_flag(matrix::flags::growable);
        } else {
            a->clear_flag(matrix::flags::growable);
        }
        ryFreeEx(old_block);
        a->pdata_ = block;
    }
    run_collection_check(a);
    return static_cast<int>(f);
}

int ryAddFieldToStruct(ryArray_tag* a, const char* name)
{
    if (!ryIsValidNufName(name)) {
        ryErrMsgId(NUMORA::AddField::InvalidFieldName{name != nullptr ? name : ""});
    }
    const int k = ryAddField(a, name);
    if (k < 0) {
        matrix::detail::throw_legacy_bad_alloc();
    }
    return k;
}

void ryRemoveField(ryArray_tag* a, int k)
{
    if (a == nullptr || !is_struct_or_object(a->class_id_)) {
        return;
    }
    const int f = a->get_number_of_struct_fields();
    if (k < 0 || k >= f || !own_value_block(a)) {
        return;
    }
    auto& table = struct_name_table(a);
    table = matrix::internal::remove_field_name(table, k);
    const std::uint64_t n = a->get_number_of_elements();
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    const auto uf = static_cast<std::uint64_t>(f);
    if (slots != nullptr) {
        std::uint64_t out = 0;
        for (std::uint64_t e = 0; e < n; ++e) {
            for (std::uint64_t j = 0; j < uf; ++j) {
                ryArray_tag* v = slots[e * uf + j];
                if (j == static_cast<std::uint64_t>(k)) {
                    release_removed_value(v);
                } else {
                    slots[out++] = v;
                }
            }
        }
        void* resized = ryReallocEx(slots, static_cast<std::size_t>(n * (uf - 1) * sizeof(void*)));
        if (resized == nullptr && n * (uf - 1) != 0) {
            // The larger block stays: it holds every remaining value in place.
            return;
        }
        a->pdata_ = resized;
    }
    run_collection_check(a);
    a->clear_flag(matrix::flags::growable);
}

void rySetCopyInCell(ryArray_tag* a, ztIndex i, ryArray_tag* value)
{
    if (value != nullptr) {
        ++value->refcount_;
        value->clear_flag(matrix::flags::reusable);
    }
    rySetCell(a, i, value);
}

void ryReplaceCopyInCell(ryArray_tag* a, ztIndex i, ryArray_tag* value)
{
    auto has_contents = matrix::detail::root_record_seams().has_cycle_detection_contents;
    if (value != nullptr && has_contents != nullptr && has_contents(value)) {
        matrix::unique_ryarray_ptr copy = matrix::detail::do_shared_copy(value);
        ryReplaceCell(a, i, copy.get());
        static_cast<void>(copy.release());  // the cell owns it now
        return;
    }
    if (value != nullptr) {
        ++value->refcount_;
    }
    try {
        ryReplaceCell(a, i, value);
    } catch (...) {
        if (value != nullptr) {
            --value->refcount_;
        }
        throw;
    }
}

ryArray_tag** ryGetCells(const ryArray_tag* a) { return static_cast<ryArray_tag**>(a->pdata_); }
ryArray_tag** ryGetFields(const ryArray_tag* a) { return static_cast<ryArray_tag**>(a->pdata_); }
bool* ryGetLogicals(const ryArray_tag* a) { return static_cast<bool*>(a->pdata_); }

namespace {
void install_element_block(ryArray_tag* a, ryArray_tag** block)
{
    if (!a->has_flag(matrix::flags::data_private)) {
        matrix::internal::removeFromAllocList(block);
    }
    a->clear_flag(matrix::flags::growable);
    a->pdata_ = block;
}
}  // namespace

void rySetCells(ryArray_tag* a, ryArray_tag** block) { install_element_block(a, block); }

void rySetFields(ryArray_tag* a, ryArray_tag** block)
{
    run_collection_check(a);
    install_element_block(a, block);
}

bool ryIsLogicalScalar(const ryArray_tag* a)
{
    return a != nullptr && a->class_id_ == ryLOGICAL_CLASS && const_cast<ryArray_tag*>(a)->get_number_of_elements() == 1;
}

bool ryIsLogicalScalarTrue(const ryArray_tag* a)
{
    if (!ryIsLogicalScalar(a)) {
        return false;
    }
    if (a->is_sparse()) {
        return ryGetNumNonZeroEl(a) == 1;
    }
    return a->pdata_ != nullptr && *static_cast<const std::uint8_t*>(a->pdata_) != 0;
}

ryArray_tag* ryDuplicateArray(const ryArray_tag* a) { return ryCreateDeepCopy(a); }

namespace deprecated {
int ryGetString(const ryArray_tag* a, char* buffer, std::size_t n)
{
    if (a == nullptr || a->class_id_ != ryCHAR_CLASS || n == 0 || buffer == nullptr) {
        return 1;
    }
    const std::uint64_t count = const_cast<ryArray_tag*>(a)->get_number_of_elements();
    UConverter* c = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific(nullptr);
    char* target = buffer;
    const std::size_t room = n - 1;
    const auto* source = static_cast<const UChar*>(a->pdata_);
    const UChar* source_end = source != nullptr ? source + count : source;
    UErrorCode err = U_ZERO_ERROR;
    if (room != 0 && source != nullptr) {
        ucnv_fromUnicode(c, &target, buffer + room, &source, source_end, nullptr, 1, &err);
    } else if (source != nullptr && count != 0) {
        err = U_BUFFER_OVERFLOW_ERROR;
    }
    *target = '\0';
    ucnv_reset(c);
    return err == U_BUFFER_OVERFLOW_ERROR ? 1 : 0;
}
}  // namespace deprecated

}  // namespace matrix::detail::noninlined::ry_array_api
