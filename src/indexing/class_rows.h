// The per-class kernel tables of element transfer share one layout: the
// plain classes by element width, the containers by pointer, function
// handles and opaque values by kind. A table gives one row per kind and this
// lays them out by class identifier, from the class list.
#pragma once
#include <array>

#include "core/array.h"

namespace matrix::indexing {

template <class Row>
struct RowsByKind {
    Row none;             // unknown and the empty class name
    Row pointers;         // cell, struct, object
    Row logical;          // 1 byte, never complex
    Row chars;            // 2 bytes, never complex
    Row numeric1, numeric2, numeric4, numeric8;  // by real element width
    Row function_handle;
    Row opaque;
};

template <class Row>
constexpr const Row& row_of_class(const RowsByKind<Row>& k, const matrix::detail::class_tables::Row& c)
{
    using matrix::detail::ClassKind;
    switch (c.kind) {
    case ClassKind::cells:
    case ClassKind::fields:
    case ClassKind::object: return k.pointers;
    case ClassKind::mask: return k.logical;
    case ClassKind::text: return k.chars;
    case ClassKind::number:
        switch (c.real_size) {
        case 1: return k.numeric1;
        case 2: return k.numeric2;
        case 4: return k.numeric4;
        default: return k.numeric8;
        }
    case ClassKind::handle: return k.function_handle;
    case ClassKind::opaque: return k.opaque;
    case ClassKind::unused:
    case ClassKind::none: break;
    }
    return k.none;
}

template <class Row>
constexpr std::array<Row, matrix::detail::class_count> rows_by_class(const RowsByKind<Row>& k)
{
    std::array<Row, matrix::detail::class_count> t{};
    for (std::size_t id = 0; id < t.size(); ++id) {
        t[id] = row_of_class(k, matrix::detail::class_tables::rows[id]);
    }
    return t;
}

}  // namespace matrix::indexing
