// Numeric data equality: the data of two numeric, char or logical arrays of
// like storage (both full or both sparse), compared by value across classes
// and complexities.
//
// Means, by the pair of element types and complexities:
//  - one integer, char or logical type on both sides: memcmp below the
//    cut-over of its element size, the kernel (with the cut-over as its
//    threshold) from it on; a shared data block is equal unread;
//  - double with double, single with single: the kernel, isequaln when NaN
//    equals NaN (then a shared block is equal unread), isequal otherwise,
//    never bytewise (+0.0 equals -0.0, a NaN is unequal to itself);
//  - two different types, same complexity: the kernel of the pair with the
//    type that comes first in the type order as its left range; two complex
//    operands are one run of 2n values, real with real and imaginary with
//    imaginary;
//  - mixed complexity: the complex-left kernel, complex operand first.
// Sparse operands compare column starts, then row indices, then the stored
// values by the same means.
#include <cstring>

#include "core/checked_math.h"
#include "equality/element_types.h"
#include "equality/equality.h"
#include "equality/kernels.h"
#include "equality/small_equal.h"

namespace matrix::detail::equality {

namespace {

template <class T>
constexpr std::ptrdiff_t memcmp_cutover()
{
    return memcmp_cutover_for(sizeof(T));
}

// The kernels take non-const pointers; they only read.
template <class T>
T* ptr(const void* p)
{
    return static_cast<T*>(const_cast<void*>(p));
}

// The kernel of the pair (A, B) over c left elements, isequaln when the pair
// has a NaN-equal instance and nan_equal is set.
template <class A, class B>
bool run_kernel(const void* first, std::ptrdiff_t c, const void* other, bool nan_equal, std::ptrdiff_t threshold)
{
    A* f = ptr<A>(first);
    if constexpr (tgk_util::detail::is_kernel_instance<A, B, tgk_util::predicates::isequaln>::value) {
        if (nan_equal) {
            return tgk_util::isequaln(f, f + c, ptr<B>(other), 0, threshold);
        }
    }
    return tgk_util::isequal(f, f + c, ptr<B>(other), 0, threshold);
}

// Data of a (type A) against data of b (type B), n elements each.
template <class A, class B>
bool equal_typed(const ryArray_tag* a, const ryArray_tag* b, std::ptrdiff_t n, NanHandling nan)
{
    if (n == 0) {
        return true;
    }
    const void* pa = a->pdata_;
    const void* pb = b->pdata_;
    const bool ca = a->is_complex();
    const bool cb = b->is_complex();
    constexpr bool floating = std::is_floating_point_v<A> && std::is_floating_point_v<B>;
    const bool nan_equal = floating && nan == NanHandling::NansEqual;

    if (ca != cb) {
        // A complex element equals a real one when its imaginary part is zero.
        if (ca) {
            return run_kernel<tgk_util::complex_t<A>, B>(pa, n, pb, nan_equal, kernel_threshold);
        }
        return run_kernel<tgk_util::complex_t<B>, A>(pb, n, pa, nan_equal, kernel_threshold);
    }
    const std::ptrdiff_t c = ca ? 2 * n : n;
    if constexpr (std::is_same_v<A, B>) {
        if constexpr (std::is_floating_point_v<A>) {
            if (nan_equal) {
                if (pa == pb) {
                    return true;
                }
                return run_kernel<A, A>(pa, c, pb, true, kernel_threshold);
            }
            return run_kernel<A, A>(pa, c, pb, false, kernel_threshold);
        } else if constexpr (std::is_same_v<A, unsigned long>) {
            const auto* f = static_cast<const std::uint64_t*>(pa);
            return equal_data_uint64_uint64(f, f + c, static_cast<const std::uint64_t*>(pb), 0, kernel_threshold);
        } else {
            if (pa == pb) {
                return true;
            }
            constexpr std::ptrdiff_t cutover = memcmp_cutover<A>();
            if (c < cutover) {
                return std::memcmp(pa, pb, static_cast<std::size_t>(c) * sizeof(A)) == 0;
            }
            return run_kernel<A, A>(pa, c, pb, false, cutover);
        }
    } else if constexpr (type_rank<A>() <= type_rank<B>()) {
        // Equal ranks (uint8 against logical): the left operand's type first.
        return run_kernel<A, B>(pa, c, pb, nan_equal, kernel_threshold);
    } else {
        return run_kernel<B, A>(pb, c, pa, nan_equal, kernel_threshold);
    }
}

bool equal_data(const ryArray_tag* a, const ryArray_tag* b, std::ptrdiff_t n, NanHandling nan)
{
    return with_element_type(a->class_id_, [&](auto ta) {
        return with_element_type(b->class_id_, [&](auto tb) {
            return equal_typed<typename decltype(ta)::type, typename decltype(tb)::type>(a, b, n, nan);
        });
    });
}

}  // namespace

bool equal_data_uint64_uint64(const std::uint64_t* first, const std::uint64_t* last, const std::uint64_t* other,
                              std::uint64_t grain, std::ptrdiff_t threshold)
{
    if (first == other) {
        return true;
    }
    if (threshold < kernel_threshold) {
        threshold = kernel_threshold;
    }
    const std::ptrdiff_t k = last - first;
    if (k < threshold) {
        // Every value counts, so the comparison covers all k * 8 bytes.
        return k == 0 || std::memcmp(first, other, static_cast<std::size_t>(k) * sizeof(std::uint64_t)) == 0;
    }
    auto* f = const_cast<unsigned long*>(reinterpret_cast<const unsigned long*>(first));
    auto* o = const_cast<unsigned long*>(reinterpret_cast<const unsigned long*>(other));
    return tgk_util::isequal(f, f + k, o, grain, threshold);
}

namespace {
template <class T>
bool block_scan_equal(const T* x, const T* y, std::ptrdiff_t c, bool nan_equal)
{
    if (nan_equal) {
        return tgk_util::detail::scan_binary(tgk_util::predicates::isequaln<T, T>{}, x, y, c) == c;
    }
    return tgk_util::detail::scan_binary(tgk_util::predicates::isequal<T, T>{}, x, y, c) == c;
}
}  // namespace

bool small_doubles_equal(const double* x, const double* y, std::ptrdiff_t c, bool nan_equal)
{
    return block_scan_equal(x, y, c, nan_equal);
}

bool small_singles_equal(const float* x, const float* y, std::ptrdiff_t c, bool nan_equal)
{
    return block_scan_equal(x, y, c, nan_equal);
}

bool are_numeric_data_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan)
{
    if (a->is_sparse()) {
        const std::uint64_t n_cols = a->get_n();
        const std::uint64_t* jca = sparse_jc(a);
        if (!equal_data_uint64_uint64(jca, jca + n_cols + 1, sparse_jc(b), 0, kernel_threshold)) {
            return false;
        }
        const std::uint64_t nnz = jca[n_cols];
        const std::uint64_t* ira = sparse_ir(a);
        if (!equal_data_uint64_uint64(ira, ira + nnz, sparse_ir(b), 0, kernel_threshold)) {
            return false;
        }
        // The same structure still leaves the stored values to compare: an
        // explicit stored false is not a stored true, also between two
        // sparse logical arrays.
        return equal_data(a, b, static_cast<std::ptrdiff_t>(nnz), nan);
    }
    return equal_data(a, b, static_cast<std::ptrdiff_t>(a->numel()), nan);
}

}  // namespace matrix::detail::equality
