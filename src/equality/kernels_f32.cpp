// The equality kernel instances of shard f32 (see kernel_shard.h).
#define RY_EQ_SHARD_f32
#include "equality/kernel_shard.h"
