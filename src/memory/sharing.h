// Copy-on-write data sharing: the unshare family of ryArray_tag (declared
// with the header) and the seams through which sharing and copying reach the
// root records of arrays that can hold references, their sharing rings, the
// reachability test and the host's object reference counting.
//
// Unsharing. Before a write, a header whose data is shared gets a private
// copy (unshare, unshare_shallow), or gives every other sharer one (unshare_others,
// unshare_and_empty_others). The last two find the other sharers through the
// block's sharer list, which exists only for single-threaded sharing; data
// shared without one falls back to a plain unshare of the header itself, so
// that no sharer is ever left on a buffer that another header believes is
// private. unshare_others makes the copy before it separates the header, so
// a copy that cannot be made changes nothing.
//
// The fatal diagnostics of this file name the source file "sharing" and the
// lines below; they are part of the diagnostics' text that hosts match.
#pragma once
#include "core/array.h"

namespace matrix::detail::sharing_lines {
inline constexpr int unshare_cross_thread = 147;
inline constexpr int unshare_shallow_cross_thread = 185;
inline constexpr int unshare_others_cross_thread = 254;
inline constexpr int unshare_and_empty_others_cross_thread = 291;
}  // namespace matrix::detail::sharing_lines

namespace matrix::detail {

// Seams to the root records, sharing rings and reachability walks of arrays
// that can hold references (cell, struct, function handle, opaque, object).
// The record subsystem installs them at load; each one left NULL does what an
// array without a record needs: nothing to link, nothing to fail.
struct RootRecordSeams {
    // Before a shared copy: makes the records of both headers and, when the
    // source's record is in no ring, a spare for the ring's link dummy.
    // False when a record cannot be made (the copy raises out-of-memory).
    bool (*prepare_for_copy)(ryArray_tag* copy, ryArray_tag* source, RootRecord** spare) = nullptr;
    // A fresh spare record for the copy action of unshare_others; NULL with
    // failed set when it cannot be allocated.
    RootRecord* (*make_spare)(bool& failed) = nullptr;
    // Releases a spare that no ring consumed.
    void (*release_spare)(RootRecord* spare) = nullptr;
    // Joins sharer's record to source's ring; takes the spare over.
    void (*link_into_ring)(ryArray_tag* sharer, ryArray_tag* source, RootRecord* spare) = nullptr;
    // Takes a's record out of its ring.
    void (*remove_from_ring)(ryArray_tag* a) = nullptr;
    // The array's record, made on demand; false when it cannot be allocated.
    bool (*get_or_create)(ryArray_tag* a) = nullptr;
    // Makes container's record the parent of element's; false on exhaustion.
    bool (*parent_to_container)(ryArray_tag* element, ryArray_tag* container) = nullptr;
    // Whether a departing sharer of reference-holding data may simply leave
    // it (true) or must take a private copy first (false).
    bool (*reachable_elsewhere)(ryArray_tag* a) = nullptr;
    // The record half of replacing an array: the replacement's record takes
    // the old record's parent, root bit and old-system bit.
    void (*replace_links)(ryArray_tag* old_array, ryArray_tag* replacement) = nullptr;
    // Whether element's record already names container's record as a parent.
    bool (*is_child_of)(const ryArray_tag* element, const ryArray_tag* container) = nullptr;
    // Makes container's record element's parent and clears its root bit;
    // throws std::bad_alloc when a record cannot be made.
    void (*add_root_container)(ryArray_tag* element, ryArray_tag* container) = nullptr;
    bool (*has_cycle_detection_contents)(const ryArray_tag* a) = nullptr;
    bool (*should_contain_internal_reference)(const ryArray_tag* a) = nullptr;
    bool (*holds_tracked_references)(const ryArray_tag* a) = nullptr;
    bool (*is_referenced_by_old_system)(const ryArray_tag* a) = nullptr;
    void (*unroot)(ryArray_tag* a) = nullptr;
    // The record half of the header move: before h's old contents go
    // (state records what has to survive) and after h took s's contents.
    void (*move_begin)(ryArray_tag* h, ryArray_tag* s, void** state) = nullptr;
    void (*move_end)(ryArray_tag* h, ryArray_tag* s, void* state) = nullptr;
};
RootRecordSeams& root_record_seams();

// The host's object reference counting, installed with its interface.
struct ObjectRefCountSeams {
    void (*add_reference)(ryArray_tag* a, bool referenced_by_old_system) = nullptr;
    void (*remove_reference)(ryArray_tag* a) = nullptr;
};
ObjectRefCountSeams& object_ref_count_seams();

// Where a departing sharer of reference-holding data needs a private copy:
// the record seam says so when installed; without records there is nothing
// that could still reach the shared elements through this header.
inline bool shared_data_reachable_elsewhere(ryArray_tag* a)
{
    auto f = root_record_seams().reachable_elsewhere;
    return f == nullptr || a->root_ == nullptr || f(a);
}

// The fatal diagnostics of the unshare family.
[[noreturn]] void sharing_fatal(const char* message, int line, const char* function) noexcept;

}  // namespace matrix::detail
