// Reshape sizes and resize.
#include "mem/mem.h"
#include "memory/alloc_list.h"
#include "shape/colon.h"
#include "shape/permute/permute.h"
#include "shape/reshape/reshape.h"
#include "support/shape_support.h"

namespace {

using namespace shape_test;

// Holds a copy of the computed sizes beside the count the library reported, so a test can check
// both after the library's block has been freed.
struct Dims {
    std::vector<std::uint64_t> dims;
    std::size_t count = 0;
};

// The size block returned by ryGetReshapeDims belongs to the caller, so it is copied and then
// released with ryFree. If the call throws, no pointer has been received and there is nothing to
// free here.
Dims reshape_dims(const ryArray_tag* source, std::vector<const ryArray_tag*> args, bool vector_form = false)
{
    Dims d;
    std::size_t* p = api::ryGetReshapeDims(vector_form, args.data(), static_cast<int>(args.size()), source, &d.count);
    d.dims.assign(p, p + d.count);
    api::ryFree(p);
    return d;
}

// Stands for the [] placeholder, which asks for a dimension to be worked out from the element
// count.
unique_ryarray_ptr empty() { return make({0, 0}); }

TEST(ReshapeDims, ComputesTheUnknownDimension)
{
    unique_ryarray_ptr s12 = make({1, 12});
    unique_ryarray_ptr s7 = make({1, 7});
    unique_ryarray_ptr e = empty(), three = scalar(3);
    // The known size is 3 and the source has 12 elements, so the placeholder becomes 12 / 3 = 4.
    EXPECT_EQ(reshape_dims(s12.get(), {e.get(), three.get()}).dims, (std::vector<std::uint64_t>{4, 3}));
    // Called directly rather than through reshape_dims, because count has to be looked at after
    // the exception. It must already hold the number of sizes, 2, although 7 elements do not
    // divide by 3.
    std::size_t count = 0;
    const ryArray_tag* args[] = {e.get(), three.get()};
    try {
        api::ryGetReshapeDims(false, args, 2, s7.get(), &count);
        FAIL();
    } catch (const foundation::core::except::IMsgIDException& x) {
        EXPECT_EQ(std::string(x.GetBaseMsgIDObj().identifier()), "NUMORA:getReshapeDims:notDivisible");
    }
    EXPECT_EQ(count, 2u);

    unique_ryarray_ptr s6 = make({2, 3}), two = scalar(2), one = scalar(1);
    // Trailing sizes of 1 are kept at this stage. They are dropped only when an array is given the
    // dimensions, as the Resize tests show.
    const Dims d = reshape_dims(s6.get(), {two.get(), three.get(), one.get(), one.get()});
    EXPECT_EQ(d.dims, (std::vector<std::uint64_t>{2, 3, 1, 1}));
    EXPECT_EQ(d.count, 4u);
    unique_ryarray_ptr zero = scalar(0), none = make({0, 0});
    // The known size is 0 and so is the element count. The unknown size comes out as 0 instead of
    // dividing by zero.
    EXPECT_EQ(reshape_dims(none.get(), {zero.get(), e.get()}).dims, (std::vector<std::uint64_t>{0, 0}));
    unique_ryarray_ptr z3 = make({0, 3});
    // Having no elements is what makes an argument a placeholder: a 0 by 3 array works just like a
    // 0 by 0 one.
    EXPECT_EQ(reshape_dims(s12.get(), {z3.get(), three.get()}).dims, (std::vector<std::uint64_t>{4, 3}));
    // A size vector with sizes of other classes.
    unique_ryarray_ptr iv = make({1, 2}, ryINT8_CLASS);
    data<std::int8_t>(iv)[0] = 3;
    data<std::int8_t>(iv)[1] = 4;
    EXPECT_EQ(reshape_dims(s12.get(), {iv.get()}).dims, (std::vector<std::uint64_t>{3, 4}));
    // -0 is a size of 0.
    unique_ryarray_ptr negzero = row({-0.0, 5});
    EXPECT_EQ(reshape_dims(none.get(), {negzero.get()}).dims, (std::vector<std::uint64_t>{0, 5}));
}

// Pins which error wins when the sizes are bad in several ways. The source has 12 elements in
// every case.
TEST(ReshapeDims, ChecksInTheirOrder)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    unique_ryarray_ptr s12 = make({1, 12});
    unique_ryarray_ptr e = empty(), three = scalar(3), four = scalar(4);
    unique_ryarray_ptr twelve = scalar(12);
    unique_ryarray_ptr cplx = make({1, 1}, ryDOUBLE_CLASS, ryCOMPLEX);
    unique_ryarray_ptr cplx_empty = make({0, 0}, ryDOUBLE_CLASS, ryCOMPLEX);
    unique_ryarray_ptr col = make({2, 1}), pair = row({1, 2});
    // 281474976710656 is 2^48, the first value refused as a size. One less passes the value test
    // and fails only on the element count.
    unique_ryarray_ptr neg = scalar(-1), frac = scalar(2.5), big = scalar(281474976710656.0), nanv = scalar(nan);
    // 1099511627776 is 2^40. Two of these multiply to 2^80, which does not fit in 64 bits,
    // although each one alone is an acceptable size.
    unique_ryarray_ptr ok_big = scalar(281474976710655.0), t40 = scalar(1099511627776.0), c = make({1, 1}, ryCELL_CLASS);
    struct Case {
        const char* name;
        std::vector<const ryArray_tag*> args;
        const char* want;
    };
    // The table borrows the raw pointers, so the owners above must outlive it. The case with -1
    // followed by a complex empty expects the complexity error, which shows that the complexity of
    // later arguments is checked before the values of earlier ones.
    const Case cases[] = {
        {"one scalar", {three.get()}, "NUMORA:getReshapeDims:sizeVector"},
        {"one-element vector", {twelve.get()}, "NUMORA:getReshapeDims:sizeVector"},
        {"complex first", {three.get(), cplx.get()}, "NUMORA:checkDimCommon:complexSize"},
        {"complex empty after bad value", {neg.get(), cplx_empty.get()}, "NUMORA:checkDimCommon:complexSize"},
        {"column size vector", {col.get()}, "NUMORA:checkDimRow:rowSize"},
        {"negative", {neg.get(), three.get()}, "NUMORA:checkDimCommon:nonnegativeSize"},
        {"fraction", {frac.get(), three.get()}, "NUMORA:getReshapeDims:notRealInt"},
        {"NaN", {nanv.get(), three.get()}, "NUMORA:getReshapeDims:notRealInt"},
        {"2^48", {big.get(), three.get()}, "NUMORA:getReshapeDims:notRealInt"},
        {"2^48-1 passes the value test", {ok_big.get(), three.get()}, "NUMORA:getReshapeDims:notSameNumel"},
        {"two unknowns", {e.get(), e.get()}, "NUMORA:getReshapeDims:unknownDim"},
        {"non-scalar", {pair.get(), three.get()}, "NUMORA:checkDimScalar:scalarSize"},
        {"full 2^40 x 2^40 overflows", {t40.get(), t40.get()}, "NUMORA:getReshapeDims:notRealInt"},
        {"wrong count", {three.get(), three.get()}, "NUMORA:getReshapeDims:notSameNumel"},
        {"cell size", {c.get(), three.get()}, "NUMORA:legacy_two_part:invalidConversion"},
    };
    for (const auto& k : cases) {
        EXPECT_EQ(raised([&] { reshape_dims(s12.get(), k.args); }), k.want) << k.name;
    }
}

