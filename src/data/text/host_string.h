// The host's string interface: char rows, char matrices and cells of char
// rows from standard strings, and the text of char arrays back. Byte text
// goes through a converter the host passes (UTF-8 when it passes none), wide
// text (UTF-32 here) through the wide converter. A converter's failure
// reaches the host as char_exception_dispatcher maps it; a partly made array
// is released first. Readers give empty results for NULL arrays and other
// classes, never errors.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/destroy.h"
#include "i18n/codecvt.h"
#include "ry.h"
#include "ry/text.h"

namespace matrix {

using to_ustring_converter = fl::i18n::converter<char16_t, char>;
using from_ustring_converter = fl::i18n::converter<char, char16_t>;

// Char rows (0 by 0 for NULL text, no units, or a converter size of 0).
unique_ryarray_ptr create(const char16_t* s, std::size_t n);
unique_ryarray_ptr create(const char* s, std::size_t n, const to_ustring_converter& c);
unique_ryarray_ptr create(const char* s, std::size_t n);
unique_ryarray_ptr create(const wchar_t* s, std::size_t n);
// Char matrices: one row per string, U+0000 after the shorter ones.
unique_ryarray_ptr create(const std::vector<std::u16string>& v);
unique_ryarray_ptr create(const std::vector<std::string>& v, const to_ustring_converter& c);
unique_ryarray_ptr create(const std::vector<std::string>& v);
unique_ryarray_ptr create(const std::vector<std::wstring>& v);
// 1 by count cells of char rows (1 by 0 for an empty vector).
unique_ryarray_ptr create_cell(const std::vector<std::u16string>& v);
unique_ryarray_ptr create_cell(const std::vector<std::string>& v, const to_ustring_converter& c);
unique_ryarray_ptr create_cell(const std::vector<std::string>& v);
unique_ryarray_ptr create_cell(const std::vector<std::wstring>& v);
// The rows of a nonempty 2-d char array encoded with c into a zero-padded
// uint8 matrix (0 by 0 uint8 otherwise), and the reverse.
unique_ryarray_ptr create(const ryArray* a, const from_ustring_converter& c);
unique_ryarray_ptr create(const ryArray* a, const to_ustring_converter& c);

std::u16string get_ustring(const ryArray* a);
std::string get_string(const ryArray* a, const from_ustring_converter& c);
std::string get_string(const ryArray* a);
std::wstring get_wstring(const ryArray* a);
// A cell: one text per element; a nonempty 2-d char array: its rows.
std::vector<std::u16string> get_ustring_array(const ryArray* a);
std::vector<std::string> get_string_array(const ryArray* a, const from_ustring_converter& c);
std::vector<std::string> get_string_array(const ryArray* a);
std::vector<std::wstring> get_wstring_array(const ryArray* a);
std::size_t get_destination_string_size(const ryArray* a, const from_ustring_converter& c);
std::size_t get_destination_string_size(const ryArray* a);
std::size_t get_destination_wstring_size(const ryArray* a);
// Converts the whole text into buffer; the count written, 0 (nothing done)
// for NULL or non-char arrays, a NULL buffer, capacity 0 or no text.
std::size_t copy_string(char* buffer, std::size_t capacity, const ryArray* a,
                                  const from_ustring_converter& c);
std::size_t copy_string(char* buffer, std::size_t capacity, const ryArray* a);
std::size_t copy_wstring(wchar_t* buffer, std::size_t capacity, const ryArray* a);

namespace detail {
// Call inside a catch block: internal exceptions pass unchanged, the text
// conversion failures pass as AnonymousInternalException of their type,
// anything else unchanged.
[[noreturn]] void char_exception_dispatcher();
}  // namespace detail

}  // namespace matrix
