// Creating arrays from the host: the typed creators, the creators with
// reuse candidates, the reusable flag, the size checks of creation and the
// size-limit preference.
//
// Every creator returns a new array in temporary scope (unless its line says
// otherwise) that the caller owns. Failures follow the library-mode rule:
// in library mode the error passes to the caller as an exception carrying
// its message identifier, otherwise the creator returns NULL.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ry.h"
#include "ry/array.h"
#include "ry/export.h"

namespace matrix {

// The host's size-limit preference: a process-wide instance, built on first
// use and never destroyed, whose operations are serialised.
class RY_HOST_API ArraySizeLimit {
public:
    // The percentage of physical memory an array may take.
    virtual std::uint32_t getPercent() const = 0;
    // Stores the percentage; one whose limit would be 0 bytes throws
    // std::invalid_argument and changes nothing.
    virtual void setPercent(std::uint32_t percent) = 0;
    // Switches the limit on or off.
    virtual void setEnabled(bool on) = 0;
    virtual bool isEnabled() const = 0;
    virtual ~ArraySizeLimit() = default;

    // The one instance (never NULL).
    static ArraySizeLimit& getInstance();
};

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// M x N numeric array of class cls, zero-filled.
RY_HOST_API ryArray* ryCreateNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, ryComplexity cx);
// Numeric array with ndim dimensions dims (NULL: none), zero-filled.
RY_HOST_API ryArray* ryCreateNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                          ryComplexity cx);
// M x N double, zero-filled.
RY_HOST_API ryArray* ryCreateDoubleMatrix(std::uint64_t m, std::uint64_t n, ryComplexity cx);
// M x N logical, all false.
RY_HOST_API ryArray* ryCreateLogicalMatrix(std::uint64_t m, std::uint64_t n);
// Logical array of the dimensions, all false.
RY_HOST_API ryArray* ryCreateLogicalArray(std::uint64_t ndim, const std::uint64_t* dims);
// M x N cell with empty slots.
RY_HOST_API ryArray* ryCreateCellMatrix(std::uint64_t m, std::uint64_t n);
// Cell array of the dimensions with empty slots.
RY_HOST_API ryArray* ryCreateCellArray(std::uint64_t ndim, const std::uint64_t* dims);
// Char array of the dimensions, zero characters.
RY_HOST_API ryArray* ryCreateCharArray(std::uint64_t ndim, const std::uint64_t* dims);
// M x N struct with the nfields field names; bad names raise their identifiers.
RY_HOST_API ryArray* ryCreateStructMatrix(std::uint64_t m, std::uint64_t n, int nfields, const char** names);
// Struct array of the dimensions with the nfields field names.
RY_HOST_API ryArray* ryCreateStructArray(std::uint64_t ndim, const std::uint64_t* dims, int nfields,
                                         const char** names);
// M x N sparse double with room for nzmax nonzeros.
RY_HOST_API ryArray* ryCreateSparse(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryComplexity cx);
// M x N sparse of class cls with room for nzmax nonzeros.
RY_HOST_API ryArray* ryCreateSparseNumericMatrix(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax,
                                                 ryClassID cls, ryComplexity cx);
// M x N sparse logical with room for nzmax nonzeros.
RY_HOST_API ryArray* ryCreateSparseLogicalMatrix(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax);
// 1 x 1 double holding v.
RY_HOST_API ryArray* ryCreateDoubleScalar(double v);
// 1 x 1 single holding v.
RY_HOST_API ryArray* ryCreateSingleScalar(float v);
// 1 x 1 logical holding v.
RY_HOST_API ryArray* ryCreateLogicalScalar(bool v);
// 1 x 1 numeric of class cls holding zero.
RY_HOST_API ryArray* ryCreateNumericScalar(ryClassID cls, ryComplexity cx);
// M x N numeric, data not initialised (any nonzero flag: complex).
RY_HOST_API ryArray* ryCreateUninitNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls,
                                                 int complex_flag);
