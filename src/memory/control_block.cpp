#include "memory/control_block.h"

#include <new>

#include "core/header_alloc.h"
#include "memory/alloc_list.h"

namespace {
// The block's spin lock: no back-off, held only around list updates.
struct SpinGuard {
    explicit SpinGuard(std::uint8_t& l) : lock(l)
    {
        while (std::atomic_ref<std::uint8_t>(lock).exchange(1, std::memory_order_acquire) != 0) {
        }
    }
    ~SpinGuard() { std::atomic_ref<std::uint8_t>(lock).store(0, std::memory_order_release); }
    std::uint8_t& lock;
};
}  // namespace

namespace matrix::detail {
void destroy_scData(scData* v) noexcept
{
    if (v == nullptr) {
        return;
    }
    noninlined::ry_array_api::ryFreeEx(v->m_pr);
    if (v->m_pi != scData_no_plane) {
        noninlined::ry_array_api::ryFreeEx(v->m_pi);
    }
    delete v;
}
}  // namespace matrix::detail

SharedDataControlBlock* SharedDataControlBlock::create()
{
    void* p = matrix::detail::control_block_new();
    return new (p) SharedDataControlBlock{{1}, 0, nullptr, nullptr, nullptr};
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

using namespace matrix;

bool ryArray_tag::is_data_shared_impl() const
{
    return cb_ != nullptr && cb_->m_shareCount.load(std::memory_order_acquire) > 1;
}

void ryArray_tag::attach_sharer(ryArray_tag* source, ryArray_tag* sharer, RootRecord*)
{
    if (source->cb_ == nullptr) {
        SharedDataControlBlock* cb = SharedDataControlBlock::create();
        if (source->has_flag(flags::single_threaded_sharing)) {
            try {
                cb->m_sharers = new SharedDataControlBlock::sharer_list{source};
            } catch (...) {
                SharedDataControlBlock::destroy(cb);
                throw;
            }
        }
        source->cb_ = cb;
    }
    SharedDataControlBlock* cb = source->cb_;
    if (sharer->has_flag(flags::single_threaded_sharing) || source->has_flag(flags::single_threaded_sharing)) {
        // Make room first so that nothing below can fail half-way.
        SpinGuard guard(cb->m_lock);
        if (cb->m_sharers == nullptr) {
            cb->m_sharers = new SharedDataControlBlock::sharer_list;
        }
        cb->m_sharers->reserve(cb->m_sharers->size() + 1);
    }
    source->clear_flag(flags::reusable);
    source->set_flag(flags::attached_to_cb);
    sharer->cb_ = cb;
    sharer->clear_flag(flags::reusable | flags::attached_to_cb | flags::single_threaded_sharing);
    sharer->set_flag(flags::attached_to_cb | (source->flags_ & flags::single_threaded_sharing));
    cb->m_shareCount.fetch_add(1, std::memory_order_acq_rel);
    if (sharer->has_flag(flags::single_threaded_sharing)) {
        SpinGuard guard(cb->m_lock);
        cb->m_sharers->push_back(sharer);
    }
}

bool ryArray_tag::detach_sharer()
{
    SharedDataControlBlock* cb = cb_;
    std::uint32_t before = cb->m_shareCount.fetch_sub(1, std::memory_order_acq_rel);
    if (before < 2) {
        cb->m_shareCount.store(1, std::memory_order_release);
        return false;
    }
    clear_flag(flags::attached_to_cb);
    cb_ = nullptr;
    if (has_flag(flags::single_threaded_sharing) && cb->m_sharers != nullptr) {
        SpinGuard guard(cb->m_lock);
        auto& l = *cb->m_sharers;
        for (std::size_t i = l.size(); i-- > 0;) {
            if (l[i] == this) {
                l.erase(l.begin() + static_cast<std::ptrdiff_t>(i));
            }
        }
    }
    return true;
}

int ryArray_tag::release_shared_data()
{
    if (!has_flag(flags::attached_to_cb) || cb_ == nullptr ||
        cb_->m_shareCount.load(std::memory_order_acquire) <= 1) {
        return 1;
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
