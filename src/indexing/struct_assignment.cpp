// Structure assignment: the steps of subscripted assignment over a struct's
// field storage, seen as an array whose leading extent is the field count,
// so that one walk stores every (field, element) slot. Values are shared,
// never deep-copied.
#include <cstring>
#include <vector>

#include "access/accessors.h"
#include "core/checked_math.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "indexing/assignment.h"
#include "indexing/reference.h"
#include "indexing/run_copy.h"
#include "indexing/transfer.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "ry/operations.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

bool is_struct_like(int c) { return c == rySTRUCT_CLASS || c == ryOBJECT_CLASS; }
// A negative field count becomes 0; converted directly to an unsigned type it would be a huge
// number.
std::size_t field_count(const ryArray_tag* a)
{
    const int f = a->get_number_of_struct_fields();
    return f > 0 ? static_cast<std::size_t>(f) : 0;
}
// Covers the field slot as well, so a struct without fields also counts as selecting nothing and
// no values are scattered.
bool any_empty_slot(const SubscriptIndexList& l)
{
    for (std::size_t s = 0; s < l.slotCount; ++s) {
        if (l.info.counts[s] == 0) {
            return true;
        }
    }
    return false;
}

// A struct of s's fields and the given dimensions whose every element shares
// s's (first element's) values.
unique_ryarray_ptr expandStructValues(const ryArray_tag* s, const std::uint64_t* dims, std::size_t n)
{
    unique_ryarray_ptr r = matrix::create_empty_copy(s);
    // Checks the element count at pointer width. The multiplication by the field count is checked
    // separately below, because this call does not see the fields.
    const std::uint64_t total = api::ryCheckDim(dims, n, sizeof(void*));
    const std::size_t F = field_count(s);
    std::uint64_t slotCount = 0;
    if (matrix::checked::mul_overflows(total, F, &slotCount)) {
        ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
    }
    if (slotCount != 0) {
        // Out of memory raises in every library mode: the storage is never
        // left NULL for the stores below.
        void* block = allocateElements(slotCount, sizeof(void*));
        r->clear_flag(flags::growable | flags::from_cache);
        r->pdata_ = block;
    }
    r->set_dimensions(dims, n);
    // The dimensions are already set, so an empty result still has the requested shape. A source
    // without storage has no values to share.
    if (slotCount == 0 || s->pdata_ == nullptr) {
        return r;
    }
    // Fields lead in struct storage, so the first F pointers are the first element's values. When
    // storage is present it must hold at least that element.
    auto* const* values = static_cast<ryArray_tag* const*>(s->pdata_);
    auto** slots = static_cast<ryArray_tag**>(r->pdata_);
    for (std::uint64_t e = 0; e < total; ++e) {
        for (std::size_t f = 0; f < F; ++f) {
            // Each slot takes its own reference to the value. With 2 fields, field 1 of element 3
            // goes to slot 3 * 2 + 1 = 7. Null values are skipped, leaving their slots untouched.
            if (values[f] != nullptr && !storeContainerElement(values[f], &slots[e * F + f], r.get())) {
                ryErrMsgId(NUMORA::legacy_two_part::nomem{});
            }
        }
    }
    return r;
}

