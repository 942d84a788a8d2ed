// Char arrays from text: UTF-16 copied unit for unit; byte text decoded as
// strict UTF-8, in the local code page, or ("auto") as UTF-8 unless the
// alias rules say the bytes were meant in a local double-byte page.
//
// Every creator returns a new array in temporary scope (0 by 0 for empty
// text, else 1 by L for L decoded UTF-16 units). Byte texts above 2^30 - 1
// bytes raise "NUMORA:legacy_two_part:p64bitsize".
#pragma once
#include <cstddef>

#include "ry.h"
#include "ry/colon.h"

namespace matrix::detail::noninlined::ry_array_api {
// Strict UTF-8. Invalid UTF-8 raises "NUMORA:matrix:invalidUTF8"; exhausted
// memory is the legacy out-of-memory exception in library mode and NULL
// otherwise; other errors pass in every mode. NULL text is empty text.
ryArray* ryCreateString(const char* text);
ryArray* ryCreateStringFromNChars(const char* text, std::size_t n);
ryArray* ryCreateString_UTF8(const char8_t* text);
// UTF-16 copied as given (surrogates unchecked). Library mode passes errors,
// every other mode returns NULL.
ryArray* ryCreateString_UTF16(const char16_t* text);
ryArray* ryCreateStringFromNChars_UTF16(const char16_t* text, std::size_t n);
// The 1 by 1 char array ":", made as the string ":".
ryArray* ryCreateColonIndex();
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail::text {
// The decoder behind the byte-text creators, for tests and the benchmarks:
// encoding "UTF-8", "auto", NULL (local code page) or any ICU converter name.
// Returns the array in local scope, NULL when memory ran out; other errors
// pass.
ryArray* create_string_n(const char* encoding, const char* text, std::size_t n);
// The same given temporary scope (NULL: the library-mode out-of-memory rule).
ryArray* create_temporary(const char* encoding, const char* text, std::size_t n);
// The published creators' mode from ZT_DISABLE_UTF8_API: "auto", or NULL (the
// local code page) for an odd number. Reads the environment on every call.
const char* published_mode();
// Longest byte text the creators take.
inline constexpr std::size_t max_text_bytes = (std::size_t{1} << 30) - 1;
// Units decoded into the caller's stack before the array exists.
inline constexpr std::size_t first_pass_units = 1024;
}  // namespace matrix::detail::text
