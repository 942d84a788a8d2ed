/*
 * Builds char matrices from lists of C strings and turns a char array into code-page bytes. Both
 * list creators work in two passes: the first finds the longest row in UTF-16 units, the second
 * writes each string into its row of a column-major block. The UTF-8 creator shares one converter
 * per thread with other code, so it is reset around each string. The byte direction converts into
 * a stack buffer first and sizes the result from the length that gives.
 */
#include "data/text/char_create.h"

#include <unicode/ucnv.h>

#include <array>
#include <cstring>

#include "errors/raise.h"
#include "i18n/converter.h"
#include "memory/create.h"
#include "ut/utf16.h"

namespace matrix::detail::noninlined::ry_array_api {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::publish_created;

ryArray* ryCreateCharMatrixFromStrings(std::uint64_t m, const char** strings)
{
    // A null list is accepted only with m == 0, where neither loop reads it.
    if (m != 0 && strings == nullptr) {
        ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"ryCreateCharMatrixFromStrings"});
    }
    UConverter* conv = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific("UTF-8");
    ucnv_reset(conv);
    std::uint64_t width = 0;
    for (std::uint64_t i = 0; i < m; ++i) {
        if (strings[i] == nullptr) {
            ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"ryCreateCharMatrixFromStrings"});
        }
        const char* s = strings[i];
        const int len = matrix::detail::checked_int_cast(std::strlen(s));
        // The status starts afresh for each string because ICU calls do nothing when handed a
        // failed one. With no destination, ICU reports a buffer overflow and still returns the
        // length needed, so only the returned count is used.
        UErrorCode st = U_ZERO_ERROR;
        const int32_t units = ucnv_toUChars(conv, nullptr, 0, s, len, &st);
        ucnv_reset(conv);
        if (units > 0 && static_cast<std::uint64_t>(units) > width) {
            width = static_cast<std::uint64_t>(units);
        }
    }
    matrix::unique_ryarray_ptr a;
    try {
        const std::uint64_t d[2] = {m, width};
        // The fill loop writes no padding, so the zeros after a shorter row come from this call.
        a = matrix::detail::do_create_char(d, true);
    } catch (const std::bad_alloc&) {
        a.reset();
    }
    if (a) {
        auto* out = static_cast<char16_t*>(a->pdata_);
        for (std::uint64_t i = 0; i < m; ++i) {
            const char* s = strings[i];
            const char* src = s;
            const char* end = s + std::strlen(s);
            std::uint64_t col = 0;
            // The preflight and the decoder can disagree on ill-formed text:
            // never write past the row's width.
            while (src < end && col < width) {
                UErrorCode st = U_ZERO_ERROR;
                const char* before = src;
                const UChar32 c = ucnv_getNextUChar(conv, &src, end, &st);
                // The second test ends the row if the decoder consumed nothing, which would
                // otherwise loop forever.
                if (U_FAILURE(st) || src == before) {
                    break;
                }
                if (c < 0x10000) {
                    // Column-major index: with m = 2, column 3 of row 1 is unit 3 * 2 + 1 = 7.
                    out[col * m + i] = static_cast<char16_t>(c);
                    ++col;
                } else {
                    // A surrogate pair needs two columns; stopping here keeps half a pair out of
                    // the last one.
                    if (col + 1 >= width) {
                        break;
                    }
                    // U+1F600 gives 0xD7C0 + 0x7D = 0xD83D here and 0xDC00 | 0x200 = 0xDE00 below.
                    out[col * m + i] = static_cast<char16_t>(0xD7C0 + (c >> 10));
                    out[(col + 1) * m + i] = static_cast<char16_t>(0xDC00 | (c & 0x3FF));
                    col += 2;
                }
            }
            ucnv_reset(conv);
        }
    }
    // Exhausted memory arrives here as null and is still registered, since that call applies the
    // library-mode rule. Once released, the array belongs to this function until registration
    // succeeds, hence the destroy on a throw.
    ryArray* r = a.release();
    try {
        matrix::detail::registerTemporaryOrThrow(r);
    } catch (...) {
        matrix::destroyArray(r);
        throw;
    }
    return r;
}

ryArray* ryCreateCharMatrixFromStrings_UTF16(std::uint64_t m, const char16_t** strings)
{
    // Tested before the list pointer, so a null list with no rows gives a 0 by 0 array rather than
    // NULL.
    if (m == 0) {
        const std::uint64_t d[2] = {0, 0};
        return api::ryCreateCharArray(2, d);
    }
    if (strings == nullptr) {
        return nullptr;
    }
    std::uint64_t width = 0;
    for (std::uint64_t i = 0; i < m; ++i) {
        const std::uint64_t len = utf16_strlen(strings[i]);
        width = len > width ? len : width;
    }
    const std::uint64_t d[2] = {m, width};
    ryArray* a = api::ryCreateCharArray(2, d);
    if (a == nullptr) {
        return nullptr;
    }
    auto* out = static_cast<char16_t*>(a->pdata_);
    for (std::uint64_t i = 0; i < m; ++i) {
        const char16_t* s = strings[i];
        // The terminator bounds this loop; it stays inside the row because width was measured over
        // the same strings.
        for (std::uint64_t col = 0; s != nullptr && s[col] != 0; ++col) {
            out[col * m + i] = s[col];
        }
    }
    return a;
}

ryArray* ryArrayToByteChars(const ryArray* a)
{
    if (a == nullptr || a->class_id_ != ryCHAR_CLASS) {
        return nullptr;
    }
    return publish_created([&] {
        const std::uint64_t n = a->pdata_ != nullptr ? a->numel() : 0;
        const int count = matrix::detail::checked_int_cast(n);
        const auto* units = static_cast<const char16_t*>(a->pdata_);
        std::array<char, 1024> buffer;
        const std::size_t length = utf16_to_lcp_n(buffer.data(), buffer.size(), units, count);
        // One row for a row, one column of L bytes beside the second
        // dimension otherwise (an M x 1 column gives L x 1). A matrix of
        // several rows and columns also gives one row: it is read column by
        // column, and so every byte of the result is written.
        const std::uint64_t m = a->get_m();
        const std::uint64_t cols = a->get_n();
        // An empty 0 by 5 array takes the column form with length 0 and so stays 0 by 5.
        const bool column_form = m != 1 && !(m > 1 && cols > 1);
        const std::uint64_t d[2] = {column_form ? length : 1, column_form ? cols : length};
        matrix::unique_ryarray_ptr r = matrix::detail::do_create_numeric(d, ryUINT8_CLASS, ryREAL);
        // The first call returns the full length even when the buffer is too small. Up to 1024
        // bytes are copied from the stack; a 1500-byte result is converted again, straight into
        // the array.
        if (length > buffer.size()) {
            utf16_to_lcp_n(static_cast<char*>(r->pdata_), length, units, count);
        } else if (length > 0) {
            std::memcpy(r->pdata_, buffer.data(), length);
        }
        return r;
    });
}

}  // namespace matrix::detail::noninlined::ry_array_api
