// Conversion if needed, outside library mode: the storage converters, the
// input handed back when it is in the wanted form, the class refusals and
// their order, complex from parts, and what a failed conversion gives.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "data/convert/if_needed.h"
#include "support/data_support.h"
#include "mem/mem.h"
#include "ry/convert.h"
#include "support/sweep.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::detail::full_to_sparse;
using matrix::detail::sparse_to_full;

// NaN compares unequal to itself, so results that hold it are checked with std::isnan instead of
// EXPECT_EQ.
const double nan = std::numeric_limits<double>::quiet_NaN();

// Copies the first n row indices. The caller passes n because the allocated capacity can exceed
// the stored count: an all-zero matrix has capacity 1 and no entries.
std::vector<ztIndex> ir_of(const ryArray_tag* s, std::size_t n)
{
    const auto* p = static_cast<const ztIndex*>(s->word1_);
    return std::vector<ztIndex>(p, p + n);
}
// Copies the column starts, one more than there are columns. Entries of column j occupy positions
// jc[j] up to but not including jc[j + 1], so the last element is the number of stored entries.
std::vector<ztIndex> jc_of(const ryArray_tag* s)
{
    const auto* p = static_cast<const ztIndex*>(s->word2_);
    return std::vector<ztIndex>(p, p + s->get_n() + 1);
}
// The capacity is kept in the pointer field itself, as an integer value, so it is cast back and
// must not be dereferenced.
std::uint64_t nzmax_of(const ryArray_tag* s) { return reinterpret_cast<std::uintptr_t>(s->word3_); }

// Cells go through their own creator, and the complex flag has no effect on them. The tests below
// set only a few elements and rely on the remaining ones starting at zero.
unique_ryarray_ptr numeric(std::vector<std::uint64_t> dims, ryClassID c, bool complex = false)
{
    if (c == ryCELL_CLASS) {
        return matrix::detail::do_create_cell({dims.data(), dims.size()});
    }
    return matrix::detail::do_create_numeric({dims.data(), dims.size()}, c, complex ? ryCOMPLEX : ryREAL);
}

// The message text of what f raises.
template <class F>
std::string message_of(F&& f)
{
    // Only exceptions derived from std::exception are turned into text; anything else passes
    // through and fails the calling test. When nothing is raised, the fixed text makes the
    // comparison fail readably.
    try {
        f();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "no error";
}

TEST(FullToSparse, KeepsNonzerosColumnByColumn)
{
    // 2 x 3 x 4 is read as 2 x 12.
    auto f = numeric({2, 3, 4}, ryDOUBLE_CLASS);
    auto* p = static_cast<double*>(f->pdata_);
    // With two rows, linear index k lies in column k / 2, row k % 2: 1 is row 1 of column 0, 4 is
    // row 0 of column 2, 6 is row 0 of column 3, and 23 is row 1 of column 11.
    p[1] = 5;
    p[4] = nan;  // kept
    p[6] = -0.0;  // dropped
    p[23] = -2;
    auto s = full_to_sparse(f.get());
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->is_sparse());
    EXPECT_EQ(s->number_of_dims(), 2u);
    EXPECT_EQ(s->dim(0), 2u);
    EXPECT_EQ(s->dim(1), 12u);
    // Exactly the three kept values: neither the zeros nor the dropped -0.0 reserve a slot.
    EXPECT_EQ(nzmax_of(s.get()), 3u);
    EXPECT_EQ(ir_of(s.get(), 3), (std::vector<ztIndex>{1, 0, 1}));
    // Thirteen starts for twelve columns. The count steps up after column 0, after column 2 and
    // after column 11, and repeats across the empty columns between them.
    EXPECT_EQ(jc_of(s.get()), (std::vector<ztIndex>{0, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3}));
    const auto* pr = static_cast<const double*>(s->pdata_);
    EXPECT_EQ(pr[0], 5);
    EXPECT_TRUE(std::isnan(pr[1]));
    EXPECT_EQ(pr[2], -2);
    // And back: the values in place, zeros elsewhere (the -0 as +0).
    auto back = sparse_to_full(s.get());
    ASSERT_TRUE(back);
    EXPECT_FALSE(back->is_sparse());
    // The way back gives 2 x 12, since the sparse form no longer knows the third dimension.
    EXPECT_EQ(back->dim(0), 2u);
    EXPECT_EQ(back->dim(1), 12u);
    const auto* q = static_cast<const double*>(back->pdata_);
    for (int i = 0; i < 24; ++i) {
        if (i == 4) {
            EXPECT_TRUE(std::isnan(q[i]));
        } else {
            EXPECT_EQ(q[i], i == 1 ? 5 : (i == 23 ? -2 : 0)) << i;
            // -0.0 == 0 holds, so the comparison above cannot tell the two zeros apart; the sign
            // bit can.
            EXPECT_TRUE(q[i] != 0 || !std::signbit(q[i])) << i;
        }
    }
}

