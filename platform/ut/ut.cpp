/*
 * Wraps the C formatting calls, adding checks for null arguments and, for the buffer version, a
 * return value that allows for truncation.
 */
#include "ut/ut.h"

#include <cstdio>

int utVSNprintf(char* buffer, std::size_t size, const char* format, std::va_list args)
{
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    int n = std::vsnprintf(buffer, size, format ? format : "", args);
    if (n < 0) {
        buffer[0] = '\0';
        return 0;
    }
    // vsnprintf returns the untruncated length: 12 characters into size 8 report 7.
    return static_cast<std::size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

int utPrintf(const char* format, ...)
{
    if (format == nullptr) {
        return 0;
    }
    std::va_list ap;
    va_start(ap, format);
    int n = std::vprintf(format, ap);
    va_end(ap);
    return n;
}
