// Per-thread ICU converters, one per encoding name and thread, opened on
// first use and closed when the thread ends. A caller may use a converter
// only on the thread that obtained it and should reset it (ucnv_reset)
// after a conversion that can leave state behind.
#pragma once
#include <unicode/ucnv.h>

#include <cstddef>
#include <string>

namespace Tarnwheel::I18N {

class UnicodeConverterX {
public:
    // The calling thread's converter for name ("UTF-8", ...), or for the
    // local code page when name is NULL. Throws std::runtime_error when ICU
    // cannot open it and std::bad_alloc on exhaustion.
    static UConverter* getThreadSpecific(const char* name);
};

// Converts UTF-16 units into bytes of encoding ("UTF-8", or NULL for the
// local code page). Unpaired surrogates and units the page cannot represent
// become the encoding's substitute. Throws std::runtime_error when the
// converter cannot be opened and std::bad_alloc on exhaustion.
class FromUTF16Converter {
public:
    FromUTF16Converter(const char16_t* units, std::size_t n, const char* encoding);
    std::size_t size() const { return bytes_.size(); }
    const char* data() const { return bytes_.data(); }
    std::string& str() { return bytes_; }

private:
    std::string bytes_;
};

}  // namespace Tarnwheel::I18N
