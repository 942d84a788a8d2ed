// The equality kernel instances of shard u64 (see kernel_shard.h).
#define RY_EQ_SHARD_u64
#include "equality/kernel_shard.h"
