// Element run copies, container stores and block copies.
#include <gtest/gtest.h>

#include <cmath>

#include "fixture.h"
#include "indexing/run_copy.h"
#include "memory/sharing.h"

namespace {

using namespace ixt;
using namespace matrix::indexing;

// Records the runs copyArrayIntoBlock hands to the kernel.
struct Run {
    std::uint64_t start, stride, count;
};

// A 2 by 3 block is written into a 4 by 3 array from row offset 2. The source is read straight
// through, while column c of the block lands at 2 + 4c, so the pairs go to offsets 2, 6 and 10 and
// the rows above them keep their zeros.
TEST(CopyArrayIntoBlock, ColumnsOfABlock)
{
    unique_ryarray_ptr dest = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{4, 3}, ryDOUBLE_CLASS, ryREAL);
    const std::vector<double> src{1, 2, 3, 4, 5, 6};
    const std::uint64_t block[2] = {2, 3};
    const std::uint64_t dext[2] = {4, 3};
    auto* d = static_cast<double*>(dest->pdata_);
    // The destination pointer is already moved to the block's first element. The extents, not the
    // pointer, give the step of 4 from one column to the next.
    ASSERT_TRUE(copyArrayIntoBlock(src.data(), block, d + 2, dext, 2, dest.get()));
    EXPECT_EQ(data_of<double>(dest.get(), 12), (std::vector<double>{0, 0, 1, 2, 0, 0, 3, 4, 0, 0, 5, 6}));
}

// With a leading block extent of 1, a run down the first dimension would hold a single element, so
// the elements of interest lie along the second dimension, one full column apart.
TEST(CopyArrayIntoBlock, SingletonLeadingDimensionRunsAlongTheSecond)
{
    unique_ryarray_ptr dest = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{5, 3}, ryINT16_CLASS, ryREAL);
    const std::vector<std::int16_t> src{7, 8, 9};
    const std::uint64_t block[2] = {1, 3};
    const std::uint64_t dext[2] = {5, 3};
    auto* d = static_cast<std::int16_t*>(dest->pdata_);
    // Row offset 1 in columns of 5 gives the targets 1 + 5c, that is 1, 6 and 11.
    ASSERT_TRUE(copyArrayIntoBlock(src.data(), block, d + 1, dext, 2, dest.get()));
    std::vector<std::int16_t> got = data_of<std::int16_t>(dest.get(), 15);
    EXPECT_EQ(got[1], 7);
    EXPECT_EQ(got[6], 8);
    EXPECT_EQ(got[11], 9);
    // 1x1 and a three-dimensional block.
    const std::uint64_t one[3] = {1, 1, 1};
    ASSERT_TRUE(copyArrayIntoBlock(src.data(), one, d + 14, dext, 3, dest.get()));
    EXPECT_EQ(data_of<std::int16_t>(dest.get(), 15)[14], 7);
    unique_ryarray_ptr cube = matrix::detail::do_create_numeric(std::vector<std::uint64_t>{3, 2, 2}, ryDOUBLE_CLASS, ryREAL);
    const std::vector<double> s4{1, 2, 3, 4};
    const std::uint64_t b3[3] = {2, 1, 2};
    const std::uint64_t e3[3] = {3, 2, 2};
    // The block is 2 by 1 by 2 in a 3 by 2 by 2 array, starting at offset 1. One page is 3 * 2 = 6
    // elements, so the first pair goes to offsets 1 and 2 and the second to 7 and 8.
    ASSERT_TRUE(copyArrayIntoBlock(s4.data(), b3, static_cast<double*>(cube->pdata_) + 1, e3, 3, cube.get()));
    EXPECT_EQ(data_of<double>(cube.get(), 12), (std::vector<double>{0, 1, 2, 0, 0, 0, 0, 3, 4, 0, 0, 0}));
}

