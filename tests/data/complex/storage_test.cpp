// Real and complex storage changes and the imaginary scan.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "data/complex/storage.h"
#include "support/data_support.h"
#include "memory/alloc_list.h"
#include "memory/copies.h"
#include "mem/mem.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;

TEST(Inflate, FullSpreadsPairsInColumnOrder)
{
    auto a = full<std::int16_t>(ryINT16_CLASS, 2, 3, {1, 2, 3, 4, 5, 6});
    // Six values become twelve slots with a zero after each. The numbers keep their column order,
    // so the 2x3 shape does not affect the result.
    api::ryInflateRealToComplex(a.get());
    EXPECT_TRUE(a->is_complex());
    EXPECT_EQ((values_of<std::int16_t>(a.get(), 12)),
              (std::vector<std::int16_t>{1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0}));
    api::ryDeflateComplexToReal(a.get());
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ((values_of<std::int16_t>(a.get(), 6)), (std::vector<std::int16_t>{1, 2, 3, 4, 5, 6}));
    // Deflation kept the complex-sized block; inflating again refills it.
    api::ryInflateRealToComplex(a.get());
    // The kept block can still hold leftovers past the packed reals, so the zeros have to be
    // written again and not assumed.
    EXPECT_EQ((values_of<std::int16_t>(a.get(), 4)), (std::vector<std::int16_t>{1, 0, 2, 0}));

    auto e = full<double>(ryDOUBLE_CLASS, 0, 5, {});
    void* before = e->pdata_;
    // With no elements there is nothing to spread, so the flag changes and the block stays the
    // same.
    api::ryInflateRealToComplex(e.get());
    EXPECT_TRUE(e->is_complex());
    EXPECT_EQ(e->pdata_, before);
}

TEST(Inflate, SparseMovesOnlyStoredValues)
{
    // Room for ten values, of which four will count as stored.
    auto sp = matrix::detail::do_create_sparse(4, 2, 10, ryDOUBLE_CLASS, ryREAL, true);
    auto* pr = static_cast<double*>(sp->pdata_);
    auto* jc = static_cast<ztIndex*>(sp->word2_);
    for (int i = 0; i < 10; ++i) {
        pr[i] = 100 + i;  // slots past the stored values are not moved
    }
    jc[1] = 2;
    // The last column entry is the number of stored values, so inflation spreads four numbers into
    // slots 0 to 7.
    jc[2] = 4;
    api::ryInflateRealToComplex(sp.get());
    // Inflation may move the values to a larger block, so the old pointer must not be used after
    // it.
    pr = static_cast<double*>(sp->pdata_);
    EXPECT_EQ((std::vector<double>(pr, pr + 8)), (std::vector<double>{100, 0, 101, 0, 102, 0, 103, 0}));
    EXPECT_FALSE(api::ryIsImagPartNonZero(sp.get()));
    // Slot 7 is 2*3+1, the imaginary part of the last stored value, the furthest place the scan
    // has to look.
    pr[7] = 1;
    EXPECT_TRUE(api::ryIsImagPartNonZero(sp.get()));
    pr[7] = 0;
    pr[9] = 5;  // beyond jc[N]: not stored
    EXPECT_FALSE(api::ryIsImagPartNonZero(sp.get()));
    // The 5 in slot 9 does not count, so the plane is dropped. The reals are packed within the
    // same block, which is why pr can still be read below.
    api::ryFreeImagIfZero(sp.get());
    EXPECT_FALSE(sp->is_complex());
    EXPECT_EQ((std::vector<double>(pr, pr + 4)), (std::vector<double>{100, 101, 102, 103}));
}

TEST(Inflate, RefusesClassesWithoutComplexForm)
{
    auto l = full<std::uint8_t>(ryLOGICAL_CLASS, 1, 2, {1, 0});
    // The logical class has no complex form. The refusal must come before the flag is set, or the
    // array would claim pairs it does not hold.
    EXPECT_THROW(api::ryInflateRealToComplex(l.get()), std::invalid_argument);
    EXPECT_FALSE(l->is_complex());
}

