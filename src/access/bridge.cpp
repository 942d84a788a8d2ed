// Handing arrays between the host's owning pointers and scoped plain
// pointers, the protected-array holder and the small host readers.
#include <stdexcept>

#include "access/accessors.h"
#include "diag/diag.h"
#include "errors/raise.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "memory/temporary.h"
#include "data/text/to_text.h"
#include "ry/guard.h"
#include "ry/module.h"
#include "ry/operations.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix::detail {

namespace {

bool is_container(const ryArray_tag* a)
{
    return a->class_id_ == ryCELL_CLASS || a->class_id_ == rySTRUCT_CLASS || a->class_id_ == ryOBJECT_CLASS;
}

}  // namespace

// a itself when nobody else can see it, else a deep copy (a then loses one
// reference). Consumes a.
unique_ryarray_ptr make_unique_array(ryArray_tag* a)
{
    // Both counts are added in 64 bits, so the sum cannot wrap: 1 + 0 leaves a exclusive, 1 + 1
    // does not. Containers, function and opaque arrays are copied whatever their counts say.
    const bool exclusive = std::uint64_t{a->refcount_} + a->internal_refs_ < 2 &&
                           (!a->has_flag(flags::attached_to_cb) || !a->is_data_shared_impl()) && !is_container(a) &&
                           a->class_id_ != ryFUNCTION_CLASS && a->class_id_ != ryOPAQUE_CLASS;
    if (exclusive) {
        return unique_ryarray_ptr(a);
    }
    // The copy is taken while a still holds its reference; dropping that first could free the
    // source.
    unique_ryarray_ptr copy = do_deep_copy(a);
    matrix::destroyArray(a);
    return copy;
}

// Gives the position of the first entry of column j whose row is at least i, or the column's end
// if there is none, so a caller must still compare the row found there with i. Rows must ascend
// within a column.
std::uint64_t find_sparse_k(const ryArray* a, std::uint64_t i, std::uint64_t j)
{
    auto* m = const_cast<ryArray*>(a);
    const std::size_t nd = m->number_of_dims();
    const std::uint64_t* d = m->get_dimensions();
    const std::uint64_t rows = d[0];
    std::uint64_t cols = 1;
    // Dimensions past the second fold into the column count: 4-by-3-by-2 is searched as 4 rows and
    // 6 columns.
    for (std::size_t k = 1; k < nd; ++k) {
        cols *= d[k];
    }
    const auto* jc = static_cast<const ztIndex*>(a->word2_);
    const auto* ir = static_cast<const ztIndex*>(a->word1_);
    // One past the last column is accepted for row 0 alone and gives the end position of all
    // entries.
    if (i == 0 && j == cols) {
        return jc[cols];
    }
    if (i < rows && j < cols) {
        std::uint64_t lo = jc[j];
        // The end test must come before ir[lo] is read: with no entries from column j on, lo is
        // already past the last stored row.
        if (lo == jc[cols] || ir[lo] >= i) {
            return lo;
        }
        std::uint64_t hi = jc[j + 1];
        // Here ir[lo] < i, and hi is the column's end or an entry with row at least i. With rows
        // 1, 4, 7 at positions 5 to 7 and i = 5, lo goes from 5 to 6, hi from 8 to 7, and 7 is
        // returned.
        while (hi - lo >= 2) {
            const std::uint64_t mid = lo + (hi - lo) / 2;
            if (ir[mid] < i) {
                lo = mid;
            } else {
                hi = mid;
            }
        }
        return hi;
    }
    throw NUMORA::matrix::indexExceedsDims{};
}

// Lends the text of a char row without copying it. Rejected input gives 0 and a null *out; an
// empty row also gives 0 but sets *out to the data word.
std::uint64_t get_rychar_ptr_and_len(const ryArray* a, const char16_t** out)
{
    *out = nullptr;
    if (a == nullptr || a->class_id_ != ryCHAR_CLASS) {
        return 0;
    }
    auto* m = const_cast<ryArray*>(a);
    m->_complete_opaque_dimensions();
    if (!m->dims_inline() || m->dim0_ != 1) {
        return 0;
    }
    *out = static_cast<const char16_t*>(a->pdata_);
    return m->get_number_of_elements();
}

}  // namespace matrix::detail

