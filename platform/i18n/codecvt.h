// Converter objects between byte, UTF-16 and wide (UTF-32) strings, and the
// exceptions they throw. A converter is used on the thread that made it.
#pragma once
#include <cstddef>
#include <stdexcept>
#include <string>

struct UConverter;

namespace fl::i18n {

// Conversion failures.
class CvtSizeTooLarge : public std::runtime_error {
public:
    CvtSizeTooLarge() : std::runtime_error("text too large to convert") {}
};
class CvtInvalidCharacter : public std::runtime_error {
public:
    CvtInvalidCharacter() : std::runtime_error("invalid character in the text to convert") {}
};
class CvtConversionFailure : public std::runtime_error {
public:
    CvtConversionFailure() : std::runtime_error("text conversion failed") {}
};
class CtypeSizeTooLarge : public std::runtime_error {
public:
    CtypeSizeTooLarge() : std::runtime_error("text too large to classify") {}
};
class CtypeStrCompFailure : public std::runtime_error {
public:
    CtypeStrCompFailure() : std::runtime_error("text comparison failed") {}
};

// From Src units to To units.
template <class To, class From>
class converter {
public:
    virtual ~converter() = default;
    // Units the conversion of s[0..n) yields.
    virtual std::size_t destination_size(const From* s, std::size_t n) const = 0;
    // The whole text: measured, then converted into a string of that size.
    virtual std::basic_string<To> convert(const From* s, std::size_t n) const
    {
        std::basic_string<To> out(destination_size(s, n), To{});
        out.resize(convert(s, n, out.data(), out.size()));
        return out;
    }
    // Converts into dst (capacity units, no terminator); returns the count written.
    virtual std::size_t convert(const From* s, std::size_t n, To* dst, std::size_t capacity) const = 0;
};

// Bytes of encoding to UTF-16. strict: invalid input throws
// CvtInvalidCharacter (else it becomes U+FFFD).
class codecvt_string_to_ustring : public converter<char16_t, char> {
public:
    codecvt_string_to_ustring(const char* encoding, bool strict);
    ~codecvt_string_to_ustring() override;
    codecvt_string_to_ustring(const codecvt_string_to_ustring&) = delete;
    codecvt_string_to_ustring& operator=(const codecvt_string_to_ustring&) = delete;
    using converter::convert;
    std::size_t destination_size(const char* s, std::size_t n) const override;
    std::size_t convert(const char* s, std::size_t n, char16_t* dst, std::size_t capacity) const override;

private:
    UConverter* cnv_;
};

// UTF-16 to bytes of encoding. strict: unpaired surrogates and units the
// encoding cannot hold throw CvtInvalidCharacter.
class codecvt_ustring_to_string : public converter<char, char16_t> {
public:
    codecvt_ustring_to_string(const char* encoding, bool strict);
    ~codecvt_ustring_to_string() override;
    codecvt_ustring_to_string(const codecvt_ustring_to_string&) = delete;
    codecvt_ustring_to_string& operator=(const codecvt_ustring_to_string&) = delete;
    using converter::convert;
    std::size_t destination_size(const char16_t* s, std::size_t n) const override;
    std::size_t convert(const char16_t* s, std::size_t n, char* dst, std::size_t capacity) const override;

private:
    UConverter* cnv_;
};

// Wide strings are UTF-32 here. Invalid code points throw CvtInvalidCharacter.
class codecvt_wstring_to_ustring : public converter<char16_t, wchar_t> {
public:
    using converter::convert;
    std::size_t destination_size(const wchar_t* s, std::size_t n) const override;
    std::size_t convert(const wchar_t* s, std::size_t n, char16_t* dst, std::size_t capacity) const override;
};
class codecvt_ustring_to_wstring : public converter<wchar_t, char16_t> {
public:
    using converter::convert;
    std::size_t destination_size(const char16_t* s, std::size_t n) const override;
    std::size_t convert(const char16_t* s, std::size_t n, wchar_t* dst, std::size_t capacity) const override;
};

}  // namespace fl::i18n

namespace foundation::ustring {
class CtypeInvalidCharacter : public std::runtime_error {
public:
    CtypeInvalidCharacter() : std::runtime_error("invalid character") {}
};
}  // namespace foundation::ustring
