// Struct arrays made from cells without copying an element. A cell whose
// first dimension is n holds, for every index of its other dimensions, n
// consecutive element pointers; a struct of n fields holds each element's n
// field values as consecutive pointers. So the struct is a shared-data copy
// of the cell with another class, a field-name table and the cell's
// dimensions without the first: element i of field f is element f + n*i of
// the cell, and either side's first write unshares the slots.
#pragma once
#include <cstddef>

#include "memory/destroy.h"
#include "ry.h"
#include "ry/convert.h"

namespace matrix::detail {

// The struct sharing cell's element storage, its fields named by the n
// names (n the cell's first dimension; none for 0), its dimensions the
// cell's without the first (N by 1 for an n by N cell). Empty when the
// cell's data is private and cannot be shared. n above 2^31 - 1 raises
// "NUMORA:legacy_two_part:p64bitsize".
unique_ryarray_ptr create_struct_sharing_cell_data(const ryArray_tag* cell, const char* const* names);

// The struct whose fields run along dimension dim (1-based) of cell, named
// by names: a char matrix (one name per row, trailing blanks included) or a
// cell of nonempty char rows. Raises in this order
// "NUMORA:Cell2Struct:DimensionNumber" (dim 0), "...:NumberOfNamesMismatch",
// "...:Non2DCharArray", "...:NonStringFieldNames" (also for names that are
// neither char nor cell), "...:NonStringVector", "...:InvalidFieldName",
// "NUMORA:legacy_two_part:DuplicateFieldName". A cell argument that is no
// cell throws std::invalid_argument. Empty when the data cannot be shared.
unique_ryarray_ptr cell_to_struct(const ryArray_tag* cell, const ryArray_tag* names, std::size_t dim);

}  // namespace matrix::detail