TEST(FullToSparse, EmptyAndAllZeroShapes)
{
    struct Row {
        std::vector<std::uint64_t> dims;
        // Expected column count, which also fixes the number of column starts.
        std::uint64_t n;
    };
    for (const Row& r : {Row{{3, 4}, 4}, Row{{0, 5}, 5}, Row{{4, 0}, 0}, Row{{0, 0}, 0}}) {
        auto f = numeric(r.dims, ryDOUBLE_CLASS);
        auto s = full_to_sparse(f.get());
        ASSERT_TRUE(s);
        EXPECT_EQ(s->dim(0), r.dims[0]);
        EXPECT_EQ(s->dim(1), r.n);
        EXPECT_EQ(nzmax_of(s.get()), 1u) << "capacity is at least 1";
        // Every column start is zero, and one is present even without columns: 3 x 4 gives five
        // zeros, 4 x 0 gives one.
        EXPECT_EQ(jc_of(s.get()), std::vector<ztIndex>(r.n + 1, 0));
    }
}

TEST(FullToSparse, ComplexLogicalAndSingle)
{
    // Complex with every imaginary part zero stays complex.
    auto z = full<double>(ryDOUBLE_CLASS, 1, 3, {1, 0, 0, 0, 0, 2}, true);
    auto sz = full_to_sparse(z.get());
    ASSERT_TRUE(sz);
    EXPECT_TRUE(sz->is_complex());
    // The input is the interleaved pairs (1,0), (0,0), (0,2). The third is kept although its real
    // part is zero, so an element is dropped only when both parts are zero.
    EXPECT_EQ(ir_of(sz.get(), 2), (std::vector<ztIndex>{0, 0}));
    EXPECT_EQ(jc_of(sz.get()), (std::vector<ztIndex>{0, 1, 1, 2}));
    // The count given to values_of is in parts, not elements: two complex entries make four
    // doubles.
    EXPECT_EQ((values_of<double>(sz.get(), 4)), (std::vector<double>{1, 0, 0, 2}));
    // Here both imaginary parts really are zero, so the complex result can only come from the
    // input's form, not from its values.
    auto zr = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 0, 3, 0}, true);
    auto szr = full_to_sparse(zr.get());
    EXPECT_TRUE(szr->is_complex());

    auto l = full<std::uint8_t>(ryLOGICAL_CLASS, 2, 2, {0, 1, 1, 0});
    auto sl = full_to_sparse(l.get());
    EXPECT_EQ(sl->class_id_, ryLOGICAL_CLASS);
    EXPECT_FALSE(sl->is_complex());
    // The data is column by column: {0, 1} is column 0 with its entry in row 1, and {1, 0} is
    // column 1 with its entry in row 0.
    EXPECT_EQ(ir_of(sl.get(), 2), (std::vector<ztIndex>{1, 0}));
    EXPECT_EQ((values_of<std::uint8_t>(sl.get(), 2)), (std::vector<std::uint8_t>{1, 1}));
    auto lb = sparse_to_full(sl.get());
    EXPECT_EQ((values_of<std::uint8_t>(lb.get(), 4)), (std::vector<std::uint8_t>{0, 1, 1, 0}));

    auto f = full<float>(rySINGLE_CLASS, 3, 1, {0, 2.5f, -0.0f});
    auto sf = full_to_sparse(f.get());
    EXPECT_EQ(sf->class_id_, rySINGLE_CLASS);
    // One column with one entry: 2.5 is stored, while the single precision -0 is dropped as in
    // double.
    EXPECT_EQ(jc_of(sf.get()), (std::vector<ztIndex>{0, 1}));
    auto zb = sparse_to_full(sz.get());
    EXPECT_TRUE(zb->is_complex());
    EXPECT_EQ((values_of<double>(zb.get(), 6)), (std::vector<double>{1, 0, 0, 0, 0, 2}));
}