TEST(RunCopyTable, WideningAndComplexCopies)
{
    // The nines make an imaginary part that was left unwritten show up as 9 instead of 0.
    float dst[4] = {9, 9, 9, 9};
    const float src[2] = {1.5f, -2.0f};
    const void* cur = src;
    // Two real values become two (real, zero) pairs. The stride of 1 counts complex elements, so
    // the second pair starts at dst[2].
    ASSERT_TRUE(ElementRunCopyTable[rySINGLE_CLASS].widen(&cur, dst, 1, 2, nullptr));
    EXPECT_EQ(dst[0], 1.5f);
    EXPECT_EQ(dst[1], 0.0f);
    // Negative zero compares equal to 0.0f, so the sign bit has to be checked separately.
    EXPECT_FALSE(std::signbit(dst[1]));
    EXPECT_EQ(dst[2], -2.0f);
    // The kernel moves the caller's cursor past what it read: two real source elements, not four
    // floats.
    EXPECT_EQ(cur, src + 2);
    std::int16_t idst[4] = {5, 5, 5, 5};
    const std::int16_t isrc[1] = {-7};
    cur = isrc;
    ASSERT_TRUE(ElementRunCopyTable[ryINT16_CLASS].widen(&cur, idst + 2, 1, 1, nullptr));
    EXPECT_EQ(idst[2], -7);
    EXPECT_EQ(idst[3], 0);
    double cd[6] = {};
    const double cs[4] = {1, 2, 3, 4};
    cur = cs;
    // Stride 2 is in complex elements, so the second pair goes to cd[4] and cd[5], and the pair at
    // cd[2] is stepped over.
    ASSERT_TRUE(ElementRunCopyTable[ryDOUBLE_CLASS].copy_complex(&cur, cd, 2, 2, nullptr));
    EXPECT_EQ(std::vector<double>(cd, cd + 6), (std::vector<double>{1, 2, 0, 0, 3, 4}));
    // An entry is null where a class has no such operation: logical data has no complex form, and
    // double elements hold nothing to release. Code that uses the table has to allow for null.
    EXPECT_EQ(ElementRunCopyTable[ryLOGICAL_CLASS].copy_complex, nullptr);
    EXPECT_EQ(ElementRunCopyTable[ryDOUBLE_CLASS].release_all, nullptr);
}

TEST(StoreContainerElement, PlainElementsAreSharedByHeader)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 1});
    unique_ryarray_ptr d = row({1});
    // The flag is set here so that the check after the store shows that sharing clears it.
    d->set_flag(matrix::flags::reusable);
    auto** slot = static_cast<ryArray_tag**>(c->pdata_);
    ASSERT_TRUE(storeContainerElement(d.get(), slot, c.get()));
    EXPECT_EQ(*slot, d.get());
    // The slot holds the same header as d, so there are two owners: d itself and the cell.
    EXPECT_EQ(d->refcount_, 2u);
    EXPECT_FALSE(d->has_flag(matrix::flags::reusable));
    // Storing none releases the old element.
    ASSERT_TRUE(storeContainerElement(nullptr, slot, c.get()));
    EXPECT_EQ(*slot, nullptr);
    EXPECT_EQ(d->refcount_, 1u);
}

