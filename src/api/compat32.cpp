#include "api/compat32.h"

#include <limits>
#include <new>

#include "core/fallible_new.h"
#include "data/text/char_create.h"
#include "memory/create.h"
#include "shape/colon.h"
#include "errors/raise.h"

namespace matrix::detail {

std::uint64_t to_size_or_raise(int v)
{
    if (v < 0) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    return static_cast<std::uint64_t>(v);
}

std::shared_ptr<std::uint64_t[]> widen_int_dims(int count, const int* dims)
{
    if (count < 0) {
        throw std::bad_alloc();
    }
    std::shared_ptr<std::uint64_t[]> list(fallible_new_array<std::uint64_t>(static_cast<std::size_t>(count)));
    for (int i = 0; i < count; ++i) {
        list[static_cast<std::size_t>(i)] = to_size_or_raise(dims[i]);
    }
    return list;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_compat_32_api {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::to_size_or_raise;

namespace {
// The dimension list handed to the 64-bit side and its count widened with
// its sign.
struct WideDims {
    std::shared_ptr<std::uint64_t[]> list;
    std::uint64_t count;
    WideDims(int n, const int* dims)
        : list(dims != nullptr && n != 0 ? matrix::detail::widen_int_dims(n, dims) : nullptr),
          count(static_cast<std::uint64_t>(static_cast<std::int64_t>(n)))
    {
    }
};

template <class Create>
ryArray_tag* array_creator(Create&& create)
{
    try {
        return create();
    } catch (...) {
        matrix::detail::rethrow_if_mode_one();
        return nullptr;
    }
}
}  // namespace

ryArray_tag* ryCreateCellMatrix(int m, int n)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateCellMatrix(mm, nn);
}

ryArray_tag* ryCreateDoubleMatrix(int m, int n, ryComplexity cx)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateDoubleMatrix(mm, nn, cx);
}

ryArray_tag* ryCreateStructMatrix(int m, int n, int nfields, const char** names)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateStructMatrix(mm, nn, nfields, names);
}

ryArray_tag* ryCreateNumericMatrix(int m, int n, ryClassID cls, ryComplexity cx)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n);
    return api::ryCreateNumericMatrix(mm, nn, cls, cx);
}

ryArray_tag* ryCreateSparse(int m, int n, int nzmax, ryComplexity cx)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n), zz = to_size_or_raise(nzmax);
    return api::ryCreateSparse(mm, nn, zz, cx);
}

ryArray_tag* ryCreateSparseLogicalMatrix(int m, int n, int nzmax)
{
    const std::uint64_t mm = to_size_or_raise(m), nn = to_size_or_raise(n), zz = to_size_or_raise(nzmax);
    return api::ryCreateSparseLogicalMatrix(mm, nn, zz);
}

ryArray_tag* ryCreateLogicalMatrix(unsigned m, unsigned n) { return api::ryCreateLogicalMatrix(m, n); }

ryArray_tag* ryCreateCharMatrixFromStrings(int count, const char** strings)
{
    return api::ryCreateCharMatrixFromStrings(to_size_or_raise(count), strings);
}

ryArray_tag* ryCreateCellArray(int count, const int* dims)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateCellArray(d.count, d.list.get());
    });
}

ryArray_tag* ryCreateCharArray(int count, const int* dims)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateCharArray(d.count, d.list.get());
    });
}

ryArray_tag* ryCreateLogicalArray(int count, const int* dims)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateLogicalArray(d.count, d.list.get());
    });
}

ryArray_tag* ryCreateStructArray(int count, const int* dims, int nfields, const char** names)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateStructArray(d.count, d.list.get(), nfields, names);
    });
}

ryArray_tag* ryCreateNumericArray(int count, const int* dims, ryClassID cls, ryComplexity cx)
{
    return array_creator([&] {
        WideDims d(count, dims);
        return api::ryCreateNumericArray(d.count, d.list.get(), cls, cx);
    });
}

}  // namespace matrix::detail::noninlined::ry_array_compat_32_api