TEST(FullToSparse, OtherClassesAreRefusedInEveryMode)
{
    // These classes raise an error instead of giving NULL, which is the answer kept for exhausted
    // memory. The cell case takes the separate branch in numeric.
    for (ryClassID c : {ryINT8_CLASS, ryCHAR_CLASS, ryUINT64_CLASS, ryCELL_CLASS}) {
        auto a = numeric({2, 2}, c);
        EXPECT_EQ(error_id([&] { api::ryMustBeSparse(a.get()); }), "NUMORA:unimplementedSparseType") << c;
        EXPECT_EQ(error_id([&] { matrix::convert_to_sparse_if_needed(a.get()); }),
                  "NUMORA:unimplementedSparseType");
    }
}

TEST(ConvertIfNeeded, InputInTheWantedFormComesBackWithOneMoreReference)
{
    auto f = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 2});
    auto s = full_to_sparse(f.get());
    {
        // The handles made in this block each hold a reference until the closing brace, after
        // which the count must be back to 1.
        auto r = matrix::convert_to_full_if_needed(f.get());
        EXPECT_EQ(r.get(), f.get());
        EXPECT_EQ(f->refcount_, 2u);
        // The temporary handle takes the third reference and the result ends up with it. A count
        // of 4 would mean that the call had added one of its own.
        auto r2 = matrix::convert_if_needed(matrix::ryarray_intrusive_ptr(f.get()), ryDOUBLE_CLASS);
        EXPECT_EQ(r2.get(), f.get());
        EXPECT_EQ(f->refcount_, 3u);
        auto r3 = matrix::convert_to_sparse_if_needed(s.get());
        EXPECT_EQ(r3.get(), s.get());
        EXPECT_EQ(s->refcount_, 2u);
    }
    EXPECT_EQ(f->refcount_, 1u);
    // The plain forms return the input pointer without adding a reference. A caller must therefore
    // compare the result with the input before destroying it, or the input's own reference would
    // be given up.
    EXPECT_EQ(api::ryMustBeFull(f.get()), f.get());
    EXPECT_EQ(api::ryMustBeSparse(s.get()), s.get());
    EXPECT_EQ(api::ryMustBe(f.get(), ryDOUBLE_CLASS), f.get());
    EXPECT_EQ(api::ryMustBeFullDouble(f.get()), f.get());
    EXPECT_EQ(f->refcount_, 1u);

    // The owning forms move the handle through.
    ryArray_tag* raw = f.get();
    unique_ryarray_ptr moved = matrix::convert_if_needed(std::move(f), ryDOUBLE_CLASS);
    EXPECT_EQ(moved.get(), raw);
    EXPECT_FALSE(f);
    // The same handle is argument and destination: it is handed out and assigned back, and the
    // array must survive this with its single reference.
    moved = matrix::convert_to_full_if_needed(std::move(moved));
    EXPECT_EQ(moved.get(), raw);
    EXPECT_EQ(moved->refcount_, 1u);
}

