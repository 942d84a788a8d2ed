// The separate-complex view: planes made on demand, written back, handed
// back, invalidated and replaced by callers.
#include <gtest/gtest.h>

#include <barrier>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "access/accessors.h"
#include "data/complex/sc_view.h"
#include "support/data_support.h"
#include "support/makers.h"
#include "mem/mem.h"
#include "memory/alloc_list.h"
#include "memory/control_block.h"
#include "memory/copies.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;
namespace sc = matrix::detail::noninlined::ry_array_compat_sc_api;
using matrix::detail::isIC;
using matrix::detail::split_data;

// The block comes from ryMalloc, so a test can install it with rySetPi, rySetPr or rySetData, or
// release it itself with ryFree once another plane has taken its place.
double* caller_plane(std::initializer_list<double> v)
{
    auto* p = static_cast<double*>(api::ryMalloc(v.size() * sizeof(double)));
    std::copy(v.begin(), v.end(), p);
    return p;
}

// A real array needs no second copy of its numbers: ryGetPr returns pdata_ itself, and no scData
// record appears. The getters and the setter also have to accept a null array.
TEST(SeparateComplex, RealArrayAnswersThroughItsData)
{
    auto a = full<double>(ryDOUBLE_CLASS, 3, 1, {1, 2, 3});
    EXPECT_EQ(sc::ryGetPi(a.get()), nullptr);
    EXPECT_EQ(a->get_scData(), nullptr);
    EXPECT_EQ(sc::ryGetPr(a.get()), a->pdata_);
    // Clearing the imaginary plane of an array that has none must not flip the complex flag or
    // create a record as a side effect.
    sc::rySetPi(a.get(), nullptr);
    EXPECT_FALSE(a->is_complex());
    EXPECT_EQ(a->get_scData(), nullptr);
    EXPECT_EQ(sc::ryGetElementSize(a.get()), 8u);
    EXPECT_EQ(sc::ryGetPr(nullptr), nullptr);
    EXPECT_EQ(sc::ryGetPi(nullptr), nullptr);
    sc::rySetPi(nullptr, nullptr);
}

TEST(SeparateComplex, ComplexArraySplitsIntoPlanes)
{
    // Values are given as interleaved pairs when the last argument is true, so this is 1-1i, 2-2i,
    // 3-3i and pdata_ holds six doubles.
    auto z = full<double>(ryDOUBLE_CLASS, 1, 3, {1, -1, 2, -2, 3, -3}, true);
    double* pr = sc::ryGetPr(z.get());
    double* pi = sc::ryGetPi(z.get());
    ASSERT_NE(pr, nullptr);
    ASSERT_NE(pi, nullptr);
    // Interleaved data has a gap after each real part, so the real plane cannot be pdata_ itself
    // as it is for a real array.
    EXPECT_NE(static_cast<void*>(pr), z->pdata_);
    EXPECT_EQ((std::vector<double>(pr, pr + 3)), (std::vector<double>{1, 2, 3}));
    EXPECT_EQ((std::vector<double>(pi, pi + 3)), (std::vector<double>{-1, -2, -3}));
    // Asking for a plane puts the planes in force; isIC is true while the interleaved data is the
    // side that counts.
    EXPECT_FALSE(isIC(z.get()));
    // In this view an element is one plane's number, 8 bytes, not the 16 bytes of a pair.
    EXPECT_EQ(sc::ryGetElementSize(z.get()), 8u);
    EXPECT_TRUE(sc::ryIsComplex(z.get()));

    pr[0] = 10;
    pi[2] = 30;
    EXPECT_EQ(static_cast<double*>(z->pdata_)[0], 1);  // not yet written back
    // Copies the planes into the pairs but leaves the planes in force, so pr and pi stay usable
    // afterwards. Element k lands in slots 2k and 2k+1: pr[0] goes to slot 0 and pi[2] to slot 5.
    matrix::updateInterleavedData(z.get());
    EXPECT_FALSE(isIC(z.get()));
    EXPECT_EQ((values_of<double>(z.get(), 6)), (std::vector<double>{10, -1, 2, -2, 3, 30}));

    // Invalidation keeps the planes; a refill with the same shape reuses them.
    matrix::invalidateSeparateComplexViews(z.get());
    // From here pdata_ counts again, so the direct write below is kept and reaches the planes at
    // the next getter call. Without the invalidation, a later write-back would overwrite it with
    // the old plane values.
    EXPECT_TRUE(isIC(z.get()));
    static_cast<double*>(z->pdata_)[1] = -100;
    EXPECT_EQ(sc::ryGetPi(z.get()), pi);
    EXPECT_EQ(sc::ryGetPr(z.get()), pr);
    // Slot 1 is the imaginary half of element 0, hence pi[0]. The pointer fetched before the
    // invalidation shows the refilled value because the plane was reused.
    EXPECT_EQ(pi[0], -100);
}

