// Per-thread ICU converters, one per encoding name and thread, opened on
// first use and closed when the thread ends. A caller may use a converter
// only on the thread that obtained it and should reset it (ucnv_reset)
// after a conversion that can leave state behind.
#pragma once
#include <unicode/ucnv.h>

namespace Tarnwheel::I18N {

class UnicodeConverterX {
public:
    // The calling thread's converter for name ("UTF-8", ...), or for the
    // local code page when name is NULL. Throws std::runtime_error when ICU
    // cannot open it and std::bad_alloc on exhaustion.
    static UConverter* getThreadSpecific(const char* name);
};

}  // namespace Tarnwheel::I18N