TEST(ConvertIfNeeded, ConvertedResultsAreNewAndTheOwningInputStaysWithTheCaller)
{
    auto f = full<double>(ryDOUBLE_CLASS, 1, 3, {0, 2.6, 0});
    // std::move only offers f. The function takes the handle when it can return that very array;
    // here it builds a new one, so f still owns its array and is used again below.
    unique_ryarray_ptr s = matrix::convert_to_sparse_if_needed(std::move(f));
    ASSERT_TRUE(f) << "the converted input is not taken";
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->is_sparse());
    unique_ryarray_ptr i8 = matrix::convert_if_needed(std::move(f), ryINT8_CLASS);
    ASSERT_TRUE(f);
    EXPECT_EQ(i8->class_id_, ryINT8_CLASS);
    // Conversion to an integer class rounds to nearest, so 2.6 becomes 3 rather than 2.
    EXPECT_EQ((values_of<std::int8_t>(i8.get(), 3)), (std::vector<std::int8_t>{0, 3, 0}));
    unique_ryarray_ptr back = matrix::convert_to_full_if_needed(std::move(s));
    ASSERT_TRUE(s);
    EXPECT_EQ((values_of<double>(back.get(), 3)), (std::vector<double>{0, 2.6, 0}));
    EXPECT_EQ(f->refcount_, 1u);
}

// Out of memory outside library mode: the plain forms give NULL, the
// owning forms an empty handle, never the unconverted input, which the
// caller keeps.
TEST(ConvertIfNeeded, ExhaustionGivesNothingAndKeepsTheInput)
{
    // The inputs are chosen so that each call below needs a new array; one already in the wanted
    // form would simply come back.
    auto f = full<double>(ryDOUBLE_CLASS, 2, 2, {1, 0, 0, 4});
    auto s = full_to_sparse(f.get());
    {
        // Declared before failures are switched on, so that they end with this block even if a
        // check leaves it early. Nothing else here switches them off.
        ry_test::InjectionDisarm disarm;
        foundation::core::mem::test::fail_all_allocations(true);
        EXPECT_FALSE(matrix::convert_to_full_if_needed(s.get()));
        EXPECT_FALSE(matrix::convert_to_sparse_if_needed(f.get()));
        EXPECT_FALSE(matrix::convert_if_needed(f.get(), ryINT16_CLASS));
        EXPECT_EQ(api::ryMustBeFull(s.get()), nullptr);
        EXPECT_EQ(api::ryMustBeSparse(f.get()), nullptr);
        EXPECT_EQ(api::ryMustBe(f.get(), ryINT16_CLASS), nullptr);
        EXPECT_EQ(api::ryMustBeFullDouble(s.get()), nullptr);

        // Kept to show that the handles offered with std::move still hold the same arrays
        // afterwards, not merely some array.
        ryArray_tag* fs = f.get();
        ryArray_tag* ss = s.get();
        EXPECT_FALSE(matrix::convert_to_full_if_needed(std::move(s)));
        EXPECT_FALSE(matrix::convert_to_sparse_if_needed(std::move(f)));
        EXPECT_FALSE(matrix::convert_if_needed(std::move(f), ryINT16_CLASS));
        EXPECT_EQ(s.get(), ss);
        EXPECT_EQ(f.get(), fs);
    }
    EXPECT_EQ((values_of<double>(f.get(), 4)), (std::vector<double>{1, 0, 0, 4}));
    EXPECT_EQ(f->refcount_, 1u);
    EXPECT_EQ(s->refcount_, 1u);
}

TEST(ConvertIfNeeded, StorageConversionsLeakNothingUnderAllocationFailure)
{
    auto f = full<double>(ryDOUBLE_CLASS, 3, 3, {1, 0, 0, 0, 5, 0, 0, 0, 9});
    auto s = full_to_sparse(f.get());
    // 0 makes full into sparse, 1 makes sparse into full, 2 asks for full double from a sparse
    // double. The inputs are created outside the sweep, so only the conversion's own allocations
    // are made to fail.
    for (int which = 0; which < 3; ++which) {
        SCOPED_TRACE(which);
        const auto r = ry_test::sweep_allocations([&] {
            ryArray_tag* out = which == 0   ? api::ryMustBeSparse(f.get())
                               : which == 1 ? api::ryMustBeFull(s.get())
                                            : api::ryMustBeFullDouble(s.get());
            // A NULL result reports this attempt as failed to the sweep; a finished conversion
            // destroys its result first, so that it does not count as a leak.
            if (out == nullptr) {
                return false;
            }
            matrix::destroyArray(out);
            return true;
        });
        EXPECT_TRUE(r.completed);
        // Without at least one failed attempt the sweep would have tested nothing.
        EXPECT_GT(r.failed_attempts, 0);
    }
}

