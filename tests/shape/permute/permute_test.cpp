// Permute: order-vector checks, the shared no-move case, the numeric kernel
// against the subscript definition, and the element-aware container paths.
#include <random>

#include "access/accessors.h"
#include "shape/colon.h"
#include "shape/kernels/permute_kernels.h"
#include "shape/permute/permute.h"
#include "support/shape_support.h"

namespace {

using namespace shape_test;

// The returned owner frees the result, so a test may drop it inside a raised() lambda. Order
// entries are 1-based dimension numbers, so {3, 1, 2} makes the source's third dimension the first
// of the result.
unique_ryarray_ptr permuted(const unique_ryarray_ptr& a, const unique_ryarray_ptr& order)
{
    return own(api::ryPermuteFcn(a.get(), order.get()));
}

// Builds a 1 by n single row for order vectors whose class matters. An initializer list is
// contiguous, so one memcpy of n * sizeof(float) bytes fills the array.
unique_ryarray_ptr single_row(std::initializer_list<float> v)
{
    unique_ryarray_ptr a = make({1, v.size()}, rySINGLE_CLASS);
    std::memcpy(a->pdata_, v.begin(), v.size() * sizeof(float));
    return a;
}

// Every order in the table is applied to the same 2 by 3 array. Each must raise exactly its
// identifier and leave no warning behind, so a refused order is not also reported as a rounded
// one.
TEST(Permute, OrderChecksInTheirOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    unique_ryarray_ptr a = make({2, 3});
    struct Case {
        const char* name;
        unique_ryarray_ptr order;
        const char* want;
    };
    // 'a' is 97, which would be out of range as a dimension number too. Expecting badIndexType
    // therefore pins the class check ahead of the value checks.
    unique_ryarray_ptr ab = matrix::detail::do_create_char(std::vector<std::uint64_t>{1, 2}, true);
    data<std::uint16_t>(ab)[0] = 'a';
    data<std::uint16_t>(ab)[1] = 'b';
    unique_ryarray_ptr i8 = make({1, 2}, ryINT8_CLASS);
    data<std::int8_t>(i8)[0] = -1;
    data<std::int8_t>(i8)[1] = 2;
    unique_ryarray_ptr cs = make({1, 2}, rySINGLE_CLASS, ryCOMPLEX);
    // The arrays built above are moved in because their owners cannot be copied, so ab, i8 and cs
    // are empty from here on. In {1, 1, 5} the repeat at the second entry must win over the
    // out-of-range 5. In {1.4, 1} the first entry rounds to 1 and then collides with the second,
    // whereas the single value 1.5 is refused outright.
    Case cases[] = {
        {"char", std::move(ab), "NUMORA:permute:badIndexType"},
        {"too few", row({2}), "NUMORA:permute:tooFewIndices"},
        {"repeated", row({1, 1}), "NUMORA:permute:repeatedIndex"},
        {"repeat before range", row({1, 1, 5}), "NUMORA:permute:repeatedIndex"},
        {"zero", row({0, 1}), "NUMORA:permute:badIndex"},
        {"beyond", row({3, 1}), "NUMORA:permute:badIndex"},
        {"negative", row({-1, 1}), "NUMORA:permute:badIndex"},
        {"NaN", row({nan, 1}), "NUMORA:permute:badIndex"},
        {"huge", row({1e300, 1}), "NUMORA:permute:badIndex"},
        {"2^64", row({18446744073709551616.0, 1}), "NUMORA:permute:badIndex"},
        {"rounds to repeat", row({1.4, 1}), "NUMORA:permute:repeatedIndex"},
        {"single fraction", single_row({1.5f, 2}), "NUMORA:permute:badIndex"},
        {"int8 negative", std::move(i8), "NUMORA:permute:badIndex"},
        {"complex single", std::move(cs), "NUMORA:permute:badIndex"},
    };
    for (auto& c : cases) {
        // Taking the warnings also clears them, so the check after the call sees only what this
        // case produced.
        take_warnings();
        EXPECT_EQ(raised([&] { permuted(a, c.order); }), c.want) << c.name;
        EXPECT_TRUE(take_warnings().empty()) << c.name;
    }
    // The order {2, 1} is valid here, so the error can only come from the class of the array being
    // permuted.
    unique_ryarray_ptr fh = make({1, 1}, ryFUNCTION_CLASS);
    EXPECT_EQ(raised([&] { permuted(fh, row({2, 1})); }), "NUMORA:permute:unsupportedType");
}

// A colon-object order vector acts by its values, not its stored record; a
// long order vector is checked in linear time.
TEST(Permute, ColonAndLongOrderVectors)
{
    unique_ryarray_ptr a = make({2, 3});
    for (int k = 0; k < 6; ++k) {
        data<double>(a)[k] = k;
    }
    // Start 2, step -1, stop 1 stands for [2 1], so this is a plain transpose of the 2 by 3 array.
    unique_ryarray_ptr down = matrix::create_colon_object(2, -1, 1);
    unique_ryarray_ptr b = permuted(a, down);
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{3, 2}));
    // Linear element 1 of the 3 by 2 result is B(2,1), which is A(1,2). In the source that sits at
    // offset 0 + 2 * 1 = 2 and holds 2.
    EXPECT_EQ(data<double>(b)[1], 2.0);

    // Far more entries than the array has dimensions is allowed, since the extra dimensions have
    // size 1. Comparing each entry with all earlier ones would cost about 2 * 10^10 comparisons at
    // this length.
    const std::uint64_t n = 200000;
    unique_ryarray_ptr order = make({1, n});
    for (std::uint64_t k = 0; k < n; ++k) {
        data<double>(order)[k] = static_cast<double>(k + 1);
    }
    // The order is 1 to n with only the last entry changed to 1, so the repeat cannot be found
    // before the whole vector has been scanned.
    data<double>(order)[n - 1] = 1;
    EXPECT_EQ(raised([&] { permuted(a, order); }), "NUMORA:permute:repeatedIndex");
}