// rhs's field storage in lhs's field order: rhs itself when the names agree
// in order, else a struct sharing rhs's values rearranged by name. Fields
// that do not match by name raise "NUMORA:index:structFieldMismatch".
const ryArray_tag* fieldsInLhsOrder(const ryArray_tag* lhs, const ryArray_tag* rhs, unique_ryarray_ptr& keep)
{
    const std::size_t F = field_count(lhs);
    // Equal counts are required first: the search below uses F as the bound for both name lists,
    // and it would not notice extra fields in rhs.
    if (!is_struct_like(rhs->class_id_) || field_count(rhs) != F) {
        ryErrMsgId(NUMORA::index::structFieldMismatch{});
    }
    const char* const* ln = lhs->get_struct_field_names();
    const char* const* rn = rhs->get_struct_field_names();
    std::vector<std::size_t> from(F);
    bool same_order = true;
    for (std::size_t f = 0; f < F; ++f) {
        std::size_t g = 0;
        // The bound is tested before the name is read. For lhs fields a, b and rhs fields b, a
        // this yields from = {1, 0}, so same_order becomes false.
        while (g < F && std::strcmp(ln[f], rn[g]) != 0) {
            ++g;
        }
        if (g == F) {
            ryErrMsgId(NUMORA::index::structFieldMismatch{});
        }
        from[f] = g;
        same_order = same_order && g == f;
    }
    if (same_order) {
        // keep stays empty on this path, which lets the caller see that rhs still uses its own
        // storage.
        return rhs;
    }
    auto* r = const_cast<ryArray_tag*>(rhs);
    const std::uint64_t* rd = r->dims_inline() ? &r->dim0_ : r->dims_list();
    std::vector<std::uint64_t> dims(rd, rd + r->number_of_dims());
    // Built with lhs's names, so its storage order matches lhs and the later walk can pair slots
    // by position.
    unique_ryarray_ptr out = matrix::detail::do_create_struct(dims, std::span<const char* const>(ln, F));
    const std::uint64_t n = r->numel();
    auto* const* values = static_cast<ryArray_tag* const*>(rhs->pdata_);
    auto** slots = static_cast<ryArray_tag**>(out->pdata_);
    for (std::uint64_t e = 0; e < n && values != nullptr; ++e) {
        for (std::size_t f = 0; f < F; ++f) {
            // from translates the lhs field to its place in the rhs element: with from = {1, 0},
            // field 0 of element 2 is read from slot 5 and stored in slot 4.
            ryArray_tag* v = values[e * F + from[f]];
            if (v != nullptr && !storeContainerElement(v, &slots[e * F + f], out.get())) {
                ryErrMsgId(NUMORA::legacy_two_part::nomem{});
            }
        }
    }
    // keep owns the rearranged struct; the returned pointer is valid as long as it holds it.
    keep = std::move(out);
    return keep.get();
}

// Fills slot 0 of the index list, the field dimension, before the subscripts fill slots 1 to k. A
// field number of 0 selects all F fields, any other value that one field.
void setFieldDimensionEntry(std::size_t fieldNumber, std::size_t F, SubscriptIndexList& l)
{
    l.rangeModes[0] = 0;
    l.indexVectors[0] = nullptr;
    if (fieldNumber >= 1) {
        auto* v = static_cast<std::size_t*>(allocateElements(1, sizeof(std::size_t)));
        // The stored index is zero-based while the needed extent is one-based: field 3 stores 2
        // and needs 3. The vector is handed over to l and not released here.
        v[0] = fieldNumber - 1;
        l.indexVectors[0] = v;
        l.info.kinds[0] = List;
        l.info.counts[0] = 1;
        l.info.neededExtents[0] = fieldNumber;
    } else {
        l.info.kinds[0] = F > 0 ? List : Colon;
        l.info.counts[0] = F;
        l.info.neededExtents[0] = F;
    }
}

