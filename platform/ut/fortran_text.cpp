/*
 * Converts text between Fortran buffers and C strings in both directions. The two functions share
 * no state, and each one cuts the text to what its destination can hold.
 */
#include "ut/fortran_text.h"

#include <cstring>

std::size_t utF2cstr(const char* ftext, std::size_t flen, char* dest, std::size_t dest_size, int flag)
{
    if (dest == nullptr || dest_size == 0) {
        return 0;
    }
    std::size_t n = 0;
    if (ftext != nullptr) {
        const void* nul = std::memchr(ftext, 0, flen);
        n = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - ftext) : flen;
        // Blanks are dropped before the size limit is applied: "ab  " with flen 4 gives n = 2,
        // which fits whole in a dest of 3 bytes.
        if (flag == 0) {
            while (n > 0 && ftext[n - 1] == ' ') {
                --n;
            }
        }
        if (n > dest_size - 1) {
            n = dest_size - 1;
        }
        std::memcpy(dest, ftext, n);
    }
    dest[n] = 0;
    return n;
}

void utC2fstr(const char* text, char* fbuf, std::size_t flen)
{
    if (fbuf == nullptr) {
        return;
    }
    std::size_t n = text != nullptr ? std::strlen(text) : 0;
    if (n > flen) {
        n = flen;
    }
    if (n > 0) {
        std::memcpy(fbuf, text, n);  // NOLINT(bugprone-not-null-terminated-result): Fortran text is blank-padded
    }
    std::memset(fbuf + n, ' ', flen - n);
}
