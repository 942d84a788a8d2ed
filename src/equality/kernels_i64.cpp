// The equality kernel instances of shard i64 (see kernel_shard.h).
#define RY_EQ_SHARD_i64
#include "equality/kernel_shard.h"