TEST(Inflate, SharedDataIsUnsharedFirst)
{
    auto a = full<double>(ryDOUBLE_CLASS, 1, 3, {1, 2, 3});
    auto b = matrix::detail::do_shared_copy(a.get());
    ASSERT_EQ(a->pdata_, b->pdata_);
    // Spreading in place would turn b's 1,2,3 into 1,0,2, so a has to get a block of its own
    // first.
    api::ryInflateRealToComplex(a.get());
    EXPECT_NE(a->pdata_, b->pdata_);
    EXPECT_EQ((values_of<double>(b.get(), 3)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ((values_of<double>(a.get(), 6)), (std::vector<double>{1, 0, 2, 0, 3, 0}));
    api::ryDeflateComplexToReal(a.get());

    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 0, 2, 0}, true);
    auto zs = matrix::detail::do_shared_copy(z.get());
    // Deflation needs the same care: packing the shared block in place would leave zs flagged
    // complex over data that no longer forms pairs.
    api::ryDeflateComplexToReal(z.get());
    EXPECT_TRUE(zs->is_complex());
    EXPECT_EQ((values_of<double>(zs.get(), 4)), (std::vector<double>{1, 0, 2, 0}));
    EXPECT_EQ((values_of<double>(z.get(), 2)), (std::vector<double>{1, 2}));
}

namespace deleter_probe {
// The test sets this to zero just before the call it measures, so earlier releases do not count.
int calls = 0;
// Frees with ryFreeEx to match the ryMallocEx that made the block, and counts the call on the way.
void release(void* p) noexcept
{
    ++calls;
    api::ryFreeEx(p);
}
}  // namespace deleter_probe

TEST(Inflate, CustomDeleterBlockIsCopiedAndReleasedThroughItsDeleter)
{
    auto a = full<double>(ryDOUBLE_CLASS, 1, 2, {});
    auto* block = static_cast<double*>(api::ryMallocEx(2 * sizeof(double)));
    block[0] = 4;
    block[1] = 5;
    // The block that came with the array is freed first, because the pointer to it is about to be
    // replaced.
    api::ryFreeEx(a->pdata_);
    a->pdata_ = nullptr;
    a->set_pdata_and_deleter(block, &deleter_probe::release);
    deleter_probe::calls = 0;
    api::ryInflateRealToComplex(a.get());
    // One call means the old block was released through its own deleter and not twice. The deleter
    // must then be dropped, since it does not belong to the new block.
    EXPECT_EQ(deleter_probe::calls, 1);
    EXPECT_FALSE(a->hasCustomDeleter());
    EXPECT_EQ((values_of<double>(a.get(), 4)), (std::vector<double>{4, 0, 5, 0}));
}

TEST(Inflate, FailedAllocationLeavesTheArrayUnchanged)
{
    auto a = full<double>(ryDOUBLE_CLASS, 1, 3, {1, 2, 3});
    void* before = a->pdata_;
    foundation::core::mem::test::fail_all_allocations(true);
    // The same failure has two forms: the inflate function throws bad_alloc, while the published
    // ryMakeArrayComplex returns 0. Neither may change the flag, the pointer or the values.
    EXPECT_THROW(api::ryInflateRealToComplex(a.get()), std::bad_alloc);
    EXPECT_EQ(api::ryMakeArrayComplex(a.get()), 0);
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ(a->pdata_, before);
    EXPECT_EQ((values_of<double>(a.get(), 3)), (std::vector<double>{1, 2, 3}));
}

TEST(FreeImagIfZero, KeepsNaNAndDropsNegativeZero)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN does not compare equal to zero, so it counts as an imaginary part worth keeping.
    auto n = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 0, 2, nan}, true);
    api::ryFreeImagIfZero(n.get());
    EXPECT_TRUE(n->is_complex());
    // Negative zero compares equal to zero, so the plane is dropped and the sign is lost with it.
    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, -0.0, 2, 0}, true);
    api::ryFreeImagIfZero(z.get());
    EXPECT_FALSE(z->is_complex());

    auto twice = full<double>(ryDOUBLE_CLASS, 1, 1, {1, 0}, true);
    // Stands in for a second holder of the same header, who would see the array turn real. It is
    // set back to one before cleanup.
    twice->refcount_ = 2;
    api::ryFreeImagIfZero(twice.get());
    EXPECT_TRUE(twice->is_complex());
    twice->refcount_ = 1;
    // The flag alone blocks the change, even with a single holder and a zero imaginary plane.
    twice->set_flag(matrix::flags::data_private);
    api::ryFreeImagIfZero(twice.get());
    EXPECT_TRUE(twice->is_complex());
    twice->clear_flag(matrix::flags::data_private);

    auto empty = full<double>(ryDOUBLE_CLASS, 0, 5, {}, true);
    void* before = empty->pdata_;
    // Zero elements means no nonzero imaginary part, so the array turns real and keeps its block.
    api::ryFreeImagIfZero(empty.get());
    EXPECT_FALSE(empty->is_complex());
    EXPECT_EQ(empty->pdata_, before);
}

