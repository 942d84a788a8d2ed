// Makers and probes shared by the indexing suites.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/array.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "except/except.h"
#include "indexing/index_list.h"
#include "support/warning_log.h"

namespace ixt {

using matrix::unique_ryarray_ptr;
using matrix::indexing::BadSubscriptHandler;
using matrix::indexing::IndicesType;

using ry_test::take_warnings;

// T must have the element size of cls, and values must not hold more than the array does, since
// the copy length comes from values alone. Complex data needs two values per element, as real and
// imaginary pairs. Without values the array stays as it was created.
template <class T>
unique_ryarray_ptr make(ryClassID cls, std::vector<std::uint64_t> dims, const std::vector<T>& values,
                        ryComplexity cx = ryREAL)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(dims, cls, cx);
    if (!values.empty()) {
        std::memcpy(a->pdata_, values.data(), values.size() * sizeof(T));
    }
    return a;
}
inline unique_ryarray_ptr row(std::vector<double> v)
{
    return make<double>(ryDOUBLE_CLASS, {1, static_cast<std::uint64_t>(v.size())}, v);
}
inline unique_ryarray_ptr text(const std::u16string& s)
{
    // The braces make a two-entry list, one row by the string's length. Each character takes the
    // two bytes copied below.
    std::vector<std::uint64_t> d{1, s.size()};
    unique_ryarray_ptr a = matrix::detail::do_create_char(d, true);
    std::memcpy(a->pdata_, s.data(), s.size() * 2);
    return a;
}
inline unique_ryarray_ptr mask(std::vector<std::uint8_t> v)
{
    return make<std::uint8_t>(ryLOGICAL_CLASS, {1, static_cast<std::uint64_t>(v.size())}, v);
}
// An m x n sparse array of cls with the given (row, column) entries, in
// column order, each stored with value 1.
unique_ryarray_ptr sparse(ryClassID cls, std::uint64_t m, std::uint64_t n,
                          const std::vector<std::pair<std::uint64_t, std::uint64_t>>& entries);

// The identifier carried and the identifier reported, or "" when f returns.
struct Raised {
    std::string carried, reported, text;
};
// Catches only exceptions that carry a message identifier; others, Recorded among them, pass
// through to the test.
Raised raised(const std::function<void()>& f);

// A handler that records what it is asked to report and throws Recorded.
struct Recorded {
    std::string what;
    std::size_t position;
    int indices_type;
};
// Throws a plain struct, so a test can catch Recorded and see which report was chosen and for
// which position. The value -1 marks reports that receive no indices type.
class RecordingHandler : public BadSubscriptHandler {
public:
    [[noreturn]] void ThrowInvalidIndexError() const override { throw Recorded{"invalid", position(), -1}; }
    [[noreturn]] void ThrowIndexTooLargeError() const override { throw Recorded{"too-large", position(), -1}; }
    [[noreturn]] void ThrowIndexExceedsDimensionsError(IndicesType t) const override
    {
        throw Recorded{"exceeds", position(), static_cast<int>(t)};
    }
    [[noreturn]] void ThrowIndexTooLargeOrIndexExceedsDimension(IndicesType t) const override
    {
        throw Recorded{"too-large-or-exceeds", position(), static_cast<int>(t)};
    }
};

inline BadSubscriptHandler handler_for(std::size_t n = 1)
{
    BadSubscriptHandler h;
    h.InitializeInvalidIndexHandler(n, 1);
    return h;
}

using Dims = std::vector<std::uint64_t>;

// Copies the full dimension list, so a comparison also checks the number of dimensions.
inline Dims dims_of(const ryArray_tag* a)
{
    Dims d;
    for (std::size_t i = 0; i < a->number_of_dims(); ++i) {
        d.push_back(a->dim(i));
    }
    return d;
}
inline unique_ryarray_ptr doubles(Dims d, const std::vector<double>& v = {})
{
    return make<double>(ryDOUBLE_CLASS, std::move(d), v);
}
// A double array of the dimensions holding 1, 2, 3, ... in column order.
inline unique_ryarray_ptr iota1(Dims d)
{
    // Starts at 1 for the product; one zero extent makes it 0, and the array then gets no values.
    std::uint64_t n = 1;
    for (auto x : d) {
        n *= x;
    }
    std::vector<double> v(n);
    for (std::uint64_t i = 0; i < n; ++i) {
        v[i] = static_cast<double>(i + 1);
    }
    return doubles(std::move(d), v);
}

// The caller gives the count, which must not exceed what the array holds, and T must match the
// stored type. For complex data n counts doubles, not pairs.
template <class T>
std::vector<T> data_of(const ryArray_tag* a, std::size_t n)
{
    const auto* p = static_cast<const T*>(a->pdata_);
    return std::vector<T>(p, p + n);
}

}  // namespace ixt