// Releasing the old value before taking a reference to the new one would drop the count from 1 to
// 0 and destroy the array that is about to be stored.
TEST(StoreContainerElement, StoringTheSoleElementOverItselfIsSafe)
{
    // C(1) = C(1), the cell holding the only reference.
    unique_ryarray_ptr c = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 1});
    auto** slot = static_cast<ryArray_tag**>(c->pdata_);
    *slot = row({42}).release();
    ryArray_tag* e = *slot;
    ASSERT_TRUE(storeContainerElement(e, slot, c.get()));
    ASSERT_EQ(*slot, e);
    // The reference taken for the new value and the one given up for the old value cancel out, so
    // the count is 1 again.
    EXPECT_EQ(e->refcount_, 1u);
    EXPECT_EQ(static_cast<double*>(e->pdata_)[0], 42.0);
    // The same for a container element, which is stored as a shared-data copy.
    unique_ryarray_ptr inner = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 1});
    static_cast<ryArray_tag**>(inner->pdata_)[0] = row({7}).release();
    // Ownership passes from the smart pointer to the cell's slot. The raw assignment to the slot
    // releases nothing, which is why the previous element is destroyed by hand.
    ryArray_tag* o = inner.release();
    ryArray_tag* old = *slot;
    *slot = o;
    matrix::destroyArray(old);
    // A container is stored as a copy with its own header, so the slot need not hold o afterwards.
    // The checks therefore look at class, scope and contents and not at the address, and o is not
    // read again.
    ASSERT_TRUE(storeContainerElement(o, slot, c.get()));
    ASSERT_NE(*slot, nullptr);
    EXPECT_EQ((*slot)->class_id_, ryCELL_CLASS);
    EXPECT_EQ((*slot)->scope_, ryMEMBER_SCOPE);
    ryArray_tag* held = static_cast<ryArray_tag**>((*slot)->pdata_)[0];
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(static_cast<double*>(held->pdata_)[0], 7.0);
}

// The container refuses its third child.
int links = 0;
// The counter is raised before the comparison, so calls 1 and 2 succeed and call 3 fails. It must
// be reset to 0 before each use.
bool refuse_third(ryArray_tag*, ryArray_tag*) { return ++links != 3; }

TEST(RunCopyTable, FailedThirdCopyReleasesTheFirstTwo)
{
    auto& seams = matrix::detail::root_record_seams();
    const auto saved = seams.parent_to_container;
    // The hook is shared by the whole process. It is put back right after the copy, before the
    // checks, so that neither later tests nor the cleanup here run with the refusing version.
    seams.parent_to_container = &refuse_third;
    links = 0;
    const char* names[] = {"f"};
    std::vector<unique_ryarray_ptr> src;
    std::vector<ryArray_tag*> ptrs;
    for (int i = 0; i < 3; ++i) {
        // Structs are used because container elements are copied, and each copy is linked to its
        // parent through the hook. Plain arrays would be shared by header instead.
        src.push_back(matrix::detail::do_create_struct(std::vector<std::uint64_t>{1, 1}, names));
        ptrs.push_back(src.back().get());
    }
    unique_ryarray_ptr dest = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 3});
    const void* cur = ptrs.data();
    const bool ok = ElementRunCopyTable[ryCELL_CLASS].copy(&cur, dest->pdata_, 1, 3, dest.get());
    seams.parent_to_container = saved;
    EXPECT_FALSE(ok);
    // A failed run leaves the cursor at its start, although two elements had already been copied.
    EXPECT_EQ(cur, ptrs.data());
    auto** slots = static_cast<ryArray_tag**>(dest->pdata_);
    EXPECT_EQ(slots[0], nullptr);
    EXPECT_EQ(slots[1], nullptr);
    EXPECT_NE(slots[2], nullptr);  // the refused copy stays where the store left it
    for (auto& s : src) {
        EXPECT_EQ(s->refcount_, 1u);
    }
}

TEST(RunCopyTable, ReleaseAllOfAStruct)
{
    const char* names[] = {"a", "b"};
    unique_ryarray_ptr st = matrix::detail::do_create_struct(std::vector<std::uint64_t>{1, 3}, names);
    unique_ryarray_ptr v = row({1});
    auto** slots = static_cast<ryArray_tag**>(st->pdata_);
    for (int i = 0; i < 6; ++i) {
        slots[i] = v.get();
        // The raw store does not count the reference, so it is added by hand. Three elements with
        // two fields make six slots, and the count rises from 1 to 7.
        ++v->refcount_;
    }
    ElementRunCopyTable[rySTRUCT_CLASS].release_all(st.get());
    EXPECT_EQ(v->refcount_, 1u);
    for (int i = 0; i < 6; ++i) {
        // The slots must be nulled as well as released, or destroying the struct would release v
        // six more times.
        EXPECT_EQ(slots[i], nullptr);
    }
}

}  // namespace
