// Suites that stand in for the opaque and function-handle operations start
// from empty slots: the guard saves the registry, empties the rows and the
// opaque service group, and puts everything back when it goes.
#pragma once
#include "core/class_ops.h"

namespace test_support {
struct EmptyHandleAndOpaqueOps {
    matrix::detail::ClassOperations saved = matrix::detail::class_operations();
    EmptyHandleAndOpaqueOps()
    {
        matrix::detail::class_ops(ryFUNCTION_CLASS) = {};
        matrix::detail::class_ops(ryOPAQUE_CLASS) = {};
        matrix::detail::opaque_seams() = {};
    }
    ~EmptyHandleAndOpaqueOps() { matrix::detail::class_operations() = saved; }
    EmptyHandleAndOpaqueOps(const EmptyHandleAndOpaqueOps&) = delete;
    EmptyHandleAndOpaqueOps& operator=(const EmptyHandleAndOpaqueOps&) = delete;
};
}  // namespace test_support
