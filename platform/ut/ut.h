// The ut utilities the library calls: printf-style formatting and output.
#pragma once
#include <cstdarg>
#include <cstddef>

// Writes at most size-1 bytes of the expansion and a terminating NUL (when
// size > 0). Returns the number of bytes written, without the NUL.
int utVSNprintf(char* buffer, std::size_t size, const char* format, std::va_list args);
// Formatted output to the host's output (stdout here).
int utPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Process-wide interning of names: equal texts give the same pointer, which
// is never freed. NULL is taken as "". May throw std::bad_alloc.
const char* ut_symtab_add(const char* text);
// The interned copy of text when one exists, else NULL; never adds.
const char* ut_symtab_find(const char* text);
// Number of interned texts (for tests that check nothing was added).
std::size_t ut_symtab_size();
