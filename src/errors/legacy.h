// The older ways of raising an error: the numbered table, a formatted
// identifier and text, and the rethrow of a stored exception.
#pragma once
#include <boost/exception_ptr.hpp>

#include <cstdarg>

#include "ry.h"
#include "ry/errors.h"

namespace matrix::detail::noninlined::ry_array_api {
// Returns for code 0 and for every code above 40 (as unsigned); code 17
// throws the legacy out-of-memory exception; every other code raises its
// "NUMORA:legacy_two_part" identifier.
void ryErrMsg(ryErrorMessage code);
// Throws Tarnwheel::System::SimpleException with the identifier and the
// expanded format (at most 8191 bytes). A NULL identifier throws
// std::logic_error; a NULL format is taken as "".
[[noreturn]] void ryErrMsgIdAndTxt(const char* identifier, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
// The same with the format's arguments as a list, for the library's own callers.
[[noreturn]] void ryErrMsgIdAndVTxt(const char* identifier, const char* format, std::va_list args);
}  // namespace matrix::detail::noninlined::ry_array_api

// Rethrows the stored exception; user-facing ones first get the once-only
// catalog initialisation. An empty pointer throws std::invalid_argument.
// (The host's form over std::exception_ptr is in ry/errors.h.)
[[noreturn]] void ryReThrowException(const boost::exception_ptr& stored);
