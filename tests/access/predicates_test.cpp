/*
 * Builds small array headers by hand and checks what the shape, class and value predicates answer
 * for each. A table row pairs a builder with a predicate and the expected result; the
 * parameterised test calls the builder when it runs, asks the predicate once and lets the smart
 * pointer free the header. Headers are constructed on raw storage, so the deleter has to undo that
 * construction piece by piece. Sparse headers need another constructor and have their own test
 * after the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "core/array.h"
#include "access/predicates.h"
#include "mem/mem.h"

namespace {
namespace api = matrix::detail::noninlined::ry_array_api;

// Headers built straight from the constructors; freed here because these
// tests look only at the predicates.
struct Freer {
    // Runs no destructor: it frees the blocks the header points to, then returns the raw storage
    // that make and the sparse test took with ::operator new.
    void operator()(ryArray_tag* h) const
    {
        foundation::core::mem::aligned_heap::free(h->pdata_);
        // word1_ and word2_ are freed as heap blocks only when the header is sparse.
        if (h->is_sparse()) {
            foundation::core::mem::aligned_heap::free(h->word1_);
            foundation::core::mem::aligned_heap::free(h->word2_);
        }
        h->free_dims_list();
        ::operator delete(h);
    }
};
using Arr = std::unique_ptr<ryArray_tag, Freer>;

// T must be the in-memory element type of type_code, since values are copied in as raw bytes and
// nothing checks that the two agree.
template <class T>
Arr make(int type_code, std::vector<std::uint64_t> dims, std::vector<T> values = {})
{
    // Starts at 1 for the product: {2, 3} gives 6, a zero dimension gives 0, and an empty list
    // stays at 1, so dbl({}) asks for the bytes of one element.
    std::uint64_t n = 1;
    for (auto d : dims) {
        n *= d;
    }
    std::size_t bytes = static_cast<std::size_t>(n) * matrix::detail::element_size(type_code);
    auto* h = static_cast<ryArray_tag*>(::operator new(sizeof(ryArray_tag)));
    new (h) ryArray_tag(type_code, bytes, true, dims.data(), dims.size());
    if (!values.empty()) {
        // The smaller size wins, so surplus values are dropped and a short list leaves the tail as
        // the constructor made it.
        std::memcpy(h->pdata_, values.data(), std::min(bytes, values.size() * sizeof(T)));
    }
    return Arr(h);
}

Arr dbl(std::vector<std::uint64_t> dims, std::vector<double> v = {}) { return make<double>(ryDOUBLE_CLASS, dims, v); }
Arr row(std::vector<double> v) { return dbl({1, v.size()}, v); }

// At namespace scope, so the captureless lambdas in the table can use them.
const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Holds a builder and not a finished Arr, because gtest copies its parameters and a unique_ptr
// can't be copied.
struct Case {
    const char* what;
    std::function<Arr()> make;
    bool (*pred)(const ryArray_tag*);
    bool expected;
};

class Predicates : public ::testing::TestWithParam<Case> {};

TEST_P(Predicates, Answer)
{
    const Case& c = GetParam();
    Arr a = c.make();
    EXPECT_EQ(c.pred(a.get()), c.expected) << c.what;
}

// Neighbouring rows pin the boundaries. For ryIsIntVector -2147483648 passes and 2147483648 fails;
// ryIsIntOrUIntVector moves the upper end to 4294967295 and refuses 4294967296. Class counts as
// well as value: a uint32 [1 2] is no int vector although both values would fit. Empty shapes
// differ by predicate: 1x0 is a 2-D vector, 0x5 isn't, and an empty char row is no char vector.
INSTANTIATE_TEST_SUITE_P(
    Table, Predicates,
    ::testing::Values(
        Case{"vector 1x1x5", [] { return dbl({1, 1, 5}); }, api::ryIsVector, true},
        Case{"vector 2x3", [] { return dbl({2, 3}); }, api::ryIsVector, false},
        Case{"vector 0x0", [] { return dbl({}); }, api::ryIsVector, true},
        Case{"vector2d 1x0", [] { return dbl({1, 0}); }, api::ryIsVector2D, true},
        Case{"vector2d 0x5", [] { return dbl({0, 5}); }, api::ryIsVector2D, false},
        Case{"vector2d 1x1x5", [] { return dbl({1, 1, 5}); }, api::ryIsVector2D, false},
        Case{"scalar cell", [] { return make<double>(ryCELL_CLASS, {1, 1}); }, api::ryIsScalar, true},
        Case{"scalar 1x1x2", [] { return dbl({1, 1, 2}); }, api::ryIsScalar, false},
        Case{"char row", [] { return make<char16_t>(ryCHAR_CLASS, {1, 3}); }, api::ryIsCharVector, true},
        Case{"char column", [] { return make<char16_t>(ryCHAR_CLASS, {3, 1}); }, api::ryIsCharVector, false},
        Case{"char empty row", [] { return make<char16_t>(ryCHAR_CLASS, {1, 0}); }, api::ryIsCharVector, false},
        Case{"real [1 Inf]", [] { return row({1, inf}); }, api::ryIsRealVector, false},
        Case{"realOrInf [1 Inf]", [] { return row({1, inf}); }, api::ryIsRealOrInfVector, true},
        Case{"real [1 NaN]", [] { return row({1, nan}); }, api::ryIsRealVector, false},
        Case{"realOrInf [1 NaN]", [] { return row({1, nan}); }, api::ryIsRealOrInfVector, false},
        Case{"realInfOrNaN [1 NaN]", [] { return row({1, nan}); }, api::ryIsRealInfOrNaNVector, true},
        Case{"int [1 2 3]", [] { return row({1, 2, 3}); }, api::ryIsIntVector, true},
        Case{"int [1.5]", [] { return row({1.5}); }, api::ryIsIntVector, false},
        Case{"int [2147483648]", [] { return row({2147483648.0}); }, api::ryIsIntVector, false},
        Case{"int [-2147483648]", [] { return row({-2147483648.0}); }, api::ryIsIntVector, true},
        Case{"int int64 2^31", [] { return make<std::int64_t>(ryINT64_CLASS, {1, 1}, {std::int64_t{1} << 31}); },
             api::ryIsIntVector, false},
        Case{"int uint8", [] { return make<std::uint8_t>(ryUINT8_CLASS, {1, 2}, {200, 3}); }, api::ryIsIntVector,
             true},
        Case{"int uint32 [1 2]", [] { return make<std::uint32_t>(ryUINT32_CLASS, {1, 2}, {1, 2}); },
             api::ryIsIntVector, false},
        Case{"int complex", [] { return make<double>(ryDOUBLE_CLASS + 32, {1, 1}, {1, 0}); }, api::ryIsIntVector,
             false},
        Case{"intOrUInt [4294967295 -2147483648]", [] { return row({4294967295.0, -2147483648.0}); },
             api::ryIsIntOrUIntVector, true},
        Case{"intOrUInt [4294967296]", [] { return row({4294967296.0}); }, api::ryIsIntOrUIntVector, false},
        Case{"intOrUInt [-1.5]", [] { return row({-1.5}); }, api::ryIsIntOrUIntVector, false},
        Case{"realScalar 7", [] { return row({7}); }, api::ryIsRealScalar, true},
        Case{"realScalar [7 8]", [] { return row({7, 8}); }, api::ryIsRealScalar, false},
        Case{"complexVector real data", [] { return row({1, 2}); }, api::ryIsComplexVector, true},
        Case{"complexVector Inf imag", [] { return make<double>(ryDOUBLE_CLASS + 32, {1, 1}, {1, inf}); },
             api::ryIsComplexVector, false},
        Case{"2dNonComplex single Inf",
             [] { return make<float>(rySINGLE_CLASS, {2, 2}, {1, std::numeric_limits<float>::infinity(), 2, 3}); },
             api::ryIsFiniteNumeric2dNonComplexMatrix, true},
        Case{"2dNonComplex complex int16", [] { return make<std::int16_t>(ryINT16_CLASS + 32, {2, 2}); },
             api::ryIsFiniteNumeric2dNonComplexMatrix, false},
        Case{"finiteArray int32 3x3x3", [] { return make<std::int32_t>(ryINT32_CLASS, {3, 3, 3}); },
             api::ryIsFiniteNumericArray, true},
        Case{"finiteArray empty int32", [] { return make<std::int32_t>(ryINT32_CLASS, {0, 3}); },
             api::ryIsFiniteNumericArray, false},
        Case{"finiteDouble max", [] { return row({std::numeric_limits<double>::max()}); },
             api::ryIsFiniteDoubleArray, true},
        Case{"finiteDouble NaN", [] { return row({nan}); }, api::ryIsFiniteDoubleArray, false},
        Case{"single vector big", [] { return make<float>(rySINGLE_CLASS, {1, 1}, {3.4028235e38f}); },
             api::ryIsSingleVector, true},
        Case{"real2d 3-d", [] { return dbl({2, 2, 2}); }, api::ryIsReal2dMatrix, false},
        Case{"finite numeric vector int8 2x2", [] { return make<std::int8_t>(ryINT8_CLASS, {2, 2}); },
             api::ryIsFiniteNumericVector, false}),
    [](const ::testing::TestParamInfo<Case>& test) {
        // gtest takes only letters, digits and underscores in a test name, so "vector 1x1x5" at
        // index 0 becomes vector_1x1x5_0. The index keeps names unique when two labels differ only
        // in replaced characters.
        std::string s;
        for (const char* p = test.param.what; *p; ++p) {
            s += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        }
        return s + "_" + std::to_string(test.index);
    });

TEST(PredicatesSparse, SparseIsNotPlainNumeric)
{
    auto* h = static_cast<ryArray_tag*>(::operator new(sizeof(ryArray_tag)));
    new (h) ryArray_tag(ryDOUBLE_CLASS, 1, 3, 1, true);
    Arr a(h);
    // The predicates that look at values refuse a sparse header, while ryIsVector still accepts
    // it.
    EXPECT_FALSE(api::ryIsIntVector(a.get()));
    EXPECT_FALSE(api::ryIsRealVector(a.get()));
    EXPECT_TRUE(api::ryIsVector(a.get()));
}

}  // namespace