// Builds the 24-element sparse source shared by the sparse tests. Its three nonzeros have linear
// positions 1, 11 and 20, so they can be followed through a change of shape.
unique_ryarray_ptr sparse_4x6()
{
    unique_ryarray_ptr s = matrix::detail::do_create_sparse(4, 6, 3, ryDOUBLE_CLASS, ryREAL, true);
    auto* ir = static_cast<ztIndex*>(s->word1_);
    auto* jc = static_cast<ztIndex*>(s->word2_);
    // (1,0)=1, (3,2)=2, (0,5)=3
    ir[0] = 1;
    ir[1] = 3;
    ir[2] = 0;
    // Column c owns the entries from starts[c] up to, but not including, starts[c + 1]. Six
    // columns need seven starts, and columns 1, 3 and 4 are empty because their starts repeat.
    const ztIndex starts[] = {0, 1, 1, 2, 2, 2, 3};
    std::memcpy(jc, starts, sizeof starts);
    data<double>(s)[0] = 1;
    data<double>(s)[1] = 2;
    data<double>(s)[2] = 3;
    return s;
}

// Outside library mode ryCalloc gives NULL when memory runs out: the sizes
// are then never written, and the out-of-memory error is raised.
TEST(ReshapeDims, ExhaustedMemoryRaisesOutOfMemory)
{
    namespace mt = foundation::core::mem::test;
    unique_ryarray_ptr s12 = make({1, 12});
    unique_ryarray_ptr v = row({3, 4});
    const ryArray_tag* args[] = {v.get()};
    std::size_t count = 0;
    // Counted after the inputs are built, so the later comparison covers only what the failing
    // call left behind.
    const long before = mt::outstanding_blocks();
    // Makes the next allocation fail. The setting is put back to 0 straight after the call so that
    // the rest of the test can allocate normally.
    mt::fail_nth_allocation(1);
    EXPECT_THROW(api::ryGetReshapeDims(false, args, 1, s12.get(), &count), util::detail::legacy_bad_alloc_impl);
    mt::fail_nth_allocation(0);
    // The count is reported before the block for the sizes is requested, so it is set even though
    // no sizes exist.
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(mt::outstanding_blocks(), before);
}

