/*
 * Turns UTF-16 into bytes in two passes, one to measure and one to fill, using ICU converters kept
 * per thread and encoding name. The FromUTF16Converter constructor does all the work and leaves
 * the result in bytes_. Text for "UTF-8" goes through ICU's direct functions; other encodings and
 * the local code page borrow a converter from getThreadSpecific. That converter is shared by the
 * thread's callers, so it is reset around each pass.
 */
#include "i18n/converter.h"

#include "i18n/locale.h"

#include <unicode/ustring.h>

#include <cstring>
#include <map>
#include <stdexcept>
#include <string>

namespace Tarnwheel::I18N {
namespace {
struct ThreadConverters {
    std::map<std::string, UConverter*> by_name;
    ~ThreadConverters()
    {
        for (auto& [name, c] : by_name) {
            ucnv_close(c);
        }
    }
};

UConverter* open(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_FAILURE(status) || c == nullptr) {
        throw std::runtime_error(std::string("cannot open the text converter ") + (name ? name : "(local code page)") +
                                 ": " + u_errorName(status));
    }
    return c;
}
}  // namespace

UConverter* UnicodeConverterX::getThreadSpecific(const char* name)
{
    thread_local ThreadConverters converters;
    // The local code page is looked up by its current name, so a page set by
    // a test is the one the next conversion uses.
    const std::string key = name != nullptr ? std::string(name) : fl::i18n::ZtLocale::system().encoding_name();
    auto it = converters.by_name.find(key);
    if (it != converters.by_name.end()) {
        return it->second;
    }
    UConverter* c = open(key.c_str());
    try {
        converters.by_name.emplace(key, c);
    } catch (...) {
        // The map does not hold c until emplace succeeds, so a failed insertion must close it
        // here.
        ucnv_close(c);
        throw;
    }
    return c;
}

FromUTF16Converter::FromUTF16Converter(const char16_t* units, std::size_t n, const char* encoding)
{
    // Empty text returns before a converter is looked up, so even an unknown encoding does not
    // throw.
    if (n == 0) {
        return;
    }
    // ICU takes lengths as int32_t, so a longer text must be refused before the cast below.
    if (n > 0x7fffffff) {
        throw std::length_error("FromUTF16Converter: text too long");
    }
    const auto* src = reinterpret_cast<const UChar*>(units);
    const auto len = static_cast<int32_t>(n);
    if (encoding != nullptr && std::strcmp(encoding, "UTF-8") == 0) {
        UErrorCode err = U_ZERO_ERROR;
        int32_t needed = 0;
        u_strToUTF8WithSub(nullptr, 0, &needed, src, len, 0xFFFD, nullptr, &err);
        bytes_.resize(static_cast<std::size_t>(needed));
        // Measuring without a buffer leaves an overflow error in err, and ICU functions return at
        // once when entered with a failure set.
        err = U_ZERO_ERROR;
        u_strToUTF8WithSub(bytes_.data(), needed, &needed, src, len, 0xFFFD, nullptr, &err);
        bytes_.resize(static_cast<std::size_t>(needed < 0 ? 0 : needed));
        return;
    }
    UConverter* c = UnicodeConverterX::getThreadSpecific(encoding);
    ucnv_reset(c);
    UErrorCode err = U_ZERO_ERROR;
    const int32_t needed = ucnv_fromUChars(c, nullptr, 0, src, len, &err);
    ucnv_reset(c);
    bytes_.resize(static_cast<std::size_t>(needed < 0 ? 0 : needed));
    err = U_ZERO_ERROR;
    const int32_t got = ucnv_fromUChars(c, bytes_.data(), needed, src, len, &err);
    ucnv_reset(c);
    bytes_.resize(static_cast<std::size_t>(got < 0 ? 0 : (got > needed ? needed : got)));
}

}  // namespace Tarnwheel::I18N
