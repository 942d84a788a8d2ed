// The ut family's UTF-16 string helpers.
#pragma once
#include <cstddef>

// Code units before the terminating 0 (0 for NULL).
std::size_t utf16_strlen(const char16_t* s);
// Converts n UTF-16 code units to the local code page with the calling
// thread's converter. Writes at most dst_size bytes (no terminating NUL) and
// returns the byte length of the whole result, so a caller can size a second
// call. Units that the code page cannot represent become its substitution
// character. Throws std::runtime_error when the converter cannot be opened.
std::size_t utf16_to_lcp_n(char* dst, std::size_t dst_size, const char16_t* src, int n);
// Units before the first 0 among the first limit units (limit when none).
std::size_t utf16_strlen_lim(const char16_t* s, std::size_t limit);
// Copies at most n units of src, stopping after a 0 unit; returns dst.
char16_t* utf16_strncpy(char16_t* dst, const char16_t* src, std::size_t n);
// Decodes n bytes in encoding (NULL: the local code page) into dst, which
// holds *len units. Leaves in *len the number of units the whole text
// needs, also when that exceeds the capacity (then dst holds what fits).
// Bytes invalid in the encoding become U+FFFD. Throws std::runtime_error
// when the converter cannot be opened.
void enc_to_utf16_n(const char* encoding, char16_t* dst, std::size_t* len, const char* src, std::size_t n);