TEST(ReshapeDims, SparseRules)
{
    unique_ryarray_ptr s = sparse_4x6();
    unique_ryarray_ptr two = scalar(2), twelve = scalar(12), one = scalar(1), three = scalar(3), four = scalar(4),
                       e = empty(), eight = scalar(8), t40 = scalar(1099511627776.0);
    // More than two sizes are accepted for a sparse source as long as those after the second are
    // 1.
    EXPECT_EQ(reshape_dims(s.get(), {two.get(), twelve.get(), one.get()}).dims,
              (std::vector<std::uint64_t>{2, 12, 1}));
    // 2 * 3 * 4 matches the 24 elements, so it is the third size alone that is refused.
    EXPECT_EQ(raised([&] { reshape_dims(s.get(), {two.get(), three.get(), four.get()}); }),
              "NUMORA:reshape:sparseNDmatrix");
    EXPECT_EQ(reshape_dims(s.get(), {e.get(), eight.get()}).dims, (std::vector<std::uint64_t>{3, 8}));
    // The placeholder works out to 24 / 6 = 4 in third place. The rule for sparse sources must
    // therefore also hold for a computed size, not just for the given ones.
    EXPECT_EQ(raised([&] { reshape_dims(s.get(), {two.get(), three.get(), e.get()}); }),
              "NUMORA:reshape:sparseNDmatrix");
    // The product overflows here as well, but a sparse source reports a wrong element count where
    // the full one in ChecksInTheirOrder reports an invalid size.
    EXPECT_EQ(raised([&] { reshape_dims(s.get(), {t40.get(), t40.get()}); }), "NUMORA:getReshapeDims:notSameNumel");
}

TEST(ReshapeDims, FieldlessStructAndVectorForm)
{
    unique_ryarray_ptr st = matrix::detail::do_create_struct(std::vector<std::uint64_t>{1, 3}, {});
    unique_ryarray_ptr v = row({5, 7});
    // A struct without fields has no contents to preserve, so its element count may change, here
    // from 3 to 35.
    EXPECT_EQ(reshape_dims(st.get(), {v.get()}).dims, (std::vector<std::uint64_t>{5, 7}));
    unique_ryarray_ptr e = empty(), one = scalar(1);
    // When a size is left open it is still derived from the present count: 3 / 1 = 3.
    EXPECT_EQ(reshape_dims(st.get(), {one.get(), e.get()}).dims, (std::vector<std::uint64_t>{1, 3}));
    // Only the first argument is read in the size-vector form.
    unique_ryarray_ptr s12 = make({1, 12});
    unique_ryarray_ptr v34 = row({3, 4}), junk = make({1, 1}, ryCELL_CLASS);
    // The junk cells would raise invalidConversion if they were read as sizes, so success proves
    // that they are skipped.
    EXPECT_EQ(reshape_dims(s12.get(), {v34.get(), junk.get(), junk.get()}, true).dims,
              (std::vector<std::uint64_t>{3, 4}));
}

