// Helpers shared by the lifetime suites: the shared array makers, and
// regular expressions that match a fatal diagnostic's
// exact text.
#pragma once
#include <cstdint>
#include <string>

#include "support/makers.h"

namespace lifetime_test {

using ry_test::make_cell;
using ry_test::make_numeric;
using ry_test::make_struct;
using ry_test::put;
using ry_test::slot;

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

}  // namespace lifetime_test
