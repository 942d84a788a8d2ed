#include "memory/destroy.h"

#include <boost/exception/diagnostic_information.hpp>

#include <exception>
#include <string>

#include "core/fallible_new.h"
#include "core/checked_math.h"
#include "memory/array_cache.h"
#include "core/init_module.h"
#include "core/field_names.h"
#include "gc/gc.h"
#include "log/log.h"
#include "memory/alloc_list.h"
#include "memory/array_cache.h"
#include "memory/control_block.h"
#include "memory/gc_list.h"
#include "memory/scope.h"
#include "memory/temporary.h"

namespace matrix::detail {
namespace {

using noninlined::ry_array_api::ryFreeEx;

const foundation::log::basic_diagnostic_logger& deleter_logger()
{
    static const foundation::log::basic_diagnostic_logger logger("matrix::customDeleter");
    return logger;
}
[[maybe_unused]] const auto& deleter_logger_at_load = deleter_logger();

bool is_container(const ryArray_tag* a) { return is_container_class(a->class_id_); }

// A struct or object element holds one slot per field; a cell element one.
std::uint64_t slots_per_element(const ryArray_tag* a)
{
    if (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS) {
        return 1;
    }
    return static_cast<std::uint64_t>(field_count(a));
}

// Number of element slots of a container (element count x field count).
std::uint64_t slot_count(ryArray_tag* a)
{
    std::uint64_t n = a->get_number_of_elements();
    std::uint64_t f = slots_per_element(a);
    std::uint64_t s;
    return matrix::checked::mul_overflows(n, f, &s) ? 0 : s;
}

// Releases one reference without letting the count go below zero: an
// outside reference first, an internal one when none is left.
void drop_one_reference(ryArray_tag* a)
{
    if (a->refcount_ > 0) {
        --a->refcount_;
    } else if (a->internal_refs_ > 0) {
        --a->internal_refs_;
    }
}

void release_root_record(ryArray_tag* a)
{
    if (a->root_ != nullptr) {
        if (auto release = root_record_seams().release_root_record) {
            release(a);
        }
    }
}

void release_slots(ryArray_tag* a, std::uint64_t n)
{
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    if (slots == nullptr) {
        return;
    }
    for (std::uint64_t i = 0; i < n; ++i) {
        if (ryArray_tag* e = slots[i]) {
            slots[i] = nullptr;
            matrix::destroyArray(e);
        }
    }
}

}  // namespace

// Calls a custom deleter, logging around it; what it throws stops here.
void call_custom_deleter(ryArray_tag::custom_deleter_t d, void* p, bool log_calls) noexcept
{
    const auto& logger = deleter_logger();
    try {
        if (log_calls && logger.enables(8)) {
            logger.log(8, "Now invoking ryarray customer deleter");
        }
        d(p);
        if (log_calls && logger.enables(8)) {
            logger.log(8, "Customer ryarray deleter invoked");
        }
    } catch (...) {
        try {
            if (logger.enables(8)) {
                logger.log(8, "Custom deleter threw exception");
            }
            if (logger.enables(16)) {
                logger.log(16, "Exception caught: " + boost::current_exception_diagnostic_information(true));
            }
        } catch (...) {
        }
    }
}

void complete_opaque_dimensions(ryArray_tag* a) { a->_complete_opaque_dimensions(); }

void default_free(void* p) noexcept { ryFreeEx(p); }

void free_control_block(ryArray_tag* a) noexcept
{
    if (a->cb_ != nullptr) {
        SharedDataControlBlock::destroy(a->cb_);
        a->cb_ = nullptr;
    }
    a->clear_flag(flags::attached_to_cb);
}

void free_data(ryArray_tag* a) noexcept
{
    ryArray_tag::custom_deleter_t d = nullptr;
    if (a->cb_ != nullptr) {
        d = a->cb_->m_deleter;
        free_control_block(a);
    }
    if (a->has_flag(flags::data_private) || a->has_flag(flags::opaque_dims_incomplete)) {
        return;
    }
    const bool sparse = a->is_sparse();
    if (d == nullptr) {
        ryFreeEx(a->pdata_);
        if (sparse) {
            default_free(a->word1_);
            default_free(a->word2_);
        }
        return;
    }
    if (a->pdata_ != nullptr) {
        call_custom_deleter(d, a->pdata_, true);
    }
    if (sparse) {
        call_custom_deleter(d, a->word1_, false);
        call_custom_deleter(d, a->word2_, false);
    }
}

void release_contents(ryArray_tag* a, bool elements_handled)
{
    if (a->int_dims_ != nullptr) {
        if (auto free_int_dims = class_operations().free_int_dims) {
            free_int_dims(a);
        }
    }
    if (a->has_flag(flags::gc_list_member)) {
        matrix::internal::GcList::remove(a);
    }
    switch (a->class_id_) {
    case ryCELL_CLASS:
        if (!elements_handled) {
            release_slots(a, a->get_number_of_elements());
        }
        release_root_record(a);
        break;
    case ryOBJECT_CLASS:
        if (auto release = class_ops(ryOBJECT_CLASS).release_contents) {
            release(a);
        }
        [[fallthrough]];
    case rySTRUCT_CLASS:
        if (!elements_handled) {
            release_slots(a, slot_count(a));
        }
        release_root_record(a);
        release_struct_words(a);
        break;
    case ryFUNCTION_CLASS:
        if (auto release = class_ops(ryFUNCTION_CLASS).release_payload; release != nullptr && a->pdata_ != nullptr) {
            auto* payload = static_cast<unsigned char*>(a->pdata_);
            const std::uint64_t n = a->get_number_of_elements();
            for (std::uint64_t i = 0; i < n; ++i) {
                release(payload + i * element_size(ryFUNCTION_CLASS), a);
            }
        }
        release_root_record(a);
        break;
    case ryOPAQUE_CLASS:
        if (auto release = class_ops(ryOPAQUE_CLASS).release_contents) {
            release(a);
        }
        release_root_record(a);
        break;
    default:
        break;
    }
}

bool release_element(ryArray_tag* e)
{
    if (e == nullptr) {
        return true;
    }
    if (std::uint64_t{e->refcount_} + e->internal_refs_ >= 2) {
        drop_one_reference(e);
        return true;
    }
    if (e->scope_ == ryTEMPORARY_SCOPE) {
        // An element should never be a temporary; if one is, it must leave
        // the array list before it is freed.
        noninlined::ry_array_api::rySetArrayScope(e, ryLOCAL_SCOPE);
    }
    if (e->release_shared_data() == 1) {
        if (is_container(e)) {
            return false;
        }
        release_contents(e, false);
        release_header(e);
        return true;
    }
    release_contents(e, true);
    free_header_and_data(e);
    return true;
}

bool release_container_elements(ryArray_tag* a)
{
    complete_opaque_dimensions(a);
    const std::uint64_t n = slot_count(a);
    auto** slots = static_cast<ryArray_tag**>(a->pdata_);
    if (slots == nullptr || n == 0) {
        release_contents(a, true);
        release_header(a);
        return true;
    }
    std::uint64_t survivors = 0;
    for (std::uint64_t i = 0; i < n; ++i) {
        if (release_element(slots[i])) {
            slots[i] = nullptr;
        } else {
            // Survivors move to the front in their order; the slot they
            // leave is cleared.
            ryArray_tag* s = slots[i];
            slots[i] = nullptr;
            slots[survivors++] = s;
        }
    }
    if (survivors == 0) {
        release_contents(a, true);
        release_header(a);
        return true;
    }
    a->free_dims_list();
    a->clear_flag(flags::scalar_double);
    a->dim0_ = survivors;
    a->dim1_ = 0;
    return false;
}

void destroy_array_core(ryArray_tag* a)
{
    if (a->scope_ == ryTEMPORARY_SCOPE) {
        noninlined::ry_array_api::rySetArrayScope(a, ryLOCAL_SCOPE);
    }
    if (a->has_flag(flags::gc_list_member)) {
        matrix::internal::GcList::remove(a);
    }
    if (startup_state().gc_diagnostics_supported && is_root_tracked_class(a->class_id_)) {
        Tarnwheel::lifecycle_basis::gc::VerifyThreadIsGcCompatible();
    }
    if (a->internal_refs_ != 0) {
        a->clear_flag(flags::reusable);
        a->refcount_ = 1;
        a->internal_refs_ = 0;
    }
    // Small cached numeric, char and logical arrays: straight back to the bin.
    if (a->has_flag(flags::from_cache) && is_flat_or_void_class(a->class_id_) && a->int_dims_ == nullptr &&
        (!a->has_flag(flags::attached_to_cb) || !a->is_data_shared_impl())) {
        release_header(a);
        return;
    }
    if (release_element(a) || release_container_elements(a)) {
        return;
    }
    // a is now a work list: its first dimension word counts the survivors
    // still to destroy (at the front of its element block), the second
    // points at the work list waiting for it. Descending into a survivor
    // that has survivors of its own costs no stack.
    ryArray_tag* cur = a;
    cur->dim1_ = 0;
    while (cur != nullptr) {
        if (cur->dim0_ > 0) {
            auto** slots = static_cast<ryArray_tag**>(cur->pdata_);
            const std::uint64_t last = --cur->dim0_;
            ryArray_tag* e = slots[last];
            slots[last] = nullptr;
            if (release_container_elements(e)) {
                continue;
            }
            e->dim1_ = reinterpret_cast<std::uint64_t>(cur);
            cur = e;
            continue;
        }
        auto* parent = reinterpret_cast<ryArray_tag*>(cur->dim1_);
        cur->dim0_ = 0;
        cur->dim1_ = 0;
        release_contents(cur, true);
        free_header_and_data(cur);
        cur = parent;
    }
}

void reset_to_empty_unknown(ryArray_tag* a)
{
    if (a->release_shared_data() == 1) {
        release_contents(a, false);
        free_data(a);
    } else {
        release_contents(a, true);
    }
    a->class_id_ = ryUNKNOWN_CLASS;
    const std::uint64_t empty[2] = {0, 0};
    a->set_dimensions(empty, 2);
    a->pdata_ = nullptr;
    if (a->is_sparse()) {
        a->word1_ = nullptr;
        a->word2_ = nullptr;
        a->word3_ = nullptr;
    }
    a->clear_flag(flags::from_cache);
}

}  // namespace matrix::detail

