#include "ut/utf16.h"

#include <unicode/ucnv.h>

#include "i18n/converter.h"

std::size_t utf16_strlen(const char16_t* s)
{
    std::size_t n = 0;
    if (s != nullptr) {
        while (s[n] != 0) {
            ++n;
        }
    }
    return n;
}

std::size_t utf16_to_lcp_n(char* dst, std::size_t dst_size, const char16_t* src, int n)
{
    if (n <= 0 || src == nullptr) {
        return 0;
    }
    UConverter* c = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific(nullptr);
    ucnv_reset(c);
    const int cap = dst_size > 0x7fffffff ? 0x7fffffff : static_cast<int>(dst_size);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = ucnv_fromUChars(c, cap > 0 ? dst : nullptr, cap, src, n, &status);
    ucnv_reset(c);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status)) {
        return len < 0 ? 0 : static_cast<std::size_t>(len);
    }
    return 0;
}
