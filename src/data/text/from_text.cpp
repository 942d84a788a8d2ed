#include "data/text/from_text.h"

#include <unicode/ustring.h>

#include <emmintrin.h>

#include <bitset>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "memory/create.h"
#include "core/init_module.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "i18n/locale.h"
#include "memory/scope.h"
#include "ut/utf16.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::text::first_pass_units;

namespace {

// --- process-wide settings, each fixed at first use --------------------------------------

const std::string& local_page_name()
{
    static const std::string name = fl::i18n::ZtLocale::system().encoding_name();
    return name;
}

bool alias_check_enabled()
{
    static const bool on = std::getenv("ZT_UTF8_ALIAS_DISABLE_CHECK") == nullptr;
    return on;
}

bool local_page_is_alias_page()
{
    static const bool alias = [] {
        const std::string& n = local_page_name();
        return n == "gb18030" || n == "GBK" || n == "windows-949" || n.compare(0, 8, "ibm-970_") == 0;
    }();
    return alias;
}

// Units that stay UTF-8 although they fall in the two-byte range a double-byte
// page also reads: the multiplication sign and Greek letters common in text.
const std::bitset<65536>& alias_exceptions()
{
    static const std::bitset<65536> set = [] {
        std::bitset<65536> s;
        for (char16_t u : {u'\u00D7', u'\u0394', u'\u03B8', u'\u03BC'}) {
            s.set(u);
        }
        if (const char* env = std::getenv("ZT_UTF8_ALIAS_EXCEPTIONS")) {
            const std::string v = env;
            const char* seps = " ,:;";
            std::size_t i = v.find_first_not_of(seps);
            while (i != std::string::npos) {
                const std::size_t j = v.find_first_of(seps, i);
                const std::string token = v.substr(i, j == std::string::npos ? std::string::npos : j - i);
                s.set(static_cast<std::uint16_t>(std::strtoul(token.c_str(), nullptr, 0)));
                i = j == std::string::npos ? j : v.find_first_not_of(seps, j);
            }
        }
        return s;
    }();
    return set;
}

// "auto" on valid UTF-8 that fits the first pass: true when the bytes were
// more likely meant in the local double-byte page.
bool meant_in_local_page(const char16_t* u, std::size_t n)
{
    if (!alias_check_enabled() || !local_page_is_alias_page()) {
        return false;
    }
    int above_ascii = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (u[i] > 0x7F && ++above_ascii >= 5) {
            return false;
        }
    }
    const auto& exceptions = alias_exceptions();
    for (std::size_t i = 0; i < n; ++i) {
        if (u[i] >= 0xC0 && u[i] <= 0x7FF && !exceptions.test(u[i])) {
            return true;
        }
    }
    return false;
}

const char* published_mode_from_environment()
{
    const char* v = std::getenv("ZT_DISABLE_UTF8_API");
    if (v == nullptr) {
        return "auto";
    }
    return (std::strtoul(v, nullptr, 0) & 1u) != 0 ? nullptr : "auto";
}

enum class Decoder { utf8, local_page, named };

// Decodes into dst of capacity units; returns the units the whole text needs.
std::size_t decode(Decoder d, const char* encoding, char16_t* dst, std::size_t capacity, const char* bytes,
                   std::size_t n)
{
    std::size_t len = capacity;
    switch (d) {
    case Decoder::utf8: {
        UErrorCode err = U_ZERO_ERROR;
        int32_t units = 0;
        u_strFromUTF8(reinterpret_cast<UChar*>(dst), static_cast<int32_t>(capacity), &units, bytes,
                      static_cast<int32_t>(n), &err);
        return static_cast<std::size_t>(units < 0 ? 0 : units);
    }
    case Decoder::local_page:
        enc_to_utf16_n(local_page_name().c_str(), dst, &len, bytes, n);
        return len;
    case Decoder::named:
        enc_to_utf16_n(encoding, dst, &len, bytes, n);
        return len;
    }
    return 0;
}

// Whether every byte is below 0x80. From 8 bytes on the bytes go 16 (or 8)
// a step with the last step overlapping the others: a byte looked at twice
// changes nothing, and no byte past the text is read.
bool is_ascii(const char* bytes, std::size_t n)
{
    if (n >= 16) {
        __m128i any = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + n - 16));
        for (std::size_t i = 0; i + 16 <= n; i += 16) {
            any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i)));
        }
        return _mm_movemask_epi8(any) == 0;
    }
    if (n >= 8) {
        std::uint64_t head;
        std::uint64_t tail;
        std::memcpy(&head, bytes, 8);
        std::memcpy(&tail, bytes + n - 8, 8);
        return ((head | tail) & 0x8080808080808080u) == 0;
    }
    unsigned char any = 0;
    for (std::size_t i = 0; i < n; ++i) {
        any |= static_cast<unsigned char>(bytes[i]);
    }
    return any < 0x80;
}

