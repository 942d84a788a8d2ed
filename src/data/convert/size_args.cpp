// Size and index arguments: doubles read as indices and dimensions the way
// the environment's functions read them.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "core/array.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "except/except.h"
#include "memory/destroy.h"
#include "ry/convert.h"

namespace matrix::detail::noninlined::ry_array_api {

// ryGetDims passes the caller's std::size_t slots to checked_numel through a pointer cast, so both
// types must have the same width.
static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "dimensions are 64-bit");

namespace {

// The largest index: 2^48 - 1.
constexpr double max_index = 281474976710655.0;

[[noreturn]] void non_integer() { ryErrMsgId("NUMORA:NonIntegerInput", NUMORA::matrix::nonIntegerInput()); }
[[noreturn]] void non_real() { ryErrMsgId("NUMORA:NonIntegerInput", NUMORA::matrix::nonRealInput()); }

bool is_full_double(const ryArray_tag* a)
{
    return a != nullptr && a->class_id_ == ryDOUBLE_CLASS && !a->is_sparse();
}

// The size arguments as full double, for the time of one call: converted
// copies are destroyed with the holder, the arguments themselves never.
class full_double_args {
public:
    full_double_args(std::size_t nargs, const ryArray_tag* const* args) : args_(args), converted_(nargs, nullptr)
    {
        for (std::size_t i = 0; i < nargs; ++i) {
            if (args[i] == nullptr) {
                ryErrMsgId(NUMORA::indices::notFullDouble());
            }
            converted_[i] = ryMustBeFullDouble(args[i]);
            if (converted_[i] == nullptr) {
                // Only an exhausted conversion outside library mode gives
                // nothing.
                throw foundation::core::except::bad_alloc();
            }
        }
    }
    ~full_double_args()
    {
        for (std::size_t i = 0; i < converted_.size(); ++i) {
            // A pointer equal to the argument means no copy was made and the array still belongs
            // to the caller; destroying it here would free the caller's data.
            if (converted_[i] != nullptr && converted_[i] != args_[i]) {
                matrix::destroyArray(converted_[i]);
            }
        }
    }
    full_double_args(const full_double_args&) = delete;
    full_double_args& operator=(const full_double_args&) = delete;

    const ryArray_tag* operator[](std::size_t i) const { return converted_[i]; }

private:
    const ryArray_tag* const* args_;
    std::vector<ryArray_tag*> converted_;
};

}  // namespace

std::size_t ryCheckIndex(double d)
{
    // Tested before finiteness, so -infinity gives 0 like any other negative, while NaN compares
    // false here and is rejected below.
    if (d < 0) {
        return 0;
    }
    if (!std::isfinite(d)) {
        ryErrMsgId(NUMORA::legacy_two_part::nonaninf());
    }
    // The bound must come before the cast, since converting a double too large for std::size_t is
    // undefined.
    if (d > max_index) {
        ryErrMsgId(NUMORA::legacy_two_part::pmaxsize());
    }
    // The cast drops a fraction, 2.7 giving 2; a caller that needs whole numbers has to compare
    // the result with d, as ryArgMustBeIndices does.
    return static_cast<std::size_t>(d);
}

void ryArgMustBeIndices(const ryArray_tag* a, std::size_t n, std::size_t* out)
{
    // Another class's bytes read as doubles would be indices nobody gave.
    if (!is_full_double(a)) {
        ryErrMsgId(NUMORA::indices::notFullDouble());
    }
    const std::uint64_t c = completed(a)->numel();
    if (c == n) {
        if (a->is_complex()) {
            ryErrMsgId(NUMORA::legacy_two_part::obsoleteComplexInput());
        }
        const auto* p = static_cast<const double*>(a->pdata_);
        for (std::size_t i = 0; i < n; ++i) {
            const double d = p[i];
            // Negatives are settled before the whole-number test, which would otherwise reject
            // them: -3 becomes 0, and 0 differs from -3.
            if (d < 0) {
                out[i] = 0;
                continue;
            }
            out[i] = ryCheckIndex(d);
            // Values up to 2^48 - 1 convert back to double exactly, so a difference means a
            // fraction: 2.5 is stored as 2 and then raises.
            if (static_cast<double>(out[i]) != d) {
                non_integer();
            }
        }
        return;
    }
    // An empty array stands for n zeros, so an empty size argument among several gives a dimension
    // of 0.
    if (c == 0) {
        for (std::size_t i = 0; i < n; ++i) {
            out[i] = 0;
        }
        return;
    }
    if (c > n) {
        ryErrMsgId(NUMORA::legacy_two_part::NonScalarInput());
    }
    // Reached with at least one element but fewer than n, such as 2 elements for n = 3.
    ryErrMsgId(NUMORA::legacy_two_part::badopt());
}

// The caller's dims needs room for two entries, for nargs entries, or for as many as a single
// vector argument has elements; nothing here checks it. A single 3 gives 3 by 3 and returns 9,
// while a single row 2, 3, 4 gives three dimensions and returns 24.
std::size_t ryGetDims(std::size_t nargs, const ryArray_tag* const* args, std::size_t* dims, std::size_t* ndims)
{
    if (nargs == 0) {
        dims[0] = 1;
        dims[1] = 1;
        *ndims = 2;
        return 1;
    }
    const full_double_args full(nargs, args);
    if (nargs >= 2) {
        for (std::size_t i = 0; i < nargs; ++i) {
            ryArgMustBeIndices(full[i], 1, &dims[i]);
        }
        *ndims = nargs;
    } else {
        const ryArray_tag* v = full[0];
        const std::uint64_t c = v->numel();
        // Emptiness is tested before the shape, so a 0 by 3 argument gives 0 by 0 instead of
        // failing the row test.
        if (c == 0) {
            dims[0] = 0;
            dims[1] = 0;
            *ndims = 2;
        } else if (v->number_of_dims() != 2 || v->dim(0) != 1) {
            non_real();
        } else if (c == 1) {
            ryArgMustBeIndices(v, 1, &dims[0]);
            dims[1] = dims[0];
            *ndims = 2;
        } else {
            ryArgMustBeIndices(v, c, dims);
            *ndims = c;
        }
    }
    return checked_numel(reinterpret_cast<const std::uint64_t*>(dims), *ndims);
}

// k is the 1-based position among n subscripts. For a 2 by 3 by 4 array, position 2 of 2 gives 3 *
// 4 = 12, position 2 of 3 gives 3, and position 4 gives 1.
double ryGetEnd(const ryArray_tag* a, std::size_t k, std::size_t n)
{
    if (k == 0) {
        ryErrMsgId(NUMORA::indices::badPosition());
    }
    ryArray_tag* m = completed(a);
    const std::size_t d = m->number_of_dims();
    if (k > d) {
        return 1.0;
    }
    if (k == n && k < d) {
        // The trailing dimensions fold into the last subscript.
        return static_cast<double>(saturating_product(m->get_dimensions() + (k - 1), d - (k - 1)));
    }
    return static_cast<double>(m->dim(k - 1));
}

}  // namespace matrix::detail::noninlined::ry_array_api