// A double order that is merely inexact is still used: the permutation goes ahead and exactly one
// warning is recorded. Contrast the refused orders in OrderChecksInTheirOrder.
TEST(Permute, NonIntegralAndComplexOrdersWarn)
{
    unique_ryarray_ptr a = make({2, 3});
    for (int k = 0; k < 6; ++k) {
        data<double>(a)[k] = k;
    }
    take_warnings();
    // 1.6 rounds to 2, giving the order [2 1].
    unique_ryarray_ptr b = permuted(a, row({1.6, 1}));
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{"NUMORA:permute:nonIntegerIndex"}));
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(data<double>(b)[1], 2.0);  // B(2,1) = A(1,2)

    // Whether the parts are stored interleaved or one after the other, these writes give real
    // parts 2 and 1 and a first imaginary part of 1. The order used is therefore [2 1] with a
    // nonzero imaginary part to warn about.
    unique_ryarray_ptr c = make({1, 2}, ryDOUBLE_CLASS, ryCOMPLEX);
    data<double>(c)[0] = 2;
    data<double>(c)[1] = 1;
    data<double>(c)[2] = 1;
    unique_ryarray_ptr d = permuted(a, c);
    EXPECT_EQ(take_warnings(), (std::vector<std::string>{"NUMORA:permute:complexIndex"}));
    EXPECT_EQ(dims_of(d.get()), (std::vector<std::uint64_t>{3, 2}));
}

// Moving only dimensions of size 1 leaves the column-major sequence of elements unchanged, so the
// result can share the data block and differ only in its dimensions. Comparing pdata_ is how the
// test tells sharing from copying.
TEST(Permute, SingletonMovesShareData)
{
    unique_ryarray_ptr v = row({1, 2, 3, 4, 5});
    unique_ryarray_ptr b = permuted(v, row({2, 1}));
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{5, 1}));
    EXPECT_EQ(b->pdata_, v->pdata_);

    unique_ryarray_ptr a = make({2, 1, 3});
    // Sizes 2 and 3 keep their relative order, so the data is shared. The result is 2 by 3 by 1,
    // and the trailing 1 is dropped, leaving {2, 3}.
    unique_ryarray_ptr kept = permuted(a, row({1, 3, 2}));
    EXPECT_EQ(kept->pdata_, a->pdata_);
    EXPECT_EQ(dims_of(kept.get()), (std::vector<std::uint64_t>{2, 3}));
    // Here sizes 2 and 3 swap places, so elements really move and a new block is needed. The 1 in
    // the middle stays because it is not trailing.
    unique_ryarray_ptr moved = permuted(a, row({3, 2, 1}));
    EXPECT_NE(moved->pdata_, a->pdata_);
    EXPECT_EQ(dims_of(moved.get()), (std::vector<std::uint64_t>{3, 1, 2}));

    // With no elements to move, the dimensions must still be exchanged.
    unique_ryarray_ptr e = make({0, 3});
    unique_ryarray_ptr et = permuted(e, row({2, 1}));
    EXPECT_EQ(dims_of(et.get()), (std::vector<std::uint64_t>{3, 0}));

    // The fourth entry names a dimension the array lacks. It counts as size 1 and, being last,
    // disappears again from the result.
    unique_ryarray_ptr same = permuted(a, row({1, 2, 3, 4}));
    EXPECT_EQ(same->pdata_, a->pdata_);
    EXPECT_EQ(dims_of(same.get()), (std::vector<std::uint64_t>{2, 1, 3}));
}

