/*
 * Converts text between byte encodings, UTF-16 and UTF-32 through ICU. The byte converters own an
 * ICU converter from construction to destruction, while the UTF-32 ones hold none and call ICU's
 * string functions. Each offers destination_size, which runs the conversion without output to
 * measure it, and convert, which writes at most the given capacity. ICU status codes become
 * exceptions in one place, so callers see only results or Cvt exceptions.
 */
#include "i18n/codecvt.h"

#include <unicode/ucnv.h>
#include <unicode/ucnv_err.h>
#include <unicode/ustring.h>

#include <algorithm>
#include <new>

namespace fl::i18n {
namespace {

// ICU takes lengths as int32_t and reads -1 as "NUL-terminated", so a larger length must be
// refused and not narrowed.
int32_t icu_length(std::size_t n)
{
    if (n > 0x7fffffff) {
        throw CvtSizeTooLarge();
    }
    return static_cast<int32_t>(n);
}

// The caller owns the result and must close it. Without strict, ICU's default callbacks stay in
// place and put substitutes for bad input; the stop callbacks make it an error that check reports.
UConverter* open_converter(const char* encoding, bool strict)
{
    UErrorCode err = U_ZERO_ERROR;
    UConverter* c = ucnv_open(encoding, &err);
    if (U_FAILURE(err) || c == nullptr) {
        throw CvtConversionFailure();
    }
    if (strict) {
        ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
        ucnv_setFromUCallBack(c, UCNV_FROM_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
    }
    return c;
}

void check(UErrorCode err)
{
    if (err == U_INVALID_CHAR_FOUND || err == U_ILLEGAL_CHAR_FOUND || err == U_TRUNCATED_CHAR_FOUND) {
        throw CvtInvalidCharacter();
    }
    // Overflow passes because it is the normal outcome of measuring with capacity 0 and of a text
    // longer than the buffer; the length is still valid then.
    if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
        throw CvtConversionFailure();
    }
}

// Capacity can be clamped where a length cannot: a smaller capacity only limits the output, while
// a shortened input would lose text.
int32_t clamp_capacity(std::size_t capacity) { return capacity > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(capacity); }

// One ICU conversion call on a converter reset before and after (so no
// state carries over between calls), its status checked; the units the
// whole text needs.
template <class Call>
int32_t run_converter(UConverter* cnv, Call&& call)
{
    ucnv_reset(cnv);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t len = call(&err);
    // This reset comes before check, which may throw, so a failed conversion leaves the converter
    // ready for the next call.
    ucnv_reset(cnv);
    check(err);
    return len;
}

}  // namespace

codecvt_string_to_ustring::codecvt_string_to_ustring(const char* encoding, bool strict)
    : cnv_(open_converter(encoding, strict))
{
}
codecvt_string_to_ustring::~codecvt_string_to_ustring() { ucnv_close(cnv_); }

// Although const, this changes the state of the shared ICU converter, so one object must not be
// used by two threads at once.
std::size_t codecvt_string_to_ustring::convert(const char* s, std::size_t n, char16_t* dst,
                                               std::size_t capacity) const
{
    if (n == 0) {
        return 0;
    }
    const int32_t in = icu_length(n);
    const int32_t cap = clamp_capacity(capacity);
    const int32_t len = run_converter(cnv_, [&](UErrorCode* err) {
        return ucnv_toUChars(cnv_, reinterpret_cast<UChar*>(cap > 0 ? dst : nullptr), cap, s, in, err);
    });
    // ICU returns the full length even when the text did not fit: 5 units into a capacity of 3
    // gives 3. A result equal to the capacity may therefore mean a cut text; destination_size
    // tells the two apart.
    return static_cast<std::size_t>(len < cap ? len : cap);
}

std::size_t codecvt_string_to_ustring::destination_size(const char* s, std::size_t n) const
{
    if (n == 0) {
        return 0;
    }
    const int32_t in = icu_length(n);
    return static_cast<std::size_t>(
        run_converter(cnv_, [&](UErrorCode* err) { return ucnv_toUChars(cnv_, nullptr, 0, s, in, err); }));
}

codecvt_ustring_to_string::codecvt_ustring_to_string(const char* encoding, bool strict)
    : cnv_(open_converter(encoding, strict))
{
}
codecvt_ustring_to_string::~codecvt_ustring_to_string() { ucnv_close(cnv_); }

std::size_t codecvt_ustring_to_string::convert(const char16_t* s, std::size_t n, char* dst,
                                               std::size_t capacity) const
{
    if (n == 0) {
        return 0;
    }
    const int32_t in = icu_length(n);
    const int32_t cap = clamp_capacity(capacity);
    const int32_t len = run_converter(cnv_, [&](UErrorCode* err) {
        // With capacity 0 the destination is passed as NULL, which ICU accepts as a request to
        // measure.
        return ucnv_fromUChars(cnv_, cap > 0 ? dst : nullptr, cap, reinterpret_cast<const UChar*>(s), in, err);
    });
    return static_cast<std::size_t>(len < cap ? len : cap);
}

std::size_t codecvt_ustring_to_string::destination_size(const char16_t* s, std::size_t n) const
{
    if (n == 0) {
        return 0;
    }
    const int32_t in = icu_length(n);
    return static_cast<std::size_t>(run_converter(cnv_, [&](UErrorCode* err) {
        return ucnv_fromUChars(cnv_, nullptr, 0, reinterpret_cast<const UChar*>(s), in, err);
    }));
}

// The casts between wchar_t and UChar32 pointers below depend on this size.
static_assert(sizeof(wchar_t) == 4, "wide strings are UTF-32 on this platform");

namespace {

// One ICU UTF-16 <-> UTF-32 call into dst (NULL and 0 to measure): the units
// the whole text needs.
template <class To, class From, class Icu>
std::size_t utf32_call(Icu icu, const From* s, std::size_t n, To* dst, int32_t cap)
{
    if (n == 0) {
        return 0;
    }
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    // These ICU functions have no substitution callbacks, so an unpaired surrogate is reported as
    // an error whatever the caller wants.
    icu(cap > 0 ? dst : nullptr, cap, &len, s, icu_length(n), &err);
    check(err);
    return static_cast<std::size_t>(len);
}

void from_utf32(char16_t* dst, int32_t cap, int32_t* len, const wchar_t* s, int32_t n, UErrorCode* err)
{
    u_strFromUTF32(reinterpret_cast<UChar*>(dst), cap, len, reinterpret_cast<const UChar32*>(s), n, err);
}
void to_utf32(wchar_t* dst, int32_t cap, int32_t* len, const char16_t* s, int32_t n, UErrorCode* err)
{
    u_strToUTF32(reinterpret_cast<UChar32*>(dst), cap, len, reinterpret_cast<const UChar*>(s), n, err);
}
}  // namespace

std::size_t codecvt_wstring_to_ustring::convert(const wchar_t* s, std::size_t n, char16_t* dst,
                                                std::size_t capacity) const
{
    const int32_t cap = clamp_capacity(capacity);
    // The call yields the length of the whole text, so it is limited to the capacity here. One
    // wide character above U+FFFF needs two UTF-16 units, so n is not a sufficient capacity.
    return std::min(utf32_call(&from_utf32, s, n, dst, cap), static_cast<std::size_t>(cap));
}

std::size_t codecvt_wstring_to_ustring::destination_size(const wchar_t* s, std::size_t n) const
{
    return utf32_call(&from_utf32, s, n, static_cast<char16_t*>(nullptr), 0);
}

std::size_t codecvt_ustring_to_wstring::convert(const char16_t* s, std::size_t n, wchar_t* dst,
                                                std::size_t capacity) const
{
    const int32_t cap = clamp_capacity(capacity);
    return std::min(utf32_call(&to_utf32, s, n, dst, cap), static_cast<std::size_t>(cap));
}

std::size_t codecvt_ustring_to_wstring::destination_size(const char16_t* s, std::size_t n) const
{
    // Counts code points, so a surrogate pair adds one to the size, not two.
    return utf32_call(&to_utf32, s, n, static_cast<wchar_t*>(nullptr), 0);
}

}  // namespace fl::i18n
