// What the stream layer needs from above it: the StreamServices group of
// the class-operations registry (core/class_ops.h), reached through
// matrix::serialize::streamServices(). The array codec and the warning are
// registered by the code that provides them; what lies below (destruction,
// the temporary scope) the stream layer calls directly.
#pragma once
#include "core/class_ops.h"
