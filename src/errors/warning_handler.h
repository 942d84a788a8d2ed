// Where a shown warning goes: the calling thread's observers (which record
// the bare text), the thread's filters (newest first; one may change or drop
// the text) and the process-wide handler (default: print the text and a
// newline).
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "ry.h"
#include "ry/errors.h"

// WarningObserver, WarningFilter, handleWarning and setWarningHandler are
// the host's: declared in ry/errors.h. Each call announces the handler it
// calls in a slot of its own thread, and a replacement waits until no slot
// names the old handler, so warnings on many threads share no written memory.

namespace matrix::detail {
// The handler in place until the first setWarningHandler: the UTF-8 text and
// a newline through utPrintf.
void default_warning_handler(const std::u16string& text);
}  // namespace matrix::detail
