// Scalar subscripted assignment: A(i, j, ...) = x for a value of a built-in
// type at zero-based subscripts, growing A with zero fill where a subscript
// lies past it. No subscript arrays, index lists or conversion: the overload
// names the element type, and an array of another class is refused.
#include <complex>
#include <cstring>

#include "access/accessors.h"
#include "data/complex/storage.h"
#include "errors/raise.h"
#include "indexing/assignment.h"
#include "indexing/index_list.h"
#include "indexing/resize.h"
#include "ry/indexing.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

// The primary template is declared and left undefined, so a type without a row below fails to
// compile instead of getting a default class.
template <class T>
struct ValueClass;
// complex_storage follows is_numeric_class for the class id. assign_real tests it at compile time,
// so a class that cannot hold complex data gets no branch for it.
#define RY_VALUE_CLASS(T, C)                              \
    template <>                                           \
    struct ValueClass<T> {                                \
        static constexpr int id = C;                      \
        static constexpr bool complex_storage = matrix::detail::is_numeric_class(C); \
    };
RY_VALUE_CLASS(bool, ryLOGICAL_CLASS)
RY_VALUE_CLASS(char16_t, ryCHAR_CLASS)
RY_VALUE_CLASS(signed char, ryINT8_CLASS)
RY_VALUE_CLASS(unsigned char, ryUINT8_CLASS)
RY_VALUE_CLASS(short, ryINT16_CLASS)
RY_VALUE_CLASS(unsigned short, ryUINT16_CLASS)
RY_VALUE_CLASS(int, ryINT32_CLASS)
RY_VALUE_CLASS(unsigned int, ryUINT32_CLASS)
RY_VALUE_CLASS(long, ryINT64_CLASS)
RY_VALUE_CLASS(unsigned long, ryUINT64_CLASS)
RY_VALUE_CLASS(float, rySINGLE_CLASS)
RY_VALUE_CLASS(double, ryDOUBLE_CLASS)
#undef RY_VALUE_CLASS
static_assert(sizeof(long) == 8 && sizeof(bool) == 1, "element widths of the overloads");

// Runs once a subscript is known to lie past its extent, and raises when the growth would have to
// be spread over several folded dimensions. Returning without an error means the growth may go
// ahead.
void checkScalarAssignmentGrowth(const ryArray_tag* a, const Extents& folded, const std::size_t* subs, std::size_t n)
{
    const std::size_t nd = a->number_of_dims();
    if (nd == 2) {
        // Two subscripts name both dimensions, and a linear index into a vector, scalar or empty
        // matrix has an obvious direction: {4} on a 1x3 passes here. On a 2x3 matrix {6} goes on
        // to the last test, where 6 < 7 raises.
        if (n >= 2 || a->dim(0) <= 1 || a->dim(1) <= 1) {
            return;
        }
    } else {
        if (n >= nd) {
            return;
        }
        std::size_t ones = 0;
        for (std::size_t i = 0; i < nd; ++i) {
            ones += a->dim(i) == 1 ? 1 : 0;
        }
        // The vector rule for more dimensions: a linear index may grow the array when all
        // dimensions but one are 1. A 1x1x4 array has two ones, which equals 3 - 1.
        if (n == 1 && ones == nd - 1) {
            return;
        }
    }
    // Earlier subscripts own a dimension each and may grow freely; it is the last one, standing
    // for the folded rest, that may not. For a 2x3x4 array with two subscripts the extents are {2,
    // 12}: {4, 5} passes, {0, 12} raises.
    if (folded[n - 1] < subs[n - 1] + 1) {
        ryErrMsgId("NUMORA:indexed_matrix_cannot_be_resized", NUMORA::matrix::ambiguousArrayGrowth{});
    }
}

}  // namespace

// Turns the subscripts into the zero-based position of the element, growing the array first when
// needed. The argument checks and the growth check come before the resize, so a refusal by them
// leaves the array as it was.
std::uint64_t scalarAssignmentPosition(ryArray_tag* a, const std::size_t* subs, std::size_t n, int cls, bool* grew)
{
    // Must come first: the code below reads subs[n - 1], which would wrap for n = 0.
    if (n == 0) {
        ryErrMsgId(NUMORA::legacy_two_part::nindexIsZero{});
    }
    // The value is written at the overload's width: an array of another
    // class (or sparse, or a colon object) would be written past its data.
    if (a->class_id_ != cls || a->is_sparse() || a->has_flag(flags::colon_object) ||
        a->has_flag(flags::opaque_dims_incomplete)) {
        ryErrMsgId(NUMORA::index::classMismatch{});
    }
    for (std::size_t i = 0; i < n; ++i) {
        // Positions are below 2^48 - 1, so subs[i] + 1 never wraps.
        if (subs[i] >= max_index) {
            ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
        }
    }
    Extents folded = foldDimensions(a, n);
    std::size_t k = 0;
    // Stops at the first subscript past its extent. k == n afterwards means that all of them fit
    // and nothing is resized.
    while (k < n && folded[k] >= subs[k] + 1) {
        ++k;
    }
    const Extents* d = &folded;
    Extents grown;
    if (k < n) {
        checkScalarAssignmentGrowth(a, folded, subs, n);
        grown.resize(n);
        for (std::size_t i = 0; i < n; ++i) {
            // The larger value per dimension, so that growth in one never shrinks another: extents
            // {3, 4} with subscripts {4, 1} become {5, 4}.
            grown[i] = std::max<std::uint64_t>(subs[i] + 1, folded[i]);
        }
        resizeArrayData(a, n, folded.data(), grown.data(), false, nullptr);
        // The strides below must come from the new extents, because the resize has changed where
        // each column starts.
        d = &grown;
    }
    // A null grew is accepted; both assign functions below pass one.
    if (grew != nullptr) {
        *grew = k < n;
    }
    // Evaluates the column-major position from the last subscript inwards: {1, 2} in a 3x4 array
    // gives 2, then 1 + 3 * 2 = 7. The loop tests i before decrementing it, so one subscript runs
    // no pass and the unsigned counter is not used after wrapping.
    std::uint64_t pos = subs[n - 1];
    for (std::size_t i = n - 1; i-- > 0;) {
        pos = subs[i] + (*d)[i] * pos;
    }
    return pos;
}

