// The one set of array makers of the suites: arrays built straight from the
// header constructors (no creator, no scope, no array list), so that a test
// of one subsystem does not depend on the creators of another, and the
// container helpers that store and read element slots directly.
#pragma once
#include <cstdint>

#include "core/array.h"
#include "memory/destroy.h"

namespace ry_test {

// The typed constructor leaves the class words to the creators of each
// class; a made array starts with them clear, so no test reads words that
// were never written.
inline ryArray_tag* clear_class_words(ryArray_tag* a)
{
    a->word1_ = a->word2_ = a->word3_ = nullptr;
    return a;
}

// A zero-filled m-by-n array of the type code (add 32 for complex).
inline ryArray_tag* make_numeric(std::uint64_t m, std::uint64_t n, int type_code = ryDOUBLE_CLASS)
{
    const std::uint64_t dims[2] = {m, n};
    return clear_class_words(new ryArray_tag(
        type_code, static_cast<std::size_t>(m * n * matrix::detail::element_size(type_code)), true, dims, 2));
}

// m-by-n doubles first, first + 1, ... in column order.
inline ryArray_tag* make_doubles(std::uint64_t m, std::uint64_t n, double first = 1.0)
{
    ryArray_tag* a = make_numeric(m, n, ryDOUBLE_CLASS);
    auto* p = static_cast<double*>(a->pdata_);
    for (std::uint64_t i = 0; i < m * n; ++i) {
        p[i] = first + static_cast<double>(i);
    }
    return a;
}

// A 1-by-n cell of NULL elements.
inline ryArray_tag* make_cell(std::uint64_t n)
{
    const std::uint64_t dims[2] = {1, n};
    return clear_class_words(new ryArray_tag(ryCELL_CLASS, static_cast<std::size_t>(n * 8), true, dims, 2));
}

// A 1-by-n struct with the named fields, all values NULL.
inline ryArray_tag* make_struct(std::uint64_t n, const char* const* names, int nfields)
{
    const std::uint64_t dims[2] = {1, n};
    return new ryArray_tag(dims, 2, names, nfields);
}

// An m-by-n sparse array with room for nzmax entries and no stored entry.
inline ryArray_tag* make_sparse(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, int type_code = ryDOUBLE_CLASS)
{
    return new ryArray_tag(type_code, m, n, nzmax, true);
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

// depth 1-by-1 cells, each holding the next, the innermost holding leaf
// (which it then owns).
inline ryArray_tag* make_nested_cells(std::uint64_t depth, ryArray_tag* leaf)
{
    ryArray_tag* inner = leaf;
    for (std::uint64_t k = 0; k < depth; ++k) {
        ryArray_tag* c = make_cell(1);
        put(c, 0, inner);
        inner = c;
    }
    return inner;
}

}  // namespace ry_test