namespace matrix {

ryArray* to_numora(unique_ryarray_ptr a) { return detail::hand_out_temporary(std::move(a)); }

// Takes ownership without copying, even when the array is shared. The caller's pointer is not
// cleared and from then on names an array the result owns.
unique_ryarray_ptr from_numora(ryArray* const& a)
{
    if (a == nullptr) {
        return {};
    }
    if (a->scope_ == ryLOCAL_SCOPE) {
        return unique_ryarray_ptr(a);
    }
    if (a->scope_ == ryTEMPORARY_SCOPE) {
        api::rySetArrayScope(a, ryLOCAL_SCOPE);
        return unique_ryarray_ptr(a);
    }
    foundation::core::diag::terminate("Input to from_numora must have temporary or local scope", "smart_ptr", 74,
                                      "matrix::unique_ryarray_ptr matrix::from_numora(ryArray* const&)");
}

// Unlike from_numora, this throws for a refused scope or private data, and gives a deep copy of a
// shared or container array.
unique_ryarray_ptr from_numora_old(ryArray* a)
{
    if (a == nullptr) {
        return {};
    }
    if (a->has_flag(flags::data_private)) {
        throw std::invalid_argument("Cannot make unique if data is private");
    }
    switch (a->scope_) {
    case ryLOCAL_SCOPE: return detail::make_unique_array(a);
    case ryTEMPORARY_SCOPE: {
        unique_ryarray_ptr r = detail::make_unique_array(a);
        api::rySetArrayScope(r.get(), ryLOCAL_SCOPE);
        return r;
    }
    case ryLOCAL_STATIC_SCOPE: throw std::invalid_argument("Cannot make unique ryLOCAL_STATIC_SCOPE");
    case ryGLOBAL_SCOPE: throw std::invalid_argument("Cannot make unique ryGLOBAL_SCOPE");
    case ryMEMBER_SCOPE: throw std::invalid_argument("Cannot make unique ryMEMBER_SCOPE");
    case ryPERSISTENT_SCOPE: throw std::invalid_argument("Cannot make unique ryPERSISTENT_SCOPE");
    case ryPROPERTY_SCOPE: throw std::invalid_argument("Cannot make unique ryPROPERTY_SCOPE");
    case ryUNKNOWN_SCOPE: throw std::invalid_argument("Cannot make unique ryUNKNOWN_SCOPE");
    default:
        // A scope word outside the known values is a damaged header: the
        // array is neither taken over nor dropped silently.
        throw std::invalid_argument("Cannot make unique: invalid scope");
    }
}

ryArray* ryCreateStackStruct(std::uint64_t n) { return to_numora(createStackStruct(n)); }

}  // namespace matrix

char* ryArray2String(const ryArray* a)
{
    if (a == nullptr || a->class_id_ != ryCHAR_CLASS) {
        return nullptr;
    }
    char* text = api::ryArrayToString(a);
    if (text == nullptr) {
        ryErrMsgId(NUMORA::legacy_two_part::nomem{});
    }
    try {
        // Until the list has the text, only this function knows of it, so a failed registration
        // must free it.
        matrix::internal::addToAllocList(text);
    } catch (...) {
        api::ryFreeEx(text);
        throw;
    }
    return text;
}

void Nprotected_ryArray::myLocalize()
{
    if (array != nullptr) {
        api::rySetArrayScope(array, ryLOCAL_SCOPE);
    }
}

void Nprotected_ryArray::Unshare()
{
    if (array != nullptr) {
        array = api::ryUnshare(array);
    }
}

// The holder is emptied first, so a second call returns null. Only a protected array in local
// scope is turned temporary; otherwise the pointer comes back as it was.
ryArray* Nprotected_ryArray::Unprotect()
{
    ryArray* a = array;
    const bool held = protected_flag != 0 && a != nullptr;
    protected_flag = 0;
    array = nullptr;
    if (!held || a->scope_ != ryLOCAL_SCOPE) {
        return a;
    }
    a->clear_flag(matrix::flags::reusable);
    const std::uint32_t r = a->refcount_;
    // The scope change sees a count of 1 and the real count returns after it: 3, 1, 3.
    a->refcount_ = 1;
    api::rySetArrayScope(a, ryTEMPORARY_SCOPE);
    a->clear_flag(matrix::flags::reusable);
    a->refcount_ = r;
    return a;
}

// Shares rather than duplicates: the same header comes back with one more reference.
ryArray* Nprotected_ryArray_helper::copy(ryArray* a)
{
    if (a == nullptr) {
        return nullptr;
    }
    a->clear_flag(matrix::flags::reusable);
    ++a->refcount_;
    return a;
}
