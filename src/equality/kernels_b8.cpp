// The equality kernel instances of shard b8 (see kernel_shard.h).
#define RY_EQ_SHARD_b8
#include "equality/kernel_shard.h"