TEST(SeparateComplex, SetPiOnARealArrayMakesItComplex)
{
    auto a = full<double>(ryDOUBLE_CLASS, 3, 1, {1, 2, 3});
    double* buf = caller_plane({7, 8, 9});
    // Installs the buffer itself rather than a copy, as the pointer comparison below shows, and
    // the array then releases it.
    sc::rySetPi(a.get(), buf);
    EXPECT_TRUE(a->is_complex());
    EXPECT_EQ(sc::ryGetPi(a.get()), buf);
    // Before rySetPi this getter would have returned pdata_. Now the array is complex, so the real
    // parts are copied to a plane of their own.
    double* pr = sc::ryGetPr(a.get());
    EXPECT_NE(static_cast<void*>(pr), a->pdata_);
    EXPECT_EQ((std::vector<double>(pr, pr + 3)), (std::vector<double>{1, 2, 3}));
    // Weaves both planes into pairs and puts the interleaved side back in force, where
    // updateInterleavedData would leave isIC false. The data block has to hold six doubles now
    // instead of three.
    matrix::switchToInterleaved(a.get());
    EXPECT_TRUE(isIC(a.get()));
    EXPECT_EQ((values_of<double>(a.get(), 6)), (std::vector<double>{1, 7, 2, 8, 3, 9}));
}

TEST(SeparateComplex, SetPiNullMakesAComplexArrayReal)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 5, 2, 6}, true);
    // The complex flag drops at once, while the stored numbers change only at the write-back: the
    // pairs 1,5,2,6 are packed to 1,2.
    sc::rySetPi(z.get(), nullptr);
    EXPECT_FALSE(z->is_complex());
    matrix::switchToInterleaved(z.get());
    EXPECT_EQ((values_of<double>(z.get(), 2)), (std::vector<double>{1, 2}));
}

TEST(SeparateComplex, SetPrReplacesOnlyTheRealPlane)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 5, 2, 6}, true);
    double* pi = sc::ryGetPi(z.get());
    double* mine = caller_plane({40, 50});
    // Fetched before the setter runs, since afterwards the view no longer refers to this plane and
    // the test could not free it.
    double* old = sc::ryGetPr(z.get());
    sc::rySetPr(z.get(), mine);
    EXPECT_EQ(sc::ryGetPr(z.get()), mine);
    EXPECT_EQ(sc::ryGetPi(z.get()), pi);
    // Installing a plane does not touch the interleaved data. The new real parts 40 and 50 show up
    // after the write-back, next to the old imaginary parts 5 and 6.
    EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{1, 5, 2, 6}));
    matrix::updateInterleavedData(z.get());
    EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{40, 5, 50, 6}));
    api::ryFreeEx(old);  // a plane the view made and handed out is the reader's
}