TEST(MakeArray, PublishedFormsRefuseWhatTheyMayNotChange)
{
    EXPECT_EQ(api::ryMakeArrayComplex(nullptr), 0);
    EXPECT_EQ(api::ryMakeArrayReal(nullptr), 0);
    auto c = full<std::uint16_t>(ryCHAR_CLASS, 1, 1, {65});
    EXPECT_EQ(api::ryMakeArrayComplex(c.get()), 0);
    auto a = full<float>(rySINGLE_CLASS, 1, 2, {1, 2});
    auto b = matrix::detail::do_shared_copy(a.get());
    // The published form refuses shared data with 0, where ryInflateRealToComplex would unshare
    // it. Once b is gone, the same call succeeds with 1.
    EXPECT_EQ(api::ryMakeArrayComplex(a.get()), 0);
    b.reset();
    EXPECT_EQ(api::ryMakeArrayComplex(a.get()), 1);
    EXPECT_TRUE(a->is_complex());
    EXPECT_EQ(api::ryMakeArrayReal(a.get()), 1);
    EXPECT_FALSE(a->is_complex());
}

// A zero imaginary plane with one nonzero at the given position.
template <class T>
void scan_case(ryClassID c, std::size_t n)
{
    const std::uint64_t dims[2] = {n, 1};
    auto a = matrix::detail::do_create_numeric({dims, 2}, c, ryCOMPLEX);
    auto* p = static_cast<T*>(a->pdata_);
    EXPECT_FALSE(api::ryIsImagPartNonZero(a.get())) << n;
    // First, middle and last element; for n = 1 the three coincide at 0.
    for (std::size_t pos : {std::size_t{0}, n / 2, n - 1}) {
        p[2 * pos] = T(1);  // real parts do not count
        EXPECT_FALSE(api::ryIsImagPartNonZero(a.get())) << n << " " << pos;
        p[2 * pos + 1] = T(1);
        EXPECT_TRUE(api::ryIsImagPartNonZero(a.get())) << n << " " << pos;
        // Both halves are cleared so that the next position is tested alone.
        p[2 * pos + 1] = T(0);
        p[2 * pos] = T(0);
    }
}

// The three neighbouring sizes check that the last element is still scanned when the length
// changes by one, and the largest checks a long buffer.
template <class T>
void scan_sizes(ryClassID c)
{
    for (std::size_t n : {std::size_t{1}, std::size_t{25599}, std::size_t{25600}, std::size_t{25601},
                          std::size_t{10000000}}) {
        scan_case<T>(c, n);
    }
}

TEST(ImagScan, FindsOneNonzeroAtEveryPositionAndSize)
{
    // T must be the element type of the class passed with it, since scan_case casts the untyped
    // data to T.
    scan_sizes<double>(ryDOUBLE_CLASS);
    scan_sizes<float>(rySINGLE_CLASS);
    scan_sizes<std::int8_t>(ryINT8_CLASS);
    scan_sizes<std::uint8_t>(ryUINT8_CLASS);
    scan_sizes<std::int16_t>(ryINT16_CLASS);
    scan_sizes<std::uint16_t>(ryUINT16_CLASS);
    scan_sizes<std::int32_t>(ryINT32_CLASS);
    scan_sizes<std::uint32_t>(ryUINT32_CLASS);
    scan_sizes<std::int64_t>(ryINT64_CLASS);
    scan_sizes<std::uint64_t>(ryUINT64_CLASS);
}

TEST(ImagScan, NaNIsNonzeroNegativeZeroIsNot)
{
    for (std::size_t n : {std::size_t{100}, std::size_t{30000}}) {
        const std::uint64_t dims[2] = {1, n};
        auto a = matrix::detail::do_create_numeric({dims, 2}, ryDOUBLE_CLASS, ryCOMPLEX);
        auto* p = static_cast<double*>(a->pdata_);
        // The last slot of the buffer; for n = 100 it is 2*99+1 = 199. A scan that tested bits
        // instead of values would wrongly count the sign of -0.0.
        p[2 * (n - 1) + 1] = -0.0;
        EXPECT_FALSE(api::ryIsImagPartNonZero(a.get()));
        p[2 * (n - 1) + 1] = std::numeric_limits<double>::quiet_NaN();
        EXPECT_TRUE(api::ryIsImagPartNonZero(a.get()));
    }
    auto r = full<double>(ryDOUBLE_CLASS, 1, 1, {1.0});
    // A real array has no imaginary part, so the answer is false although its value is nonzero.
    EXPECT_FALSE(api::ryIsImagPartNonZero(r.get()));
}

}  // namespace
