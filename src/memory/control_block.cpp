#include "memory/control_block.h"

#include <atomic>
#include <new>
#include <thread>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#endif

#include "core/fallible_new.h"
#include "core/header_alloc.h"
#include "memory/alloc_list.h"
#include "memory/sharing.h"

namespace {

inline void cpu_pause() noexcept
{
#if defined(__x86_64__) || defined(__i386__)
    _mm_pause();
#endif
}

// The lock is held for a list update or a view build: a few hundred cycles
// at most for the first, an allocation and a copy for the second. A waiter
// spins with pause (which also frees the pipeline for a sibling hyperthread)
// for about the length of a list update, then yields on every further check
// so that a holder that was preempted gets the core back.
constexpr int kSpinsBeforeYield = 64;

thread_local std::uint64_t tl_lock_yields = 0;

}  // namespace

namespace matrix::detail {

namespace {
std::atomic<std::uint64_t> live_views{0};
}  // namespace

std::uint64_t live_separate_complex_views() noexcept { return live_views.load(std::memory_order_relaxed); }

void destroy_scData(scData* v) noexcept
{
    if (v == nullptr) {
        return;
    }
    live_views.fetch_sub(1, std::memory_order_relaxed);
    noninlined::ry_array_api::ryFreeEx(v->m_pr);
    if (v->m_pi != scData_no_plane) {
        noninlined::ry_array_api::ryFreeEx(v->m_pi);
    }
    delete v;
}

// Test hook: how often the calling thread yielded while waiting for a lock.
std::uint64_t spin_lock_yields_of_this_thread() { return tl_lock_yields; }

}  // namespace matrix::detail

void SharedDataControlBlock::lock() noexcept
{
    std::atomic_ref<std::uint8_t> l(m_lock);
    for (;;) {
        if (l.exchange(1, std::memory_order_acquire) == 0) {
            return;
        }
        int spins = 0;
        while (l.load(std::memory_order_relaxed) != 0) {
            if (spins < kSpinsBeforeYield) {
                cpu_pause();
                ++spins;
            } else {
                ++tl_lock_yields;
                std::this_thread::yield();
            }
        }
    }
}

void SharedDataControlBlock::unlock() noexcept { std::atomic_ref<std::uint8_t>(m_lock).store(0, std::memory_order_release); }

bool SharedDataControlBlock::is_locked() const noexcept
{
    return std::atomic_ref<std::uint8_t>(const_cast<std::uint8_t&>(m_lock)).load(std::memory_order_relaxed) != 0;
}

SharedDataControlBlock* SharedDataControlBlock::create()
{
    void* p = matrix::detail::control_block_new();
    return new (p) SharedDataControlBlock{{1}, 0, nullptr, nullptr, nullptr};
}

SharedDataControlBlock* SharedDataControlBlock::create_for(ryArray_tag* a)
{
    SharedDataControlBlock* cb = create();
    if (a->has_flag(matrix::flags::single_threaded_sharing)) {
        try {
            cb->m_sharers = matrix::detail::fallible_new<sharer_list>(a);
        } catch (...) {
            destroy(cb);
            throw;
        }
    }
    return cb;
}

void SharedDataControlBlock::destroy_sharer_list() noexcept
{
    delete m_sharers;
    m_sharers = nullptr;
}

void SharedDataControlBlock::destroy(SharedDataControlBlock* cb) noexcept
{
    if (cb == nullptr) {
        return;
    }
    cb->destroy_sharer_list();
    matrix::detail::destroy_scData(cb->m_scData);
    cb->m_scData = nullptr;
    cb->~SharedDataControlBlock();
    matrix::detail::control_block_delete(cb);
}

namespace {
void erase_all(SharedDataControlBlock::sharer_list& l, const ryArray_tag* a)
{
    for (std::size_t i = l.size(); i-- > 0;) {
        if (l[i] == a) {
            l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
        }
    }
}
}  // namespace

void SharedDataControlBlock::update_sharer_list(SharedDataControlBlock* cb, ryArray_tag* a)
{
    Guard guard(cb);
    const bool on = a->has_flag(matrix::flags::single_threaded_sharing);
    if (cb->m_sharers == nullptr) {
        if (on) {
            cb->m_sharers = matrix::detail::fallible_new<sharer_list>(a);
        }
        return;
    }
    auto& l = *cb->m_sharers;
    bool present = false;
    for (ryArray_tag* o : l) {
        present = present || o == a;
    }
    if (on && !present) {
        l.push_back(a);
    } else if (!on && present) {
        erase_all(l, a);
    }
}

