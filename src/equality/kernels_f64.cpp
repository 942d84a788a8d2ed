// The equality kernel instances of shard f64 (see kernel_shard.h).
#define RY_EQ_SHARD_f64
#include "equality/kernel_shard.h"
