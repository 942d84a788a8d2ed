// The shared-data control block behind the first header word: it counts the
// headers that share one data block and carries the block's separate-complex
// view, its custom deleter and, while sharing is confined to one thread, the
// list of the headers that share it.
//
// The share count is changed only by atomic read-modify-write operations, so
// sharers may live on different threads: a header that finds the count below
// 2 when it decrements knows that every other sharer is gone and that the
// data is its own. The one-byte spin lock guards the sharer list, the view
// pointer and the hand-over of separate_sharer; it is held only for short,
// bounded work (a list update, a view build).
//
// This file holds the record, attach, detach, the release step of
// destruction, forget, the predicates and the view getters. The unshare
// family is in memory/sharing.cpp.
#pragma once
#include <boost/container/small_vector.hpp>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "core/class_ops.h"

// The separate-complex view record; its planes belong to the view and are
// released with it.
struct scData {
    void* m_pr;
    void* m_pi;  // all bits set: a complex view made without an imaginary plane
    std::uint64_t m_bytes;
    std::uint64_t m_piBytes;
    bool m_valid;
    // Elements each plane has room for, so that a write-back after a size
    // change never reads past a plane; all bits set for a plane a caller
    // installed (taken off its allocation list: the view frees it when it
    // is replaced).
    std::uint64_t m_prElems;
    std::uint64_t m_piElems;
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
    // A new block for a: count 1 and, when a has the single-threaded-sharing
    // flag, a sharer list holding a. Throws std::bad_alloc (nothing is kept).
    static SharedDataControlBlock* create_for(ryArray_tag* a);
    // Frees the sharer list, the view with its planes and the block itself.
    static void destroy(SharedDataControlBlock* cb) noexcept;
    void destroy_sharer_list() noexcept;

    // The spin lock: spins with a pause instruction for a short while, then
    // yields the processor between attempts, so a waiter neither burns a
    // core nor starves the holder when threads outnumber cores.
    void lock() noexcept;
    void unlock() noexcept;
    bool is_locked() const noexcept;
    class Guard {
    public:
        explicit Guard(SharedDataControlBlock* cb) noexcept : cb_(cb) { cb_->lock(); }
        ~Guard() { cb_->unlock(); }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

    private:
        SharedDataControlBlock* cb_;
    };

    // Under the lock: keeps a's entry in the sharer list in step with its
    // single-threaded-sharing flag (creating the list when the flag is set
    // and there is none; clearing the flag keeps the list).
    static void update_sharer_list(SharedDataControlBlock* cb, ryArray_tag* a);

    // Takes a out of cb: false (nothing changed) when the count was below 2.
    // Otherwise a is detached and removed from the sharer list; a view or a
    // custom deleter moves with a into a new block of its own; then, still
    // under the lock, action(ctx, o) runs for every header o left in the
    // list, in list order. a keeps its data pointers. The new block is
    // allocated before anything changes, so a failed allocation (thrown as
    // std::bad_alloc) leaves everything as it was; action must not throw.
    using sharer_action = void (*)(void* ctx, ryArray_tag* other);
    static bool separate_sharer(SharedDataControlBlock* cb, ryArray_tag* a, sharer_action action, void* ctx);
};
static_assert(sizeof(SharedDataControlBlock) == 32, "the control block is 32 bytes");
static_assert(offsetof(SharedDataControlBlock, m_shareCount) == 0);
static_assert(offsetof(SharedDataControlBlock, m_lock) == 4);
static_assert(offsetof(SharedDataControlBlock, m_scData) == 8);
static_assert(offsetof(SharedDataControlBlock, m_sharers) == 16);
static_assert(offsetof(SharedDataControlBlock, m_deleter) == 24);

namespace matrix::detail {
// The all-ones imaginary plane value of a view made without a plane.
inline void* const scData_no_plane = reinterpret_cast<void*>(~std::uintptr_t{0});
// Frees a view's planes (an all-ones imaginary value is not a plane) and the record.
void destroy_scData(scData* v) noexcept;
// How many separate-complex views exist in the process. The walks that
// look for views through nested arrays stop at once while it is 0, which
// it is for every program that never uses the separate-complex interface.
std::uint64_t live_separate_complex_views() noexcept;


// For tests: how often the calling thread yielded while waiting for a
// control block's lock.
std::uint64_t spin_lock_yields_of_this_thread();
}  // namespace matrix::detail