bool SharedDataControlBlock::separate_sharer(SharedDataControlBlock* cb, ryArray_tag* a, sharer_action action,
                                             void* ctx)
{
    // The block that takes a's view and deleter is made before anything
    // changes, so that running out of memory leaves every header as it was.
    bool needs_block;
    {
        Guard guard(cb);
        needs_block = cb->m_scData != nullptr || cb->m_deleter != nullptr;
    }
    SharedDataControlBlock* fresh = needs_block ? create_for(a) : nullptr;

    const std::uint32_t before = cb->m_shareCount.fetch_sub(1);
    if (before < 2) {
        cb->m_shareCount.store(1);
        destroy(fresh);
        return false;
    }
    a->clear_flag(matrix::flags::attached_to_cb);
    a->cb_ = nullptr;
    {
        Guard guard(cb);
        if (cb->m_sharers != nullptr) {
            erase_all(*cb->m_sharers, a);
        }
        if (cb->m_scData != nullptr || cb->m_deleter != nullptr) {
            if (fresh == nullptr) {
                // Only another thread could have added a view since the
                // check above, and single-threaded data has no other thread.
                std::terminate();
            }
            fresh->m_deleter = cb->m_deleter;
            fresh->m_scData = cb->m_scData;
            cb->m_deleter = nullptr;
            cb->m_scData = nullptr;
            a->cb_ = fresh;
            fresh = nullptr;
        }
        if (cb->m_sharers != nullptr) {
            for (ryArray_tag* o : *cb->m_sharers) {
                action(ctx, o);
            }
        }
    }
    destroy(fresh);
    return true;
}

using namespace matrix;

bool ryArray_tag::is_data_shared_impl() const { return cb_ != nullptr && cb_->m_shareCount.load() > 1; }

bool ryArray_tag::is_data_shared_with_impl(const ryArray_tag* other) const
{
    return cb_ != nullptr && other != nullptr && cb_ == other->cb_ && cb_->m_shareCount.load() > 1;
}

bool ryArray_tag::is_data_shared_only_with_impl(const ryArray_tag* other) const
{
    return cb_ != nullptr && other != nullptr && cb_ == other->cb_ && cb_->m_shareCount.load() == 2;
}

// NOLINTNEXTLINE(bugprone-exception-escape): a failure ends the process on purpose
void ryArray_tag::set_data_sharing_single_threaded(bool on) noexcept
{
    if (on) {
        set_flag(flags::single_threaded_sharing);
    } else {
        clear_flag(flags::single_threaded_sharing);
    }
    if (cb_ != nullptr) {
        // noexcept: a list that cannot be allocated ends the process.
        SharedDataControlBlock::update_sharer_list(cb_, this);
    }
}

