// Locale-independent ASCII classifiers: bytes at or above 0x80 (negative as
// a signed char) are never letters or digits, whatever the C locale says.
#pragma once

namespace fl::i18n::lcctype {
inline bool isalpha_ascii(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z');
}
inline bool isdigit_ascii(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= '0' && u <= '9';
}
inline bool isalnum_ascii(char c) { return isalpha_ascii(c) || isdigit_ascii(c); }
}  // namespace fl::i18n::lcctype