TEST(Permute, Int16ThreeDimensionsElementByElement)
{
    unique_ryarray_ptr a = make({3, 4, 5}, ryINT16_CLASS);
    for (int k = 0; k < 60; ++k) {
        // The values run from -100 to 313 and are all different, so any misplaced element shows
        // up.
        data<std::int16_t>(a)[k] = static_cast<std::int16_t>(k * 7 - 100);
    }
    // The order is held as int32, so this also covers reading an order vector that is not double.
    unique_ryarray_ptr order = make({1, 3}, ryINT32_CLASS);
    data<std::int32_t>(order)[0] = 3;
    data<std::int32_t>(order)[1] = 1;
    data<std::int32_t>(order)[2] = 2;
    unique_ryarray_ptr b = permuted(a, order);
    ASSERT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{5, 3, 4}));
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 4; ++j) {
            for (int k = 0; k < 5; ++k) {
                // B(k, i, j) = A(i, j, k)
                EXPECT_EQ(data<std::int16_t>(b)[k + 5 * (i + 3 * j)], data<std::int16_t>(a)[i + 3 * (j + 4 * k)]);
            }
        }
    }
}

// The kernel against the subscript definition for every permutation of four
// dimensions (some of them singletons, so folding and dropping happen) at
// several element widths.
TEST(PermuteKernel, EveryFourDimensionalOrder)
{
    // The sizes multiply to the 60 elements in total. The order in perm is 1-based, while the
    // arrays indexed with it are 0-based, hence the perm[k] - 1 below.
    const std::size_t dims[] = {5, 1, 3, 4};
    std::size_t perm[] = {1, 2, 3, 4};
    const std::size_t total = 60;
    for (std::size_t e : {1, 2, 4, 8, 16, 24, 32}) {
        std::vector<unsigned char> src(total * e);
        for (std::size_t k = 0; k < src.size(); ++k) {
            // The factor 31 is odd, so the bytes repeat only after 256 steps, and at width 1 all
            // 60 elements differ. Adding e changes the pattern from width to width.
            src[k] = static_cast<unsigned char>(k * 31 + e);
        }
        // next_permutation reaches all 24 orders only when it starts from the ascending one, and
        // it returns false after the last.
        std::sort(perm, perm + 4);
        do {
            std::vector<unsigned char> dst(src.size(), 0);
            tgk_permute::Permute(src.data(), dst.data(), 4, dims, perm, e, nullptr, nullptr);
            // Each input stride is the product of the sizes before it: 1, 5, 5 * 1 = 5 and 5 * 3 =
            // 15.
            std::size_t od[4], in_stride[4] = {1, 5, 5, 15};
            for (int k = 0; k < 4; ++k) {
                od[k] = dims[perm[k] - 1];
            }
            // The counter o walks the result in storage order, because c0, the first subscript, is
            // the innermost loop.
            std::size_t o = 0;
            for (std::size_t c3 = 0; c3 < od[3]; ++c3)
                for (std::size_t c2 = 0; c2 < od[2]; ++c2)
                    for (std::size_t c1 = 0; c1 < od[1]; ++c1)
                        for (std::size_t c0 = 0; c0 < od[0]; ++c0, ++o) {
                            const std::size_t c[4] = {c0, c1, c2, c3};
                            std::size_t s = 0;
                            for (int k = 0; k < 4; ++k) {
                                // Result subscript k runs along input dimension perm[k], so it
                                // advances by that dimension's stride. With perm {3, 1, 2, 4} and
                                // subscripts (2, 1, 0, 1), s = 2 * 5 + 1 * 1 + 0 + 1 * 15 = 26,
                                // while o = 2 + 3 * 1 + 15 * 1 = 20.
                                s += c[k] * in_stride[perm[k] - 1];
                            }
                            ASSERT_EQ(0, std::memcmp(&dst[o * e], &src[s * e], e)) << "width " << e;
                        }
        } while (std::next_permutation(perm, perm + 4));
    }
}

