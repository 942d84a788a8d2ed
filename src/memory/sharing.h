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
#include "core/class_ops.h"

namespace matrix::detail::sharing_lines {
inline constexpr int unshare_cross_thread = 147;
inline constexpr int unshare_shallow_cross_thread = 185;
inline constexpr int unshare_others_cross_thread = 254;
inline constexpr int unshare_and_empty_others_cross_thread = 291;
}  // namespace matrix::detail::sharing_lines

namespace matrix::detail {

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