// Numeric array of the dimensions, data not initialised.
RY_HOST_API ryArray* ryCreateUninitNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                                ryComplexity cx);
// M x N double, data not initialised.
RY_HOST_API ryArray* ryCreateUninitDoubleMatrix(int complex_flag, std::uint64_t m, std::uint64_t n);
// ryCreateNumericMatrix that may take over one of the count candidates (count below 1: none).
RY_HOST_API ryArray* ryCreateNumericMatrixWithReuse(std::uint64_t m, std::uint64_t n, ryClassID cls,
                                                    ryComplexity cx, int count, ryArray** candidates);
// ryCreateNumericArray that may take over one of the count candidates.
RY_HOST_API ryArray* ryCreateNumericArrayWithReuse(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                                   ryComplexity cx, int count, ryArray** candidates);
// The uninitialised forms with reuse candidates.
RY_HOST_API ryArray* ryCreateUninitNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls,
                                                 int complex_flag, int count, ryArray** candidates);
RY_HOST_API ryArray* ryCreateUninitNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                                ryComplexity cx, int count, ryArray** candidates);
// M x N double with ones on the diagonal.
RY_HOST_API ryArray* ryEye(std::uint64_t m, std::uint64_t n);
// M x N double whose every element is value, or (value, imag) when complex.
RY_HOST_API ryArray* ryOnes(double value, double imag, int complex_flag, std::uint64_t m, std::uint64_t n);
// Zero-filled M x N double in local scope, owned by the caller; NULL on any failure in every mode.
RY_HOST_API ryArray* ryFastZeros(int complex_flag, int m, int n);
// A 0 x 0 array of class 0 in local scope, not on the array list; NULL when memory runs out.
RY_HOST_API ryArray* ryCreateEmptyUnknownArrayNotOnArrayList();
// Whether the array is marked reusable.
RY_HOST_API bool ryIsReusable(const ryArray* a);
// Sets or clears the mark; refused silently for shared, global, sparse or multiply referenced arrays.
RY_HOST_API void rySetReusable(ryArray* a, bool on);

// Size checks: the element count of the dimensions (times the element size)
// below 2^48, or "NUMORA:legacy_two_part:pmaxsize" (the size-limit
// preference raises "NUMORA:array:SizeLimitExceeded"). The _nothrow forms
// return false in place of raising.
RY_HOST_API std::uint64_t ryCheckDimForIndexing(const std::uint64_t* dims, std::size_t ndims);
// On failure stores 2^48-1.
RY_HOST_API bool ryCheckDimForIndexing_nothrow(const std::uint64_t* dims, std::size_t ndims, std::uint64_t* out);
RY_HOST_API std::uint64_t ryCheckMNForIndexing(std::uint64_t m, std::uint64_t n);
// On failure stores 2^48-1.
RY_HOST_API bool ryCheckMNForIndexing_nothrow(std::uint64_t m, std::uint64_t n, std::uint64_t* out);
// Bytes of the dimensions at element_size bytes each.
RY_HOST_API std::uint64_t ryCheckDim(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size);
// On failure leaves out unchanged.
RY_HOST_API bool ryCheckDim_nothrow(const std::uint64_t* dims, std::size_t ndims, std::size_t element_size,
                                    std::uint64_t* out);
RY_HOST_API std::uint64_t ryCheckMN(std::uint64_t m, std::uint64_t n, std::size_t element_size);
// On failure stores 2^48-1.
RY_HOST_API bool ryCheckMN_nothrow(std::uint64_t m, std::uint64_t n, std::size_t element_size, std::uint64_t* out);
// Class forms: the element size of the class (0 for struct); _nothrow leaves out unchanged on failure.
RY_HOST_API std::uint64_t ryCheckDim(const std::uint64_t* dims, std::size_t ndims, ryClassID c, ryComplexity cx);
RY_HOST_API bool ryCheckDim_nothrow(const std::uint64_t* dims, std::size_t ndims, ryClassID c, ryComplexity cx,
                                    std::uint64_t* out);
RY_HOST_API std::uint64_t ryCheckMN(std::uint64_t m, std::uint64_t n, ryClassID c, ryComplexity cx);
RY_HOST_API bool ryCheckMN_nothrow(std::uint64_t m, std::uint64_t n, ryClassID c, ryComplexity cx,
                                   std::uint64_t* out);

}  // namespace matrix::detail::noninlined::ry_array_api
