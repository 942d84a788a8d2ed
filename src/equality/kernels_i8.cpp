// The equality kernel instances of shard i8 (see kernel_shard.h).
#define RY_EQ_SHARD_i8
#include "equality/kernel_shard.h"