namespace matrix {
namespace {

// A numeric, char or logical array outside the array list and any sharing,
// with no int copy of its dimensions, whose flags under mask are want.
inline bool is_plain(const ryArray_tag* a, std::uint32_t mask, std::uint32_t want)
{
    return (a->flags_ & mask) == want && a->cb_ == nullptr && a->int_dims_ == nullptr &&
           a->scope_ != ryTEMPORARY_SCOPE && matrix::detail::is_flat_or_void_class(a->class_id_);
}

// A from-cache plain array outside the collection list.
inline bool is_plain_cached(const ryArray_tag* a)
{
    return is_plain(a, flags::from_cache | flags::gc_list_member, flags::from_cache);
}

// An uncached plain array with inline dimensions, its own data block and
// nothing attached: destroying it frees the block and the header, and the
// general path would find nothing else to release.
inline bool is_plain_uncached(const ryArray_tag* a)
{
    constexpr std::uint32_t mask = flags::from_cache | flags::gc_list_member | flags::sparse | flags::dims_inline |
                                   flags::data_private | flags::opaque_dims_incomplete | flags::attached_to_cb;
    return is_plain(a, mask, flags::dims_inline) && a->root_ == nullptr;
}

// Destruction at the last reference once the bin fast path did not take the
// array (which it leaves untouched when it declines).
[[gnu::noinline]] void destroy_at_last_reference(ryArray_tag* a)
{
    if (is_plain_cached(a)) {
        if (!cache::release_to_bin(a)) {
            detail::free_header_and_data(a);
        }
        return;
    }
    if (is_plain_uncached(a)) {
        a->scope_ = ryUNKNOWN_SCOPE;
        detail::default_free(a->pdata_);
        ryArray_tag::operator delete(a);
        return;
    }
    detail::destroy_array_core(a);
}

}  // namespace

void destroyArray(ryArray_tag* a)
{
    if (a == nullptr) {
        return;
    }
    if (a->refcount_ > 1 || a->internal_refs_ != 0) {
        // With internal references left, a count already at 0 stays there.
        if (a->refcount_ > 0) {
            --a->refcount_;
        }
        return;
    }
    // A temporary leaves the array list first (the general path would do
    // that first too), so that it can take the fast paths below.
    if (a->scope_ == ryTEMPORARY_SCOPE && !detail::leave_temporary_scope(a)) [[unlikely]] {
        detail::destroy_array_core(a);
        return;
    }
    // The common case first: a small cached numeric, char or logical array
    // that nothing else refers to goes straight back to its bin. Everything
    // else leaves through one tail call, so this path needs no stack frame.
    if (is_plain_cached(a) && cache::detail::release_plain_to_bin(a)) [[likely]] {
        return;
    }
    destroy_at_last_reference(a);
}

}  // namespace matrix

