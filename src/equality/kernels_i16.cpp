// The equality kernel instances of shard i16 (see kernel_shard.h).
#define RY_EQ_SHARD_i16
#include "equality/kernel_shard.h"
