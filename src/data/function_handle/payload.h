// The payload of one function-handle element, as a function-handle array's
// data block holds it: one 32-byte record per element. What the pointers
// mean is the function-handle subsystem's business; the layers above move
// whole records and announce copies and releases through the class
// operations (copy_payload, release_payload).
#pragma once
#include "core/array.h"
#include "ry/function_handle.h"

namespace matrix::detail {

static_assert(sizeof(function_handle_tag) == element_size_table[ryFUNCTION_CLASS],
              "a function-handle element is one class-table element");

}  // namespace matrix::detail
