// Transpose: the kernels at every element width and awkward size, and
// ryTranspose per storage kind.
#include <complex>
#include <random>

#include "access/accessors.h"
#include "memory/copies.h"
#include "shape/kernels/permute_kernels.h"
#include "shape/kernels/tile_strips.h"
#include "shape/transpose/transpose.h"
#include "support/shape_support.h"

namespace {

using namespace shape_test;

// Fills a buffer from a generator seeded with a fixed number, so the same size and seed give the
// same bytes on each run and a reported mismatch can be reproduced. Only the low 8 bits of each
// 32-bit draw are kept.
std::vector<unsigned char> pattern(std::size_t bytes, unsigned seed)
{
    std::mt19937 g(seed);
    std::vector<unsigned char> v(bytes);
    for (auto& b : v) {
        b = static_cast<unsigned char>(g());
    }
    return v;
}

// Kernel against the element-by-element definition, every width (with and
// without a register kernel) at sizes that leave partial tiles, exact tiles
// and vectors.
TEST(TransposeKernel, MatchesDefinitionAtEveryWidth)
{
    const std::size_t widths[] = {1, 2, 3, 4, 8, 12, 16, 24, 32};
    const std::size_t shapes[][2] = {{37, 53}, {64, 64}, {1, 9}, {9, 1}, {129, 67}, {16, 200}, {2, 3}};
    for (std::size_t e : widths) {
        for (const auto& s : shapes) {
            const std::size_t m = s[0], n = s[1];
            const auto src = pattern(m * n * e, static_cast<unsigned>(e * 1000 + m));
            // The 0xee fill makes a skipped element show up: a place the kernel never writes keeps
            // 0xee, which is very unlikely to equal the random source bytes.
            std::vector<unsigned char> dst(m * n * e, 0xee);
            tgk_permute::Transpose(src.data(), dst.data(), m, n, e);
            for (std::size_t i = 0; i < m; ++i) {
                for (std::size_t j = 0; j < n; ++j) {
                    // Storage is by columns, so A(i, j) sits at i + j * m in the source. The
                    // result has n rows, which puts the same element at j + i * n. For the 2 x 3
                    // shape, A(0, 1) moves from slot 2 to slot 1. Comparing bytes lets one check
                    // serve widths that have no matching C++ type.
                    ASSERT_EQ(0, std::memcmp(&dst[(j + i * n) * e], &src[(i + j * m) * e], e))
                        << "width " << e << " shape " << m << "x" << n << " at " << i << "," << j;
                }
            }
        }
    }
}

// Every register tile kind (16-byte squares everywhere, 32-byte ones where
// the processor has them) at shapes whose last tiles overlap the ones before
// them, across several tile blocks, below one tile, with a source or a
// destination leading dimension of a power of two bytes (4-byte elements
// take another kernel there), and split across threads (1000 x 777 doubles).
// The strided form with padded leading dimensions must leave the padding
// alone.
TEST(TransposeKernel, RegisterTilesAtOddShapesAndStrides)
{
    struct Case {
        // m and n are the source's rows and columns. The pads are counted in elements, not bytes,
        // and lengthen the columns of the source and the destination beyond the part that is
        // transposed.
        std::size_t m, n, pad_s, pad_d;
    };
    // With 4-byte elements, 4096 x 70 gives the source a leading dimension of 16384 bytes and 96 x
    // 2048 gives the destination one of 8192 bytes, which covers the power-of-two case on both
    // sides.
    const Case cases[] = {{517, 263, 0, 0}, {263, 517, 0, 0}, {100, 1000, 0, 0}, {1000, 100, 0, 0}, {65, 65, 0, 0},
                          {63, 200, 0, 0},  {7, 300, 0, 0},   {300, 7, 0, 0},    {1000, 777, 0, 0}, {129, 67, 3, 5},
                          {64, 64, 1, 0},   {70, 90, 0, 7},     {4096, 70, 0, 0},  {96, 2048, 0, 0}};
    // Both tile settings run over the same cases and seeds, so a mismatch under only one of them
    // points at that tile kind.
    for (bool wide : {false, true}) {
        tgk_permute::use_wide_tiles(wide);
        for (std::size_t e : {1, 2, 4, 8, 16}) {
            for (const Case& c : cases) {
                // The limit is 8388608 bytes. Of these cases it drops only 1000 x 777 at width 16
                // (12432000 bytes); the same shape with 8-byte elements takes 6216000 bytes and
                // still runs.
                if (c.m * c.n * e > (std::size_t{8} << 20)) {
                    continue;
                }
                // A destination column holds one source row, so its leading dimension grows from
                // n, not m. The case 129 x 67 with pads 3 and 5 gives lds = 132 and ldd = 72.
                const std::size_t lds = c.m + c.pad_s, ldd = c.n + c.pad_d;
                // The source padding holds random bytes as well, so a kernel that steps by m where
                // it should step by lds picks up wrong values instead of passing by luck.
                const auto src = pattern(lds * c.n * e, static_cast<unsigned>(e * 7 + c.m + c.n));
                std::vector<unsigned char> dst(ldd * c.m * e, 0xee);
                tgk_permute::TransposeStrided(src.data(), lds, dst.data(), ldd, c.m, c.n, e);
                for (std::size_t i = 0; i < c.m; ++i) {
                    // j runs to ldd rather than n, so the loop also visits the padding at the end
                    // of each destination column. Those elements must still hold the 0xee fill.
                    for (std::size_t j = 0; j < ldd; ++j) {
                        const unsigned char* got = &dst[(j + i * ldd) * e];
                        if (j < c.n) {
                            ASSERT_EQ(0, std::memcmp(got, &src[(i + j * lds) * e], e))
                                << (wide ? "wide" : "narrow") << " width " << e << " shape " << c.m << "x" << c.n
                                << " at " << i << "," << j;
                        } else {
                            ASSERT_EQ(std::vector<unsigned char>(got, got + e), std::vector<unsigned char>(e, 0xee))
                                << "padding written: width " << e << " shape " << c.m << "x" << c.n;
                        }
                    }
                }
            }
        }
    }
    // The setting stays in force after this test, so wide tiles are switched back on for the tests
    // that follow.
    tgk_permute::use_wide_tiles(true);
}

// The non-temporal store path, with destinations on and off line boundaries.
TEST(TransposeKernel, StreamingStoresMatchDefinition)
{
    // Lowering the size limit to zero lets shapes as small as 37 x 53 take the streaming path. The
    // limit outlives the test, hence the reset to stream_bytes at the end.
    tgk_permute::set_stream_threshold(0);
    const std::size_t shapes[][2] = {{64, 64}, {200, 136}, {37, 53}, {300, 256}, {70, 600}};
    for (std::size_t e : {1, 2, 4, 8, 16}) {
        for (const auto& s : shapes) {
            // Offsets are in bytes from a 64-byte boundary: 0 is on a line, 16 is off the line but
            // still 16-byte aligned, and 24 is aligned to 8 bytes only. The last one also puts
            // 16-byte elements at an address that is not a multiple of their size.
            for (std::size_t offset : {0, 16, 24}) {
                const std::size_t m = s[0], n = s[1];
                const auto src = pattern(m * n * e, static_cast<unsigned>(e + m + offset));
                // The 128 spare bytes cover the worst case of 63 bytes lost to rounding up plus an
                // offset of 24, 87 in all.
                std::vector<unsigned char> store(m * n * e + 128);
                // Adding 63 and clearing the low six bits rounds up to the next 64-byte boundary:
                // an address ending in 0x10 becomes one ending in 0x40, and one already on a
                // boundary stays put.
                auto* base = reinterpret_cast<unsigned char*>(
                    (reinterpret_cast<std::uintptr_t>(store.data()) + 63) & ~std::uintptr_t{63});
                unsigned char* dst = base + offset;
                tgk_permute::Transpose(src.data(), dst, m, n, e);
                for (std::size_t i = 0; i < m; ++i) {
                    for (std::size_t j = 0; j < n; ++j) {
                        ASSERT_EQ(0, std::memcmp(&dst[(j + i * n) * e], &src[(i + j * m) * e], e))
                            << "width " << e << " shape " << m << "x" << n << " offset " << offset;
                    }
                }
            }
        }
    }
    tgk_permute::set_stream_threshold(tgk_permute::stream_bytes);
}

// The expected result comes from the out-of-place kernel, which other tests here hold to the
// definition, so a failure in those should be looked at first. Size 1 is the case where nothing
// has to move.
TEST(TransposeKernel, InPlaceSquareMatchesOutOfPlace)
{
    const std::size_t widths[] = {1, 2, 4, 8, 12, 16};
    const std::size_t sizes[] = {1, 7, 64, 133};
    for (std::size_t e : widths) {
        for (std::size_t m : sizes) {
            const auto src = pattern(m * m * e, static_cast<unsigned>(e + m));
            std::vector<unsigned char> want(src.size());
            tgk_permute::Transpose(src.data(), want.data(), m, m, e);
            auto got = src;
            tgk_permute::TransposeInPlace(got.data(), m, e);
            ASSERT_EQ(got, want) << "width " << e << " size " << m;
        }
    }
}

// A power-of-two square big enough to be split across threads.
TEST(TransposeKernel, LargePowerOfTwo)
{
    const std::size_t m = 4096;
    std::vector<std::uint8_t> src(m * m);
    for (std::size_t k = 0; k < src.size(); ++k) {
        // The multiplication binds before the shift, and the cast keeps the low 8 bits. A plain k
        // would not do: with 4096 rows its low byte depends on the row alone, so all columns would
        // be equal and a mixed-up column would go unseen. Here slot 1 holds 187 and slot 4096, the
        // start of the next column, holds 216.
        src[k] = static_cast<std::uint8_t>(k * 2654435761u >> 13);
    }
    std::vector<std::uint8_t> dst(m * m);
    tgk_permute::Transpose(src.data(), dst.data(), m, m, 1);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < m; ++j) {
            // A plain comparison keeps the gtest assertion out of 16777216 iterations; FAIL is
            // reached only on a mismatch and ends the test there.
            if (dst[j + i * m] != src[i + j * m]) {
                FAIL() << "at " << i << "," << j;
            }
        }
    }
    // Transposing twice gives back the original, so the result just checked serves as input for
    // the in-place kernel and src as its expected output.
    tgk_permute::TransposeInPlace(dst.data(), m, 1);
    EXPECT_EQ(dst, src);
}

