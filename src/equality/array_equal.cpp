// Value equality of two arrays of any classes, shapes and storage forms.
//
// Everything that does not depend on element values is settled first, in
// this order: NULL operands, number of dimensions, dimension vectors, class
// pair, emptiness. Numeric, char and logical arrays may be equal across
// classes and then go by storage form to the numeric data comparison (like
// storage) or to the sparse-against-full walks (sparse operand first); every
// other class must match exactly and is compared here: cells and structs
// element by element (structs also with their fields in another order),
// function handles and opaque arrays through their own subsystems.
#include <cstring>
#include <utility>
#include <vector>

#include "access/accessors.h"
#include "core/fallible_new.h"

#include "core/checked_math.h"
#include "core/field_names.h"
#include "memory/destroy.h"
#include "equality/equality.h"
#include "equality/pair_list.h"
#include "equality/small_equal.h"

namespace matrix::detail::equality {

void complete_dimensions(const ryArray_tag* a)
{
    if (a->has_flag(matrix::flags::opaque_dims_incomplete)) {
        matrix::detail::complete_opaque_dimensions(const_cast<ryArray_tag*>(a));
    }
}

bool is_empty(const ryArray_tag* a)
{
    complete_dimensions(a);
    const std::size_t nd = a->number_of_dims();
    for (std::size_t i = 0; i < nd; ++i) {
        if (a->dim(i) == 0) {
            return true;
        }
    }
    return false;
}

std::uint64_t number_of_elements(const ryArray_tag* a)
{
    complete_dimensions(a);
    return a->numel();
}

const char* const* field_names(const ryArray_tag* a)
{
    const auto& t = struct_name_table(a);
    return t ? t->names() : nullptr;
}

FieldOrder compare_field_order(const ryArray_tag* a, const ryArray_tag* b)
{
    const int nf = field_count(a);
    if (nf != field_count(b)) {
        return FieldOrder::different_count;
    }
    const char* const* na = field_names(a);
    const char* const* nb = field_names(b);
    for (int i = 0; i < nf; ++i) {
        // Names are interned: equal names are the same pointer.
        if (na[i] != nb[i]) {
            return FieldOrder::other_order;
        }
    }
    return FieldOrder::same_order;
}

// The class record of a struct or object, attached empty when missing (a
// plain store: the record is part of the array's header state, not of its
// value).
const ObjectClassRecord* class_record(const ryArray_tag* a)
{
    if (a->word3_ == nullptr) {
        const_cast<ryArray_tag*>(a)->word3_ = fallible_new<ObjectClassRecord>();
    }
    return static_cast<const ObjectClassRecord*>(a->word3_);
}

ryArray_tag* const* element_slots(const ryArray_tag* a) { return static_cast<ryArray_tag* const*>(a->pdata_); }

namespace {

bool push_reordered(const ryArray_tag* a, const ryArray_tag* b, PairList& work);

bool class_names_equal(const char* x, const char* y)
{
    const bool ex = x == nullptr || *x == '\0';
    const bool ey = y == nullptr || *y == '\0';
    if (ex || ey) {
        return ex && ey;
    }
    return std::strcmp(x, y) == 0;
}

// Two non-empty numeric-like arrays of equal dimensions.
bool numeric_like_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    const bool sa = a->is_sparse();
    const bool sb = b->is_sparse();
    if (sa == sb) {
        return are_numeric_data_equal(a, b, nan);
    }
    const ryArray_tag* sparse = sa ? a : b;
    const ryArray_tag* full = sa ? b : a;
    if (sparse->class_id_ == ryDOUBLE_CLASS) {
        return are_sparse_double_and_full_equal(sparse, full, nan);
    }
    if (sparse->class_id_ == rySINGLE_CLASS) {
        return are_sparse_single_and_full_equal(sparse, full, nan);
    }
    return are_sparse_logical_and_full_equal(sparse, full);
}

bool structs_equal(const ryArray_tag* a, const ryArray_tag* b, PairList& work)
{
    if (!class_names_equal(class_record(a)->class_name, class_record(b)->class_name)) {
        return false;
    }
    switch (compare_field_order(a, b)) {
    case FieldOrder::different_count:
        return false;
    case FieldOrder::other_order:
        return push_reordered(a, b, work);
    case FieldOrder::same_order:
        break;
    }
    const int nf = field_count(a);
    std::uint64_t values;
    if (matrix::checked::mul_overflows(static_cast<std::uint64_t>(nf), number_of_elements(a), &values)) {
        return false;  // no such array can exist
    }
    work.push_slots(element_slots(a), element_slots(b), values);
    return true;
}

bool function_handles_equal(const ryArray_tag* a, const ryArray_tag* b)
{
    constexpr std::size_t payload = function_handle_payload_size;
    const std::uint64_t n = number_of_elements(a);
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

bool opaque_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    auto equal = class_ops(ryOPAQUE_CLASS).arrays_equal;
    return equal != nullptr && equal(a, b, nan);
}

}  // namespace

