// Root records: the reference graph the host's cycle detector and its
// reachability questions run on. Every array that can hold references
// (cell, struct, function handle, opaque, object) may have one record, and
// host objects ask for records of their own. A record knows its owner
// array, its parents (one parent pointer for arrays' records, a counted map
// for host-object records), whether it is a root, flags describing its
// contents, the sharing ring of the headers that share its data block and
// a cached answer of the last reachability search (the path token).
//
// Nothing here is synchronised: one thread at a time works on a graph.
#pragma once
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <set>
#include <string>

#include "core/array.h"
#include "ry/roots.h"
#include "core/class_ops.h"
#include "core/header_alloc.h"

namespace matrix::detail::roots {

// State flag bits.
namespace state {
inline constexpr std::uint8_t old_system = 0x01;     // referenced by the old object system (isHVROwned)
inline constexpr std::uint8_t cycle_contents = 0x02; // something at or below holds a handle object
inline constexpr std::uint8_t object_contents = 0x04;
inline constexpr std::uint8_t single_parent = 0x08;
inline constexpr std::uint8_t root = 0x10;
inline constexpr std::uint8_t valid = 0x20;
inline constexpr std::uint8_t walk_mark = 0x40;
inline constexpr std::uint8_t cycle_mark = 0x80;
inline constexpr std::uint8_t valid_single = valid | single_parent;  // 0x28
}  // namespace state

// Link flag bits.
namespace link {
inline constexpr std::uint8_t dummy = 0x01;
inline constexpr std::uint8_t anchor = 0x02;
inline constexpr std::uint8_t owner_destroyed = 0x04;
inline constexpr std::uint8_t dead_path_enabled = 0x08;
}  // namespace link

// Path-token word: live, rooted and old-system bits, holders from bit 3.
namespace token {
inline constexpr std::uint64_t live = 1;
inline constexpr std::uint64_t rooted = 2;
inline constexpr std::uint64_t old_system = 4;
inline constexpr std::uint64_t holder = 8;
}  // namespace token
using PathToken = std::uint64_t;

// Node storage of the parent maps comes from the header allocator.
template <class T>
struct HeaderAllocator {
    using value_type = T;
    HeaderAllocator() = default;
    template <class U>
    HeaderAllocator(const HeaderAllocator<U>&) noexcept {}
    T* allocate(std::size_t n)
    {
        void* p = storage_allocate_n(n, sizeof(T));
        if (p == nullptr) {
            throw std::bad_alloc();
        }
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t) noexcept { storage_deallocate(p); }
    template <class U>
    bool operator==(const HeaderAllocator<U>&) const noexcept { return true; }
};

}  // namespace matrix::detail::roots

struct RootRecord;

namespace matrix::detail::roots {
using ParentMap = std::map<RootRecord*, std::uint32_t, std::less<RootRecord*>,
                           HeaderAllocator<std::pair<RootRecord* const, std::uint32_t>>>;
}

struct RootRecord {
    std::uint8_t info;   // bit 0: can contain a cyclic reference
    std::uint8_t state;  // matrix::detail::roots::state
    std::uint8_t links;  // matrix::detail::roots::link
    std::uint64_t count : 48;
    matrix::detail::roots::PathToken* fPathToken;
    RootRecord* fNext;
    RootRecord* fPrev;
    ryArray_tag* fOwner;
    void* fParent;  // single-parent mode: RootRecord*; multi-parent mode: ParentMap*
    // Private list links: records waiting to be freed by a release cascade,
    // and the records a walk has marked (so that every mark can be undone).
    RootRecord* fPending;
    RootRecord* fMarked;

