// The published C string creators: "auto", or the local code page when
// ZT_DISABLE_UTF8_API (read once per creator) holds an odd number. Outside
// library mode exhausted memory gives NULL and becomes the instance's last
// error; every other error passes to the caller in every mode.
#pragma once
#include <cstddef>

#include "ry.h"

namespace matrix::detail::noninlined::ry_array_api::published {
ryArray* ryCreateString(const char* text);
ryArray* ryCreateStringFromNChars(const char* text, std::size_t n);
}  // namespace matrix::detail::noninlined::ry_array_api::published