TEST(ConvertIfNeeded, ClassRefusalsInTheirOrder)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 1, {1, 1}, true);
    // The complex input meets a refusal of its own for each of these targets, with an identifier
    // different from the general one used in the table below.
    EXPECT_EQ(error_id([&] { matrix::convert_if_needed(z.get(), ryLOGICAL_CLASS); }), "NUMORA:nologicalcomplex");
    EXPECT_EQ(error_id([&] { api::ryMustBe(z.get(), ryCHAR_CLASS); }), "NUMORA:noConversionComplexToChar");

    const char* field = "a";
    struct Row {
        unique_ryarray_ptr a;
        ryClassID target;
        std::string text;
    };
    // The expected texts put the target class first and the input's class second: a cell asked for
    // as double reads "from double to cell".
    Row rows[] = {
        {numeric({1, 2}, ryCELL_CLASS), ryDOUBLE_CLASS, "Conversion from double to cell is not possible."},
        {matrix::detail::do_create_struct(std::vector<std::uint64_t>{1, 1}, std::span<const char* const>(&field, 1)),
         ryCELL_CLASS, "Conversion from cell to struct is not possible."},
        // Class-0 placeholders, empty or not.
        {numeric({0, 0}, ryUNKNOWN_CLASS), ryDOUBLE_CLASS, "Conversion from double to unknown is not possible."},
        {numeric({2, 2}, ryUNKNOWN_CLASS), ryINT8_CLASS, "Conversion from int8 to unknown is not possible."},
    };
    // A non-const reference, because the rows own their arrays and the last call offers r.a with
    // std::move.
    for (Row& r : rows) {
        SCOPED_TRACE(r.text);
        EXPECT_EQ(error_id([&] { matrix::convert_if_needed(r.a.get(), r.target); }), "NUMORA:invalidConversion");
        EXPECT_EQ(message_of([&] { api::ryMustBe(r.a.get(), r.target); }), r.text);
        EXPECT_EQ(error_id([&] { matrix::convert_if_needed(std::move(r.a), r.target); }),
                  "NUMORA:invalidConversion");
        EXPECT_TRUE(r.a) << "the refused input stays with the caller";
    }
}

TEST(ConvertIfNeeded, FullDoubleConvertsClassThenStorageAndDestroysTheIntermediate)
{
    auto l = full<std::uint8_t>(ryLOGICAL_CLASS, 2, 2, {1, 0, 0, 1});
    // A sparse logical needs both steps: first its class becomes double, still sparse, then that
    // intermediate is expanded to full storage.
    auto sl = full_to_sparse(l.get());
    // Counted after both inputs exist, so that once d is destroyed any difference is an array left
    // over from the conversion.
    const auto before = ry_test::live_allocations();
    ryArray_tag* d = api::ryMustBeFullDouble(sl.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->class_id_, ryDOUBLE_CLASS);
    EXPECT_FALSE(d->is_sparse());
    EXPECT_EQ((values_of<double>(d, 4)), (std::vector<double>{1, 0, 0, 1}));
    matrix::destroyArray(d);
    EXPECT_EQ(ry_test::live_allocations(), before) << "the sparse double between was not destroyed";

    // Already full, so only the class step remains.
    auto i = full<std::int32_t>(ryINT32_CLASS, 1, 2, {7, -3});
    ryArray_tag* di = api::ryMustBeFullDouble(i.get());
    EXPECT_EQ((values_of<double>(di, 2)), (std::vector<double>{7, -3}));
    matrix::destroyArray(di);
}