// The comparison is by bytes, so a conjugated result fails on the sign bit of the imaginary part,
// and even a change from 0.0 to -0.0 would be noticed.
TEST(Transpose, ComplexMatrixBitForBitWithoutConjugation)
{
    const std::size_t m = 1000, n = 777;
    unique_ryarray_ptr a = make({m, n}, ryDOUBLE_CLASS, ryCOMPLEX);
    auto* p = data<std::complex<double>>(a);
    std::mt19937_64 g(7);
    std::normal_distribution<double> d;
    for (std::size_t k = 0; k < m * n; ++k) {
        p[k] = {d(g), d(g)};
    }
    unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
    ASSERT_TRUE(b);
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{n, m}));
    EXPECT_TRUE(b->is_complex());
    const auto* q = data<std::complex<double>>(b);
    for (std::size_t i = 0; i < m; ++i) {
        for (std::size_t j = 0; j < n; ++j) {
            ASSERT_EQ(0, std::memcmp(&q[j + i * n], &p[i + j * m], sizeof(std::complex<double>)));
        }
    }
}

TEST(Transpose, SmallMatricesOfEveryPlainClass)
{
    // 2 by 3 [1 2 3; 4 5 6] of each class with plain elements.
    const ryClassID classes[] = {ryDOUBLE_CLASS, rySINGLE_CLASS, ryINT8_CLASS, ryUINT16_CLASS, ryINT32_CLASS,
                                 ryUINT64_CLASS, ryCHAR_CLASS, ryLOGICAL_CLASS};
    // Listed down the columns, as the array stores them: (1, 4), (2, 5), (3, 6).
    const double values[] = {1, 4, 2, 5, 3, 6};
    for (ryClassID c : classes) {
        unique_ryarray_ptr a = make({2, 3}, c);
        const std::size_t e = api::ryGetElementSize(a.get());
        for (std::size_t k = 0; k < 6; ++k) {
            // The value is stored as an integer bit pattern in every class, so a double element
            // does not hold the number 4.0 but the bits of the integer 4. That is enough, since a
            // transpose only moves bytes. Logical arrays get 0 and 1 in turn, so their elements
            // remain valid logical values.
            const auto v = static_cast<std::uint64_t>(c == ryLOGICAL_CLASS ? static_cast<double>(k % 2) : values[k]);
            std::memcpy(static_cast<unsigned char*>(a->pdata_) + k * e, &v, e);  // little-endian low bytes
        }
        unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
        ASSERT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{3, 2}));
        EXPECT_EQ(b->class_id_, c);
        for (std::size_t i = 0; i < 2; ++i) {
            for (std::size_t j = 0; j < 3; ++j) {
                EXPECT_EQ(0, std::memcmp(static_cast<unsigned char*>(b->pdata_) + (j + i * 3) * e,
                                         static_cast<unsigned char*>(a->pdata_) + (i + j * 2) * e, e));
            }
        }
    }
}

