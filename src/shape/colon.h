// The colon operator first:step:last: counting (floating ranges by the
// tolerance rule, integer ranges exactly), filling, operand checks, and the
// expanded and lazy (colon object) forms of a range.
//
// A colon object is an ordinary real 1-by-k array of char or a numeric class
// with the colon-object flag; its data block holds the step as a double
// followed by first and last in the class's own type (int64 and uint64 may
// hold an integer step in a fourth 8-byte slot, then the first slot is 0.0).
// Counts that are clamped to the element limit or to zero say so only through
// errno: EDOM for a NaN count, ERANGE otherwise.
#pragma once
#include <cstddef>
#include <cstdint>

#include "memory/destroy.h"
#include "ry.h"
#include "ry/colon.h"

struct ryArray_tag;

namespace matrix::detail::noninlined::ry_array_api {
// Number of elements of first:step:last as a double: a whole number, +inf for
// an unbounded range or NaN when an operand is NaN. cls single widens the
// tolerance to single precision.
double ryColonop_size(double first, double step, double last, ryClassID cls);
// Elements of a colon object without expanding it; of any other array its
// element count. A NaN count gives 1.
std::size_t ryCountColonObj(const ryArray* a);
// Elements of a colon object read as a 32-bit integer range; raises
// "NUMORA:colon:nonFiniteEndpoint" for a non-finite value and warns
// "NUMORA:colon:nonIntegerIndex" (then counts as ryCountColonObj) for a
// non-integral one.
std::size_t ryCountIntColonObj(const ryArray* a);
// Write the count elements of first:step:last to out, which holds exactly that
// many. count is what ryColonop_size gave (cls single for the single fill);
// a count that is NaN, at most -1 or at least 2^64 raises
// "NUMORA:legacy_two_part:p64bitsize" before anything is written.
void ryColonop_fill_with_doubles(double* out, double count, double first, double step, double last);
void ryColonop_fill_with_singles(float* out, double count, double first, double step, double last);
// Classifies the nargs (2 or 3) operands of the colon operator, writes
// first, step, last and the empty marker to out[0..3] and returns the range
// class; raises the colon errors for operands that cannot form a range.
ryClassID ryGetColonArgs(int nargs, const ryArray* const* args, double* out);
// Checks the operand values of a range of class cls (integer values, class
// range) and completes the two-operand form to (first, 1, last).
void ryGetColonArgValues(int nargs, double* values, ryClassID cls);

// The published forms of the range builders: the result has temporary scope
// and exceptions pass to the caller in every mode.
ryArray* ryColonop(double first, double step, double last, ryClassID cls);
ryArray* ryExpandIntColonArray(std::uint64_t first, std::uint64_t step, std::uint64_t last);
ryArray* ryExpandIntColonArray(std::int64_t first, std::int64_t step, std::int64_t last);
ryArray* ryExpandIntColonArray(std::uint64_t first, double step, std::uint64_t last);
ryArray* ryExpandIntColonArray(std::int64_t first, double step, std::int64_t last);
ryArray* ryExpandColonObj(const ryArray* a);

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
// Exact counts of integer ranges, as doubles (rounded above 2^53).
double countUIntColon(std::uint64_t first, std::uint64_t step, std::uint64_t last);
double countIntColon(std::int64_t first, std::int64_t step, std::int64_t last);
double countUIntColonDoubleStep(std::uint64_t first, std::uint64_t last, double step);
double countIntColonDoubleStep(std::int64_t first, std::int64_t last, double step);
// A double rounded to single precision; a value whose rounding overflows is
// an infinity of its sign (never an out-of-range conversion).
float to_single(double x);
// Count to element count, clamped to [0, 2^48 - 1]; NaN gives 2^48 - 1 with
// EDOM, a clamp ERANGE; errno is untouched otherwise.
std::size_t saturating_colon_count(double count);
// Element count of an m-by-n result after the size checks of the array core.
std::size_t colon_element_count(std::size_t element_size, double m, double n);
// A count as a size: NaN, at most -1 or at least 2^64 raise
// "NUMORA:legacy_two_part:p64bitsize"; otherwise truncated toward zero.
std::size_t colonCountToSize(double count);

struct ClassOperations;
// Registers the colon-object count of the shape predicates.
void register_colon_operations(ClassOperations& ops) noexcept;
}  // namespace matrix::detail



namespace matrix::detail::noninlined::ry_array_api {
// Colon objects in temporary scope; exceptions pass in every mode, and a
// class without a colon layout gives NULL.
ryArray* ryCreateColonObject(double first, double step, double last, ryClassID cls);
ryArray* ryCreateColonObj(double first, double step, double last);
ryArray* ryCreateIntColonObject(std::uint64_t first, double step, std::uint64_t last, ryClassID cls);
ryArray* ryCreateIntColonObject(std::int64_t first, double step, std::int64_t last, ryClassID cls);
ryArray* ryCreateIntColonObject(std::uint64_t first, std::uint64_t step, std::uint64_t last,
                                          ryClassID cls);
ryArray* ryCreateIntColonObject(std::int64_t first, std::int64_t step, std::int64_t last, ryClassID cls);
}  // namespace matrix::detail::noninlined::ry_array_api
