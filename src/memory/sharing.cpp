#include "memory/sharing.h"

#include <new>

#include "core/init_module.h"
#include "diag/diag.h"
#include "except/except.h"
#include "memory/control_block.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"

namespace matrix::detail {

void sharing_fatal(const char* message, int line, const char* function) noexcept
{
    foundation::core::diag::terminate(message, "sharing", line, function);
}

namespace {

// A header that receives a fresh copy owns it, whoever owned the buffer it
// shared before: the private-data flags go with the old buffer.
void install_data(ryArray_tag* a, void* data, void* ir, void* jc)
{
    a->pdata_ = data;
    if (a->is_sparse()) {
        a->word1_ = ir;
        a->word2_ = jc;
    }
    a->clear_flag(flags::growable | flags::from_cache | flags::data_private | flags::share_data_private);
}

// What unshare_others and unshare_and_empty_others need to know about the
// other sharers, read under the lock: whether the sharer list names exactly
// the headers the count says share the block (a and count - 1 others), and
// the first of the others.
struct ListedSharers {
    bool complete = false;
    ryArray_tag* first_other = nullptr;
    std::size_t others = 0;
};

ListedSharers listed_sharers(ryArray_tag* a)
{
    ListedSharers r;
    SharedDataControlBlock* cb = a->cb_;
    if (!a->has_flag(flags::single_threaded_sharing)) {
        return r;
    }
    SharedDataControlBlock::Guard guard(cb);
    if (cb->m_sharers == nullptr) {
        return r;
    }
    bool self = false;
    for (ryArray_tag* o : *cb->m_sharers) {
        if (o == a) {
            self = true;
        } else {
            r.first_other = r.first_other != nullptr ? r.first_other : o;
            ++r.others;
        }
    }
    r.complete = self && r.others >= 1 && r.others + 1 == cb->m_shareCount.load();
    return r;
}

struct CopyAction {
    void* data;
    void* ir;
    void* jc;
    ryArray_tag* holder;
    RootRecord* spare;
};

void copy_action(void* ctx, ryArray_tag* o)
{
    auto* c = static_cast<CopyAction*>(ctx);
    const auto& seams = root_record_seams();
    if (seams.remove_from_ring != nullptr) {
        seams.remove_from_ring(o);
    }
    if (c->holder == nullptr) {
        c->holder = o;
    } else if (seams.link_into_ring != nullptr) {
        seams.link_into_ring(o, c->holder, c->spare);
        c->spare = nullptr;
    }
    install_data(o, c->data, c->ir, c->jc);
}

// ctx: for sparse data, the one block of column starts (N + 1 zeros) that
// the emptied sharers share from then on, as they shared the index blocks
// before: still valid sparse arrays, with no entries and no room.
void empty_action(void* ctx, ryArray_tag* o)
{
    o->clear_flag(flags::growable | flags::from_cache | flags::scalar_double);
    o->pdata_ = nullptr;
    if (o->is_sparse()) {
        o->word1_ = nullptr;
        o->word2_ = ctx;
        o->word3_ = nullptr;
    }
    if (o->dims_inline()) {
        o->dim0_ = 0;
    } else {
        const_cast<std::uint64_t*>(o->dims_list())[0] = 0;
    }
}

void release_spare(RootRecord* spare)
{
    if (spare != nullptr && root_record_seams().release_spare != nullptr) {
        root_record_seams().release_spare(spare);
    }
}

}  // namespace
}  // namespace matrix::detail

using namespace matrix;
using matrix::detail::sharing_fatal;
namespace lines = matrix::detail::sharing_lines;

bool ryArray_tag::unshare()
{
    if (!has_flag(flags::attached_to_cb) || !is_data_shared_impl()) {
        clear_flag(flags::attached_to_cb);
        return true;
    }
    void* data = nullptr;
    void* ir = nullptr;
    void* jc = nullptr;
    bool ok;
    try {
        ok = detail::duplicate_data(this, &data, &ir, &jc);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        if (detail::library_mode()) {
            throw foundation::core::except::bad_alloc();
        }
        return false;
    }
    if (detach_sharer()) {
        detail::install_data(this, data, ir, jc);
        return true;
    }
    // Every other sharer went away on another thread meanwhile: the data is
    // this header's alone, and the fresh copy is not needed.
    if (detail::is_root_tracked_class(class_id_) && foundation::core::diag::fl_diag_terminate()) {
        sharing_fatal("Attempt to share unsupported ryArray type across threads", lines::unshare_cross_thread,
                      "bool ryArray_tag::unshare()");
    }
    detail::discard_duplicate(this, data, ir, jc);
    clear_flag(flags::attached_to_cb);
    return true;
}

