// Regular expressions that match a fatal diagnostic's exact text, for the
// death tests of the suites.
#pragma once
#include <string>

namespace ry_test {

// A POSIX extended regular expression matching text literally.
inline std::string literal(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (std::string("\\.[](){}*+?|^$").find(c) != std::string::npos) {
            out += '\\';
        }
        out += c;
    }
    return out;
}

// What the diagnostics layer prints for a fatal diagnostic: the message,
// then the source location and the reporting function.
inline std::string fatal(const std::string& message, const std::string& function)
{
    return literal(message) + " \\([a-z_]+:[0-9]+, " + literal(function) + "\\)";
}

}  // namespace ry_test