// Turning a row into a column leaves the order of the elements in memory unchanged, so only the
// dimensions differ and the result can point at the operand's data. The equal pointers prove that
// nothing was copied.
TEST(Transpose, VectorsShareTheirData)
{
    unique_ryarray_ptr a = row({1, 2, 3, 4, 5});
    unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{5, 1}));
    EXPECT_EQ(b->pdata_, a->pdata_);
    unique_ryarray_ptr c = own(api::ryTranspose(b.get()));
    EXPECT_EQ(dims_of(c.get()), (std::vector<std::uint64_t>{1, 5}));
    // The 0 x 3 operand is a temporary destroyed at the end of this statement, so the result must
    // be usable without it.
    unique_ryarray_ptr e = own(api::ryTranspose(make({0, 3}).get()));
    EXPECT_EQ(dims_of(e.get()), (std::vector<std::uint64_t>{3, 0}));
}

// raised returns an empty string when nothing is thrown, so a transpose that accepted three
// dimensions would fail the comparison too.
TEST(Transpose, MoreThanTwoDimensionsRefused)
{
    unique_ryarray_ptr a = make({2, 3, 4});
    EXPECT_EQ(raised([&] { own(api::ryTranspose(a.get())); }), "NUMORA:transpose:notImplemented");
}

// Holds 1 to 9 down the columns, that is [1 4 7; 2 5 8; 3 6 9]. Slot 1 is 2 before a transpose and
// 4 after it, which is how the tests below tell whether an operand was altered.
unique_ryarray_ptr square3()
{
    unique_ryarray_ptr a = make({3, 3});
    for (int k = 0; k < 9; ++k) {
        data<double>(a)[k] = k + 1;
    }
    return a;
}

