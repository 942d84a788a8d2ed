/*
 * Turns the UTF-16 units of char arrays into text buffers obtained from an allocator the caller
 * passes, or into std::string. The whole-array C strings go through one helper, or its UTF-16
 * twin, that checks the class, measures up to the first zero unit, converts, then allocates. The
 * matrix forms gather each row out of column-major storage into a work buffer and keep a count of
 * finished rows, so a failure can release just those and the pointer array. The last function
 * instead writes into a fixed caller buffer through a per-thread converter.
 */
#include "data/text/to_text.h"

#include <unicode/ucnv.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "memory/create.h"
#include "core/size_limit.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "i18n/converter.h"
#include "memory/alloc_list.h"
#include "ut/utf16.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace {

bool is_char(const ryArray_tag* a) { return a != nullptr && a->class_id_ == ryCHAR_CLASS; }

// The checked cast raises for a count that does not fit a 32-bit int, so lengths derived from it
// are bounded.
std::size_t element_count(const ryArray_tag* a)
{
    const std::uint64_t n = const_cast<ryArray_tag*>(a)->get_number_of_elements();
    return static_cast<std::size_t>(matrix::detail::checked_int_cast(n));
}

// The units up to the first U+0000 (the C-string forms' text).
std::size_t c_text_length(const ryArray_tag* a)
{
    const std::size_t n = element_count(a);
    // The data need not contain a zero unit, so the scan is limited to n; without data the length
    // is 0.
    return a->pdata_ != nullptr ? utf16_strlen_lim(static_cast<const char16_t*>(a->pdata_), n) : 0;
}

// Units a, b, U+0000, c give a length of 2, so 3 bytes are requested and "ab" plus its terminator
// is stored. The allocator is called only after conversion, when the byte count is known.
char* c_string_from(const ryArray_tag* a, const char* encoding, api::text_allocator alloc)
{
    if (!is_char(a)) {
        return nullptr;
    }
    const std::size_t len = c_text_length(a);
    Tarnwheel::I18N::FromUTF16Converter text(static_cast<const char16_t*>(a->pdata_), len, encoding);
    auto* out = static_cast<char*>(alloc(text.size() + 1));
    if (out == nullptr) {
        return nullptr;
    }
    if (text.size() != 0) {
        std::memcpy(out, text.data(), text.size());
    }
    out[text.size()] = '\0';
    return out;
}

// Runs only the size check for an M by N char array; the memory itself still comes from the
// caller's allocator.
void check_char_request(std::uint64_t m, std::uint64_t n)
{
    const std::uint64_t d[2] = {m, n};
    matrix::detail::AllocationRequest r;
    r.dims = d;
    r.ndims = 2;
    r.class_id = ryCHAR_CLASS;
    matrix::detail::check_allocation_request(r);
}

// Releases the strings built so far and the pointer array (as the release
// function of the caller's allocator).
template <class T>
void release_rows(T** rows, std::size_t built, api::text_release release)
{
    // Entries from built on may be uninitialised and must not be read. Earlier ones can be NULL
    // where the UTF-8 form could not allocate a row.
    for (std::size_t i = 0; i < built; ++i) {
        if (rows[i] != nullptr) {
            release(rows[i]);
        }
    }
    release(rows);
}

// Row i of an M by N char block: units i, i + M, ... (N of them) into dst.
void gather_row(const char16_t* data, std::size_t m, std::size_t n, std::size_t i, char16_t* dst)
{
    for (std::size_t j = 0; j < n; ++j) {
        // Columns are contiguous, so neighbours in a row lie m units apart: with m = 2 and n = 3,
        // row 1 takes units 1, 3 and 5. The destination needs n + 1 units.
        dst[j] = data[i + j * m];
    }
    dst[n] = 0;
}

struct MatrixShape {
    std::size_t m;
    std::size_t n;
};

