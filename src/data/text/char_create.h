// Char arrays made from and turned into text: UTF-8 and UTF-16 string lists
// into char matrices, and a char array into its bytes in the local code page.
#pragma once
#include <cstdint>

#include "ry.h"
#include "ry/text.h"

namespace matrix::detail::noninlined::ry_array_api {

// Char matrix with one row per UTF-8 string, as wide as the longest string in
// UTF-16 code units; shorter rows end in zeros. Only exhausted memory follows
// the library-mode rule (the legacy out-of-memory exception in library mode);
// other failures pass in every mode.
ryArray* ryCreateCharMatrixFromStrings(std::uint64_t m, const char** strings);
// The same from NUL-terminated UTF-16 strings.
ryArray* ryCreateCharMatrixFromStrings_UTF16(std::uint64_t m, const char16_t** strings);
// The code units of a char array in the local code page, as a 1 by L uint8
// array; NULL for NULL or a non-char array.
ryArray* ryArrayToByteChars(const ryArray* a);

}  // namespace matrix::detail::noninlined::ry_array_api