// Slot j + i * 3 of the result must hold A(i, j), whose value in square3 is i + j * 3 + 1. For i =
// 0 and j = 1 that means slot 1 holds 4.
void expect_transposed3(const double* p)
{
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            EXPECT_EQ(p[j + i * 3], (i + j * 3) + 1);
        }
    }
}

// A square keeps its dimensions, so a reusable operand's buffer can take the result. Afterwards a
// and b point at the same data, and a's old values are gone.
TEST(Transpose, ReusableSquareInPlace)
{
    unique_ryarray_ptr a = square3();
    api::rySetReusable(a.get(), true);
    ASSERT_TRUE(api::ryIsReusable(a.get()));
    unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
    EXPECT_EQ(b->pdata_, a->pdata_);
    expect_transposed3(data<double>(b));
}

TEST(Transpose, NotReusableOrSharedSquareIsCopied)
{
    unique_ryarray_ptr a = square3();
    unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
    EXPECT_NE(b->pdata_, a->pdata_);
    expect_transposed3(data<double>(b));
    EXPECT_EQ(data<double>(a)[1], 2.0);

    // A reusable operand that another header also sees keeps its values.
    unique_ryarray_ptr c = square3();
    api::rySetReusable(c.get(), true);
    c->set_flag(matrix::flags::reusable);
    // Raising the count by hand stands in for a second header on the same array. The decrement
    // after the call must stay paired with it, so that the count is right again when c is
    // released.
    ++c->refcount_;
    unique_ryarray_ptr d = own(api::ryTranspose(c.get()));
    --c->refcount_;
    EXPECT_NE(d->pdata_, c->pdata_);
    EXPECT_EQ(data<double>(c)[1], 2.0);
    expect_transposed3(data<double>(d));
}