TEST(MustBeComplex, PartsSizesAndClasses)
{
    auto i8 = full<std::int8_t>(ryINT8_CLASS, 3, 1, {1, -2, 3});
    auto two6 = full<double>(ryDOUBLE_CLASS, 1, 1, {2.6});
    const ryArray_tag* in[2] = {i8.get(), two6.get()};
    unique_ryarray_ptr r(api::ryMustBeComplex(2, in));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->class_id_, ryINT8_CLASS);
    EXPECT_TRUE(r->is_complex());
    EXPECT_EQ(r->dim(0), 3u);
    // The double scalar is converted to int8, 2.6 to 3, and repeated for each element, giving the
    // pairs (1,3), (-2,3), (3,3).
    EXPECT_EQ((values_of<std::int8_t>(r.get(), 6)), (std::vector<std::int8_t>{1, 3, -2, 3, 3, 3}));

    // The scalar as real part: b's dimensions.
    const ryArray_tag* swapped[2] = {two6.get(), i8.get()};
    unique_ryarray_ptr rs(api::ryMustBeComplex(2, swapped));
    EXPECT_EQ(rs->dim(0), 3u);
    // The parts trade places but the class is still int8: the pairs are (3,1), (3,-2), (3,3).
    EXPECT_EQ((values_of<std::int8_t>(rs.get(), 6)), (std::vector<std::int8_t>{3, 1, 3, -2, 3, 3}));

    // One input: zero imaginary parts.
    auto s = full<float>(rySINGLE_CLASS, 1, 2, {1.5f, 2});
    // The count is 1, so only in[0] takes part although the array holds two pointers.
    unique_ryarray_ptr one(api::ryMustBeComplex(1, in));
    EXPECT_EQ((values_of<std::int8_t>(one.get(), 6)), (std::vector<std::int8_t>{1, 0, -2, 0, 3, 0}));
    // single with double: single.
    auto d2 = full<double>(ryDOUBLE_CLASS, 1, 2, {3, 4});
    const ryArray_tag* sd[2] = {s.get(), d2.get()};
    unique_ryarray_ptr rsd(api::ryMustBeComplex(2, sd));
    EXPECT_EQ(rsd->class_id_, rySINGLE_CLASS);
    EXPECT_EQ((values_of<float>(rsd.get(), 4)), (std::vector<float>{1.5f, 3, 2, 4}));
    EXPECT_EQ(d2->class_id_, ryDOUBLE_CLASS) << "inputs unchanged";
}

TEST(MustBeComplex, ErrorsInTheirOrder)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 3, {1, 1, 2, 2, 3, 3}, true);
    auto row = full<double>(ryDOUBLE_CLASS, 1, 3, {1, 2, 3});
    auto col = full<double>(ryDOUBLE_CLASS, 3, 1, {1, 2, 3});
    auto i8row = full<std::int8_t>(ryINT8_CLASS, 1, 3, {1, 2, 3});
    auto text = numeric({1, 3}, ryCHAR_CLASS);
    auto sparse = full_to_sparse(row.get());
    struct Row {
        // The rows only borrow these pointers; the handles declared above own the arrays and must
        // outlive the loop.
        const ryArray_tag* a;
        const ryArray_tag* b;
        int nrhs;
        const char* id;
    };
    // Several rows break two rules at once, and the identifier shows which is checked first: real
    // part, imaginary part, size, then class. For example, col with text differs in size too, yet
    // the imaginary part is reported. The last row has equal sizes and fails on class alone:
    // double with int8 is refused here, while the test above accepts it when the double is a
    // scalar.
    const Row rows[] = {
        {z.get(), nullptr, 1, "NUMORA:complex:invalidRealPartInput"},
        {sparse.get(), nullptr, 1, "NUMORA:complex:invalidRealPartInput"},
        {text.get(), row.get(), 2, "NUMORA:complex:invalidRealPartInput"},
        {z.get(), col.get(), 2, "NUMORA:complex:invalidRealPartInput"},  // before the size
        {row.get(), z.get(), 2, "NUMORA:complex:invalidImagPartInput"},
        {col.get(), text.get(), 2, "NUMORA:complex:invalidImagPartInput"},
        {row.get(), col.get(), 2, "NUMORA:complex:inputSizeMismatch"},
        {i8row.get(), col.get(), 2, "NUMORA:complex:inputSizeMismatch"},  // before the class
        {row.get(), i8row.get(), 2, "NUMORA:complex:mixedInputs"},
    };
    for (const Row& r : rows) {
        const ryArray_tag* in[2] = {r.a, r.b};
        EXPECT_EQ(error_id([&] { api::ryMustBeComplex(r.nrhs, in); }), r.id) << r.id;
    }
}

}  // namespace
