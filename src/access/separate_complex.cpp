// The separate-complex forms of the accessors and setters: they make the
// view current (or write it back) and then do what the interleaved form does.
#include "access/accessors.h"
#include "access/setters.h"
#include "data/complex/sc_view.h"

namespace matrix::detail::noninlined::ry_array_compat_sc_api {

std::size_t ryGetElementSize(const ryArray_tag* a)
{
    if (a == nullptr) {
        return 0;
    }
    const std::size_t s = ry_array_api::ryGetElementSize(a);
    return a->is_complex() ? s / 2 : s;
}

void rySetM(ryArray_tag* a, std::size_t m)
{
    split_before_shape_change(a);
    ry_array_api::rySetM(a, m);
}

void rySetNzmax(ryArray_tag* a, std::uint64_t nzmax)
{
    split_before_shape_change(a);
    ry_array_api::rySetNzmax(a, nzmax);
}

void rySetN(ryArray_tag* a, std::uint64_t n)
{
    split_before_shape_change(a);
    ry_array_api::rySetN(a, n);
}

int rySetDimensions(ryArray_tag* a, const std::uint64_t* dims, std::size_t ndim)
{
    split_before_shape_change(a);
    return ry_array_api::rySetDimensions(a, dims, ndim);
}

void rySetProperty(ryArray_tag* a, ztIndex i, const char* name, const ryArray_tag* value)
{
    updateInterleavedData(value);
    ry_array_api::rySetProperty(a, i, name, value);
}

}  // namespace matrix::detail::noninlined::ry_array_compat_sc_api