// A plane the caller installed stays the caller's when a second one replaces
// it: the caller frees it, and the library frees only the plane it holds.
TEST(SeparateComplex, CallerPlanesAreFreedExactlyOnce)
{
    // The baseline is taken before the array exists and compared after the inner scope has
    // destroyed it. A plane that nobody freed would leave the count higher.
    const long base = foundation::core::mem::test::outstanding_blocks();
    {
        auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 5, 2, 6}, true);
        double* lib_pi = sc::ryGetPi(z.get());
        double* first_pi = caller_plane({1, 1});
        sc::rySetPi(z.get(), first_pi);
        // This plane was made by the view and handed out by ryGetPi, so once replaced it is
        // released here with ryFreeEx. Planes from caller_plane go back through ryFree.
        api::ryFreeEx(lib_pi);
        // No variable keeps this buffer: it is the imaginary plane held at the end, so the array
        // has to free it.
        sc::rySetPi(z.get(), caller_plane({2, 2}));
        api::ryFree(first_pi);
        // A setter that released the old plane without comparing pointers would free the very
        // block it is installing.
        sc::rySetPi(z.get(), sc::ryGetPi(z.get()));  // the same plane again changes nothing
        double* first_pr = caller_plane({7, 8});
        double* lib_pr = sc::ryGetPr(z.get());
        sc::rySetPr(z.get(), first_pr);
        api::ryFreeEx(lib_pr);
        // On this complex array rySetData replaces the real plane just as rySetPr does, so
        // first_pr goes back to the test.
        sc::rySetData(z.get(), caller_plane({3, 4}));
        api::ryFree(first_pr);
        matrix::updateInterleavedData(z.get());
        // The planes in force are the last ones installed: real {3, 4} and imaginary {2, 2}, which
        // weave to 3,2,4,2.
        EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{3, 2, 4, 2}));
    }
    EXPECT_EQ(foundation::core::mem::test::outstanding_blocks(), base);
}

// The real block of a shared array made complex by its imaginary plane:
// the header takes a copy of the real size, and the sharer stays real.
TEST(SeparateComplex, SetPiOnSharedRealDataThenWriteBack)
{
    auto a = full<double>(ryDOUBLE_CLASS, 2, 1, {1, 2}, false);
    // Both headers now refer to one data block, so making one of them complex must not widen the
    // block under the other.
    auto b = matrix::detail::do_shared_copy(a.get());
    sc::rySetPi(a.get(), caller_plane({10, 20}));
    // The duplicate is taken while the new plane has not been written back by the test. It still
    // has to hold finished pairs, 1,10,2,20.
    matrix::unique_ryarray_ptr dup(sc::ryDuplicateArray(a.get()));
    ASSERT_NE(dup, nullptr);
    EXPECT_EQ((values_of<double>(dup.get(), 4)), (std::vector<double>{1, 10, 2, 20}));
    matrix::switchToInterleaved(a.get());
    EXPECT_EQ((values_of<double>(a.get(), 4)), (std::vector<double>{1, 10, 2, 20}));
    // The sharer keeps a block of two plain doubles, so its ryGetPr still answers with pdata_ and
    // needs no view.
    EXPECT_FALSE(b->is_complex());
    EXPECT_EQ(sc::ryGetPr(b.get()), b->pdata_);
    EXPECT_EQ((values_of<double>(b.get(), 2)), (std::vector<double>{1, 2}));
}

TEST(SeparateComplex, WriteBackAfterAShapeChangeResizesTheData)
{
    auto z = full<double>(ryDOUBLE_CLASS, 2, 2, {1, 1, 2, 2, 3, 3, 4, 4}, true);
    // The second argument asks for a forced view, which a real array needs in order to be split. A
    // complex array splits without it.
    ASSERT_TRUE(split_data(z.get(), false));
    // The shape goes from 2x2 to 1x2 while the planes are in force, so the write-back moves two
    // pairs, the first two in plane order.
    sc::rySetM(z.get(), 1);
    matrix::updateInterleavedData(z.get());
    EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{1, 1, 2, 2}));
    // Growing past the planes moves only what the planes hold.
    sc::rySetM(z.get(), 4);
    // The shape now asks for 4*2 = 8 elements, but the planes were made for four, so a copy
    // counted by shape alone would read past their end.
    matrix::updateInterleavedData(z.get());
    EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{1, 1, 2, 2}));
}

