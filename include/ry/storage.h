// Storage and conversion from the host: the separate-complex views that the
// older interfaces see (two planes mirroring interleaved data) and the
// struct-to-cell conversion.
//
// A view belongs to the data's control block, so every header sharing the
// data sees the same view. Plane contents reach the data only when written
// back; callers must not write back arrays sharing one block at once.
#pragma once
#include "ry.h"
#include "ry/array.h"
#include "ry/export.h"

namespace matrix {
// Hands every valid view back to the interleaved data, recursively through
// cells, structs and objects; the views become invalid.
RY_HOST_API void switchToInterleaved(ryArray_tag* a);
// Writes every valid view back, recursively; the views stay valid.
RY_HOST_API void updateInterleavedData(const ryArray_tag* a);
// Marks every valid view invalid, recursively, keeping its planes.
RY_HOST_API void invalidateSeparateComplexViews(ryArray_tag* a);
}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {
// A struct or object array as the cell of its field values (fields by
// elements, sharing them), in temporary scope; NULL for other classes.
RY_HOST_API ryArray_tag* ryStruct2Cell(const ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_api