// ASCII bytes to UTF-16 units, the steps laid out as in is_ascii (a unit
// written twice is written with the same value).
void widen_ascii(char16_t* out, const char* bytes, std::size_t n)
{
    const __m128i zero = _mm_setzero_si128();
    if (n >= 16) {
        auto step = [&](std::size_t i) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i + 8), _mm_unpackhi_epi8(v, zero));
        };
        for (std::size_t i = 0; i + 16 <= n; i += 16) {
            step(i);
        }
        step(n - 16);
        return;
    }
    if (n >= 8) {
        auto step = [&](std::size_t i) {
            const __m128i v = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(bytes + i));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_unpacklo_epi8(v, zero));
        };
        step(0);
        step(n - 8);
        return;
    }
    for (std::size_t i = 0; i < n; ++i) {
        out[i] = static_cast<char16_t>(static_cast<unsigned char>(bytes[i]));
    }
}

// Valid UTF-8 of n bytes as a 1 x units char array, decoded in one pass;
// NULL when the bytes are not valid UTF-8 (nothing is kept then).
ryArray_tag* decode_long_utf8(const char* bytes, std::size_t n)
{
    const std::uint64_t d[2] = {1, n};
    matrix::unique_ryarray_ptr a = matrix::detail::do_create_char(d, false);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(reinterpret_cast<UChar*>(a->pdata_), static_cast<int32_t>(n), &len, bytes,
                  static_cast<int32_t>(n), &err);
    if (U_FAILURE(err)) {
        return nullptr;
    }
    // The block keeps its n units (at most three times what multi-byte text
    // needs); the array has the units the text gave.
    a->dim1_ = static_cast<std::size_t>(len);
    return a.release();
}

// How the bytes are read, found from the encoding name once per call (or
// known at the call, so the published UTF-8 creators compare no names).
enum class Source { utf8, automatic, named };

Source source_of(const char* encoding)
{
    if (encoding != nullptr && std::strcmp(encoding, "UTF-8") == 0) {
        return Source::utf8;
    }
    if (encoding != nullptr && std::strcmp(encoding, "auto") == 0) {
        return Source::automatic;
    }
    return Source::named;
}

// Text that is not all ASCII (or not read as UTF-8): decoded through ICU,
// first into a stack buffer. Out of line, so the short ASCII text pays for
// none of its frame.
[[gnu::noinline]] ryArray_tag* decode_general(bool strict, bool automatic, const char* encoding, const char* bytes,
                                              std::size_t n)
{
    if ((strict || automatic) && n > first_pass_units) {
        // A long text would not fit the first pass and be decoded twice:
        // decode it once into an array of one unit a byte (UTF-8 never
        // takes more units than bytes), then keep the units it gave.
        if (ryArray_tag* a = decode_long_utf8(bytes, n)) {
            return a;
        }
        if (strict) {
            ryErrMsgId(NUMORA::matrix::invalidUTF8{std::string(bytes, n)});
        }
    }
    char16_t buffer[first_pass_units];
    Decoder decoder = Decoder::named;
    std::size_t units = 0;
    if (strict || automatic) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t len = 0;
        u_strFromUTF8(reinterpret_cast<UChar*>(buffer), static_cast<int32_t>(first_pass_units), &len,
                      bytes, static_cast<int32_t>(n), &err);
        if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) {
            if (strict) {
                ryErrMsgId(NUMORA::matrix::invalidUTF8{std::string(bytes, n)});
            }
            decoder = Decoder::local_page;
        } else {
            decoder = Decoder::utf8;
            units = static_cast<std::size_t>(len);
            // Only a text that fit the buffer without filling it is checked.
            if (automatic && err == U_ZERO_ERROR && meant_in_local_page(buffer, units)) {
                decoder = Decoder::local_page;
            }
        }
        if (decoder == Decoder::local_page) {
            units = decode(decoder, encoding, buffer, first_pass_units, bytes, n);
        }
    } else {
        units = decode(decoder, encoding, buffer, first_pass_units, bytes, n);
    }
    const std::uint64_t d[2] = {1, units};
    matrix::unique_ryarray_ptr a = matrix::detail::do_create_char(d, false);
    auto* out = static_cast<char16_t*>(a->pdata_);
    if (units <= first_pass_units) {
        if (units == 1) {
            out[0] = buffer[0];
        } else if (units != 0) {
            std::memcpy(out, buffer, units * sizeof(char16_t));
        }
    } else {
        decode(decoder, encoding, out, units, bytes, n);
    }
    return a.release();
}

