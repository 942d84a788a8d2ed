// Reading a colon object's range back from its data block.
//
// A colon object's block starts with the step as a double, followed by first
// and last in the array's own class; a 64-bit integer colon object of four
// elements also holds an integer step in its fourth 8-byte slot (its first
// slot is then 0.0).
#pragma once
#include <cstdint>

#include "ry.h"
#include "ry/colon.h"

struct ryArray_tag;

namespace matrix::detail::noninlined::ry_array_api {
// values := (first, step, last) as doubles, first and last converted from the
// class's type (signed classes as signed, the others unsigned); the integer
// step of a 4-slot int64 or uint64 object is converted. Classes without a
// colon layout, and arrays whose data block is smaller than their class's
// layout, leave values untouched.
void ryGetColonObjValues(const ryArray* a, double* values);
// The 64-bit integer forms: first, last, and either (integer step, 0.0) for a
// 4-slot object or (0, double step) for a 3-slot one. The outputs are left
// untouched for a block smaller than three 8-byte slots.
void ryGetColonObjValues(const ryArray* a, std::uint64_t& first, std::uint64_t& step, std::uint64_t& last,
                                   double& double_step);
void ryGetColonObjValues(const ryArray* a, std::int64_t& first, std::int64_t& step, std::int64_t& last,
                                   double& double_step);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
// Bytes of the colon layout of class cls with k elements (0: no layout).
std::size_t colon_layout_bytes(int cls, std::uint64_t k);
// The array has the colon flag and a data block that holds its class's layout.
bool has_colon_layout(const ryArray* a);
}  // namespace matrix::detail