TEST(SeparateComplex, ShapeSettersSplitBeforeChangingTheShape)
{
    // The view is made from the old shape, so the planes hold every old
    // element; the write-back then sizes the data to the new shape.
    auto z = full<double>(ryDOUBLE_CLASS, 2, 2, {1, 1, 2, 2, 3, 3, 4, 4}, true);
    // No view exists yet, so the setter has to create it, and the planes below show which shape it
    // used.
    ASSERT_TRUE(isIC(z.get()));
    sc::rySetN(z.get(), 1);
    EXPECT_FALSE(isIC(z.get()));
    // The fourth element lies outside the new 2x1 shape. Finding its imaginary part 4 in the plane
    // proves the split came before the change of N.
    EXPECT_EQ(sc::ryGetPi(z.get())[3], 4);
    matrix::updateInterleavedData(z.get());
    EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{1, 1, 2, 2}));

    auto w = full<double>(ryDOUBLE_CLASS, 1, 4, {1, 5, 2, 6, 3, 7, 4, 8}, true);
    const std::uint64_t dims[] = {1, 1, 2};
    // The new shape 1x1x2 holds two elements of the former four. A return of 0 means success, and
    // pr[3] still shows the old fourth element.
    EXPECT_EQ(sc::rySetDimensions(w.get(), dims, 3), 0);
    EXPECT_FALSE(isIC(w.get()));
    EXPECT_EQ(sc::ryGetPr(w.get())[3], 4);
    matrix::switchToInterleaved(w.get());
    EXPECT_TRUE(isIC(w.get()));
    EXPECT_EQ((values_of<double>(w.get(), 4)), (std::vector<double>{1, 5, 2, 6}));

    // A real array without a forced view is not split: nothing to mirror.
    auto r = full<double>(ryDOUBLE_CLASS, 1, 3, {1, 2, 3});
    sc::rySetN(r.get(), 2);
    EXPECT_EQ(r->get_scData(), nullptr);
}

TEST(SeparateComplex, HandBackOfAForcedRealViewAdoptsThePlane)
{
    auto a = full<float>(rySINGLE_CLASS, 1, 3, {1, 2, 3});
    void* old = a->pdata_;
    // Forcing gives even a real array a plane separate from pdata_, so ryGetData stops returning
    // the data block.
    ASSERT_TRUE(split_data(a.get(), true));
    float* pr = reinterpret_cast<float*>(sc::ryGetData(a.get()));
    ASSERT_NE(static_cast<void*>(pr), old);
    pr[1] = 20;
    // A real array has no pairs to weave, so the edited plane itself becomes pdata_ and nothing is
    // copied back. The old block's address is no longer the array's data.
    EXPECT_TRUE(matrix::detail::interleave_data(a.get()));
    EXPECT_EQ(a->pdata_, pr);
    EXPECT_EQ((values_of<float>(a.get(), 3)), (std::vector<float>{1, 20, 3}));
    // The invalid forced view of a real array does not answer for it.
    EXPECT_FALSE(split_data(a.get(), false));
    // With the forced view out of force and no new one requested, ryGetData falls back to the data
    // block.
    EXPECT_EQ(sc::ryGetData(a.get()), a->pdata_);
}

TEST(SeparateComplex, SharedDataGetsOneViewAndSharersKeepTheirBlock)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 5, 2, 6}, true);
    auto b = matrix::detail::do_shared_copy(z.get());
    ASSERT_TRUE(split_data(z.get(), false));
    // Splitting through one header gives the other the same record, so the view belongs to the
    // shared data and not to a single header.
    EXPECT_EQ(z->get_scData(), b->get_scData());
    void* shared = b->pdata_;
    sc::rySetM(z.get(), 1);
    // Writing back through one sharer must leave the other's pointer and pairs as they were.
    matrix::switchToInterleaved(z.get());
    EXPECT_EQ(b->pdata_, shared);
    EXPECT_EQ((values_of<double>(b.get(), 4)), (std::vector<double>{1, 5, 2, 6}));
    EXPECT_EQ((values_of<double>(z.get(), 2)), (std::vector<double>{1, 5}));
}

