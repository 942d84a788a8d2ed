// Colon ranges for the host: first:step:last as a full array, or as a colon
// object that stores only its three values and is expanded on demand. Every
// result is owned by the caller (local scope); errors pass as exceptions.
#pragma once
#include <cstddef>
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

namespace matrix::detail::noninlined::ry_array_api {
// Number of elements of first:step:last as a double: a whole number, +inf for
// an unbounded range or NaN when an operand is NaN (cls single: single-precision tolerance).
RY_HOST_API double ryColonop_size(double first, double step, double last, ryClassID cls);
// Elements of a colon object without expanding it; of any other array its element count.
RY_HOST_API std::size_t ryCountColonObj(const ryArray* a);
// The same read as a 32-bit integer range; raises "NUMORA:colon:nonFiniteEndpoint"
// for a non-finite value, warns "NUMORA:colon:nonIntegerIndex" for a non-integral one.
RY_HOST_API std::size_t ryCountIntColonObj(const ryArray* a);
// Write the count elements of first:step:last to out (room for exactly
// count); a count that is NaN, at most -1 or at least 2^64 raises
// "NUMORA:legacy_two_part:p64bitsize" before anything is written.
RY_HOST_API void ryColonop_fill_with_doubles(double* out, double count, double first, double step, double last);
RY_HOST_API void ryColonop_fill_with_singles(float* out, double count, double first, double step, double last);
// Classifies the nargs (2 or 3) operands, writes first, step, last and the
// empty marker to out[0..3] and returns the range class; bad operands raise the colon errors.
RY_HOST_API ryClassID ryGetColonArgs(int nargs, const ryArray* const* args, double* out);
// Checks the operand values of a range of class cls and completes the two-operand form to (first, 1, last).
RY_HOST_API void ryGetColonArgValues(int nargs, double* values, ryClassID cls);
// The expanded range as a 1 x k array of class cls in temporary scope; errors pass in every mode.
RY_HOST_API ryArray* ryColonop(double first, double step, double last, ryClassID cls);
// Expanded 64-bit integer ranges (uint64 or int64) in temporary scope.
RY_HOST_API ryArray* ryExpandIntColonArray(std::uint64_t first, std::uint64_t step, std::uint64_t last);
RY_HOST_API ryArray* ryExpandIntColonArray(std::int64_t first, std::int64_t step, std::int64_t last);
RY_HOST_API ryArray* ryExpandIntColonArray(std::uint64_t first, double step, std::uint64_t last);
RY_HOST_API ryArray* ryExpandIntColonArray(std::int64_t first, double step, std::int64_t last);
// The expanded array of a colon object, in temporary scope.
RY_HOST_API ryArray* ryExpandColonObj(const ryArray* a);
// Colon objects (lazy ranges) in temporary scope; exceptions pass in every
// mode, and a class without a colon layout gives NULL.
RY_HOST_API ryArray* ryCreateColonObject(double first, double step, double last, ryClassID cls);
RY_HOST_API ryArray* ryCreateColonObj(double first, double step, double last);
RY_HOST_API ryArray* ryCreateIntColonObject(std::uint64_t first, double step, std::uint64_t last, ryClassID cls);
RY_HOST_API ryArray* ryCreateIntColonObject(std::int64_t first, double step, std::int64_t last, ryClassID cls);
RY_HOST_API ryArray* ryCreateIntColonObject(std::uint64_t first, std::uint64_t step, std::uint64_t last,
                                            ryClassID cls);
RY_HOST_API ryArray* ryCreateIntColonObject(std::int64_t first, std::int64_t step, std::int64_t last,
                                            ryClassID cls);
// A colon object's (first, step, last) as doubles into values; classes
// without a colon layout leave values untouched.
RY_HOST_API void ryGetColonObjValues(const ryArray* a, double* values);
// The 64-bit integer forms: first, last, and (integer step, 0.0) or (0, double step).
RY_HOST_API void ryGetColonObjValues(const ryArray* a, std::uint64_t& first, std::uint64_t& step,
                                     std::uint64_t& last, double& double_step);
RY_HOST_API void ryGetColonObjValues(const ryArray* a, std::int64_t& first, std::int64_t& step,
                                     std::int64_t& last, double& double_step);
// The 1 x 1 char array ":" (the ':' index), in temporary scope.
RY_HOST_API ryArray* ryCreateColonIndex();
}  // namespace matrix::detail::noninlined::ry_array_api
