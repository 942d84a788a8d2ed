// The per-class kernel tables of element transfer share one layout: the
// plain classes by element width, the containers by pointer, function
// handles and opaque values by kind. A table gives one row per kind and this
// lays them out by class identifier 0 to 18.
#pragma once
#include <array>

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
constexpr std::array<Row, 19> rows_by_class(const RowsByKind<Row>& k)
{
    return {k.none,     k.pointers, k.pointers, k.logical,  k.chars,    k.none,
            k.numeric8, k.numeric4,                      // double, single
            k.numeric1, k.numeric1, k.numeric2, k.numeric2,  // int8 .. uint16
            k.numeric4, k.numeric4, k.numeric8, k.numeric8,  // int32 .. uint64
            k.function_handle, k.opaque, k.pointers};
}

}  // namespace matrix::indexing
