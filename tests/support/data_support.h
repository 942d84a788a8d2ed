// Makers and checks shared by the data suites.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "errors/raise.h"
#include "except/except.h"
#include "support/error_id.h"

namespace data_test {

using matrix::unique_ryarray_ptr;

using test_support::error_id;

// An m by n full array of class c holding the given values, converted from
// double by a plain cast (complex: interleaved pairs in values).
template <class T>
unique_ryarray_ptr full(ryClassID c, std::uint64_t m, std::uint64_t n, std::initializer_list<T> values,
                        bool complex = false)
{
    const std::uint64_t dims[2] = {m, n};
    unique_ryarray_ptr a = matrix::detail::do_create_numeric({dims, 2}, c, complex ? ryCOMPLEX : ryREAL);
    if (values.size() != 0) {
        std::memcpy(a->pdata_, values.begin(), values.size() * sizeof(T));
    }
    return a;
}

template <class T>
std::vector<T> values_of(const ryArray_tag* a, std::size_t n)
{
    const T* p = static_cast<const T*>(a->pdata_);
    return std::vector<T>(p, p + n);
}

}  // namespace data_test
