// Shared helpers of the text suites.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/destroy.h"

namespace text_test {

using Arr = matrix::unique_ryarray_ptr;

inline std::u16string units_of(const ryArray_tag* a)
{
    if (a == nullptr || a->pdata_ == nullptr) {
        return {};
    }
    // The explicit length keeps embedded zero units and means the data needs no terminator.
    return std::u16string(static_cast<const char16_t*>(a->pdata_), a->numel());
}

// Unlike units_of, this needs a non-null array; a 2 x 3 one gives {2, 3}.
inline std::vector<std::uint64_t> dims_of(const ryArray_tag* a)
{
    std::vector<std::uint64_t> d;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        d.push_back(a->dim(i));
    }
    return d;
}

}  // namespace text_test