TEST(SeparateComplex, SparseSplitsCapacityValues)
{
    // A 3x1 sparse array with room for two values. The test fills both pairs but no column counts,
    // so the split has to go by capacity to reach them.
    auto sp = matrix::detail::do_create_sparse(3, 1, 2, ryDOUBLE_CLASS, ryCOMPLEX, true);
    auto* d = static_cast<double*>(sp->pdata_);
    d[0] = 1;
    d[1] = 2;
    d[2] = 3;
    d[3] = 4;
    double* pi = sc::ryGetPi(sp.get());
    ASSERT_NE(pi, nullptr);
    EXPECT_EQ(pi[0], 2);
    EXPECT_EQ(pi[1], 4);
    EXPECT_EQ(sc::ryGetPr(sp.get())[1], 3);
}

TEST(SeparateComplex, EmptyAndDatalessComplexArrays)
{
    auto e = full<double>(ryDOUBLE_CLASS, 0, 0, {}, true);
    // The two functions of this name differ for a 0x0 complex array: the separate view's says
    // false, the published one says true.
    EXPECT_FALSE(sc::ryIsComplex(e.get()));
    EXPECT_TRUE(api::published::ryIsComplex(e.get()));
    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {}, true);
    api::ryFreeEx(z->pdata_);
    // Cleared so that the array's own cleanup does not free the block a second time.
    z->pdata_ = nullptr;
    // The view holds the no-plane marker, which is never handed out.
    EXPECT_EQ(sc::ryGetPi(z.get()), nullptr);
    // Read from the record directly, because ryGetPi turns the marker into null.
    EXPECT_EQ(z->get_scData()->m_pi, matrix::detail::scData_no_plane);
}

TEST(SeparateComplex, FunctionObjectsRefuseOtherClasses)
{
    auto c = full<std::uint16_t>(ryCHAR_CLASS, 1, 1, {65});
    std::uint16_t plane[1];
    // Called directly, the splitter reports an unsupported class by throwing, whereas split_data
    // below returns false and leaves no record, even when forced.
    EXPECT_THROW(matrix::scaffolding::DataSplitter()(c.get(), c->pdata_, plane, nullptr, 1), std::invalid_argument);
    auto l = full<std::uint8_t>(ryLOGICAL_CLASS, 1, 1, {1});
    EXPECT_FALSE(split_data(l.get(), true));
    EXPECT_EQ(l->get_scData(), nullptr);
}

TEST(SeparateComplex, DuplicateWritesBackFirstAndRecursesIntoCells)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 1, {1, 2}, true);
    // The planes now hold a newer value than pdata_. A duplicate made without a write-back would
    // show 1 instead of 9.
    sc::ryGetPr(z.get())[0] = 9;
    ryArray_tag* d = sc::ryDuplicateArray(z.get());
    ASSERT_NE(d, nullptr);
    EXPECT_EQ((values_of<double>(d, 2)), (std::vector<double>{9, 2}));
    // ryDuplicateArray returns a raw pointer that the caller owns, and no unique_ryarray_ptr holds
    // it here.
    matrix::destroyArray(d);
    EXPECT_EQ(sc::ryDuplicateArray(nullptr), nullptr);

    const std::uint64_t dims[2] = {1, 1};
    auto cell = matrix::detail::do_create_cell({dims, 2});
    // Released because the cell slot takes over ownership. The raw pointer stays usable for as
    // long as the cell lives.
    ryArray_tag* inner = full<double>(ryDOUBLE_CLASS, 1, 1, {3, 4}, true).release();
    static_cast<ryArray_tag**>(cell->pdata_)[0] = inner;
    sc::ryGetPi(inner)[0] = 40;
    // Called on the cell, which has no numbers of its own, so the pending 40 is written back only
    // if the walk reaches the inner array.
    matrix::switchToInterleaved(cell.get());
    EXPECT_TRUE(isIC(inner));
    EXPECT_EQ((values_of<double>(inner, 2)), (std::vector<double>{3, 40}));
}

