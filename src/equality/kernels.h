// The equality kernels: the wrappers tgk_util::isequal and tgk_util::isequaln
// over the closed set of query_binary instances listed in
// kernel_instances.def. The instances are compiled once, spread over the
// kernels_<shard>.cpp files; asking a wrapper for a pair that is not in the
// table fails to compile.
#pragma once
#include <cstdint>
#include <type_traits>

#include "equality/predicates.h"
#include "core/parallel_query.h"

namespace tgk_util {

namespace detail {
// Whether query_binary<A*, B*, P<A, B>, false> is one of the instances.
template <class A, class B, template <class, class> class P>
struct is_kernel_instance : std::false_type {};

#define RY_EQ_KERNEL(S, A, B, P) \
    template <>               \
    struct is_kernel_instance<A, B, predicates::P> : std::true_type {};
#include "equality/kernel_instances.def"
#undef RY_EQ_KERNEL
}  // namespace detail

#define RY_EQ_KERNEL(S, A, B, P)                                                                                 \
    extern template bool query_binary<A*, B*, predicates::P<A, B>, false>(                                      \
        A*, A*, B*, predicates::P<A, B>, std::uint64_t, std::ptrdiff_t, perf_options::check_for_cancellation<false>);
#include "equality/kernel_instances.def"
#undef RY_EQ_KERNEL

// True when every pair (first[i], other[i]) is equal, NaN unequal to
// everything. grain and threshold as for query_binary.
template <class It1, class It2>
bool isequal(It1 first, It1 last, It2 other, std::uint64_t grain,
             typename detail::indirection_traits<It1>::difference_type threshold)
{
    using A = typename detail::indirection_traits<It1>::value_type;
    using B = typename detail::indirection_traits<It2>::value_type;
    static_assert(detail::is_kernel_instance<A, B, predicates::isequal>::value, "no equality kernel for this pair");
    return !query_binary(first, last, other, predicates::isequal<A, B>{}, grain, threshold,
                         perf_options::check_for_cancellation<false>{});
}

// The same with NaN equal to NaN; only for pairs of floating types.
template <class It1, class It2>
bool isequaln(It1 first, It1 last, It2 other, std::uint64_t grain,
              typename detail::indirection_traits<It1>::difference_type threshold)
{
    using A = typename detail::indirection_traits<It1>::value_type;
    using B = typename detail::indirection_traits<It2>::value_type;
    static_assert(detail::is_kernel_instance<A, B, predicates::isequaln>::value, "no equality kernel for this pair");
    return !query_binary(first, last, other, predicates::isequaln<A, B>{}, grain, threshold,
                         perf_options::check_for_cancellation<false>{});
}

}  // namespace tgk_util