bool ryArray_tag::unshare_shallow()
{
    if (!has_flag(flags::attached_to_cb) || !is_data_shared_impl()) {
        clear_flag(flags::attached_to_cb);
        return true;
    }
    void* list = nullptr;
    bool ok;
    try {
        ok = detail::shallow_copy_elements(this, this, &list);
    } catch (const std::bad_alloc&) {
        ok = false;
    }
    if (!ok) {
        if (detail::library_mode()) {
            throw foundation::core::except::bad_alloc();
        }
        return false;
    }
    if (!detach_sharer()) {
        sharing_fatal("Attempt to share unsupported ryArray type across threads", lines::unshare_shallow_cross_thread,
                      "bool ryArray_tag::unshare_shallow()");
    }
    pdata_ = list;
    clear_flag(flags::growable | flags::from_cache | flags::data_private | flags::share_data_private);
    return true;
}

bool ryArray_tag::unshare_others() noexcept
{
    if (!has_flag(flags::attached_to_cb) || !is_data_shared_impl()) {
        clear_flag(flags::attached_to_cb);
        return true;
    }
    const detail::ListedSharers listed = detail::listed_sharers(this);
    if (!listed.complete) {
        // Without a list naming every sharer the others cannot be found, so
        // this header takes the private copy instead.
        try {
            return unshare();
        } catch (...) {
            return false;
        }
    }
    // The copy is made before this header leaves the block: when it fails,
    // nothing has changed and every sharer still has valid data. It is made
    // for the first other sharer, which will hold it.
    void* data = nullptr;
    void* ir = nullptr;
    void* jc = nullptr;
    bool ok;
    try {
        ok = detail::duplicate_data(listed.first_other, &data, &ir, &jc);
    } catch (...) {
        ok = false;
    }
    if (!ok) {
        return false;
    }
    const auto& seams = detail::root_record_seams();
    detail::CopyAction action{data, ir, jc, nullptr, nullptr};
    if (listed.others >= 2 && listed.first_other->root_ != nullptr && seams.make_spare != nullptr) {
        bool failed = false;
        action.spare = seams.make_spare(failed);
        if (failed) {
            detail::discard_duplicate(listed.first_other, data, ir, jc);
            return false;
        }
    }
    bool separated;
    try {
        separated = SharedDataControlBlock::separate_sharer(cb_, this, &detail::copy_action, &action);
    } catch (...) {
        detail::release_spare(action.spare);
        detail::discard_duplicate(listed.first_other, data, ir, jc);
        return false;
    }
    if (!separated) {
        sharing_fatal("Attempt to share single-threaded data across threads", lines::unshare_others_cross_thread,
                      "bool ryArray_tag::unshare_others()");
    }
    detail::release_spare(action.spare);
    return true;
}

void ryArray_tag::unshare_and_empty_others() noexcept
{
    if (!has_flag(flags::attached_to_cb) || !is_data_shared_impl()) {
        clear_flag(flags::attached_to_cb);
        return;
    }
    if (!detail::listed_sharers(this).complete) {
        // The others cannot be found to be emptied: this header takes a
        // private copy when it can, and otherwise everything stays shared
        // (the caller sees that the header is still attached).
        try {
            unshare();
        } catch (...) {
        }
        return;
    }
    // noexcept: a new block for this header's view or deleter that cannot be
    // allocated ends the process.
    void* empty_columns = nullptr;
    if (is_sparse()) {
        // Sharers of sparse data share its index blocks, so they all have
        // this header's column count.
        empty_columns = detail::noninlined::ry_array_api::ryCallocEx(static_cast<std::size_t>(get_n()) + 1,
                                                                     sizeof(std::uint64_t));
        if (empty_columns == nullptr) {
            sharing_fatal("Out of memory emptying the other sharers", lines::unshare_and_empty_others_cross_thread,
                          "void ryArray_tag::unshare_and_empty_others()");
        }
    }
    if (!SharedDataControlBlock::separate_sharer(cb_, this, &detail::empty_action, empty_columns)) {
        sharing_fatal("Attempt to share single-threaded data across threads",
                      lines::unshare_and_empty_others_cross_thread, "void ryArray_tag::unshare_and_empty_others()");
    }
    if (auto f = detail::root_record_seams().remove_from_ring) {
        f(this);
    }
}
