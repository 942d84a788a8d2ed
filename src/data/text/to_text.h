// Char arrays to text: the UTF-16 units of a char array as caller-owned
// UTF-8, UTF-16 or local-code-page text, for the whole array or per row.
//
// Whole-array C strings stop at the first U+0000 unit; the std::string forms
// keep every unit. NULL arrays and other classes give NULL (the std::string
// forms: ""). A count above 2^31 - 1 units raises
// "NUMORA:legacy_two_part:p64bitsize".
#pragma once
#include <cstddef>
#include <string>

#include "ry.h"
#include "ry/text.h"

namespace matrix::detail::noninlined::ry_array_api {
using text_allocator = void* (*)(std::size_t);
using text_release = void (*)(void*);

// NUL-terminated UTF-8 from alloc; NULL when alloc gives NULL.
char* ryCreateCStrFromArray(const ryArray* a, text_allocator alloc);
char* ryCreateUTF8CStrFromArray(const ryArray* a, text_allocator alloc);
// 2L + 2 bytes: the units and a U+0000.
char16_t* ryCreateUTF16CStrFromArray(const ryArray* a, text_allocator alloc);
// The same through ryMallocEx (released with ryFreeEx).
char* ryArrayToString(const ryArray* a);
char* ryArrayToString_UTF8(const ryArray* a);
char16_t* ryArrayToString_UTF16(const ryArray* a);
std::string ryArrayToStdString(const ryArray* a);
std::string ryArrayToUTF8StdString(const ryArray* a);
// One string per row of a char matrix (M rows, N = the product of the other
// dimensions), then a NULL entry. The UTF-8 form leaves NULL for a row it
// cannot allocate; the UTF-16 form releases everything and returns NULL.
// NULL array or another class: NULL.
char** ryCreateUTF8CStrArrayFromMatrix(const ryArray* a, text_allocator alloc, text_release release);
char16_t** ryCreateUTF16CStrArrayFromMatrix(const ryArray* a, text_allocator alloc,
                                                      text_release release);
char** ryCharMatrixToStrings_UTF8(const ryArray* a);
char16_t** ryCharMatrixToStrings_UTF16(const ryArray* a);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail::noninlined::ry_array_api::published {
// Local code page through the tracked ryMalloc (released with ryFree).
char* ryArrayToString(const ryArray* a);
// UTF-8 through the tracked ryMalloc.
char* ryArrayToUTF8String(const ryArray* a);
}  // namespace matrix::detail::noninlined::ry_array_api::published

namespace matrix::detail {
struct ClassOperations;
namespace text {
// Fills the text slot of the registry: char arrays to UTF-8 (ryArrayToString).
void register_text_operations(ClassOperations& ops) noexcept;
}  // namespace text
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api::deprecated {
// Local code page into buffer[0..n): returns the full converted length (the
// buffer holds what fits, NUL-terminated only when there was room).
int ryGetNChars(const ryArray* a, char* buffer, std::size_t n);
}  // namespace matrix::detail::noninlined::ry_array_api::deprecated