TEST(SeparateComplex, WalksReachDeeplyNestedViewsWithoutRecursing)
{
    // 200,000 nested cells: one stack frame per level would overflow.
    ryArray_tag* leaf = full<double>(ryDOUBLE_CLASS, 1, 1, {3, 4}, true).release();
    // The top cell owns the whole chain, so leaf is a borrowed pointer from here on and must not
    // be destroyed separately.
    matrix::unique_ryarray_ptr top(ry_test::make_nested_cells(200000, leaf));
    sc::ryGetPi(leaf)[0] = 40;
    matrix::updateInterleavedData(top.get());
    // updateInterleavedData leaves the planes in force for a nested array too, and the
    // invalidation that follows is what flips isIC.
    EXPECT_FALSE(isIC(leaf));
    EXPECT_EQ((values_of<double>(leaf, 2)), (std::vector<double>{3, 40}));
    matrix::invalidateSeparateComplexViews(top.get());
    EXPECT_TRUE(isIC(leaf));
    // The getter refills the planes from the pairs 3,40 before the write, so the final switch
    // keeps 40 and changes only the real part.
    sc::ryGetPr(leaf)[0] = 30;
    matrix::switchToInterleaved(top.get());
    EXPECT_EQ((values_of<double>(leaf, 2)), (std::vector<double>{30, 40}));
}

TEST(SeparateComplex, WalksOpenAContainerHeldInManySlotsOnce)
{
    // Each level holds the level below in both of its slots: 2^60 paths to
    // the leaf, 61 containers. A walk per path would never end.
    ryArray_tag* leaf = full<double>(ryDOUBLE_CLASS, 1, 1, {1, 2}, true).release();
    ryArray_tag* inner = ry_test::make_cell(1);
    ry_test::put(inner, 0, leaf);
    for (int level = 0; level < 60; ++level) {
        ryArray_tag* c = ry_test::make_cell(2);
        ry_test::put(c, 0, inner);
        ry_test::put(c, 1, inner);
        // Both slots point at the same container, so its count is set to two by hand to let
        // cleanup release it once per slot.
        inner->refcount_ = 2;
        inner = c;
    }
    matrix::unique_ryarray_ptr top(inner);
    sc::ryGetPi(leaf)[0] = 20;
    matrix::updateInterleavedData(top.get());
    EXPECT_EQ((values_of<double>(leaf, 2)), (std::vector<double>{1, 20}));
    matrix::switchToInterleaved(top.get());
    EXPECT_TRUE(isIC(leaf));
}

TEST(SeparateComplex, FailedPlaneAllocationLeavesTheArrayUnchanged)
{
    auto z = full<double>(ryDOUBLE_CLASS, 1, 2, {1, 5, 2, 6}, true);
    foundation::core::mem::test::fail_all_allocations(true);
    // The getter reports a failed allocation as null instead of throwing. The interleaved side
    // stays in force, so no half-made view can hide the data.
    EXPECT_EQ(sc::ryGetPr(z.get()), nullptr);
    // Memory is available again from here, since the last check needs it to show that a later call
    // succeeds.
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_TRUE(isIC(z.get()));
    EXPECT_EQ((values_of<double>(z.get(), 4)), (std::vector<double>{1, 5, 2, 6}));
    EXPECT_NE(sc::ryGetPr(z.get()), nullptr);
}

// Two threads asking for the view of one shared block at once get one
// record. Runs under ThreadSanitizer in the tsan build.
TEST(SeparateComplexThreads, TwoSharersGetOneView)
{
    // The overlap is a matter of timing, so it is tried many times, with a new array per round so
    // that no view exists beforehand.
    for (int round = 0; round < 100; ++round) {
        auto z = full<double>(ryDOUBLE_CLASS, 1, 64, {}, true);
        auto b = matrix::detail::do_shared_copy(z.get());
        // Both threads wait here and are released together, which makes the two split_data calls
        // likely to overlap.
        std::barrier sync(2);
        scData* seen[2] = {nullptr, nullptr};
        std::thread t([&] {
            sync.arrive_and_wait();
            split_data(b.get(), false);
            seen[1] = b->get_scData();
        });
        sync.arrive_and_wait();
        split_data(z.get(), false);
        seen[0] = z->get_scData();
        // The join must come before seen[1] is read: it orders the other thread's write before the
        // comparison. Each thread writes its own slot.
        t.join();
        ASSERT_NE(seen[0], nullptr);
        EXPECT_EQ(seen[0], seen[1]);
    }
}

}  // namespace
