#include "memory/moves.h"

#include "memory/destroy.h"
#include "core/init_module.h"
#include "gc/gc.h"
#include "memory/control_block.h"
#include "memory/copies.h"
#include "memory/gc_list.h"
#include "memory/sharing.h"

using namespace matrix;

// noexcept: every step below either cannot fail or ends the process, so the
// destination is never left half moved.
ryArray_tag& ryArray_tag::operator=(ryArray_tag&& s) noexcept
{
    ryArray_tag* const h = this;
    if (h == &s) {
        return *this;
    }
    if (s.has_flag(flags::gc_list_member)) {
        internal::GcList::remove(&s);
    }
    if (detail::startup_state().gc_diagnostics_supported && detail::is_root_tracked_class(class_id_)) {
        Tarnwheel::lifecycle_basis::gc::VerifyThreadIsGcCompatible();
    }
    const auto& seams = detail::root_record_seams();
    const bool records = seams.move_begin != nullptr && seams.move_end != nullptr && (root_ != nullptr || s.root_ != nullptr);
    void* record_state = nullptr;
    if (records) {
        seams.move_begin(h, &s, &record_state);
    }

    detail::reset_to_empty_unknown(h);

    flags_ = s.flags_;
    cb_ = s.cb_;
    cache_link_ = s.cache_link_;
    class_id_ = s.class_id_;
    pdata_ = s.pdata_;
    dim0_ = s.dim0_;
    dim1_ = s.dim1_;
    int_dims_ = s.int_dims_;
    if (cb_ != nullptr) {
        SharedDataControlBlock::Guard guard(cb_);
        if (cb_->m_sharers != nullptr) {
            for (ryArray_tag*& o : *cb_->m_sharers) {
                if (o == &s) {
                    o = h;
                }
            }
        }
        s.clear_flag(flags::attached_to_cb);
        s.cb_ = nullptr;
    }

    // Class words: the field-name table, its owner and the class record of
    // a struct or object, and a sparse array's index blocks and capacity,
    // move; an opaque array's subsystem words are copied.
    word1_ = s.word1_;
    word2_ = s.word2_;
    word3_ = s.word3_;
    if (s.class_id_ == rySTRUCT_CLASS || s.class_id_ == ryOBJECT_CLASS || s.is_sparse()) {
        s.word1_ = nullptr;
        s.word2_ = nullptr;
        s.word3_ = nullptr;
    }

    if (records) {
        seams.move_end(h, &s, record_state);
    } else {
        root_ = s.root_;
        s.root_ = nullptr;
    }

    detail::run_construction_hooks(h);
    clear_flag(flags::reusable | flags::empty_square_bracket);

    // s is left an empty array of class 0. Its sparse flag goes too: an
    // array without index blocks must not claim to have them.
    s.pdata_ = nullptr;
    detail::release_struct_words(&s);
    s.class_id_ = ryUNKNOWN_CLASS;
    s.int_dims_ = nullptr;
    s.cb_ = nullptr;
    s.cache_link_ = nullptr;
    s.dim0_ = 0;
    s.dim1_ = 0;
    s.set_flag(flags::dims_inline);
    s.clear_flag(flags::attached_to_cb | flags::from_cache | flags::cache_bin_mask | flags::sparse |
                 flags::scalar_double | flags::growable);
    return *this;
}

namespace matrix::detail::noninlined::ry_array_api {

void ryMoveArrayOntoHeader(ryArray_tag* h, ryArray_tag* s)
{
    if (h == s) {
        return;
    }
    if (std::uint64_t{s->refcount_} + s->internal_refs_ >= 2) {
        unique_ryarray_ptr c = matrix::detail::do_shared_copy(s);
        matrix::destroyArray(s);
        *h = std::move(*c);
        return;  // c, now empty, is released here
    }
    *h = std::move(*s);
    matrix::destroyArray(s);
}

void ryMoveCopyOntoHeader(ryArray_tag* h, ryArray_tag* s)
{
    if (h == s) {
        return;
    }
    s->clear_flag(flags::reusable);
    ++s->refcount_;
    try {
        ryMoveArrayOntoHeader(h, s);
    } catch (...) {
        --s->refcount_;
        throw;
    }
}

ryArray_tag* ryCreateClaimedDataCopy(ryArray_tag* a)
{
    const bool reusable = a->has_flag(flags::reusable);
    ryArray_tag* c = ryCreateSharedDataCopy(a);
    if (c == nullptr) {
        return nullptr;
    }
    if (reusable) {
        if (a->has_flag(flags::share_data_private)) {
            c->set_flag(flags::data_private | flags::share_data_private);
            c->clear_flag(flags::from_cache);
            a->clear_flag(flags::data_private | flags::share_data_private);
        }
        matrix::detail::reset_to_empty_unknown(a);
        a->set_flag(flags::reusable);
    }
    return c;
}

}  // namespace matrix::detail::noninlined::ry_array_api