TEST(Transpose, SparseCountingSortKeepsRowsAscending)
{
    const std::size_t m = 1000, n = 1000;
    std::mt19937 g(11);
    std::vector<std::vector<std::pair<ztIndex, double>>> cols(n);
    std::size_t nnz = 0;
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < m; ++i) {
            if (g() % 100 == 0) {
                // The value encodes its own position: row 12, column 345 gives 120345. Columns
                // stay below 10000, so no two positions share a value. Rows are added in ascending
                // order, as the compressed columns built below need.
                cols[j].push_back({i, static_cast<double>(i * 10000 + j)});
                ++nnz;
            }
        }
    }
    // word1_ holds the row index of each stored element and word2_ the n + 1 column starts. Column
    // j occupies the slots from jc[j] up to but not including jc[j + 1].
    unique_ryarray_ptr a = matrix::detail::do_create_sparse(m, n, nnz, ryDOUBLE_CLASS, ryREAL, true);
    auto* ir = static_cast<ztIndex*>(a->word1_);
    auto* jc = static_cast<ztIndex*>(a->word2_);
    std::size_t k = 0;
    for (std::size_t j = 0; j < n; ++j) {
        jc[j] = k;
        for (auto [i, v] : cols[j]) {
            ir[k] = i;
            data<double>(a)[k++] = v;
        }
    }
    // The closing entry ends the last column and equals the number of stored elements.
    jc[n] = k;
    unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
    ASSERT_TRUE(b->is_sparse());
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{n, m}));
    const auto* bir = static_cast<const ztIndex*>(b->word1_);
    const auto* bjc = static_cast<const ztIndex*>(b->word2_);
    // The transpose has m columns, so its last column start is at index m.
    EXPECT_EQ(bjc[m], nnz);
    for (std::size_t c = 0; c < m; ++c) {
        for (ztIndex p = bjc[c]; p < bjc[c + 1]; ++p) {
            // The first element of a column has no predecessor to compare with, as row indices
            // start over in each column.
            if (p > bjc[c]) {
                ASSERT_LT(bir[p - 1], bir[p]);
            }
            // Element (bir[p], c) of the transpose is A(c, bir[p]).
            ASSERT_EQ(data<double>(b)[p], static_cast<double>(c * 10000 + bir[p]));
        }
    }
}