namespace {

// Marks a real double with one element as scalar_double. It runs last in each assignment because
// freeing the imaginary part can change the result of is_complex().
void finish(ryArray_tag* a)
{
    if (a->class_id_ == ryDOUBLE_CLASS && !a->is_complex() && a->numel() == 1) {
        a->set_flag(flags::scalar_double);
    }
}

template <class T>
void assign_real(ryArray_tag* a, const std::size_t* subs, std::size_t n, T value)
{
    // pdata_ may be read only after this call and the next: a resize can replace the storage, and
    // the data must belong to this array before it is written.
    const std::uint64_t pos = scalarAssignmentPosition(a, subs, n, ValueClass<T>::id, nullptr);
    own_data_before_write(a);
    if constexpr (ValueClass<T>::complex_storage) {
        if (a->is_complex()) {
            // Complex data is interleaved, real part first, so position 3 occupies entries 6 and
            // 7.
            T* p = static_cast<T*>(a->pdata_) + 2 * pos;
            p[0] = value;
            // Without this store the old imaginary part would stay attached to the new real value.
            // Clearing it may remove the last nonzero one, hence the call that follows.
            p[1] = T{};
            api::ryFreeImagIfZero(a);
            finish(a);
            return;
        }
    }
    static_cast<T*>(a->pdata_)[pos] = value;
    finish(a);
}

template <class T>
void assign_complex(ryArray_tag* a, const std::size_t* subs, std::size_t n, const std::complex<T>& value)
{
    const std::uint64_t pos = scalarAssignmentPosition(a, subs, n, ValueClass<T>::id, nullptr);
    own_data_before_write(a);
    // Negative zero compares equal to zero, so its sign is lost when the target is real. A NaN
    // imaginary part does not, and makes the array complex.
    const bool zero_imag = value.imag() == T{};
    if (!a->is_complex()) {
        if (zero_imag) {
            static_cast<T*>(a->pdata_)[pos] = value.real();
            finish(a);
            return;
        }
        // Must precede the address computation below: it changes the layout, moving the element
        // from entry pos to entry 2 * pos.
        api::ryInflateRealToComplex(a);
    }
    T* p = static_cast<T*>(a->pdata_) + 2 * pos;
    p[0] = value.real();
    p[1] = value.imag();
    // A nonzero imaginary part keeps a larger array complex, so the check for an all-zero
    // imaginary part is skipped there.
    if (a->numel() == 1 || zero_imag) {
        api::ryFreeImagIfZero(a);
    }
    finish(a);
}

}  // namespace
}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {

// One overload per exact element type, so overload resolution picks the class that the array must
// have.
#define RY_SCALAR_ASSIGNMENT(T)                                                                             \
    void ryScalarSubscriptedAssignment(ryArray_tag* a, const std::size_t* subs, std::size_t n, T value)     \
    {                                                                                                       \
        matrix::indexing::assign_real<T>(a, subs, n, value);                                                \
    }
RY_SCALAR_ASSIGNMENT(bool)
RY_SCALAR_ASSIGNMENT(char16_t)
RY_SCALAR_ASSIGNMENT(signed char)
RY_SCALAR_ASSIGNMENT(unsigned char)
RY_SCALAR_ASSIGNMENT(short)
RY_SCALAR_ASSIGNMENT(unsigned short)
RY_SCALAR_ASSIGNMENT(int)
RY_SCALAR_ASSIGNMENT(unsigned int)
RY_SCALAR_ASSIGNMENT(long)
RY_SCALAR_ASSIGNMENT(unsigned long)
RY_SCALAR_ASSIGNMENT(float)
RY_SCALAR_ASSIGNMENT(double)
#undef RY_SCALAR_ASSIGNMENT

void ryScalarSubscriptedAssignment(ryArray_tag* a, const std::size_t* subs, std::size_t n,
                                   const std::complex<float>& value)
{
    matrix::indexing::assign_complex<float>(a, subs, n, value);
}

void ryScalarSubscriptedAssignment(ryArray_tag* a, const std::size_t* subs, std::size_t n,
                                   const std::complex<double>& value)
{
    matrix::indexing::assign_complex<double>(a, subs, n, value);
}

}  // namespace matrix::detail::noninlined::ry_array_api