void ryArray_tag::attach_sharer(ryArray_tag* source, ryArray_tag* sharer, RootRecord* spare)
{
    const bool single = source->has_flag(flags::single_threaded_sharing);
    const auto& seams = detail::root_record_seams();
    SharedDataControlBlock* made = nullptr;
    // Several threads may make the first shared copy of one array at once:
    // one control block wins by compare-and-swap, the others are freed, and
    // the source's flags change by atomic operations.
    std::atomic_ref<SharedDataControlBlock*> source_cb(source->cb_);
    try {
        SharedDataControlBlock* current = source_cb.load(std::memory_order_acquire);
        if (current == nullptr) {
            made = SharedDataControlBlock::create_for(source);
            if (!source_cb.compare_exchange_strong(current, made, std::memory_order_acq_rel,
                                                   std::memory_order_acquire)) {
                SharedDataControlBlock::destroy(made);
                made = nullptr;
            }
        }
        if (single) {
            // Room for the new entry first, so that nothing below can fail
            // once the count has changed.
            SharedDataControlBlock* cb = source->cb_;
            SharedDataControlBlock::Guard guard(cb);
            if (cb->m_sharers == nullptr) {
                cb->m_sharers = matrix::detail::fallible_new<SharedDataControlBlock::sharer_list>();
            }
            cb->m_sharers->reserve(cb->m_sharers->size() + 1);
        }
    } catch (...) {
        SharedDataControlBlock* expected = made;
        if (made != nullptr && source_cb.compare_exchange_strong(expected, nullptr)) {
            SharedDataControlBlock::destroy(made);
        }
        if (spare != nullptr && seams.release_spare != nullptr) {
            seams.release_spare(spare);
        }
        throw;
    }
    SharedDataControlBlock* cb = source_cb.load(std::memory_order_acquire);
    std::atomic_ref<std::uint32_t> source_flags(source->flags_);
    if ((source_flags.load(std::memory_order_relaxed) & flags::reusable) != 0) {
        source_flags.fetch_and(~flags::reusable, std::memory_order_relaxed);
    }
    if ((source_flags.load(std::memory_order_relaxed) & flags::attached_to_cb) == 0) {
        source_flags.fetch_or(flags::attached_to_cb, std::memory_order_release);
    }
    sharer->cb_ = cb;
    sharer->clear_flag(flags::reusable | flags::attached_to_cb | flags::single_threaded_sharing);
    sharer->set_flag(flags::attached_to_cb | (source->load_flags() & flags::single_threaded_sharing));
    cb->m_shareCount.fetch_add(1);
    if (sharer->has_flag(flags::single_threaded_sharing)) {
        SharedDataControlBlock::Guard guard(cb);
        cb->m_sharers->push_back(sharer);
    }
    if (seams.link_into_ring != nullptr) {
        seams.link_into_ring(sharer, source, spare);
    } else if (spare != nullptr && seams.release_spare != nullptr) {
        seams.release_spare(spare);
    }
}

bool ryArray_tag::detach_sharer() noexcept
{
    SharedDataControlBlock* cb = cb_;
    if (cb == nullptr) {
        return false;
    }
    const std::uint32_t before = cb->m_shareCount.fetch_sub(1);
    if (before < 2) {
        cb->m_shareCount.store(1);
        return false;
    }
    // From here another sharer on another thread may free the block as soon
    // as it sees the count at 1: only single-threaded data touches it again.
    clear_flag(flags::attached_to_cb);
    cb_ = nullptr;
    if (has_flag(flags::single_threaded_sharing) && cb->m_sharers != nullptr) {
        SharedDataControlBlock::Guard guard(cb);
        erase_all(*cb->m_sharers, this);
    }
    if (auto f = detail::root_record_seams().remove_from_ring) {
        f(this);
    }
    return true;
}

int ryArray_tag::release_shared_data() noexcept
{
    if (!has_flag(flags::attached_to_cb) || cb_ == nullptr || cb_->m_shareCount.load() <= 1) {
        return 1;
    }
    if (root_ != nullptr && !detail::shared_data_reachable_elsewhere(this)) {
        // The elements of the shared block would lose their only reachable
        // holder with this header: it takes a private copy, which the caller
        // frees, and the other sharers keep the block. Destruction must not
        // throw, so a copy that cannot be made leaves this header detached
        // from the block instead (the others keep it all the same).
        try {
            if (unshare() && !has_flag(flags::attached_to_cb)) {
                return 1;
            }
        } catch (...) {
        }
    }
    if (!detach_sharer()) {
        return 1;
    }
    forget_data();
    return 0;
}

void ryArray_tag::forget_data()
{
    clear_flag(flags::growable | flags::attached_to_cb | flags::from_cache);
    pdata_ = nullptr;
    cb_ = nullptr;
    if (is_sparse()) {
        word1_ = nullptr;
        word2_ = nullptr;
    }
}

scData* ryArray_tag::get_scData() const
{
    if (cb_ == nullptr) {
        return nullptr;
    }
    SharedDataControlBlock::Guard guard(cb_);
    return cb_->m_scData;
}

scData* ryArray_tag::get_or_create_scData(bool force)
{
    if (!is_complex() && !force) {
        return get_scData();
    }
    if (cb_ == nullptr) {
        cb_ = SharedDataControlBlock::create_for(this);
    }
    SharedDataControlBlock::Guard guard(cb_);
    if (cb_->m_scData == nullptr) {
        if (auto build = detail::separate_complex_seams().build) {
            cb_->m_scData = build(this);
            if (cb_->m_scData != nullptr) {
                detail::live_views.fetch_add(1, std::memory_order_relaxed);
            }
        }
    }
    return cb_->m_scData;
}