TEST(PermuteKernel, LargeCubeSplitsAcrossThreads)
{
    // 96 cubed is 884,736 elements, about 7 MB of doubles. Each element holds its own index, which
    // a double represents exactly.
    const std::size_t n = 96;
    const std::size_t dims[] = {n, n, n};
    const std::size_t perm[] = {3, 1, 2};
    std::vector<double> src(n * n * n);
    for (std::size_t k = 0; k < src.size(); ++k) {
        src[k] = static_cast<double>(k);
    }
    std::vector<double> dst(src.size());
    tgk_permute::Permute(src.data(), dst.data(), 3, dims, perm, sizeof(double), nullptr, nullptr);
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t k = 0; k < n; ++k) {
                // Order {3, 1, 2} means dst(k, i, j) = src(i, j, k), and all three sizes are n, so
                // both offsets use the same strides.
                ASSERT_EQ(dst[k + n * (i + n * j)], src[i + n * (j + n * k)]);
            }
}

// Builds a sparse vector with 7 at 0-based position 1 and 9 at position 3. Only the nonzero index
// entries are written, so the helper depends on the index blocks starting out as zeros.
unique_ryarray_ptr sparse_vector(std::uint64_t m, std::uint64_t n)
{
    unique_ryarray_ptr s = matrix::detail::do_create_sparse(m, n, 2, ryDOUBLE_CLASS, ryREAL, true);
    auto* ir = static_cast<ztIndex*>(s->word1_);
    auto* jc = static_cast<ztIndex*>(s->word2_);
    if (n == 1) {
        // As a column, the positions are row indices and the single column holds both entries, so
        // jc becomes {0, 2}.
        ir[0] = 1;
        ir[1] = 3;
        jc[1] = 2;
    } else {
        // As a row, each position is a column of its own. The column starts become {0, 0, 1, 1, 2,
        // 2}, and both row indices stay 0.
        jc[2] = 1;
        jc[3] = 1;
        jc[4] = 2;
        jc[5] = 2;
    }
    data<double>(s)[0] = 7;
    data<double>(s)[1] = 9;
    return s;
}

TEST(Permute, SparseArrays)
{
    unique_ryarray_ptr col = sparse_vector(5, 1);
    // The size 5 moves to second place and the result is 1 by 5 by 1, stored as 1 by 5. A column
    // has 2 column starts but a row of 5 needs 6, so the index blocks have to be rebuilt.
    unique_ryarray_ptr t = permuted(col, row({3, 1, 2}));
    EXPECT_TRUE(t->is_sparse());
    EXPECT_EQ(dims_of(t.get()), (std::vector<std::uint64_t>{1, 5}));
    const auto* jc = static_cast<const ztIndex*>(t->word2_);
    EXPECT_EQ((std::vector<ztIndex>(jc, jc + 6)), (std::vector<ztIndex>{0, 0, 1, 1, 2, 2}));
    // Swapping the second and third dimensions exchanges two sizes of 1, so the column is
    // unchanged and its data is shared.
    unique_ryarray_ptr kept = permuted(col, row({1, 3, 2}));
    EXPECT_EQ(kept->pdata_, col->pdata_);
    EXPECT_EQ(dims_of(kept.get()), (std::vector<std::uint64_t>{5, 1}));

    unique_ryarray_ptr r = sparse_vector(1, 5);
    unique_ryarray_ptr back = permuted(r, row({2, 3, 1}));
    EXPECT_EQ(dims_of(back.get()), (std::vector<std::uint64_t>{5, 1}));
    // This order would give 1 by 1 by 5. A size above 1 in the third dimension has no sparse form,
    // so it is refused.
    EXPECT_EQ(raised([&] { permuted(r, row({3, 1, 2})); }), "NUMORA:permute:sparseNDmatrix");
}