void ryReleaseInternalReference(ryArray_tag* a)
{
    if (a == nullptr) {
        return;
    }
    if (a->internal_refs_ < 2 && a->refcount_ == 0) {
        matrix::detail::destroy_array_core(a);
    } else if (a->internal_refs_ > 0) {
        --a->internal_refs_;
    }
}

void intrusive_ptr_add_ref(ryArray_tag* a)
{
    a->clear_flag(matrix::flags::reusable);
    ++a->refcount_;
}

void intrusive_ptr_release(ryArray_tag* a) { matrix::destroyArray(a); }

// --- data ownership members of the header ------------------------------------------------

using namespace matrix;

std::uint64_t ryArray_tag::get_number_of_elements()
{
    detail::complete_opaque_dimensions(this);
    return dims_inline() ? numel() : detail::saturating_product(dims_list(), static_cast<std::size_t>(dim1_));
}

bool ryArray_tag::hasCustomDeleter() const { return cb_ != nullptr && cb_->m_deleter != nullptr; }

bool ryArray_tag::hasSameCustomDeleter(custom_deleter_t d) const { return hasCustomDeleter() && cb_->m_deleter == d; }

void ryArray_tag::setCustomDeleter(custom_deleter_t d)
{
    if (cb_ == nullptr) {
        SharedDataControlBlock* cb = SharedDataControlBlock::create();
        if (has_flag(flags::single_threaded_sharing)) {
            try {
                cb->m_sharers = matrix::detail::fallible_new<SharedDataControlBlock::sharer_list>(this);
            } catch (...) {
                SharedDataControlBlock::destroy(cb);
                throw;
            }
        }
        cb_ = cb;
    }
    cb_->m_deleter = d;
}

