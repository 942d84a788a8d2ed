// Valid names of struct fields and variables: an ASCII letter, then ASCII
// letters, digits or underscores, 1 to 2,048 characters (bytes, or UTF-16
// units for UTF-16 names). Longer names are cut with the warning
// "NUMORA:namelengthmaxexceeded".
#pragma once
#include <cstddef>
#include <span>
#include <string>

#include "ry.h"
#include "ry/text.h"

namespace matrix::detail::noninlined::ry_array_api {
inline constexpr std::size_t nuf_name_max_length = 2048;

bool ryIsValidFirstCharInNufName(char c);
bool ryIsValidSubsequentCharInNufName(char c);
// Leading characters of s[0..n) that form a valid name (length unchecked);
// 0 for NULL or a first character that is no letter.
std::size_t ryIsValidNufNamePartCount(const char* s, std::size_t n);
std::size_t ryIsValidNufNameCount(const char* s);
bool ryIsValidNufNamePart(const char* s, std::size_t n);
bool ryIsValidNufName(const char* s);
bool ryIsValidNufName(const std::string& s);
bool ryIsValidNufName(const std::u16string& s);
// Cuts a name longer than 2,048 units to 2,048 after the warning (so a
// warning raised as an error leaves the name alone); true when cut.
bool ryTruncateNufName(char* s);
bool ryTruncateNufName(std::string& s);
bool ryTruncateNufName(std::u16string& s);
}  // namespace matrix::detail::noninlined::ry_array_api

// check_field_name_set is the host's (ry/text.h).