// Dimensions must be completed before they are read. Checking n + 1 rather than n leaves room for
// the terminator in each row.
MatrixShape matrix_shape(const ryArray_tag* a)
{
    const_cast<ryArray_tag*>(a)->_complete_opaque_dimensions();
    const std::uint64_t m = a->get_m();
    const std::uint64_t n = a->get_n();
    matrix::detail::checked_int_cast(n + 1);
    return {static_cast<std::size_t>(m), static_cast<std::size_t>(n)};
}

std::string std_string_of(const ryArray_tag* a)
{
    if (!is_char(a) || a->pdata_ == nullptr) {
        return {};
    }
    // The full element count is used here, not the distance to the first U+0000, so embedded zeros
    // survive.
    const std::size_t n = element_count(a);
    Tarnwheel::I18N::FromUTF16Converter text(static_cast<const char16_t*>(a->pdata_), n, "UTF-8");
    return std::move(text.str());
}

}  // namespace

namespace matrix::detail::noninlined::ry_array_api {

char* ryCreateCStrFromArray(const ryArray* a, text_allocator alloc) { return c_string_from(a, "UTF-8", alloc); }
char* ryCreateUTF8CStrFromArray(const ryArray* a, text_allocator alloc) { return c_string_from(a, "UTF-8", alloc); }

char16_t* ryCreateUTF16CStrFromArray(const ryArray* a, text_allocator alloc)
{
    if (!is_char(a)) {
        return nullptr;
    }
    const std::size_t len = c_text_length(a);
    // The allocator counts bytes: 3 units need 8, the last two for the terminator.
    auto* out = static_cast<char16_t*>(alloc(2 * len + 2));
    if (out == nullptr) {
        return nullptr;
    }
    if (len != 0) {
        std::memcpy(out, a->pdata_, 2 * len);
    }
    out[len] = 0;
    return out;
}

char* ryArrayToString(const ryArray* a) { return ryCreateCStrFromArray(a, &ryMallocEx); }
char* ryArrayToString_UTF8(const ryArray* a) { return ryCreateUTF8CStrFromArray(a, &ryMallocEx); }
char16_t* ryArrayToString_UTF16(const ryArray* a) { return ryCreateUTF16CStrFromArray(a, &ryMallocEx); }
std::string ryArrayToStdString(const ryArray* a) { return std_string_of(a); }
std::string ryArrayToUTF8StdString(const ryArray* a) { return std_string_of(a); }

// Because a row that could not be allocated is NULL, the first NULL entry need not be the end;
// callers should go by the row count.
char** ryCreateUTF8CStrArrayFromMatrix(const ryArray* a, text_allocator alloc, text_release release)
{
    if (!is_char(a)) {
        return nullptr;
    }
    const MatrixShape s = matrix_shape(a);
    ryCheckMN(s.m + 1, 1, sizeof(char*));
    auto** rows = static_cast<char**>(alloc((s.m + 1) * sizeof(char*)));
    if (rows == nullptr) {
        return nullptr;
    }
    rows[s.m] = nullptr;
    // Declared outside the try block so the handler knows how many entries are set. It advances
    // only once a row is finished or left NULL.
    std::size_t built = 0;
    try {
        check_char_request(1, s.n + 1);
        std::vector<char16_t> work(s.n + 1);
        const auto* data = static_cast<const char16_t*>(a->pdata_);
        for (; built < s.m; ++built) {
            rows[built] = nullptr;
            gather_row(data, s.m, s.n, built, work.data());
            // The NUL unit converts too, so B counts the terminator.
            Tarnwheel::I18N::FromUTF16Converter text(work.data(), s.n + 1, "UTF-8");
            const std::size_t b = text.size();
            // The byte count is rounded up to 2-byte char units, so 3 bytes are checked as 2
            // units.
            check_char_request(1, (b + 1) / 2);
            // For a row "ab", b is 3 with the converted terminator, and 4 bytes are requested; the
            // last holds a second NUL.
            auto* row = static_cast<char*>(alloc(b + 1));
            if (row == nullptr) {
                // That row stays NULL; the others are still made.
                continue;
            }
            std::memcpy(row, text.data(), b);
            row[b] = '\0';
            rows[built] = row;
        }
    } catch (...) {
        release_rows(rows, built, release);
        throw;
    }
    return rows;
}

char16_t** ryCreateUTF16CStrArrayFromMatrix(const ryArray* a, text_allocator alloc, text_release release)
{
    if (!is_char(a)) {
        return nullptr;
    }
    const MatrixShape s = matrix_shape(a);
    check_char_request(s.m + 1, 1);
    auto** rows = static_cast<char16_t**>(alloc((s.m + 1) * sizeof(char16_t*)));
    if (rows == nullptr) {
        return nullptr;
    }
    rows[s.m] = nullptr;
    std::size_t built = 0;
    try {
        check_char_request(s.n + 1, 1);
        std::vector<char16_t> work(s.n + 1);
        const auto* data = static_cast<const char16_t*>(a->pdata_);
        for (; built < s.m; ++built) {
            gather_row(data, s.m, s.n, built, work.data());
            auto* row = static_cast<char16_t*>(alloc(2 * s.n + 2));
            if (row == nullptr) {
                // The failed row is not yet counted in built, so its unset entry is not touched.
                release_rows(rows, built, release);
                return nullptr;
            }
            utf16_strncpy(row, work.data(), s.n);
            // A row whose N units are all nonzero has no terminator among them, so one is added
            // after the copy.
            row[s.n] = 0;
            rows[built] = row;
        }
    } catch (...) {
        release_rows(rows, built, release);
        throw;
    }
    return rows;
}

char** ryCharMatrixToStrings_UTF8(const ryArray* a) { return ryCreateUTF8CStrArrayFromMatrix(a, &ryMallocEx, &ryFreeEx); }
char16_t** ryCharMatrixToStrings_UTF16(const ryArray* a)
{
    return ryCreateUTF16CStrArrayFromMatrix(a, &ryMallocEx, &ryFreeEx);
}

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail::noninlined::ry_array_api::published {
// The NULL encoding selects the local code page, unlike the function of the same name in the
// enclosing namespace, which gives UTF-8.
char* ryArrayToString(const ryArray* a) { return c_string_from(a, nullptr, &api::ryMalloc); }
char* ryArrayToUTF8String(const ryArray* a) { return ryCreateUTF8CStrFromArray(a, &api::ryMalloc); }
}  // namespace matrix::detail::noninlined::ry_array_api::published

void matrix::detail::text::register_text_operations(ClassOperations& ops) noexcept
{
    ops.text.array_to_string = &api::ryArrayToString;
}

namespace matrix::detail::noninlined::ry_array_api::deprecated {
int ryGetNChars(const ryArray* a, char* buffer, std::size_t n)
{
    // The converter counts in 32-bit integers: a larger buffer is refused
    // rather than silently treated as a smaller one.
    if (n > 0x7fffffff) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    std::size_t len = 0;
    // NULL arrays, other classes and arrays without data keep length 0 and are converted as empty
    // text.
    if (is_char(a) && a->pdata_ != nullptr) {
        len = c_text_length(a);
    }
    UConverter* c = Tarnwheel::I18N::UnicodeConverterX::getThreadSpecific(nullptr);
    // The converter is shared by the thread's callers, so state is reset before use and again
    // afterwards, to carry nothing from one conversion into another.
    ucnv_reset(c);
    UErrorCode err = U_ZERO_ERROR;
    const auto cap = static_cast<int32_t>(n);
    // With capacity 0, ICU accepts a NULL destination and just measures. The length returned
    // excludes the terminator: 6 bytes of text with n = 6 return 6 and leave no NUL, while n = 7
    // leaves room for it. A result of n or more therefore means the buffer is not terminated.
    const int32_t out = ucnv_fromUChars(c, cap > 0 ? buffer : nullptr, cap,
                                        reinterpret_cast<const UChar*>(len != 0 ? a->pdata_ : u""),
                                        static_cast<int32_t>(len), &err);
    ucnv_reset(c);
    return out;
}
}  // namespace matrix::detail::noninlined::ry_array_api::deprecated