    bool has(std::uint8_t s) const { return (state & s) != 0; }
    bool is_valid() const { return (state & matrix::detail::roots::state::valid) != 0; }
    bool is_single() const { return (state & matrix::detail::roots::state::single_parent) != 0; }
    bool is_root() const { return (state & matrix::detail::roots::state::root) != 0; }
    bool is_dummy() const { return (links & matrix::detail::roots::link::dummy) != 0; }
    bool cyclic() const { return (info & 1) != 0; }
    RootRecord* parent() const { return static_cast<RootRecord*>(fParent); }
    matrix::detail::roots::ParentMap* map() const { return static_cast<matrix::detail::roots::ParentMap*>(fParent); }
    bool token_live() const { return fPathToken != nullptr && (*fPathToken & matrix::detail::roots::token::live) != 0; }
    // A non-null parent, a non-empty map or a ring.
    bool has_parents_or_ring() const;

    // Counting.
    void add_ref() { count = count + 1; }
    void release();

    // Parent links and flags.
    static void setParent(RootRecord* child, RootRecord* parent);
    static void addParent(RootRecord* child, RootRecord* parent);
    static void removeParent(RootRecord* child, RootRecord* parent);
    static void propagateCyclicUp(RootRecord* source, RootRecord* record);
    static void propagateFlagsUp(RootRecord* r);
    static void setReferencedByOldSystem(RootRecord* r, bool value);
    static void setRoot(RootRecord* r, bool value);
    static void setRootFromScope(ryArray_tag* a);
    static void moveLinksFrom(RootRecord* source, RootRecord* target);
    static void copyLinksFrom(RootRecord* source, RootRecord* target);
    static void updateHandleFlag(ryArray_tag* a);

    // Tokens.
    void drop_token();
    void plain_release_token();
    void unlink_release_token();
    void give_token(matrix::detail::roots::PathToken* t);

    // Sharing rings.
    static bool createForCopy(ryArray_tag* copy, ryArray_tag* source, RootRecord** spare);
    static void linkIntoRing(ryArray_tag* sharer, ryArray_tag* source, RootRecord* spare);
    static void removeFromRing(ryArray_tag* a);
    static void insertAfter(RootRecord* x, RootRecord* anchor);
    static RootRecord* findLinkDummy(RootRecord* x);
};

namespace matrix::detail {

// RootRecordPtr and RootRecordVisitor are the host's (ry/roots.h).

// The array's record, made on demand; failed set (and NULL) on exhaustion.
RootRecord* getOrCreateRootRecord(ryArray_tag* a, bool& failed);
void unlinkRootRecord(RootRecord* r);
bool isSharedDataReachableElsewhere(ryArray_tag* a);
// A fresh record in no ring (the spare of a shared copy); NULL on exhaustion.
RootRecord* make_spare_record() noexcept;
void release_record(RootRecord* r) noexcept;
// Points a counted link at target (counted) and releases what it held.
inline void retarget(RootRecord*& slot, RootRecord* target) noexcept
{
    if (slot == target) {
        return;
    }
    if (target != nullptr) {
        target->add_ref();
    }
    RootRecord* old = slot;
    slot = target;
    release_record(old);
}

// Internal walks.
bool boundedRootSearch(RootRecord** path, int index, bool& old_system, bool& complete);
bool fullRootWalk(RootRecord* r, bool& old_system, RootRecord* extra);
bool hasUnmarkedAncestor(RootRecord* x);
bool hasUnmarkedParentWithin(RootRecord* x, int depth);

// Token allocation (tests inject exhaustion here): NULL on exhaustion.
roots::PathToken* new_token(std::uint64_t word) noexcept;
// Net number of tokens and records this thread allocated and did not free
// (for leak tests).
std::int64_t live_token_count() noexcept;
std::int64_t live_record_count() noexcept;
// A test hook: when non-zero, the n-th following record or token allocation fails.
void fail_root_allocation_after(int n) noexcept;

// Function handles, and opaque arrays of the old object system's classes
// ("HVR", "java") or of subclass "handle", can contain cyclic references;
// empty arrays cannot.
bool can_contain_cyclic_reference(const ryArray_tag* a);

// The registration call made from start-up.
void register_root_records(ClassOperations& ops) noexcept;

}  // namespace matrix::detail

// The host's root-record functions are declared in ry/roots.h.

namespace matrix {
// ObjectRefCountInterface is the host's (ry/roots.h).
}  // namespace matrix
