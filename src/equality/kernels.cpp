// The one definition of every equality kernel instance.
#include "equality/kernels.h"

namespace tgk_util {

// The template arguments and parameter types must agree with the extern template declarations in
// kernels.h; those suppress implicit instantiation in callers, so a kernel without a matching
// explicit definition fails at link time.
#define RY_EQ_KERNEL(A, B, P)                                                                    \
    template bool query_binary<A*, B*, predicates::P<A, B>, false>(A*, A*, B*, predicates::P<A, B>, \
                                                                   std::uint64_t, std::ptrdiff_t,   \
                                                                   perf_options::check_for_cancellation<false>);
#include "equality/kernel_instances.def"
#undef RY_EQ_KERNEL

}  // namespace tgk_util
