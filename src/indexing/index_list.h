// Subscript index lists: every subscripted operation turns its subscripts
// into one slot per dimension position before it touches an element, and the
// element walkers read only the list.
//
// A slot says which zero-based positions of its dimension are selected, how
// many, and how long the dimension must be for all of them to exist. It is
// described, never expanded where that can be avoided: ':' has no block at
// all, and an integer colon object is one 24-byte IndexRange when the owner
// allows ranges (1:n costs the same whatever n). Explicit positions are an
// owned vector from the untracked allocator.
//
// Up to ten slots live inside the list (its own arrays and those of the
// embedded IndexInfo), so ordinary subscripting allocates nothing for the
// list itself.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "indexing/index_utilities.h"
#include "ry.h"
#include "ry/indexing.h"

namespace matrix::indexing {

using Tarnwheel::indexing::utilities::BadSubscriptHandler;
using Tarnwheel::indexing::utilities::IndicesType;

// The largest valid one-based index, 2^48 - 1.
inline constexpr std::uint64_t max_index = 281474976710655ull;

// Value of a slot's kind.
enum SubscriptKind : std::int32_t {
    List = 0,         // the positions of the block (none: 0 .. count-1)
    Empty = 1,        // nothing selected
    Colon = -1,       // ':' over a dimension of nonzero extent
    EmptyColon = -2,  // ':' over a dimension of extent 0
};

// A range of zero-based positions: with mode +1 the k-th is first + k*step,
// with mode -1 first - k*step; last is the final one reached.
struct IndexRange {
    std::size_t first;
    std::size_t step;  // > 0
    std::size_t last;
};
static_assert(sizeof(IndexRange) == 24, "a range is three words");

// The result of the list converters. Owns its vector (freed with ryFreeEx).
struct SubscriptIndices {
    std::size_t count = 0;
    std::size_t neededExtent = 0;
    std::size_t* indices = nullptr;

    SubscriptIndices() = default;
    // Takes v over; the caller's pointer is cleared.
    SubscriptIndices(std::size_t n, std::size_t needed, std::size_t*& v) : count(n), neededExtent(needed), indices(v)
    {
        v = nullptr;
    }
    SubscriptIndices(SubscriptIndices&& o) noexcept : count(o.count), neededExtent(o.neededExtent), indices(o.indices)
    {
        o.indices = nullptr;
    }
    SubscriptIndices(const SubscriptIndices&) = delete;
    SubscriptIndices& operator=(const SubscriptIndices&) = delete;
    ~SubscriptIndices();
};

struct SubscriptIndexList {
    static constexpr std::size_t inline_slots = 10;

    bool rangesAllowed;
    std::size_t firstSlot;
    std::size_t slotCount;
    void** indexVectors;         // per slot: owned block or NULL
    std::int32_t* rangeModes;    // per slot: 0 vector, +1/-1 IndexRange
    Tarnwheel::dko::IndexInfo info;

    // An empty list of slot_count slots; first_slot 1 makes slot 0 the field
    // slot (the owner fills it). Throws std::bad_alloc above ten slots when
    // the heap arrays cannot be had.
    SubscriptIndexList(bool ranges_allowed, std::size_t first_slot, std::size_t slot_count);
    // The assignment form: the IndexInfo matches against rhs.
    SubscriptIndexList(bool ranges_allowed, std::size_t first_slot, std::size_t slot_count,
                       const Tarnwheel::dko::RHSInfo& rhs);
    // destroySubscriptIndexList.
    ~SubscriptIndexList();
    SubscriptIndexList(const SubscriptIndexList&) = delete;
    SubscriptIndexList& operator=(const SubscriptIndexList&) = delete;

    // The k-th selected position of slot s (the enumeration every walker uses).
    std::size_t position(std::size_t s, std::size_t k) const;

private:
    friend void destroySubscriptIndexList(SubscriptIndexList& list) noexcept;
    void allocate_own_arrays();
    void* inline_vectors_[inline_slots];
    std::int32_t inline_modes_[inline_slots];
};

// Fills slot firstSlot + k from *subscript (every field of the slot; the
// slot must own no block yet). extent is the dimension's extent as seen
// through the subscripts; the needed extent is never compared with it.
// Invalid values are reported through handler; nothing is left half-written.
void setDimensionSubscript(SubscriptIndexList& list, std::size_t k, const ryArray_tag* const* subscript,
                           std::size_t extent, const BadSubscriptHandler& handler);
void setColonObjectSubscript(SubscriptIndexList& list, std::size_t k, const ryArray_tag* s,
                             const BadSubscriptHandler& handler);
void setLogicalSubscript(SubscriptIndexList& list, std::size_t k, const ryArray_tag* s,
                         const BadSubscriptHandler& handler);
void setNumericSubscript(SubscriptIndexList& list, std::size_t k, const ryArray_tag* s,
                         const BadSubscriptHandler& handler);

// Frees every slot's block and the heap arrays; never throws. The list's
// destructor calls it; calling it twice is harmless.
void destroySubscriptIndexList(SubscriptIndexList& list) noexcept;

// The description of an assignment's right-hand side.
struct RhsDescription {
    const ryArray_tag* array = nullptr;
    std::size_t numel = 0;
    Tarnwheel::dko::RHSInfo rhsInfo;
};
// Completes an opaque array's dimensions first; dims points into the header.
void initRhsInfo(RhsDescription& d, const ryArray_tag* rhs);

}  // namespace matrix::indexing
