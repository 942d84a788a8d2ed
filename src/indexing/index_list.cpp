// Subscript index lists and the slot builders.
#include "indexing/index_list.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/array.h"
#include "shape/colon_values.h"
#include "access/header_queries.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "indexing/subscript_convert.h"
#include "memory/alloc_list.h"
#include "shape/colon.h"
#include "errors/warning.h"

namespace matrix::indexing {
using matrix::detail::noninlined::ry_array_api::ryFreeEx;
using matrix::detail::noninlined::ry_array_api::ryMallocExCheck;
namespace {

constexpr double two52 = 4503599627370496.0;
constexpr double two63 = 9223372036854775808.0;
// A position needs an extent one larger, so this bound keeps needed extents at or below 2^48 - 1.
constexpr std::int64_t max_position = static_cast<std::int64_t>(max_index) - 1;  // 2^48 - 2

// From 2^52 on a double has no fractional bits left, so the magnitude alone decides.
bool integer_valued(double x) { return std::fabs(x) >= two52 || x == std::trunc(x); }

// Saturating conversion of an integer-valued finite double.
std::int64_t saturate_to_int64(double x)
{
    // Casting a double outside the 64-bit range is undefined. 2^63 itself does not fit, hence >=,
    // while -2^63 does fit and goes on to the cast.
    if (x >= two63) {
        return INT64_MAX;
    }
    if (x < -two63) {
        return INT64_MIN;
    }
    return static_cast<std::int64_t>(x);
}

void set_slot(SubscriptIndexList& l, std::size_t slot, SubscriptKind kind, std::size_t count, std::size_t needed,
              void* block, std::int32_t mode)
{
    // Overwrites the block pointer without freeing it, so the slot must not own a block yet.
    l.info.kinds[slot] = kind;
    l.info.counts[slot] = count;
    l.info.neededExtents[slot] = needed;
    l.indexVectors[slot] = block;
    l.rangeModes[slot] = mode;
}

void set_empty(SubscriptIndexList& l, std::size_t slot) { set_slot(l, slot, Empty, 0, 0, nullptr, 0); }

void store_indices(SubscriptIndexList& l, std::size_t slot, SubscriptIndices&& r)
{
    if (r.count == 0) {
        set_empty(l, slot);
        return;
    }
    set_slot(l, slot, List, r.count, r.neededExtent, r.indices, 0);
    // The list owns the vector now; r must not keep a second pointer to it.
    r.indices = nullptr;
}

[[noreturn]] void exceeds_or_too_large(const BadSubscriptHandler& h)
{
    if (h.IsThrowIndexExceedsDimension()) {
        h.ThrowIndexExceedsDimensionsError(IndicesType::Numeric);
    }
    h.ThrowIndexTooLargeError();
    std::abort();  // the handler's throws never return
}

// The non-integer colon object: expanded, rounded half up.
void set_fractional_colon(SubscriptIndexList& l, std::size_t slot, double a, double step, double b,
                          const BadSubscriptHandler& h)
{
    // a and b are already zero-based. The one-based 1.5:1:3.5 arrives as 0.5, 1, 2.5, expands to
    // 0.5, 1.5, 2.5 and rounds to positions 1, 2, 3, so the needed extent is 4.
    unique_ryarray_ptr r = matrix::create_colon_array(a, step, b, ryDOUBLE_CLASS);
    ryWarningMsgId(NUMORA::colon::nonIntegerIndex{});
    const std::uint64_t n = r->numel();
    if (n == 0) {
        set_empty(l, slot);
        return;
    }
    const auto* x = static_cast<const double*>(r->pdata_);
    // The range is monotone: its ends bound every element.
    const double hi = x[0] < x[n - 1] ? x[n - 1] : x[0];
    // -0.5 is the lowest value accepted and rounds up to position 0. The negated comparisons also
    // refuse a NaN.
    if (!(x[0] >= -0.5) || !(x[n - 1] >= -0.5)) {
        h.ThrowInvalidIndexError();
    }
    // A largest position of 2^48 - 1 (one-based 2^48) is as much too large
    // here as on the integer path.
    if (!(std::trunc(hi + 0.5) <= static_cast<double>(max_position))) {
        exceeds_or_too_large(h);
    }
    // Both refusals come before this allocation because v has no owner until set_slot stores it.
    std::size_t* v = allocate_positions(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        v[i] = static_cast<std::size_t>(std::trunc(x[i] + 0.5));
    }
    const std::size_t largest = step > 0 ? v[n - 1] : v[0];
    set_slot(l, slot, List, n, largest + 1, v, 0);
}

}  // namespace

// --- the list -------------------------------------------------------------------------------

SubscriptIndexList::SubscriptIndexList(bool ranges_allowed, std::size_t first_slot, std::size_t slot_count)
    : rangesAllowed(ranges_allowed), firstSlot(first_slot), slotCount(slot_count), indexVectors(inline_vectors_),
      rangeModes(inline_modes_), info(slot_count, first_slot == 1)
{
    allocate_own_arrays();
}

SubscriptIndexList::SubscriptIndexList(bool ranges_allowed, std::size_t first_slot, std::size_t slot_count,
                                       const Tarnwheel::dko::RHSInfo& rhs)
    : rangesAllowed(ranges_allowed), firstSlot(first_slot), slotCount(slot_count), indexVectors(inline_vectors_),
      rangeModes(inline_modes_), info(slot_count, rhs, first_slot == 1)
{
    allocate_own_arrays();
}

void SubscriptIndexList::allocate_own_arrays()
{
    if (slotCount > inline_slots) {
        // Exactly slotCount entries each; calloc checks the product.
        indexVectors = static_cast<void**>(std::calloc(slotCount, sizeof(void*)));
        rangeModes = static_cast<std::int32_t*>(std::calloc(slotCount, sizeof(std::int32_t)));
        if (indexVectors == nullptr || rangeModes == nullptr) {
            // The destructor does not run when the constructor throws, so whichever allocation
            // succeeded is freed here.
            std::free(indexVectors);
            std::free(rangeModes);
            throw std::bad_alloc();
        }
        return;
    }
    // Slots that no builder has filled must read as NULL with mode 0: position() takes that as the
    // identity, and the destructor goes through all slots.
    std::memset(inline_vectors_, 0, sizeof inline_vectors_);
    std::memset(inline_modes_, 0, sizeof inline_modes_);
}

SubscriptIndexList::~SubscriptIndexList() { destroySubscriptIndexList(*this); }

std::size_t SubscriptIndexList::position(std::size_t s, std::size_t k) const
{
    // Without a block the selection is the whole dimension and k is its own position. In the range
    // modes block[0] and block[1] are the first position and the step, so {5, 2, 1} in mode -1
    // gives 5, 3, 1. k must be below the slot's count; it is not checked.
    const auto* block = static_cast<const std::size_t*>(indexVectors[s]);
    if (block == nullptr) {
        return k;
    }
    switch (rangeModes[s]) {
    case 1:
        return block[0] + k * block[1];
    case -1:
        return block[0] - k * block[1];
    default:
        return block[k];
    }
}

void destroySubscriptIndexList(SubscriptIndexList& l) noexcept
{
    for (std::size_t s = 0; s < l.slotCount; ++s) {
        ryFreeEx(l.indexVectors[s]);
        l.indexVectors[s] = nullptr;
    }
    if (l.indexVectors != l.inline_vectors_) {
        std::free(l.indexVectors);
        std::free(l.rangeModes);
        // Going back to the inline arrays with no slots lets the destructor run after an explicit
        // call without freeing anything twice.
        l.indexVectors = l.inline_vectors_;
        l.rangeModes = l.inline_modes_;
    }
    l.slotCount = 0;
}

// --- the builders ---------------------------------------------------------------------------

void setDimensionSubscript(SubscriptIndexList& l, std::size_t k, const ryArray_tag* const* subscript,
                           std::size_t extent, const BadSubscriptHandler& handler)
{
    // The extent is used for ':' alone. The other builders just report the extent they need, and
    // the caller decides whether to grow or refuse.
    const ryArray_tag* s = *subscript;
    const std::size_t slot = l.firstSlot + k;
    try {
        if (s->class_id_ == ryCHAR_CLASS && !s->has_flag(matrix::flags::colon_object) &&
            matrix::detail::noninlined::ry_array_api::ryIsColonIndex(s)) {
            set_slot(l, slot, extent != 0 ? Colon : EmptyColon, extent, extent, nullptr, 0);
        } else if (s->has_flag(matrix::flags::colon_object)) {
            // The flag is tested before the class, so a colon object is handled as a range
            // whatever its class.
            setColonObjectSubscript(l, k, s, handler);
        } else if (s->class_id_ == ryLOGICAL_CLASS) {
            setLogicalSubscript(l, k, s, handler);
        } else {
            setNumericSubscript(l, k, s, handler);
        }
    } catch (const foundation::core::except::IMsgIDException&) {
        // The handler's errors take their text from the message catalog when
        // asked; make sure it is there by then, as every raise does.
        matrix::detail::ensure_message_catalog();
        throw;
    }
}

void setLogicalSubscript(SubscriptIndexList& l, std::size_t k, const ryArray_tag* s,
                         const BadSubscriptHandler& handler)
{
    store_indices(l, l.firstSlot + k, logicalMaskToIndices(s, handler));
}

void setNumericSubscript(SubscriptIndexList& l, std::size_t k, const ryArray_tag* s,
                         const BadSubscriptHandler& handler)
{
    store_indices(l, l.firstSlot + k, numericSubscriptToIndices(s, handler));
}

void setColonObjectSubscript(SubscriptIndexList& l, std::size_t k, const ryArray_tag* s,
                             const BadSubscriptHandler& handler)
{
    const std::size_t slot = l.firstSlot + k;
    double v[3] = {0.0, 0.0, 0.0};
    matrix::detail::noninlined::ry_array_api::ryGetColonObjValues(s, v);
    // Only the endpoints shift to zero base; the step is a difference and stays.
    const double a = v[0] - 1.0;
    const double step = v[1];
    const double b = v[2] - 1.0;
    // Must come first, because the conversion to 64 bits below is meant for finite values.
    if (!std::isfinite(a) || !std::isfinite(step) || !std::isfinite(b)) {
        ryErrMsgId(NUMORA::colon::nonFiniteEndpoint{});
    }
    if (!integer_valued(a) || !integer_valued(step) || !integer_valued(b)) {
        set_fractional_colon(l, slot, a, step, b, handler);
        return;
    }
    const std::int64_t A = saturate_to_int64(a);
    const std::int64_t S = saturate_to_int64(step);
    const std::int64_t B = saturate_to_int64(b);
    // A zero step or one that points away from the end selects nothing. This precedes the sign
    // test, so the one-based 0:1:-1 is empty and not an invalid index.
    if (S == 0 || (B > A && S < 0) || (B < A && S > 0)) {
        set_empty(l, slot);
        return;
    }
    if (A < 0) {
        handler.ThrowInvalidIndexError();
    }
    // Exact arithmetic: B - A and A - B may not fit 64 bits.
    const __int128 wide_a = A;
    const __int128 wide_b = B;
    const __int128 abs_s = S > 0 ? static_cast<__int128>(S) : -static_cast<__int128>(S);
    // L is the last element actually reached. The one-based 2:3:9 has A = 1, S = 3, B = 8, so L =
    // 8 - 7 % 3 = 7, which gives positions 1, 4, 7, a count of 3 and a needed extent of 8.
    const __int128 L = S > 0 ? wide_b - (wide_b - wide_a) % abs_s : wide_b + (wide_a - wide_b) % abs_s;
    // Tests L and not B, as an endpoint below the range does no harm when it is not reached: the
    // one-based 5:-2:0 ends at position 0.
    if (L < 0) {
        handler.ThrowInvalidIndexError();
    }
    // Either end can be the largest, depending on direction. Past this test both fit std::size_t.
    if (A > max_position || L > max_position) {
        exceeds_or_too_large(handler);
    }
    const auto first = static_cast<std::size_t>(A);
    const auto last = static_cast<std::size_t>(L);
    const auto ustep = static_cast<std::size_t>(abs_s);
    const std::size_t span = first > last ? first - last : last - first;
    const std::size_t count = span / ustep + 1;
    const std::size_t needed = (first > last ? first : last) + 1;
    // A range takes three words however many positions it covers; the sign of the mode carries the
    // direction, since ustep is unsigned.
    if (l.rangesAllowed) {
        auto* r = static_cast<IndexRange*>(ryMallocExCheck(sizeof(IndexRange)));
        if (r == nullptr) {
            matrix::detail::throw_legacy_bad_alloc();
        }
        *r = IndexRange{first, ustep, last};
        set_slot(l, slot, List, count, needed, r, S > 0 ? 1 : -1);
        return;
    }
    matrix::detail::noninlined::ry_array_api::ryCheckMN(count, 1, 8);
    std::size_t* out = allocate_positions(count);
    std::size_t p = first;
    if (S > 0) {
        for (std::size_t i = 0; i < count; ++i, p += ustep) {
            out[i] = p;
        }
    } else {
        // The last subtraction may wrap below zero, but the loop ends before that value is stored.
        for (std::size_t i = 0; i < count; ++i, p -= ustep) {
            out[i] = p;
        }
    }
    set_slot(l, slot, List, count, needed, out, 0);
}

// --- right-hand sides -----------------------------------------------------------------------

void initRhsInfo(RhsDescription& d, const ryArray_tag* rhs)
{
    auto* a = const_cast<ryArray_tag*>(rhs);
    // Completing the dimensions changes the header, so it has to happen before any extent is read;
    // that is also why the const is cast away.
    if (a->has_flag(matrix::flags::opaque_dims_incomplete)) {
        a->_complete_opaque_dimensions();
    }
    d.array = rhs;
    d.rhsInfo.ndims = a->number_of_dims();
    // Points into the array's own storage, so the right-hand side must stay alive and keep its
    // shape as long as d is used.
    d.rhsInfo.dims = a->dims_inline() ? &a->dim0_ : a->dims_list();
    d.numel = matrix::detail::saturating_product(d.rhsInfo.dims, d.rhsInfo.ndims);
    // The flag is read again because it may still be set after the attempt above.
    d.rhsInfo.dimsIncomplete = a->has_flag(matrix::flags::opaque_dims_incomplete);
}

}  // namespace matrix::indexing