// The operand is 3 x 2 with true at A(2, 0) and A(0, 1), which leaves row 1 empty, so the
// transpose has an empty column between two filled ones.
TEST(Transpose, SparseLogicalAndEmpty)
{
    unique_ryarray_ptr a = matrix::detail::do_create_sparse(3, 2, 2, ryLOGICAL_CLASS, ryREAL, true);
    auto* ir = static_cast<ztIndex*>(a->word1_);
    auto* jc = static_cast<ztIndex*>(a->word2_);
    ir[0] = 2;
    ir[1] = 0;
    jc[0] = 0;
    jc[1] = 1;
    jc[2] = 2;
    data<bool>(a)[0] = true;
    data<bool>(a)[1] = true;
    unique_ryarray_ptr b = own(api::ryTranspose(a.get()));
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{2, 3}));
    const auto* bjc = static_cast<const ztIndex*>(b->word2_);
    const auto* bir = static_cast<const ztIndex*>(b->word1_);
    // Column 0 of the result holds one element, column 1 none and column 2 one, so the starts run
    // 0, 1, 1, 2; the repeated 1 marks the empty column.
    EXPECT_EQ((std::vector<ztIndex>(bjc, bjc + 4)), (std::vector<ztIndex>{0, 1, 1, 2}));
    EXPECT_EQ(bir[0], 1u);  // A(0, 1)
    EXPECT_EQ(bir[1], 0u);  // A(2, 0)
    unique_ryarray_ptr e = matrix::detail::do_create_sparse(0, 0, 0, ryDOUBLE_CLASS, ryREAL, true);
    unique_ryarray_ptr f = own(api::ryTranspose(e.get()));
    EXPECT_TRUE(f->is_sparse());
    EXPECT_EQ(dims_of(f.get()), (std::vector<std::uint64_t>{0, 0}));
}

// A cell matrix is transposed element-aware: the result holds the same
// element arrays with one more reference each, and the source is unchanged.
TEST(Transpose, CellMatrixKeepsReferences)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(std::vector<std::uint64_t>{2, 3});
    for (int k = 0; k < 6; ++k) {
        ryArray_tag* e = api::ryCreateDoubleScalar(k);
        api::rySetArrayScope(e, ryLOCAL_SCOPE);
        api::rySetCell(c.get(), k, e);
    }
    unique_ryarray_ptr t = own(api::ryTranspose(c.get()));
    ASSERT_EQ(dims_of(t.get()), (std::vector<std::uint64_t>{3, 2}));
    for (int i = 0; i < 2; ++i) {
        for (int j = 0; j < 3; ++j) {
            ryArray_tag* got = api::ryGetCell(t.get(), j + i * 3);
            ryArray_tag* src = api::ryGetCell(c.get(), i + j * 2);
            ASSERT_NE(got, nullptr);
            EXPECT_EQ(api::ryGetScalar(got), api::ryGetScalar(src));
        }
    }
    // Releasing the transpose first is the real test of the references: had it held the elements
    // without counting them, this would free arrays that c still points to, and the reads below
    // would touch freed memory.
    t.reset();
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(api::ryGetScalar(api::ryGetCell(c.get(), k)), k);
    }
}

// The array argument supplies the element type, while the data and dimensions come from the other
// arguments. Char elements are 2 bytes wide here, hence the uint16_t buffers. The source is [1 3
// 5; 2 4 6], so the result's columns are (1, 3, 5) and (2, 4, 6).
TEST(Transpose, RawBlockOperations)
{
    unique_ryarray_ptr a = make({2, 3}, ryCHAR_CLASS);
    const std::uint16_t src[6] = {1, 2, 3, 4, 5, 6};
    std::uint16_t dst[6] = {};
    api::ryTransposeArray(a.get(), src, dst, 2, 3);
    EXPECT_EQ((std::vector<std::uint16_t>(dst, dst + 6)), (std::vector<std::uint16_t>{1, 3, 5, 2, 4, 6}));
    std::uint16_t sq[4] = {1, 2, 3, 4};
    api::ryInPlaceBlockTranspose(a.get(), sq, 2, 2);
    EXPECT_EQ((std::vector<std::uint16_t>(sq, sq + 4)), (std::vector<std::uint16_t>{1, 3, 2, 4}));
    // With an array of unknown class the call must leave the destination alone. A transpose would
    // have put 1 in the first slot, so finding 9 there shows that it was not written.
    unique_ryarray_ptr none = make({0, 0}, ryUNKNOWN_CLASS);
    std::uint16_t keep[6] = {9, 9, 9, 9, 9, 9};
    api::ryTransposeArray(none.get(), src, keep, 2, 3);
    EXPECT_EQ(keep[0], 9);
}

}  // namespace