// Entry 0 of both extent lists is the field count, so the element dimensions are passed from entry
// 1 on, k of them.
void resizeFieldStorage(ryArray_tag* lhs, bool fixed, const AssignmentDims& d, std::size_t k)
{
    // The engine lays struct storage out with the field count leading.
    resizeArrayData(lhs, k, d.folded.data() + 1, d.current() + 1, !fixed, nullptr);
}

}  // namespace
}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {
using namespace matrix::indexing;

// With fieldNumber 0 whole elements are assigned from a struct; otherwise that one-based field
// takes its values from a cell. The result tells whether the array was resized or replaced a
// placeholder, not whether values were stored.
bool ryStructureAssignment(ryArray_tag& callerLhs, const matrix::Subscripts& subs, const ryArray_tag& rhsIn,
                           std::size_t fieldNumber)
{
    if (subs.empty()) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    ryArray_tag* lhs = &callerLhs;
    const bool lhsIsStruct = is_struct_like(lhs->class_id_);
    const bool placeholder = isEmptyPlaceholder(lhs);
    if (!lhsIsStruct && !placeholder) {
        ryErrMsgId(NUMORA::index::classMismatch{});
    }
    own_data_before_write(lhs);
    unique_ryarray_ptr rhsKeep;
    const ryArray_tag* rhsArray = &rhsIn;
    if (fieldNumber == 0) {
        if (!is_struct_like(rhsArray->class_id_)) {
            ryErrMsgId(NUMORA::index::classMismatch{});
        }
        // A placeholder has no fields to match, so it takes rhs's fields and their order as they
        // are.
        if (lhsIsStruct) {
            rhsArray = fieldsInLhsOrder(lhs, rhsArray, rhsKeep);
        }
    } else {
        if (!lhsIsStruct) {
            ryErrMsgId(NUMORA::index::classMismatch{});
        }
        if (fieldNumber > field_count(lhs)) {
            ryErrMsgId(NUMORA::index::fieldNumberExceeds{});
        }
        // One field takes one element pointer per selected element.
        if (rhsArray->class_id_ != ryCELL_CLASS) {
            ryErrMsgId(NUMORA::index::classMismatch{});
        }
    }
    // If rhs uses lhs's own storage, resizing or storing would change the source while it is read,
    // so it is copied first. A rearranged rhs already has storage of its own.
    if (rhsKeep == nullptr && rhsArray->pdata_ != nullptr && rhsArray->pdata_ == lhs->pdata_) {
        rhsKeep = matrix::detail::do_deep_copy(rhsArray);
        rhsArray = rhsKeep.get();
    }
    const std::size_t k = subs.size();
    const std::size_t F = lhsIsStruct ? field_count(lhs) : field_count(rhsArray);
    bool changed = !lhsIsStruct;
    bool fixed = fieldNumber != 0;
    // The extents count as fixed when one field is assigned or any dimension is nonzero. Otherwise
    // the folded extents stay zero and the shape comes from the assignment itself.
    for (std::size_t i = 0; i < lhs->number_of_dims(); ++i) {
        fixed = fixed || lhs->dim(i) != 0;
    }
    RhsDescription rhs;
    initRhsInfo(rhs, rhsArray);
    bool copyNeeded = rhs.numel != 0;
    AssignmentDims dims;
    dims.leadingSlots = 1;
    dims.folded.assign(k + 1, 0);
    dims.folded[0] = F;
    if (fixed) {
        foldDimensions(dims.folded.data() + 1, lhs, k);
    }
    SubscriptIndexList list(rangesAllowedFor(lhs) && rangesAllowedFor(rhsArray), 1, k + 1, rhs.rhsInfo);
    setFieldDimensionEntry(fieldNumber, F, list);
    fillAssignmentSlots(list, subs, dims, lhs, rhs, fixed,
                        lhs->has_flag(flags::opaque_dims_incomplete) ||
                            rhsArray->has_flag(flags::opaque_dims_incomplete),
                        copyNeeded);
    // Starts at slot 1 so that elements are counted, not field slots: subscripts picking 2 rows
    // and 3 columns give 6 whatever the field count.
    std::uint64_t selected = 1;
    for (std::size_t i = 1; i <= k; ++i) {
        selected *= list.info.counts[i];
    }
    bool scalarSource = false;
    if (copyNeeded && rhs.numel == 1 && selected > 1) {
        if (fieldNumber == 0) {
            // A one-element struct over several elements: each element gets
            // the same values (shared), never a read past the one element.
            const std::uint64_t d[2] = {1, selected};
            rhsKeep = expandStructValues(rhsArray, d, 2);
            rhsArray = rhsKeep.get();
            initRhsInfo(rhs, rhsArray);
        } else {
            // A single cell element is one pointer, so no expanded source is built; the scatter is
            // told to use it for each selected element.
            scalarSource = true;
        }
    } else if (copyNeeded && rhs.numel != selected) {
        ryErrMsgId(NUMORA::legacy_two_part::subsassigndimmismatch{});
    }
    // The first extent that is too small triggers the growth check, then all grown extents are
    // built in one go. Folded {2, 1, 3} with needed {2, 1, 5} gives {2, 1, 5}, where entry 0 is
    // the field count.
    for (std::size_t i = 1; i <= k; ++i) {
        if (list.info.neededExtents[i] > dims.folded[i]) {
            checkLinearGrowthAllowed(dims, lhs, list);
            dims.grown.assign(k + 1, F);
            for (std::size_t j = 1; j <= k; ++j) {
                dims.grown[j] = std::max<std::uint64_t>(list.info.neededExtents[j], dims.folded[j]);
            }
            dims.hasGrown = true;
            changed = true;
            break;
        }
    }
    // Without growth the copy is skipped for a single rhs element when lhs is empty and unchanged.
    // This reads lhs before the placeholder is swapped below.
    const bool copy = dims.hasGrown ? copyNeeded
                                    : copyNeeded && (changed || rhs.numel != 1 || lhs->numel() != 0);
    unique_ryarray_ptr replacement;
    // The result is built in a separate struct with rhs's fields. The caller's header receives it
    // at the very end, so an error raised before that does not leave it half assigned.
    if (placeholder) {
        replacement = matrix::create_empty_copy(rhsArray);
        lhs = replacement.get();
        changed = true;
    }
    // Has to precede the scatter, whose slot positions are computed from the current extents.
    if (changed) {
        resizeFieldStorage(lhs, fixed, dims, k);
    }
    if (copy && !any_empty_slot(list) && !scatterIndexedAssign(lhs, rhsArray, dims.current(), list, scalarSource)) {
        ryErrMsgId(NUMORA::legacy_two_part::nomem{});
    }
    if (replacement) {
        ryMoveArrayOntoHeader(&callerLhs, replacement.release());
    }
    return changed;
}

// Expands struct s to the shape that subs select in target. The result is s itself when one
// element is selected, otherwise a new temporary whose elements share the values of s's first
// element, so callers must tell the two apart.
ryArray_tag* ryScalarExpan(ryArray_tag* s, ryArray_tag* target, ryArray_tag** subs, std::size_t n)
{
    if (n == 0 || !is_struct_like(s->class_id_)) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    if (target->has_flag(flags::opaque_dims_incomplete)) {
        target->_complete_opaque_dimensions();
    }
    const std::size_t nd = target->number_of_dims();
    bool allZero = true;
    for (std::size_t i = 0; i < nd; ++i) {
        allZero = allZero && target->dim(i) == 0;
    }
    Extents ext(n, 1);
    BadSubscriptHandler handler;
    handler.InitializeInvalidIndexHandler(n, 1);
    for (std::size_t i = 0; i < n; ++i) {
        std::uint64_t extent = i < nd ? target->dim(i) : 1;
        // With fewer subscripts than dimensions, the last one covers the rest: for a 2x3x4 target
        // and two subscripts its extent is 3 * 4 = 12. Subscripts past the last dimension get
        // extent 1.
        if (i == n - 1 && n < nd) {
            for (std::size_t j = n; j < nd; ++j) {
                extent = matrix::checked::sat_mul(extent, target->dim(j));
            }
        }
        SubscriptIndexList l(rangesAllowedFor(target) && rangesAllowedFor(s), 0, 1);
        setDimensionSubscript(l, 0, subs + i, extent, handler);
        // In a target whose dimensions are all zero an empty colon counts as one element, since
        // the assignment would create it; otherwise it would select nothing.
        ext[i] = allZero && l.info.kinds[0] == EmptyColon ? 1 : l.info.counts[0];
        handler.IncrementSubscript();
    }
    std::uint64_t total = 1;
    for (std::uint64_t e : ext) {
        total = matrix::checked::sat_mul(total, e);
    }
    // A total of 0 does not return here: it goes on to produce an empty struct with the selected
    // shape.
    if (total == 1) {
        return s;
    }
    return matrix::detail::hand_out_temporary(expandStructValues(s, ext.data(), n));
}

}  // namespace matrix::detail::noninlined::ry_array_api
