// The equality kernel instances of shard u32 (see kernel_shard.h).
#define RY_EQ_SHARD_u32
#include "equality/kernel_shard.h"
