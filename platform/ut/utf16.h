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
