// Text between Fortran character buffers (blank-padded, with a separate
// length, no terminator) and NUL-terminated C text.
#pragma once
#include <cstddef>

// Fortran text of flen bytes into dest (dest_size bytes), always
// NUL-terminated within dest when dest_size > 0: flag 0 drops trailing
// blanks, flag 1 copies verbatim. Copies at most dest_size - 1 bytes and
// stops at a NUL of the Fortran text. Returns the number of bytes copied.
std::size_t utF2cstr(const char* ftext, std::size_t flen, char* dest, std::size_t dest_size, int flag);
// C text (NULL: empty) into a Fortran buffer of flen bytes, blank-padded.
void utC2fstr(const char* text, char* fbuf, std::size_t flen);
