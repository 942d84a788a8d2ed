// Colon ranges for the host: first:step:last as a full array, or as a colon
// object that stores only its three values and is expanded on demand. Every
// result is owned by the caller (local scope); errors pass as exceptions.
#pragma once
#include <cstdint>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix {
// The expanded range, a real 1-by-n array of cls (a NaN count gives a 1-by-1
// NaN of class single or double). Classes other than double, single, char
// and the integer classes up to 32 bits get zeros. Size and memory errors
// pass to the caller.
RY_HOST_API unique_ryarray_ptr create_colon_array(double first, double step, double last, ryClassID cls);
RY_HOST_API unique_ryarray_ptr create_int_colon_array(std::uint64_t first, std::uint64_t step, std::uint64_t last);
RY_HOST_API unique_ryarray_ptr create_int_colon_array(std::int64_t first, std::int64_t step, std::int64_t last);
RY_HOST_API unique_ryarray_ptr create_int_colon_array(std::uint64_t first, double step, std::uint64_t last);
RY_HOST_API unique_ryarray_ptr create_int_colon_array(std::int64_t first, double step, std::int64_t last);
// The colon object of class cls (char, double, single and the integer classes
// up to 32 bits); a null handle for any other class. First and last are
// stored truncated toward zero to the class's width (single: rounded).
RY_HOST_API unique_ryarray_ptr create_colon_object(double first, double step, double last, ryClassID cls);
RY_HOST_API unique_ryarray_ptr create_colon_object(double first, double step, double last);
// 64-bit integer colon objects of class cls (int64 or uint64; any other class
// gives a null handle): 1-by-3 [step, first, last] for a double step, 1-by-4
// [0.0, first, last, step] for an integer step.
RY_HOST_API unique_ryarray_ptr create_int_colon_object(std::uint64_t first, double step, std::uint64_t last,
                                                        ryClassID cls);
RY_HOST_API unique_ryarray_ptr create_int_colon_object(std::int64_t first, double step, std::int64_t last,
                                                        ryClassID cls);
RY_HOST_API unique_ryarray_ptr create_int_colon_object(std::uint64_t first, std::uint64_t step, std::uint64_t last,
                                                        ryClassID cls);
RY_HOST_API unique_ryarray_ptr create_int_colon_object(std::int64_t first, std::int64_t step, std::int64_t last,
                                                        ryClassID cls);
// The expanded range of a colon object, which is not changed. An array
// without a colon layout raises "NUMORA:legacy_two_part:invalidInput".
RY_HOST_API unique_ryarray_ptr expand_colon_object(const ryArray* a);
}  // namespace matrix