template <class SourceType>
struct RyCreateStringNCharsT_safe {
    ryArray_tag* operator()(const char* encoding, const SourceType* text, std::size_t n) const
    {
        return (*this)(source_of(encoding), encoding, text, n);
    }

    ryArray_tag* operator()(Source source, const char* encoding, const SourceType* text, std::size_t n) const
    {
        if (n > matrix::detail::text::max_text_bytes) {
            ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
        }
        try {
            if (n == 0) {
                const std::uint64_t d[2] = {0, 0};
                return matrix::detail::do_create_char(d, false).release();
            }
            if (text == nullptr) {
                ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"ryCreateStringFromNChars"});
            }
            const char* bytes = reinterpret_cast<const char*>(text);
            constexpr bool strict_source = std::is_same_v<SourceType, char8_t>;
            const bool strict = strict_source || source == Source::utf8;
            const bool automatic = !strict && source == Source::automatic;
            if ((strict || automatic) && is_ascii(bytes, n)) {
                // ASCII is its own UTF-8 and never meant in the local page:
                // each byte is one unit, with no converter and no buffer.
                const std::uint64_t d[2] = {1, n};
                matrix::unique_ryarray_ptr a = matrix::detail::do_create_char(d, false);
                widen_ascii(static_cast<char16_t*>(a->pdata_), bytes, n);
                return a.release();
            }
            return decode_general(strict, automatic, encoding, bytes, n);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }
};

std::size_t strlen_or_0(const char* s) { return s != nullptr ? std::strlen(s) : 0; }

}  // namespace

namespace matrix::detail::text {
ryArray* create_string_n(const char* encoding, const char* text, std::size_t n)
{
    return RyCreateStringNCharsT_safe<char>{}(encoding, text, n);
}

// A made string as a temporary. The scope change is the inline one of the
// creators (the general scope call was most of a short string's cost), and
// the string is released if it throws; NULL (memory ran out) keeps the
// library-mode rule.
ryArray* hand_out_string(ryArray_tag* a)
{
    if (a == nullptr) {
        matrix::detail::registerTemporaryOrThrow(nullptr);
        return nullptr;
    }
    return matrix::detail::hand_out_temporary(matrix::unique_ryarray_ptr(a));
}

ryArray* create_temporary(const char* encoding, const char* text, std::size_t n)
{
    return hand_out_string(RyCreateStringNCharsT_safe<char>{}(encoding, text, n));
}

const char* published_mode() { return published_mode_from_environment(); }
}  // namespace matrix::detail::text

namespace {
ryArray* create_temporary_utf8(const char* text, std::size_t n)
{
    return matrix::detail::text::hand_out_string(RyCreateStringNCharsT_safe<char>{}(Source::utf8, "UTF-8", text, n));
}
}  // namespace

using matrix::detail::text::create_temporary;

namespace matrix::detail::noninlined::ry_array_api {

ryArray* ryCreateString(const char* text) { return create_temporary_utf8(text, strlen_or_0(text)); }

ryArray* ryCreateStringFromNChars(const char* text, std::size_t n) { return create_temporary_utf8(text, n); }

ryArray* ryCreateString_UTF8(const char8_t* text)
{
    const std::size_t n = text != nullptr ? std::strlen(reinterpret_cast<const char*>(text)) : 0;
    return matrix::detail::text::hand_out_string(
        RyCreateStringNCharsT_safe<char8_t>{}(Source::utf8, "UTF-8", text, n));
}

ryArray* ryCreateStringFromNChars_UTF16(const char16_t* text, std::size_t n)
{
    return matrix::detail::publish_created([&] {
        const std::uint64_t d[2] = {n == 0 ? 0u : 1u, n};
        if (n != 0 && text == nullptr) {
            ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"ryCreateStringFromNChars_UTF16"});
        }
        matrix::unique_ryarray_ptr a = matrix::detail::do_create_char(d, false);
        if (n != 0) {
            std::memcpy(a->pdata_, text, n * sizeof(char16_t));
        }
        return a;
    });
}

ryArray* ryCreateString_UTF16(const char16_t* text) { return ryCreateStringFromNChars_UTF16(text, utf16_strlen(text)); }

// The colon index ":" is an ordinary one-unit string.
ryArray* ryCreateColonIndex() { return ryCreateString(":"); }

}  // namespace matrix::detail::noninlined::ry_array_api