TEST(Permute, CellHoldsTheSameElements)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(std::vector<std::uint64_t>{2, 3});
    std::vector<ryArray_tag*> elems;
    for (int k = 0; k < 6; ++k) {
        ryArray_tag* e = api::ryCreateDoubleScalar(k);
        api::rySetArrayScope(e, ryLOCAL_SCOPE);
        api::rySetCell(c.get(), k, e);
        elems.push_back(e);
    }
    unique_ryarray_ptr t = permuted(c, row({2, 1}));
    ASSERT_EQ(dims_of(t.get()), (std::vector<std::uint64_t>{3, 2}));
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            // The source element (i, j) was given its linear index i + 2 * j as value, and it must
            // now sit at (j, i), offset j + 3 * i. For i = 1 and j = 0, offset 3 must hold 1.
            EXPECT_EQ(api::ryGetScalar(api::ryGetCell(t.get(), j + i * 3)), i + j * 2);
        }
    }
}

TEST(Permute, StructMatrixByFields)
{
    const char* names[] = {"a", "bb"};
    unique_ryarray_ptr s =
        matrix::detail::do_create_struct(std::vector<std::uint64_t>{2, 2}, std::span<const char* const>(names, 2));
    for (int k = 0; k < 4; ++k) {
        for (int f = 0; f < 2; ++f) {
            // The value encodes both element and field: element 2, field 1 holds 21. A mix-up of
            // either is then visible.
            ryArray_tag* e = api::ryCreateDoubleScalar(k * 10 + f);
            api::rySetArrayScope(e, ryLOCAL_SCOPE);
            api::rySetFieldByNumber(s.get(), k, f, e);
        }
    }
    unique_ryarray_ptr t = permuted(s, row({2, 1}));
    ASSERT_EQ(t->class_id_, rySTRUCT_CLASS);
    ASSERT_EQ(t->get_number_of_struct_fields(), 2);
    EXPECT_STREQ(api::ryGetFieldNameByNumber(t.get(), 1), "bb");
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 2; ++j) {
            for (int f = 0; f < 2; ++f) {
                // element (i, j) of the result is the old (j, i)
                EXPECT_EQ(api::ryGetScalar(api::ryGetFieldByNumber(t.get(), i + 2 * j, f)), (j + 2 * i) * 10 + f);
            }
        }
    }
    // No field values are set here, because only the data pointer is compared: a 1 by 2 struct
    // turned into 2 by 1 moves just a dimension of size 1.
    unique_ryarray_ptr r = matrix::detail::do_create_struct(std::vector<std::uint64_t>{1, 2},
                                                            std::span<const char* const>(names, 2));
    unique_ryarray_ptr rt = permuted(r, row({2, 1}));
    EXPECT_EQ(rt->pdata_, r->pdata_);
}

TEST(Permute, OpaqueWithoutElementCopyIsRefused)
{
    // The array has no subsystem table at all, so its element copy is missing:
    // refused with the missing-slot error rather than a call through NULL.
    unique_ryarray_ptr o = make({2, 2}, ryOPAQUE_CLASS);
    EXPECT_EQ(raised([&] { permuted(o, row({2, 1})); }), "NUMORA:opaque:missingSlot");
}

TEST(Permute, GatewayCounts)
{
    unique_ryarray_ptr a = make({2, 3});
    unique_ryarray_ptr order = row({2, 1});
    // Three inputs are listed so that the call with too many arguments still has a valid pointer
    // for each one it announces.
    const ryArray_tag* in[3] = {a.get(), order.get(), order.get()};
    ryArray_tag* out[1] = {nullptr};
    EXPECT_EQ(raised([&] { api::ryPermuteFcn(2, out, 2, in); }), "NUMORA:legacy_two_part:maxlhs");
    EXPECT_EQ(raised([&] { api::ryPermuteFcn(1, out, 1, in); }), "NUMORA:legacy_two_part:minrhs");
    EXPECT_EQ(raised([&] { api::ryPermuteFcn(1, out, 3, in); }), "NUMORA:legacy_two_part:maxrhs");
    // Asking for zero outputs still produces a result in out[0], which the caller must take over,
    // as own() does next.
    api::ryPermuteFcn(0, out, 2, in);
    unique_ryarray_ptr got = own(out[0]);
    EXPECT_EQ(dims_of(got.get()), (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(raised([] { api::ryCheckOneArg(0); }), "NUMORA:legacy_two_part:minrhs");
    EXPECT_EQ(raised([] { api::ryCheckOneArg(2); }), "NUMORA:legacy_two_part:maxrhs");
    EXPECT_EQ(raised([] { api::ryCheckOneArg(1); }), "");
}

}  // namespace
