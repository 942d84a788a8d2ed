// What the stream layer needs from outside it: the StreamServices group of
// the class-operations registry (core/class_ops.h), reached through
// matrix::serialize::streamServices(). Destruction and the temporary scope
// are registered by the stream layer itself; the array codec and the warning
// by the code that provides them.
#pragma once
#include "core/class_ops.h"

namespace matrix::detail {
struct ClassOperations;
// Fills the stream layer's own services.
void register_stream_services(ClassOperations& ops) noexcept;
}  // namespace matrix::detail
