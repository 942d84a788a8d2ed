/*
 * Answers yes-or-no questions about an array's shape, class and values. Each public test first
 * completes pending opaque dimensions, directly or through another test. The numeric ones then
 * combine small helpers: plain_numeric turns away empty, sparse and non-numeric arrays, shape and
 * class are compared, and every_value scans the data last. That order matters, since every_value
 * reads the data as the type it is given and relies on the class test before it.
 */
#include "access/predicates.h"

#include <cmath>
#include <cstdint>
#include <limits>

#include "core/class_ops.h"
#include "memory/destroy.h"

namespace matrix::detail::noninlined::ry_array_api {
namespace {
using matrix::flags::colon_object;
using matrix::flags::complex;
using matrix::flags::numeric;
using matrix::flags::opaque_dims_incomplete;

const ryArray_tag* completed(const ryArray_tag* a)
{
    // Filling in the dimensions writes to the header behind the const pointer; a is handed back so
    // that calls can be nested.
    if (a->has_flag(opaque_dims_incomplete)) {
        matrix::detail::complete_opaque_dimensions(const_cast<ryArray_tag*>(a));
    }
    return a;
}

// Element count; a colon object counts the elements of its range.
std::uint64_t count(const ryArray_tag* a)
{
    if (a->has_flag(colon_object)) {
        // Inside this if, count names the registered function and hides the one being defined, so
        // the call does not recurse.
        if (auto count = matrix::detail::class_operations().colon_count) {
            return count(a);
        }
    }
    return a->numel();
}

bool is_empty(const ryArray_tag* a) { return count(a) == 0; }
bool is_real(const ryArray_tag* a) { return !a->is_complex(); }
// Empty arrays fail here and so fail each test built on this one; ryIsVector alone would let them
// through.
bool plain_numeric(const ryArray_tag* a) { return !is_empty(a) && !a->is_sparse() && a->has_flag(numeric); }
bool two_dimensional(const ryArray_tag* a) { return a->dims_inline(); }
bool of_class(const ryArray_tag* a, int id) { return a->class_id_ == id; }

// Values stored: n elements, both parts for complex data.
std::uint64_t stored_values(const ryArray_tag* a)
{
    // Both parts lie in the one data block, so three complex elements give six values to scan.
    std::uint64_t n = a->numel();
    return a->is_complex() ? n * 2 : n;
}

template <class T, class Pred>
bool every_value(const ryArray_tag* a, Pred pred)
{
    const T* p = static_cast<const T*>(a->pdata_);
    // An array without data passes the scan, as no value is there to fail it.
    if (p == nullptr) {
        return true;
    }
    std::uint64_t n = stored_values(a);
    for (std::uint64_t i = 0; i < n; ++i) {
        if (!pred(p[i])) {
            return false;
        }
    }
    return true;
}

bool finite_double(double v) { return std::isfinite(v); }
// NaN fails as well as infinity, since a comparison with NaN is false.
bool finite_double_by_bound(double v) { return std::fabs(v) <= std::numeric_limits<double>::max(); }
bool finite_single(float v) { return std::fabs(v) <= std::numeric_limits<float>::max(); }

// 3.0 passes, while 3.5, 2147483648.0 and NaN fail.
bool double_is_int32(double v) { return v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v); }

// Accepts whole numbers from -2147483648 to 4294967295: 3e9 misses the first range, is not
// negative and passes the last line, while -3e9 stops at the sign test.
bool double_is_int_or_uint32(double v)
{
    if (std::isnan(v)) {
        return false;
    }
    if (v >= -2147483648.0 && v <= 2147483647.0) {
        return v == std::trunc(v);
    }
    if (v < 0) {
        return false;
    }
    return v <= 4294967295.0 && v == std::trunc(v);
}
}  // namespace

// At most one dimension may exceed 1, wherever it stands: 1-by-1-by-5 passes, 2-by-1-by-3 does
// not. 0-by-0 passes too, so a caller that needs elements must test for them itself.
bool ryIsVector(const ryArray_tag* a)
{
    completed(a);
    std::size_t k = a->number_of_dims();
    int big = 0;
    for (std::size_t i = 0; i < k; ++i) {
        if (a->dim(i) > 1 && ++big > 1) {
            return false;
        }
    }
    return true;
}

// 1-by-1-by-5, which ryIsVector accepts, fails here; 0-by-1 passes.
bool ryIsVector2D(const ryArray_tag* a)
{
    completed(a);
    return a->number_of_dims() == 2 && (a->dim(1) == 1 || a->dim(0) == 1);
}

bool ryIsScalar(const ryArray_tag* a)
{
    completed(a);
    return a->number_of_dims() == 2 && a->dim(0) == 1 && a->dim(1) == 1;
}

bool ryIsCharVector(const ryArray_tag* a)
{
    completed(a);
    return !is_empty(a) && of_class(a, ryCHAR_CLASS) && two_dimensional(a) && a->dim(0) == 1;
}

// Values are not scanned, which is why infinities and NaN pass.
bool ryIsNumericInfOrNaNVector(const ryArray_tag* a) { return plain_numeric(completed(a)) && ryIsVector(a); }

