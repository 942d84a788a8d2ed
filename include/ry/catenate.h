// Concatenation as the host calls it: n arrays joined along one dimension,
// the result class and the conversion of each input decided by the host's
// callbacks.
#pragma once
#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix::detail::noninlined::ry_array_api {

// The class of the result of joining the n inputs.
using CatenateResultClassFn = ryClassID (*)(int n, const ryArray_tag* const* inputs);
// input converted to class cls (input itself when it has that class); stores
// through mark whether the input is the reference of the join. Never NULL.
using CatenateConvertFn = ryArray_tag* (*)(bool* mark, int cls, ryArray_tag* input);
// Called once with a struct or object result and its reference input.
using CatenateFinishFn = void (*)(ryArray_tag* result, ryArray_tag* reference);

// The n inputs (the caller keeps them) joined along dim (1 = rows, 2 =
// columns, ...): a new array in local scope. strictEmpty lets only 0x0
// inputs disagree in size. Raises the "NUMORA:catenate" errors; nothing the
// call made is kept when it raises. finish may be NULL.
RY_HOST_API unique_ryarray_ptr ryCatenateDispatch(int n, const ryArray_tag* const* inputs, int dim,
                                                  CatenateResultClassFn result_class, CatenateConvertFn convert,
                                                  CatenateFinishFn finish, bool strictEmpty);

}  // namespace matrix::detail::noninlined::ry_array_api
