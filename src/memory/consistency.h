// Consistency failures of the lifetime bookkeeping: fatal only while the
// platform's diagnostics switch is on; otherwise the caller carries on.
#pragma once
#include "diag/diag.h"

namespace matrix::internal {
inline void consistency_failure(const char* message, const char* file, int line, const char* function)
{
    if (foundation::core::diag::fl_diag_terminate()) [[unlikely]] {
        foundation::core::diag::terminate(message, file, line, function);
    }
}
}  // namespace matrix::internal
