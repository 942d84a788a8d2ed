// Makers and checks shared by the shape-operation suites.
#pragma once
#include "support/error_id.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "except/except.h"
#include "support/warning_log.h"

namespace shape_test {

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;

using ry_test::take_warnings;

using test_support::raised;

inline unique_ryarray_ptr make(std::initializer_list<std::uint64_t> dims, ryClassID cls = ryDOUBLE_CLASS,
                               ryComplexity cx = ryREAL)
{
    // The span only views the braced list, which lives until the caller's full expression ends, so
    // it stays valid throughout this call.
    return matrix::detail::do_create_numeric(std::span<const std::uint64_t>(dims.begin(), dims.size()), cls, cx);
}

// A real double row with the given values.
inline unique_ryarray_ptr row(std::initializer_list<double> v)
{
    unique_ryarray_ptr a = make({1, v.size()});
    // The byte copy relies on make's defaults, real and double: {1, 2, 3} gives a 1-by-3 array and
    // copies 24 bytes. An empty list gives 1-by-0 and copies nothing.
    std::memcpy(a->pdata_, v.begin(), v.size() * sizeof(double));
    return a;
}

inline unique_ryarray_ptr scalar(double v) { return row({v}); }

// T is not checked against the array's class, so the caller must name the stored element type. The
// pointer is borrowed and must not outlive the handle's array.
template <class T>
T* data(const unique_ryarray_ptr& a)
{
    return static_cast<T*>(a->pdata_);
}

inline std::vector<std::uint64_t> dims_of(const ryArray_tag* a)
{
    std::vector<std::uint64_t> d;
    // Reads sizes through dim(k), so arrays with more than two dimensions are covered too.
    for (std::size_t k = 0; k < a->number_of_dims(); ++k) {
        d.push_back(a->dim(k));
    }
    return d;
}

// Takes a result in temporary scope over into an owning handle.
inline unique_ryarray_ptr own(ryArray_tag* a)
{
    // A null result skips the scope change and comes back as an empty handle.
    if (a != nullptr) {
        api::rySetArrayScope(a, ryLOCAL_SCOPE);
    }
    return unique_ryarray_ptr(a);
}

}  // namespace shape_test
