// The shared-data control block behind the first header word: it counts the
// headers that share one data block and carries the block's separate-complex
// view and custom deleter.
//
// This file holds what allocation, destruction and the containment copy
// need: the record, its allocation, attaching a sharer and the release step
// of destruction, for sharers on one thread. Locked sharer lists, the
// reachability test of a departing sharer, sharing rings and the unshare
// family complete it with the copy-on-write machinery.
#pragma once
#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstdint>

#include "core/array.h"

// The separate-complex view record; its planes belong to the view and are
// released with it.
struct scData {
    void* m_pr;
    void* m_pi;  // all bits set: a complex view made without an imaginary plane
    std::uint64_t m_bytes;
    std::uint64_t m_piBytes;
    bool m_valid;
};

struct SharedDataControlBlock {
    using sharer_list = boost::container::small_vector<ryArray_tag*, 2>;

    std::atomic<std::uint32_t> m_shareCount;
    std::uint8_t m_lock;
    scData* m_scData;
    sharer_list* m_sharers;
    ryArray_tag::custom_deleter_t m_deleter;

    // A new block from the header allocator: count 1, everything else NULL.
    // Throws std::bad_alloc.
    static SharedDataControlBlock* create();
    // Frees the sharer list, the view with its planes and the block itself.
    static void destroy(SharedDataControlBlock* cb) noexcept;
    void destroy_sharer_list() noexcept;
};
static_assert(sizeof(SharedDataControlBlock) == 32, "the control block is 32 bytes");

namespace matrix::detail {
// The all-ones imaginary plane value of a view made without a plane.
inline void* const scData_no_plane = reinterpret_cast<void*>(~std::uintptr_t{0});
// Frees a view's planes (an all-ones imaginary value is not a plane) and the record.
void destroy_scData(scData* v) noexcept;
}  // namespace matrix::detail
