// Helpers shared by the lifetime suites: arrays made with the header
// constructors, and regular expressions that match a fatal diagnostic's
// exact text.
#pragma once
#include <cstdint>
#include <string>

#include "core/array.h"
#include "memory/destroy.h"

namespace lifetime_test {

inline ryArray_tag* make_numeric(std::uint64_t m, std::uint64_t n, int type_code = ryDOUBLE_CLASS)
{
    const std::uint64_t dims[2] = {m, n};
    return new ryArray_tag(type_code, static_cast<std::size_t>(m * n * matrix::detail::element_size(type_code)), true,
                           dims, 2);
}

inline ryArray_tag* make_cell(std::uint64_t n)
{
    const std::uint64_t dims[2] = {1, n};
    return new ryArray_tag(ryCELL_CLASS, static_cast<std::size_t>(n * 8), true, dims, 2);
}

inline ryArray_tag* make_struct(std::uint64_t n, const char* const* names, int nfields)
{
    const std::uint64_t dims[2] = {1, n};
    return new ryArray_tag(dims, 2, names, nfields);
}

// Stores e as element i (member scope); the container owns the reference.
inline void put(ryArray_tag* container, std::uint64_t i, ryArray_tag* e)
{
    static_cast<ryArray_tag**>(container->pdata_)[i] = e;
    if (e != nullptr) {
        e->scope_ = ryMEMBER_SCOPE;
    }
}

inline ryArray_tag* slot(ryArray_tag* container, std::uint64_t i) { return static_cast<ryArray_tag**>(container->pdata_)[i]; }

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
