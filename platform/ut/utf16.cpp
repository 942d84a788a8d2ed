/*
 * Measures, copies and converts UTF-16 text. The two converting functions use a per-thread ICU
 * converter and reset it before and after the conversion, so state left by one text does not reach
 * the next. Both report the full converted length even when the output is cut, which lets a caller
 * measure first and convert second.
 */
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
    // ICU takes the capacity as int32_t, so a larger dst_size is cut to 2147483647. A capacity of
    // 0 passes a null target and turns the call into a pure length count.
    const int cap = dst_size > 0x7fffffff ? 0x7fffffff : static_cast<int>(dst_size);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t len = ucnv_fromUChars(c, cap > 0 ? dst : nullptr, cap, src, n, &status);
    ucnv_reset(c);
    if (status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING || U_SUCCESS(status)) {
        return len < 0 ? 0 : static_cast<std::size_t>(len);
    }
    return 0;
}

std::size_t utf16_strlen_lim(const char16_t* s, std::size_t limit)
{
    std::size_t n = 0;
    if (s != nullptr) {
        while (n < limit && s[n] != 0) {
            ++n;
        }
    }
    return n;
}

char16_t* utf16_strncpy(char16_t* dst, const char16_t* src, std::size_t n)
{
    // When src has no 0 among its first n units, dst is left without a terminator.
    for (std::size_t i = 0; i < n; ++i) {
        dst[i] = src[i];
        if (src[i] == 0) {
            break;
        }
    }
    return dst;
}

void enc_to_utf16_n(const char* encoding, char16_t* dst, std::size_t* len, const char* src, std::size_t n)
{
    // The capacity is read before *len is zeroed, because the same variable carries the result
    // back.
    const std::size_t capacity = *len;
    *len = 0;
    if (n == 0 || src == nullptr) {
        return;
    }
    UConverter* c = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific(encoding);
    ucnv_reset(c);
    // ICU counts in int32_t; longer texts are refused by the callers first.
    const int32_t cap = capacity > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(capacity);
    UErrorCode status = U_ZERO_ERROR;
    const int32_t units = ucnv_toUChars(c, reinterpret_cast<UChar*>(cap > 0 ? dst : nullptr), cap, src,
                                        static_cast<int32_t>(n), &status);
    ucnv_reset(c);
    if (U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR || status == U_STRING_NOT_TERMINATED_WARNING) {
        *len = units < 0 ? 0 : static_cast<std::size_t>(units);
    }
}
