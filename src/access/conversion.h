// The published forms of element class conversion.
#pragma once
#include "ry.h"
#include "ry/convert.h"
#include "ry/storage.h"

struct ryArray_tag;

namespace matrix::detail::noninlined::ry_array_api {
// create_converted_copy in temporary scope; NULL for an empty result.
// Conversion errors are raised in every mode; exhausted memory outside
// library mode gives NULL and becomes the instance's last error.
ryArray_tag* ryCreateConvertedCopy(const ryArray_tag* a, ryClassID c);
// ryStruct2Cell is part of the host interface (ry/convert.h).
}  // namespace matrix::detail::noninlined::ry_array_api
