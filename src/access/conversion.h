// The published forms of element class conversion.
#pragma once
#include "ry.h"
#include "ry/storage.h"

struct ryArray_tag;

namespace matrix::detail::noninlined::ry_array_api {
// create_converted_copy in temporary scope; NULL for an empty result. In
// library mode failures are raised; otherwise they give NULL and become the
// instance's last error.
ryArray_tag* ryCreateConvertedCopy(const ryArray_tag* a, ryClassID c);
// A struct or object array as the cell of its field values (fields by
// elements, sharing them); NULL for other classes.
ryArray_tag* ryStruct2Cell(const ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_api