TEST(ReshapeDims, ColonObjectsAreCountedAndExpanded)
{
    unique_ryarray_ptr s12 = make({1, 12});
    unique_ryarray_ptr range = matrix::create_colon_object(3, 1, 4);  // [3 4]
    EXPECT_EQ(reshape_dims(s12.get(), {range.get()}).dims, (std::vector<std::uint64_t>{3, 4}));
    // A range from 1 to 0 is empty and so acts as the placeholder, while the range from 6 to 6
    // counts as the scalar 6. The open size is 12 / 6 = 2.
    unique_ryarray_ptr none = matrix::create_colon_object(1, 1, 0);
    unique_ryarray_ptr six = matrix::create_colon_object(6, 1, 6);
    EXPECT_EQ(reshape_dims(s12.get(), {none.get(), six.get()}).dims, (std::vector<std::uint64_t>{2, 6}));
}

TEST(Resize, SharesDataAndUnsharesOnWrite)
{
    unique_ryarray_ptr a = make({2, 3});
    for (int k = 0; k < 6; ++k) {
        data<double>(a)[k] = k;
    }
    const double sizes[] = {3, 2};
    unique_ryarray_ptr b = matrix::resize(a.get(), sizes);
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(b->pdata_, a->pdata_);
    // The two arrays share one block until this call, so writing through b without it would also
    // change a.
    ASSERT_TRUE(b->unshare());
    data<double>(b)[0] = 42;
    EXPECT_EQ(data<double>(a)[0], 0.0);
    EXPECT_EQ(dims_of(a.get()), (std::vector<std::uint64_t>{2, 3}));

    // The trailing sizes of 1 are dropped from the new array's dimensions, leaving 1 by 6.
    const double trailing[] = {1, 6, 1, 1};
    EXPECT_EQ(dims_of(matrix::resize(a.get(), trailing).get()), (std::vector<std::uint64_t>{1, 6}));
    // Leading sizes of 1 are kept, since only trailing ones can go. All nine dimensions remain,
    // and 2 * 3 still gives the 6 elements.
    const double nine[] = {1, 1, 1, 1, 1, 1, 1, 2, 3};
    EXPECT_EQ(dims_of(matrix::resize(a.get(), nine).get()), (std::vector<std::uint64_t>{1, 1, 1, 1, 1, 1, 1, 2, 3}));
}

TEST(Resize, SpanFormErrors)
{
    unique_ryarray_ptr a = make({2, 3});
    unique_ryarray_ptr e = make({0, 0});
    // Negative zero compares equal to zero, so it passes the sign check and gives an empty 2 by 0
    // result.
    const double minus_zero[] = {2, -0.0};
    EXPECT_EQ(dims_of(matrix::resize(e.get(), minus_zero).get()), (std::vector<std::uint64_t>{2, 0}));
    struct Case {
        std::vector<double> sizes;
        const char* want;
    };
    // The last pair is 2^40 by 2^40. As in the argument form, a product that overflows is reported
    // as an invalid size and not as a wrong count.
    const Case cases[] = {
        {{2}, "NUMORA:getReshapeDims:sizeVector"},
        {{2, 0.5}, "NUMORA:getReshapeDims:notRealInt"},
        {{-1, 3}, "NUMORA:checkDimCommon:nonnegativeSize"},
        {{4, 2}, "NUMORA:getReshapeDims:notSameNumel"},
        {{1099511627776.0, 1099511627776.0}, "NUMORA:getReshapeDims:notRealInt"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(raised([&] { matrix::resize(a.get(), c.sizes); }), c.want);
    }
}

TEST(Resize, ArgumentFormAndGateway)
{
    unique_ryarray_ptr a = make({1, 6});
    unique_ryarray_ptr e = empty(), two = scalar(2), four = scalar(4);
    // The array to resize comes first and the sizes follow it. With 6 elements and a known size of
    // 2, the placeholder becomes 3.
    const ryArray_tag* in[] = {a.get(), e.get(), two.get()};
    unique_ryarray_ptr b = matrix::resize(3, in);
    EXPECT_EQ(dims_of(b.get()), (std::vector<std::uint64_t>{3, 2}));
    const ryArray_tag* bad[] = {a.get(), four.get(), e.get()};
    EXPECT_EQ(raised([&] { matrix::resize(3, bad); }), "NUMORA:getReshapeDims:notDivisible");

    ryArray_tag* out[2] = {nullptr, nullptr};
    // One input is too few as well, yet the error about outputs is expected, so the number of
    // outputs is checked first.
    EXPECT_EQ(raised([&] { api::ryResize(2, out, 1, in); }), "NUMORA:legacy_two_part:maxlhs");
    EXPECT_EQ(raised([&] { api::ryResize(1, out, 1, in); }), "NUMORA:legacy_two_part:minrhs");
    EXPECT_EQ(raised([&] { api::ryResize(0, out, 1, in); }), "NUMORA:legacy_two_part:minrhs");
    // The failed calls must leave the output slot untouched, so that a caller never picks up a
    // half-built array.
    EXPECT_EQ(out[0], nullptr);
    // The new array is handed over through out[0], and own() takes charge of it. Its data block is
    // still the one belonging to a.
    api::ryResize(1, out, 3, in);
    unique_ryarray_ptr got = own(out[0]);
    EXPECT_EQ(dims_of(got.get()), (std::vector<std::uint64_t>{3, 2}));
    EXPECT_EQ(got->pdata_, a->pdata_);
}

// A sparse source resized to other dimensions gets index blocks for its new
// shape, not the old ones under new dimensions.
TEST(Resize, SparseRebuildsItsColumns)
{
    unique_ryarray_ptr s = sparse_4x6();
    const double sizes[] = {8, 3};
    // Old entry (3, 2) is at 3 + 4 * 2 = 11, which is (3, 1) with 8 rows. Column-major order is
    // kept, so the values stay in sequence and only the row indices and column starts are
    // recomputed.
    unique_ryarray_ptr r = matrix::resize(s.get(), sizes);
    ASSERT_TRUE(r->is_sparse());
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{8, 3}));
    const auto* ir = static_cast<const ztIndex*>(r->word1_);
    const auto* jc = static_cast<const ztIndex*>(r->word2_);
    // Linear positions 1, 11, 20 in an 8 by 3 layout: (1,0), (3,1), (4,2).
    EXPECT_EQ((std::vector<ztIndex>(jc, jc + 4)), (std::vector<ztIndex>{0, 1, 2, 3}));
    EXPECT_EQ((std::vector<ztIndex>(ir, ir + 3)), (std::vector<ztIndex>{1, 3, 4}));
    EXPECT_EQ((std::vector<double>(data<double>(r), data<double>(r) + 3)), (std::vector<double>{1, 2, 3}));
    const double same[] = {4, 6};
    // With the dimensions unchanged the existing index blocks still fit, so the data is shared.
    EXPECT_EQ(matrix::resize(s.get(), same)->pdata_, s->pdata_);
}