bool ryIsRealInfOrNaNVector(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && is_real(a) && ryIsVector(a) && of_class(a, ryDOUBLE_CLASS);
}

bool ryIsRealOrInfVector(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && is_real(a) && of_class(a, ryDOUBLE_CLASS) && ryIsVector(a) &&
           every_value<double>(a, [](double v) { return !std::isnan(v); });
}

bool ryIsRealVector(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && is_real(a) && ryIsVector(a) && of_class(a, ryDOUBLE_CLASS) &&
           every_value<double>(a, finite_double);
}

// Complex data is not required: a finite real double vector passes as well. Where there are two
// parts, both must be finite.
bool ryIsComplexVector(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && of_class(a, ryDOUBLE_CLASS) && ryIsVector(a) &&
           every_value<double>(a, finite_double);
}

bool ryIsSingleVector(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && ryIsVector(a) && of_class(a, rySINGLE_CLASS) &&
           every_value<float>(a, finite_single);
}

bool ryIsIntVector(const ryArray_tag* a)
{
    if (!(plain_numeric(completed(a)) && is_real(a) && ryIsVector(a))) {
        return false;
    }
    switch (a->class_id_) {
    case ryDOUBLE_CLASS:
        return every_value<double>(a, double_is_int32);
    case rySINGLE_CLASS:
        // Widening a float to double is exact, so the limits are compared without rounding.
        return every_value<float>(a, [](float v) { return double_is_int32(static_cast<double>(v)); });
    case ryINT8_CLASS:
    case ryUINT8_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
    case ryINT32_CLASS:
        // Each of these types fits in 32 signed bits, so no value needs reading.
        return true;
    case ryINT64_CLASS:
        return every_value<std::int64_t>(a, [](std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; });
    default:
        // Unsigned 32-bit and 64-bit arrays end here, even when their values are small.
        return false;
    }
}

bool ryIsIntOrUIntVector(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && is_real(a) && of_class(a, ryDOUBLE_CLASS) && ryIsVector(a) &&
           every_value<double>(a, double_is_int_or_uint32);
}

bool ryIsRealScalar(const ryArray_tag* a) { return ryIsRealVector(a) && count(a) == 1; }
bool ryIsRealOrInfScalar(const ryArray_tag* a) { return ryIsRealOrInfVector(a) && count(a) == 1; }
bool ryIsIntScalar(const ryArray_tag* a) { return ryIsIntVector(a) && count(a) == 1; }

bool ryIsReal2dMatrix(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && is_real(a) && two_dimensional(a) && of_class(a, ryDOUBLE_CLASS) &&
           every_value<double>(a, finite_double);
}

bool ryIsDouble2dMatrix(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && two_dimensional(a) && of_class(a, ryDOUBLE_CLASS) &&
           every_value<double>(a, finite_double);
}

bool ryIsComplex2dMatrix(const ryArray_tag* a) { return ryIsDouble2dMatrix(a); }

bool ryIsSingle2dMatrix(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && two_dimensional(a) && of_class(a, rySINGLE_CLASS) &&
           every_value<float>(a, finite_single);
}

bool ryIsFiniteNumericVector(const ryArray_tag* a)
{
    switch (completed(a)->class_id_) {
    case ryDOUBLE_CLASS:
        return ryIsRealVector(a) || ryIsComplexVector(a);
    case rySINGLE_CLASS:
        return ryIsSingleVector(a);
    default:
        // Integers have no infinity or NaN, so for them shape is enough and no scan is made.
        return plain_numeric(a) && ryIsVector(a);
    }
}

bool ryIsFiniteNumeric2dNonComplexMatrix(const ryArray_tag* a)
{
    if (completed(a)->class_id_ == ryDOUBLE_CLASS) {
        return ryIsReal2dMatrix(a);
    }
    return plain_numeric(a) && is_real(a) && two_dimensional(a);
}

bool ryIsFiniteNumeric2dMatrix(const ryArray_tag* a)
{
    switch (completed(a)->class_id_) {
    case ryDOUBLE_CLASS:
        return ryIsDouble2dMatrix(a);
    case rySINGLE_CLASS:
        return ryIsSingle2dMatrix(a);
    default:
        return plain_numeric(a) && two_dimensional(a);
    }
}

// Shape is not tested, so more than two dimensions are fine.
bool ryIsFiniteDoubleArray(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && of_class(a, ryDOUBLE_CLASS) && every_value<double>(a, finite_double_by_bound);
}

bool ryIsFiniteSingleArray(const ryArray_tag* a)
{
    return plain_numeric(completed(a)) && of_class(a, rySINGLE_CLASS) && every_value<float>(a, finite_single);
}

bool ryIsFiniteNumericArray(const ryArray_tag* a)
{
    switch (completed(a)->class_id_) {
    case ryDOUBLE_CLASS:
        return ryIsFiniteDoubleArray(a);
    case rySINGLE_CLASS:
        return ryIsFiniteSingleArray(a);
    default:
        return plain_numeric(a);
    }
}
}  // namespace matrix::detail::noninlined::ry_array_api
