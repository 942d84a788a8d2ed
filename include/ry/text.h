// Text and names from the host: char arrays to and from C strings and
// standard strings (UTF-8, UTF-16, wide), char matrices of string lists, and
// the rules of valid field and variable names.
//
// Char arrays hold UTF-16 units. Readers give NULL (the standard-string
// forms: empty results) for NULL arrays and other classes. A text of more
// than 2^31 - 1 units raises "NUMORA:legacy_two_part:p64bitsize".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix::detail::noninlined::ry_array_api {
using text_allocator = void* (*)(std::size_t);
using text_release = void (*)(void*);

// NUL-terminated local-code-page text from alloc (stops at the first U+0000); NULL when alloc gives NULL.
RY_HOST_API char* ryCreateCStrFromArray(const ryArray* a, text_allocator alloc);
// The same as UTF-8.
RY_HOST_API char* ryCreateUTF8CStrFromArray(const ryArray* a, text_allocator alloc);
// The same as UTF-16 (the units and a U+0000).
RY_HOST_API char16_t* ryCreateUTF16CStrFromArray(const ryArray* a, text_allocator alloc);
// Local code page, UTF-8 or UTF-16 through ryMallocEx (released with ryFreeEx).
RY_HOST_API char* ryArrayToString(const ryArray* a);
RY_HOST_API char* ryArrayToString_UTF8(const ryArray* a);
RY_HOST_API char16_t* ryArrayToString_UTF16(const ryArray* a);
// Every unit of the array (U+0000 included) as local-code-page or UTF-8 text.
RY_HOST_API std::string ryArrayToStdString(const ryArray* a);
RY_HOST_API std::string ryArrayToUTF8StdString(const ryArray* a);
// One string per row of a char matrix, then a NULL entry, each from alloc
// (release frees them); the UTF-8 form leaves NULL for a row it cannot
// allocate, the UTF-16 form releases everything and returns NULL.
RY_HOST_API char** ryCreateUTF8CStrArrayFromMatrix(const ryArray* a, text_allocator alloc, text_release release);
RY_HOST_API char16_t** ryCreateUTF16CStrArrayFromMatrix(const ryArray* a, text_allocator alloc,
                                                        text_release release);
// The same through ryMallocEx.
RY_HOST_API char** ryCharMatrixToStrings_UTF8(const ryArray* a);
RY_HOST_API char16_t** ryCharMatrixToStrings_UTF16(const ryArray* a);

// Char matrix with one row per UTF-8 (UTF-16) string, zero-padded; only
// exhausted memory follows the library-mode rule, other failures raise.
RY_HOST_API ryArray* ryCreateCharMatrixFromStrings(std::uint64_t m, const char** strings);
RY_HOST_API ryArray* ryCreateCharMatrixFromStrings_UTF16(std::uint64_t m, const char16_t** strings);
// The units of a char array in the local code page as a 1 x L uint8 array; NULL for NULL or a non-char array.
RY_HOST_API ryArray* ryArrayToByteChars(const ryArray* a);

// --- names: an ASCII letter, then letters, digits or underscores, 1 to 2,048 units
// Whether c may start (continue) a name.
RY_HOST_API bool ryIsValidFirstCharInNufName(char c);
RY_HOST_API bool ryIsValidSubsequentCharInNufName(char c);
// Leading characters of s[0..n) (of the NUL-terminated s) that form a valid name; 0 for NULL.
RY_HOST_API std::size_t ryIsValidNufNamePartCount(const char* s, std::size_t n);
RY_HOST_API std::size_t ryIsValidNufNameCount(const char* s);
// Whether s[0..n) (s) is a valid name of any length.
RY_HOST_API bool ryIsValidNufNamePart(const char* s, std::size_t n);
RY_HOST_API bool ryIsValidNufName(const char* s);
RY_HOST_API bool ryIsValidNufName(const std::string& s);
RY_HOST_API bool ryIsValidNufName(const std::u16string& s);
// Cuts a name longer than 2,048 units to 2,048 after the warning
// "NUMORA:namelengthmaxexceeded"; true when cut.
RY_HOST_API bool ryTruncateNufName(char* s);
RY_HOST_API bool ryTruncateNufName(std::string& s);
RY_HOST_API bool ryTruncateNufName(std::u16string& s);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail::noninlined::ry_array_api::deprecated {
// Local code page into buffer[0..n): the full converted length (the buffer
// holds what fits, NUL-terminated only when there was room).
RY_HOST_API int ryGetNChars(const ryArray* a, char* buffer, std::size_t n);
}  // namespace matrix::detail::noninlined::ry_array_api::deprecated

namespace matrix {
// Returns when each of the count names is valid and none occurs twice;
// raises "NUMORA:Cell2Struct:InvalidFieldName" for the first invalid name,
// else "NUMORA:legacy_two_part:DuplicateFieldName".
RY_HOST_API void check_field_name_set(const char* const* names, std::size_t count);
#if __cplusplus >= 202002L
inline void check_field_name_set(std::span<const char* const> names) { check_field_name_set(names.data(), names.size()); }
#endif

// The host's strings (byte text is UTF-8, wide text UTF-32). Creation errors
// pass to the caller; a partly made array is released first.
// A 1 x n char row (0 x 0 for NULL text or n 0).
RY_HOST_API unique_ryarray_ptr create(const char16_t* s, std::size_t n);
RY_HOST_API unique_ryarray_ptr create(const char* s, std::size_t n);
RY_HOST_API unique_ryarray_ptr create(const wchar_t* s, std::size_t n);
// A char matrix: one row per string, zero-padded.
RY_HOST_API unique_ryarray_ptr create(const std::vector<std::u16string>& v);
RY_HOST_API unique_ryarray_ptr create(const std::vector<std::string>& v);
RY_HOST_API unique_ryarray_ptr create(const std::vector<std::wstring>& v);
// A 1 x count cell of char rows.
RY_HOST_API unique_ryarray_ptr create_cell(const std::vector<std::u16string>& v);
RY_HOST_API unique_ryarray_ptr create_cell(const std::vector<std::string>& v);
RY_HOST_API unique_ryarray_ptr create_cell(const std::vector<std::wstring>& v);
// The text of a char array (empty for NULL or another class).
RY_HOST_API std::u16string get_ustring(const ryArray* a);
RY_HOST_API std::string get_string(const ryArray* a);
RY_HOST_API std::wstring get_wstring(const ryArray* a);
// A cell: one text per element; a nonempty 2-d char array: its rows.
RY_HOST_API std::vector<std::u16string> get_ustring_array(const ryArray* a);
RY_HOST_API std::vector<std::string> get_string_array(const ryArray* a);
RY_HOST_API std::vector<std::wstring> get_wstring_array(const ryArray* a);
// Bytes (wide characters) the text needs, without a terminator.
RY_HOST_API std::size_t get_destination_string_size(const ryArray* a);
RY_HOST_API std::size_t get_destination_wstring_size(const ryArray* a);
// Converts the whole text into buffer; the count written, 0 (nothing done)
// for NULL or non-char arrays, a NULL buffer, capacity 0 or no text.
RY_HOST_API std::size_t copy_string(char* buffer, std::size_t capacity, const ryArray* a);
RY_HOST_API std::size_t copy_wstring(wchar_t* buffer, std::size_t capacity, const ryArray* a);
}  // namespace matrix