// A range source must come back as an ordinary array that holds its values, because a 2 by 3
// matrix cannot be described by start, step and stop alone.
TEST(Resize, ColonObjectSourceIsExpanded)
{
    unique_ryarray_ptr range = matrix::create_colon_object(1, 1, 6);
    const double sizes[] = {2, 3};
    unique_ryarray_ptr r = matrix::resize(range.get(), sizes);
    EXPECT_FALSE(r->has_flag(matrix::flags::colon_object));
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ((std::vector<double>(data<double>(r), data<double>(r) + 6)), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

// The argument form and ryResize check the sizes against the expanded range,
// never against what the colon object's header holds.
TEST(Resize, ColonObjectArgumentFormChecksTheRange)
{
    unique_ryarray_ptr six = matrix::create_colon_object(1, 1, 6);
    unique_ryarray_ptr two = matrix::create_colon_object(1, 1, 2);
    unique_ryarray_ptr one = scalar(1), three = scalar(3), two_s = scalar(2);
    // 1 by 3 asks for three elements, while the ranges have six and two. Both must fail, one for
    // having too many and one for having too few.
    for (const ryArray_tag* range : {six.get(), two.get()}) {
        const ryArray_tag* args[] = {range, one.get(), three.get()};
        EXPECT_EQ(raised([&] { matrix::resize(3, args); }), "NUMORA:getReshapeDims:notSameNumel");
        ryArray_tag* out = nullptr;
        EXPECT_EQ(raised([&] { api::ryResize(1, &out, 3, args); }), "NUMORA:getReshapeDims:notSameNumel");
    }
    // 2 by 3 matches the six values of the range, so this call succeeds and fills the result
    // column by column.
    const ryArray_tag* args[] = {six.get(), two_s.get(), three.get()};
    unique_ryarray_ptr r = matrix::resize(3, args);
    EXPECT_EQ(dims_of(r.get()), (std::vector<std::uint64_t>{2, 3}));
    EXPECT_EQ((std::vector<double>(data<double>(r), data<double>(r) + 6)), (std::vector<double>{1, 2, 3, 4, 5, 6}));
}

}  // namespace
