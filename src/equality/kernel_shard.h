// Defines the equality kernel instances of one shard: a kernels_<shard>.cpp
// defines RY_EQ_SHARD_<shard> and includes this header. The 196 instances
// took 55 s of the optimised tree's 67 s (276 s of the sanitizer tree's
// 304 s) as one translation unit; split by the real type of the left side
// they compile side by side. Each row of kernel_instances.def is defined in
// exactly one shard, so the instance table stays the one list.
#pragma once
#include "equality/kernels.h"

#define RY_EQ_PICK_(...) __VA_ARGS__
#define RY_EQ_DROP_(...)

#ifdef RY_EQ_SHARD_f64
#define RY_EQ_IN_f64 RY_EQ_PICK_
#else
#define RY_EQ_IN_f64 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_f32
#define RY_EQ_IN_f32 RY_EQ_PICK_
#else
#define RY_EQ_IN_f32 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_i64
#define RY_EQ_IN_i64 RY_EQ_PICK_
#else
#define RY_EQ_IN_i64 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_u64
#define RY_EQ_IN_u64 RY_EQ_PICK_
#else
#define RY_EQ_IN_u64 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_i32
#define RY_EQ_IN_i32 RY_EQ_PICK_
#else
#define RY_EQ_IN_i32 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_u32
#define RY_EQ_IN_u32 RY_EQ_PICK_
#else
#define RY_EQ_IN_u32 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_i16
#define RY_EQ_IN_i16 RY_EQ_PICK_
#else
#define RY_EQ_IN_i16 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_i8
#define RY_EQ_IN_i8 RY_EQ_PICK_
#else
#define RY_EQ_IN_i8 RY_EQ_DROP_
#endif
#ifdef RY_EQ_SHARD_b8
#define RY_EQ_IN_b8 RY_EQ_PICK_
#else
#define RY_EQ_IN_b8 RY_EQ_DROP_
#endif

namespace tgk_util {

#define RY_EQ_INSTANCE_(A, B, P)                                                                 \
    template bool query_binary<A*, B*, predicates::P<A, B>, false>(A*, A*, B*, predicates::P<A, B>, \
                                                                   std::uint64_t, std::ptrdiff_t,   \
                                                                   perf_options::check_for_cancellation<false>);
#define RY_EQ_KERNEL(S, A, B, P) RY_EQ_IN_##S(RY_EQ_INSTANCE_(A, B, P))
#include "equality/kernel_instances.def"
#undef RY_EQ_KERNEL
#undef RY_EQ_INSTANCE_

}  // namespace tgk_util
