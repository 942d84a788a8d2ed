/*
 * Converts an array's data block in place between real values and interleaved real/imaginary
 * pairs, and tests whether an imaginary part holds anything but zero. Inflating enlarges the block
 * first and then spreads the values; deflating packs the real parts to the front and leaves the
 * block at its size. Both give the header its own copy of shared data before writing, and change
 * the complex flag last. The block helpers also serve the separate-complex view, which resizes or
 * replaces data through them.
 */
#include "data/complex/storage.h"

#include <cstring>
#include <typeinfo>

#include "core/array.h"
#include "core/init_module.h"
#include "except/except.h"
#include "memory/alloc_list.h"
#include "memory/control_block.h"

namespace matrix::detail {

namespace api = noninlined::ry_array_api;

namespace {

// Shape named when a sparse array keeps its dimensions in a list.
struct SparseValues {};

[[noreturn]] void out_of_memory() { throw foundation::core::except::bad_alloc(); }

// Runs before inflation touches the block or the flag, so a refused class or shape leaves the
// array as it was.
void check_inflatable(const ryArray_tag* a)
{
    const int c = a->class_id_;
    if (!has_class_row(c)) {
        rejectInvalidClassId(c);
    }
    if (!is_numeric_class(c) || (a->is_sparse() && is_integer_class(c))) {
        rejectClassId(typeid(CopyInflate), c);
    }
    if (a->is_sparse() && !a->dims_inline()) {
        rejectArrayShape(a, typeid(SparseValues));
    }
}

// Stored values: jc[N] of a sparse array, every element of a full one.
std::uint64_t stored_values(const ryArray_tag* a)
{
    if (a->is_sparse()) {
        if (!a->dims_inline()) {
            rejectArrayShape(a, typeid(SparseValues));
        }
        const auto* jc = static_cast<const std::uint64_t*>(a->word2_);
        // The last column pointer is the number of stored values, which can be below the capacity
        // in word3_; without column pointers the count is 0.
        return jc != nullptr ? jc[a->dim1_] : 0;
    }
    return a->numel();
}

template <class T>
void spread(void* data, std::uint64_t n)
{
    // Last to first: value k moves to 2k after everything below 2k + 1 that
    // is still to be read.
    T* d = static_cast<T*>(data);
    // With n = 3, a b c: c goes to slot 4, b to slot 2, a stays in slot 0, and slots 5, 3 and 1
    // become zero. Going upward, the zero for a would overwrite b in slot 1.
    for (std::uint64_t k = n; k-- > 0;) {
        const T v = d[k];
        d[2 * k + 1] = T(0);
        d[2 * k] = v;
    }
}

template <class T>
void compact(void* data, std::uint64_t n)
{
    T* d = static_cast<T*>(data);
    // Ascending order is needed here: slot i is written only after it was read or skipped. With n
    // = 2, 1 5 2 6 becomes 1 2 in the first two slots, and the tail keeps old values.
    for (std::uint64_t i = 0; i < n; ++i) {
        d[i] = d[2 * i];
    }
}

// The switch fixes the element type once, so the loops run without a test per element. A class
// without a case runs as double, and no error is raised for it.
template <template <class> class Op, class... Args>
auto by_class(int c, Args... args)
{
    switch (c) {
    case rySINGLE_CLASS: return Op<float>::run(args...);
    case ryINT8_CLASS: return Op<std::int8_t>::run(args...);
    case ryUINT8_CLASS: return Op<std::uint8_t>::run(args...);
    case ryINT16_CLASS: return Op<std::int16_t>::run(args...);
    case ryUINT16_CLASS: return Op<std::uint16_t>::run(args...);
    case ryINT32_CLASS: return Op<std::int32_t>::run(args...);
    case ryUINT32_CLASS: return Op<std::uint32_t>::run(args...);
    case ryINT64_CLASS: return Op<std::int64_t>::run(args...);
    case ryUINT64_CLASS: return Op<std::uint64_t>::run(args...);
    default: return Op<double>::run(args...);
    }
}

template <class T>
struct Spread {
    static void run(void* d, std::uint64_t n) { spread<T>(d, n); }
};
template <class T>
struct Compact {
    static void run(void* d, std::uint64_t n) { compact<T>(d, n); }
};
// A long array is scanned in two steps: a nonzero imaginary part among the first imag_scan_probe
// elements answers at once, and otherwise the scan resumes right after them.
template <class T>
struct ImagScan {
    static bool run(const void* data, std::uint64_t count)
    {
        using E = const tgk_util::interleaved<T>;
        E* p = static_cast<E*>(data);
        const auto n = static_cast<std::ptrdiff_t>(count);
        const tgk_util::NonZeroImagCheck<T> pred;
        const tgk_util::perf_options::check_for_cancellation<false> no_poll;
        if (n <= imag_scan_threshold) {
            return tgk_util::query(p, p + n, pred, 0, imag_scan_threshold, no_poll);
        }
        if (tgk_util::query(p, p + imag_scan_probe, pred, 0, imag_scan_threshold, no_poll)) {
            return true;
        }
        return tgk_util::query(p + imag_scan_probe, p + n, pred, 0, imag_scan_threshold - imag_scan_probe, no_poll);
    }
};

// Tells whether the block may be reallocated directly; otherwise a new block is made and the old
// one is disposed of by its own rule.
bool is_plain_block(const ryArray_tag* a)
{
    return !a->has_flag(flags::data_private | flags::from_cache) && !a->hasCustomDeleter();
}

}  // namespace

// May replace pdata_, so callers read the pointer only afterwards.
void own_data_before_write(ryArray_tag* a)
{
    if (a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl() && !a->unshare()) {
        out_of_memory();
    }
}

// Reallocation preserves the contents by itself, so keep_bytes matters only when a new block is
// made; it must fit in both the old and the new block. If the allocation fails, pdata_ still
// points to the old block.
void resize_own_data_block(ryArray_tag* a, std::uint64_t new_bytes, std::uint64_t keep_bytes)
{
    own_data_before_write(a);
    if (is_plain_block(a)) {
        void* p = api::ryReallocExCheck(a->pdata_, new_bytes);
        if (p == nullptr) {
            out_of_memory();
        }
        a->pdata_ = p;
        // The block now holds just new_bytes; left set, the growable flag would make view_size
        // count spare capacity that is not there.
        a->clear_flag(flags::growable | flags::from_cache);
        return;
    }
    void* p = api::ryMallocExCheck(new_bytes);
    if (p == nullptr) {
        out_of_memory();
    }
    if (a->pdata_ != nullptr && keep_bytes != 0) {
        std::memcpy(p, a->pdata_, keep_bytes);
    }
    install_own_data_block(a, p);
}

void install_own_data_block(ryArray_tag* a, void* p) noexcept
{
    // The old block goes back to its owner: a deleter takes its block; a
    // cached header's block is an untracked block of its bin's size; a
    // private block belongs to whoever made it private. The deleter is
    // cleared in place so that the control block and its view stay.
    void* old = a->pdata_;
    ryArray_tag::custom_deleter_t deleter = nullptr;
    if (a->hasCustomDeleter()) {
        deleter = a->cb_->m_deleter;
        a->cb_->m_deleter = nullptr;
    }
    // Read before the flags are cleared below, since it decides whether the old block is freed.
    const bool owned = !a->has_flag(flags::data_private);
    a->clear_flag(flags::data_private | flags::share_data_private | flags::cache_bin_mask | flags::growable |
                  flags::from_cache);
    a->pdata_ = p;
    if (old == nullptr || old == p) {
        return;
    }
    if (deleter != nullptr) {
        deleter(old);
    } else if (owned) {
        api::ryFreeEx(old);
    }
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// The new block covers the full capacity, but only stored values are moved. A sparse double array
// with capacity 10 and 4 stored values gets 160 bytes, of which 32 are carried over and spread.
void ryInflateRealToComplex(ryArray_tag* a)
{
    if (a->is_complex()) {
        return;
    }
    check_inflatable(a);
    const std::size_t es = element_size(a->class_id_);
    const std::uint64_t count =
        a->is_sparse() ? static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(a->word3_)) : a->numel();
    if (count == 0) {
        a->set_flag(flags::complex);
        return;
    }
    const std::uint64_t moved = stored_values(a);
    // count is an element count of an existing block, so 2 * count * es fits.
    resize_own_data_block(a, count * es * 2, moved * es);
    by_class<Spread>(a->class_id_, a->pdata_, moved);
    // Set last, so an exception from the resize leaves the array real.
    a->set_flag(flags::complex);
}

void ryDeflateComplexToReal(ryArray_tag* a)
{
    if (!a->is_complex()) {
        return;
    }
    const std::uint64_t n = stored_values(a);
    if (n != 0) {
        // Other headers sharing the block keep their complex values, because the packing then
        // happens in a private copy.
        own_data_before_write(a);
        by_class<Compact>(a->class_id_, a->pdata_, n);
    }
    a->clear_flag(flags::complex);
}

// Does nothing when the header has further references or its data is private. An array with no
// values turns real without a scan.
void ryFreeImagIfZero(ryArray_tag* a)
{
    if (!a->is_complex() || std::uint64_t{a->refcount_} + a->internal_refs_ > 1 ||
        a->has_flag(flags::data_private)) {
        return;
    }
    if (a->is_sparse() ? stored_values(a) == 0 : a->numel() == 0) {
        a->clear_flag(flags::complex);
        return;
    }
    if (!ryIsImagPartNonZero(a)) {
        // Unsharing here turns a refusal into a quiet return; left to the deflation, the same
        // refusal would raise bad_alloc.
        if (a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl() && !a->unshare()) {
            return;  // out of memory outside library mode: stays complex
        }
        ryDeflateComplexToReal(a);
    }
}

// False also covers real arrays, unsupported classes and missing data, so it does not by itself
// mean that a scan found zeros.
bool ryIsImagPartNonZero(const ryArray_tag* a)
{
    if (!a->is_complex()) {
        return false;
    }
    const int c = a->class_id_;
    if (!matrix::detail::is_numeric_class(c) || (a->is_sparse() && matrix::detail::is_integer_class(c))) {
        return false;
    }
    const std::uint64_t n = stored_values(a);
    if (n == 0 || a->pdata_ == nullptr) {
        return false;
    }
    return by_class<ImagScan>(c, static_cast<const void*>(a->pdata_), n);
}

namespace {
bool may_change_storage(const ryArray_tag* a)
{
    return a != nullptr && a->has_flag(flags::numeric) && std::uint64_t{a->refcount_} + a->internal_refs_ <= 1 &&
           !(a->has_flag(flags::attached_to_cb) && a->is_data_shared_impl()) && !a->has_flag(flags::data_private);
}

// Returns 1 also when the array already had the wanted form, since Change then returns at once. 0
// means the array was not eligible or the change failed.
template <void (*Change)(ryArray_tag*)>
int change_storage(ryArray_tag* a)
{
    if (!may_change_storage(a)) {
        return 0;
    }
    try {
        Change(a);
        return 1;
    } catch (...) {
        rethrow_if_mode_one();
        return 0;
    }
}
}  // namespace

int ryMakeArrayReal(ryArray_tag* a) { return change_storage<&ryDeflateComplexToReal>(a); }
int ryMakeArrayComplex(ryArray_tag* a) { return change_storage<&ryInflateRealToComplex>(a); }

}  // namespace matrix::detail::noninlined::ry_array_api