namespace {

// Class objects are equal only with their fields in the same order. Every
// field of a must exist in b; the pairs (value e * Fa + i of a, value
// e * Fb + perm[i] of b) are left on the work list.
bool push_reordered(const ryArray_tag* a, const ryArray_tag* b, PairList& work)
{
    if (a->class_id_ == ryOBJECT_CLASS) {
        return false;
    }
    const int fa = field_count(a);
    const int fb = field_count(b);
    const auto& tb = struct_name_table(b);
    const char* const* na = field_names(a);
    std::vector<int> perm(static_cast<std::size_t>(fa > 0 ? fa : 0));
    for (int i = 0; i < fa; ++i) {
        perm[static_cast<std::size_t>(i)] = matrix::internal::find_field_name(tb, na[i]);
        if (perm[static_cast<std::size_t>(i)] < 0) {
            return false;
        }
    }
    const std::uint64_t n = number_of_elements(a);
    if (n == 0 || fa == 0) {
        return true;
    }
    work.push_reordered(element_slots(a), element_slots(b), n * static_cast<std::uint64_t>(fa), fa, fb, std::move(perm));
    return true;
}

// One pair: everything that does not need the elements' own values is
// decided here; the element pairs of cells and structs go on the work list.
bool decide(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan, PairList& work)
{
    using matrix::detail::noninlined::ry_array_api::ryIsEmpty;
    if (a == nullptr || b == nullptr) {
        if (a == b) {
            return true;
        }
        const ryArray_tag* other = a != nullptr ? a : b;
        return ryIsEmpty(other) && is_numeric_like(other);
    }
    const std::size_t nd = a->number_of_dims();
    if (nd != b->number_of_dims()) {
        return false;
    }
    complete_dimensions(a);
    complete_dimensions(b);
    for (std::size_t i = 0; i < nd; ++i) {
        if (a->dim(i) != b->dim(i)) {
            return false;
        }
    }
    const bool na = is_numeric_like(a);
    const bool nb = is_numeric_like(b);
    if (na && nb) {
        return ryIsEmpty(a) || numeric_like_equal(a, b, nan);
    }
    if (na || nb || a->class_id_ != b->class_id_) {
        return false;
    }
    switch (a->class_id_) {
        case ryCELL_CLASS: work.push_slots(element_slots(a), element_slots(b), number_of_elements(a)); return true;
        case rySTRUCT_CLASS:
        case ryOBJECT_CLASS: return structs_equal(a, b, work);
        case ryFUNCTION_CLASS: return function_handles_equal(a, b);
        case ryOPAQUE_CLASS: return a->word1_ == b->word1_ && opaque_equal(a, b, nan);
        default: return false;  // classes 0 and 5 hold no comparable value
    }
}

// Takes pairs off the work list until one is unequal or none is left: the
// nesting depth of the operands costs heap, never stack.
bool drain(PairList& work, NanHandling nan)
{
    const ryArray_tag* x = nullptr;
    const ryArray_tag* y = nullptr;
    while (work.next(x, y)) {
        if (!decide(x, y, nan, work)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool are_structs_equal_reordered(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    PairList work;
    return push_reordered(a, b, work) && drain(work, nan);
}

}  // namespace matrix::detail::equality

namespace matrix::detail::noninlined::ry_array_api {

using namespace matrix::detail::equality;

namespace {

// The general path out of line, so the entries' small-array answer pays for
// no work list, unwinding set-up or saved registers.
[[gnu::noinline]] bool general_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    PairList work;
    return decide(a, b, nan, work) && drain(work, nan);
}

// Both entries call this directly: a call from one exported entry to the
// other would go through the symbol table.
inline bool entry_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    if (bool equal; a != nullptr && b != nullptr && small_equal(a, b, nan, equal)) {
        return equal;
    }
    return general_equal(a, b, nan);
}

}  // namespace

bool ryAreMatricesEqualNanOptional(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    return entry_equal(a, b, nan);
}

bool ryAreMatricesEqual(const ryArray_tag* a, const ryArray_tag* b) { return entry_equal(a, b, NanHandling::NansUnequal); }

}  // namespace matrix::detail::noninlined::ry_array_api
