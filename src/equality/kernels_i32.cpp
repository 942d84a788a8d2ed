// The equality kernel instances of shard i32 (see kernel_shard.h).
#define RY_EQ_SHARD_i32
#include "equality/kernel_shard.h"
