// Array creation.
//
// Two layers. The creation cores in matrix::detail build a header with its
// data and return it as an owning pointer in local scope; their exceptions
// pass through. The creation functions of ry_array_api, which the published
// entry points and the host call, give the new array temporary scope (it
// joins the current array-list context) and apply the library-mode rule at
// the boundary: in library mode an exception passes to the caller, in every
// other mode the function returns NULL.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "core/array.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "memory/scope.h"
#include "memory/temporary.h"
#include "ry.h"
#include "ry/creation.h"

namespace matrix::detail {

// Zero-filled array of class cls (complex only when cx is exactly 1 and the
// class is numeric), through the thread's array cache when it fits. Classes
// outside 0 to 18 are refused with std::invalid_argument.
unique_ryarray_ptr do_create_numeric(std::span<const std::uint64_t> dims, ryClassID cls, ryComplexity cx);
// The same with an uninitialised data block.
unique_ryarray_ptr do_create_uninitnumeric(std::span<const std::uint64_t> dims, ryClassID cls, ryComplexity cx);
unique_ryarray_ptr do_create_char(std::span<const std::uint64_t> dims, bool zero_fill);
// Every element pointer NULL.
unique_ryarray_ptr do_create_cell(std::span<const std::uint64_t> dims);
// M by N sparse array with room for nzmax nonzeros (0 is raised to 1): its
// N + 1 column starts are zero, values and row indices zeroed only with
// zero_fill. Double, single and (real) logical only.
unique_ryarray_ptr do_create_sparse(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryClassID cls,
                                    ryComplexity cx, bool zero_fill);
// Struct array with the given field names, every value NULL.
unique_ryarray_ptr do_create_struct(std::span<const std::uint64_t> dims, std::span<const char* const> names);
// Uninitialised numeric array of type code type_code that takes over the data
// block of the first reusable candidate of the same element size and either
// the same byte size, or growable with the same capacity; the block is then
// shared with the candidate (which stops being reusable) and the result takes
// its growable flag. Without a fit, a new exact block (never from the cache).
unique_ryarray_ptr do_create_uninit_with_reuse(std::span<const std::uint64_t> dims, int type_code,
                                               std::span<ryArray_tag* const> candidates);

// The boundary rule of the published creation functions: runs the core,
// gives its result temporary scope and hands it out; on any exception the
// array made so far is released first, then the exception is rethrown in
// library mode and NULL returned otherwise.
// publish_created for an array already made (not NULL): the same
// temporary scope and the same rule when that throws.
inline ryArray_tag* publish_made(ryArray_tag* a)
{
    try {
        enter_temporary_scope(a);
        return a;
    } catch (...) {
        matrix::destroyArray(a);
        rethrow_if_mode_one();
        return nullptr;
    }
}

template <class Core>
ryArray_tag* publish_created(Core&& core)
{
    unique_ryarray_ptr a;
    try {
        a = core();
    } catch (...) {
        rethrow_if_mode_one();
        return nullptr;
    }
    return a ? publish_made(a.release()) : nullptr;
}

// Hands an array out as a temporary (NULL stays NULL); exceptions of the
// scope change pass, the array being released first.
inline ryArray_tag* hand_out_temporary(unique_ryarray_ptr a)
{
    if (a) {
        enter_temporary_scope(a.get());
    }
    return a.release();
}

// A 64-bit count as a 32-bit int; above 2^31 - 1 raises
// "NUMORA:legacy_two_part:p64bitsize".
int checked_int_cast(std::uint64_t n);

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// Creation functions. Sizes are 64-bit unsigned; a dimension list is an
// array of 64-bit values (NULL stands for no dimensions). Results have
// temporary scope; failures follow the library-mode rule (NULL outside
// library mode) unless said otherwise.
ryArray* ryCreateNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, ryComplexity cx);
ryArray* ryCreateNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                        ryComplexity cx);
ryArray* ryCreateDoubleMatrix(std::uint64_t m, std::uint64_t n, ryComplexity cx);
ryArray* ryCreateLogicalMatrix(std::uint64_t m, std::uint64_t n);
ryArray* ryCreateLogicalArray(std::uint64_t ndim, const std::uint64_t* dims);
ryArray* ryCreateCellMatrix(std::uint64_t m, std::uint64_t n);
ryArray* ryCreateCellArray(std::uint64_t ndim, const std::uint64_t* dims);
ryArray* ryCreateCharArray(std::uint64_t ndim, const std::uint64_t* dims);
ryArray* ryCreateStructMatrix(std::uint64_t m, std::uint64_t n, int nfields, const char** names);
ryArray* ryCreateStructArray(std::uint64_t ndim, const std::uint64_t* dims, int nfields,
                                       const char** names);
ryArray* ryCreateSparse(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryComplexity cx);
ryArray* ryCreateSparseNumericMatrix(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax, ryClassID cls,
                                               ryComplexity cx);
ryArray* ryCreateSparseLogicalMatrix(std::uint64_t m, std::uint64_t n, std::uint64_t nzmax);
ryArray* ryCreateDoubleScalar(double v);
ryArray* ryCreateSingleScalar(float v);
ryArray* ryCreateLogicalScalar(bool v);
ryArray* ryCreateNumericScalar(ryClassID cls, ryComplexity cx);
// The uninit creators: data not initialised. The int flags treat any nonzero
// value as complex.
ryArray* ryCreateUninitNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, int complex_flag);
ryArray* ryCreateUninitNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                              ryComplexity cx);
ryArray* ryCreateUninitDoubleMatrix(int complex_flag, std::uint64_t m, std::uint64_t n);
// Creation with reuse candidates (count below 1: none).
ryArray* ryCreateNumericMatrixWithReuse(std::uint64_t m, std::uint64_t n, ryClassID cls, ryComplexity cx,
                                                  int count, ryArray** candidates);
ryArray* ryCreateNumericArrayWithReuse(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                                 ryComplexity cx, int count, ryArray** candidates);
ryArray* ryCreateUninitNumericMatrix(std::uint64_t m, std::uint64_t n, ryClassID cls, int complex_flag,
                                               int count, ryArray** candidates);
ryArray* ryCreateUninitNumericArray(std::uint64_t ndim, const std::uint64_t* dims, ryClassID cls,
                                              ryComplexity cx, int count, ryArray** candidates);
// M by N double with ones on the diagonal.
ryArray* ryEye(std::uint64_t m, std::uint64_t n);
// M by N double whose every element is value, or (value, imag) when complex.
ryArray* ryOnes(double value, double imag, int complex_flag, std::uint64_t m, std::uint64_t n);
// Zero-filled M by N double (M and N sign-extended) in local scope, owned by
// the caller; NULL on any failure in every mode.
ryArray* ryFastZeros(int complex_flag, int m, int n);
// A 0 by 0 array of class 0 in local scope, not on the array list; NULL when
// memory runs out, other exceptions pass.
ryArray* ryCreateEmptyUnknownArrayNotOnArrayList();
// The reusable flag. Setting it succeeds only for an unshared array with a
// data block, referenced at most once, not global, sparse or an opaque
// giblet, in local or temporary scope; otherwise the flags stay unchanged.
bool ryIsReusable(const ryArray* a);
void rySetReusable(ryArray* a, bool on);

}  // namespace matrix::detail::noninlined::ry_array_api

// matrix::createStackStruct and matrix::ryCreateStackStruct are declared with
// the start-up functions in ry/module.h.