void ryArray_tag::nullCustomDeleter() noexcept
{
    if (cb_ == nullptr) {
        return;
    }
    cb_->m_deleter = nullptr;
    detail::free_control_block(this);
}

void ryArray_tag::set_pdata_and_deleter(void* p, custom_deleter_t d)
{
    // A header that still shares its old data with others leaves their
    // block first: the block's deleter and view belong to that data, and
    // freeing or retargeting them would pull it from under the others.
    if (has_flag(flags::attached_to_cb) && is_data_shared_impl()) {
        detach_sharer();
    }
    // The deleter goes in before the block: when its control block cannot be
    // had, the array keeps its old data and the caller's block is never
    // stored, so it cannot reach the library's own free.
    if (d != nullptr) {
        setCustomDeleter(d);
    } else if (hasCustomDeleter()) {
        nullCustomDeleter();
    }
    clear_flag(flags::growable | flags::from_cache);
    pdata_ = p;
}

void ryArray_tag::set_pdata_untrusted(void* p, custom_deleter_t d)
{
    set_pdata_and_deleter(p, d);
    if (!has_flag(flags::data_private) && d == nullptr) {
        internal::removeFromAllocList(p);
    }
}

void ryArray_tag::reset_pdata_untrusted(void* p, ryClassID c, ryComplexity cx)
{
    if (p != pdata_) {
        internal::removeFromAllocList(p);
        void* old = pdata_;
        // The old block goes by the destruction rules: data shared with
        // other headers stays with them, private data and giblets belong to
        // someone else, a custom deleter's block goes back through it.
        if (has_flag(flags::attached_to_cb) && is_data_shared_impl()) {
            detach_sharer();
        } else {
            custom_deleter_t d = cb_ != nullptr ? cb_->m_deleter : nullptr;
            detail::free_control_block(this);
            if (!has_flag(flags::data_private) && !has_flag(flags::opaque_dims_incomplete) && old != nullptr) {
                if (d != nullptr) {
                    detail::call_custom_deleter(d, old, true);
                } else {
                    detail::noninlined::ry_array_api::ryFree(old);
                }
            }
        }
        // The new block was taken off the alloc list: it is this array's own.
        clear_flag(flags::growable | flags::from_cache | flags::data_private | flags::share_data_private);
        pdata_ = p;
    }
    class_id_ = static_cast<std::int32_t>(c);
    if (cx != ryREAL) {
        set_flag(flags::complex);
    } else {
        clear_flag(flags::complex);
    }
}
