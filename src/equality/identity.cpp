// Identity and same-size tests.
//
// Identity is stricter than value equality: class, complexity, storage form,
// field order and object class must match, and data is compared byte for
// byte (so +0 and -0 differ, and two NaNs are identical exactly when their
// bits are). Everything decidable from the headers is decided before any
// data is read. The test dispatches through one entry per class identifier;
// classes 0 and 5 have none and an identifier outside the table has none, so
// two distinct arrays of such a class are never identical and no missing
// entry is ever called.
#include <array>
#include <cstring>

#include "core/checked_math.h"
#include "equality/equality.h"
#include "equality/pair_list.h"

namespace matrix::detail::equality {

namespace {

using matrix::detail::noninlined::ry_array_api::ryIsSameSize;

bool bytes_equal(const void* p, const void* q, std::uint64_t count, std::uint64_t size)
{
    std::uint64_t bytes;
    if (matrix::checked::mul_overflows(count, size, &bytes)) {
        return false;  // no such block can exist
    }
    return bytes == 0 || std::memcmp(p, q, static_cast<std::size_t>(bytes)) == 0;
}

// Elements held: stored entries of a sparse array, else the element count.
std::uint64_t stored_count(const ryArray_tag* a) { return a->is_sparse() ? sparse_nnz(a) : number_of_elements(a); }

bool is_identical_numeric(const ryArray_tag* a, const ryArray_tag* b, PairList&)
{
    if (!ryIsSameSize(a, b) || a->is_complex() != b->is_complex()) {
        return false;
    }
    if (a->pdata_ == b->pdata_) {
        return true;
    }
    const std::uint64_t esize = matrix::detail::element_size(a->type_code());
    if (a->is_sparse()) {
        const std::uint64_t nnz = sparse_nnz(a);
        return bytes_equal(sparse_jc(a), sparse_jc(b), a->get_n() + 1, sizeof(std::uint64_t)) &&
               bytes_equal(sparse_ir(a), sparse_ir(b), nnz, sizeof(std::uint64_t)) &&
               bytes_equal(a->pdata_, b->pdata_, nnz, esize);
    }
    return bytes_equal(a->pdata_, b->pdata_, number_of_elements(a), esize);
}

bool is_identical_cell(const ryArray_tag* a, const ryArray_tag* b, PairList& work)
{
    if (!ryIsSameSize(a, b)) {
        return false;
    }
    work.push_slots(element_slots(a), element_slots(b), stored_count(a));
    return true;
}

bool is_identical_struct(const ryArray_tag* a, const ryArray_tag* b, PairList& work)
{
    if (!ryIsSameSize(a, b)) {
        return false;
    }
    if (compare_field_order(a, b) != FieldOrder::same_order) {
        return false;
    }
    const int nf = field_count(a);
    std::uint64_t values;
    if (matrix::checked::mul_overflows(static_cast<std::uint64_t>(nf), stored_count(a), &values)) {
        return false;
    }
    work.push_slots(element_slots(a), element_slots(b), values);
    return true;
}

bool is_identical_object(const ryArray_tag* a, const ryArray_tag* b, PairList& work)
{
    // Interned class names: the same class is the same pointer.
    if (class_record(a)->class_name != class_record(b)->class_name) {
        return false;
    }
    return is_identical_struct(a, b, work);
}

bool is_identical_function_handle(const ryArray_tag* a, const ryArray_tag* b, PairList&)
{
    if (!ryIsSameSize(a, b)) {
        return false;
    }
    constexpr std::size_t payload = function_handle_payload_size;
    const std::uint64_t n = stored_count(a);
    const auto* pa = static_cast<const unsigned char*>(a->pdata_);
    const auto* pb = static_cast<const unsigned char*>(b->pdata_);
    const auto equal_payloads = class_ops(ryFUNCTION_CLASS).payloads_equal;
    for (std::uint64_t k = 0; k < n; ++k) {
        if (equal_payloads == nullptr || !equal_payloads(pa + k * payload, pb + k * payload)) {
            return false;
        }
    }
    return true;
}

bool is_identical_opaque(const ryArray_tag* a, const ryArray_tag* b, PairList&)
{
    if (a->word1_ != b->word1_ || !ryIsSameSize(a, b)) {
        return false;
    }
    auto identical = class_ops(ryOPAQUE_CLASS).arrays_identical;
    return identical != nullptr && identical(a, b);
}

using identity_entry = bool (*)(const ryArray_tag*, const ryArray_tag*, PairList&);

// By kind: unknown and unused identifiers have no entry.
constexpr identity_entry identity_entry_for(ClassKind kind)
{
    switch (kind) {
    case ClassKind::cells: return is_identical_cell;
    case ClassKind::fields: return is_identical_struct;
    case ClassKind::object: return is_identical_object;
    case ClassKind::mask:
    case ClassKind::text:
    case ClassKind::number: return is_identical_numeric;
    case ClassKind::handle: return is_identical_function_handle;
    case ClassKind::opaque: return is_identical_opaque;
    case ClassKind::unused:
    case ClassKind::none: break;
    }
    return nullptr;
}

constexpr std::array<identity_entry, class_count> identity_table = {
#define RY_CLASS(id, enumerator, name, real_size, complex_size, numeric, container, tracked, data, kind) \
    identity_entry_for(ClassKind::kind),
#include "core/classes.def"
};

// One pair: decided from the headers and data, the element pairs of cells,
// structs and objects left on the work list.
bool decide_identity(const ryArray_tag* a, const ryArray_tag* b, PairList& work)
{
    if (a == b) {
        return true;
    }
    if (a == nullptr || b == nullptr || a->class_id_ != b->class_id_) {
        return false;
    }
    const auto id = static_cast<std::uint32_t>(a->class_id_);
    if (id >= identity_table.size() || identity_table[id] == nullptr) {
        return false;
    }
    return identity_table[id](a, b, work);
}

}  // namespace

}  // namespace matrix::detail::equality

namespace matrix::detail::noninlined::ry_array_api {

using namespace matrix::detail::equality;

bool ryIsSameSize(const ryArray_tag* a, const ryArray_tag* b)
{
    const bool sa = a->is_sparse();
    if (sa != b->is_sparse()) {
        return false;
    }
    if (sa) {
        // All three must agree; two sparse arrays that differ in any of them
        // are not of the same size.
        return a->get_m() == b->get_m() && a->get_n() == b->get_n() && sparse_nnz(a) == sparse_nnz(b);
    }
    const std::size_t nd = a->number_of_dims();
    if (nd != b->number_of_dims()) {
        return false;
    }
    complete_dimensions(b);
    complete_dimensions(a);
    for (std::size_t i = 0; i < nd; ++i) {
        if (a->dim(i) != b->dim(i)) {
            return false;
        }
    }
    return true;
}

bool ryIsIdentical(const ryArray_tag* a, const ryArray_tag* b)
{
    PairList work;
    if (!decide_identity(a, b, work)) {
        return false;
    }
    const ryArray_tag* x = nullptr;
    const ryArray_tag* y = nullptr;
    while (work.next(x, y)) {
        if (!decide_identity(x, y, work)) {
            return false;
        }
    }
    return true;
}

}  // namespace matrix::detail::noninlined::ry_array_api
