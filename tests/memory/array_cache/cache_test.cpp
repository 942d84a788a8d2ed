/*
 * Exercises the per-thread bins that recycle array headers together with their data blocks. Arrays
 * are made through create(), and releasing one puts its header into a bin of the releasing thread,
 * where CacheInfo counts it and a later request of fitting size can pick it up. The fixture starts
 * each test with the cache on and empty, and compares the number of outstanding heap blocks at the
 * end, so a leaked block fails the test that caused it.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

#include "core/array.h"
#include "memory/array_cache.h"
#include "memory/destroy.h"
#include "core/init_module.h"
#include "gc/gc.h"
#include "mem/mem.h"

namespace {
namespace mt = foundation::core::mem::test;
using matrix::cache::CacheInfo;

// Adding 32 to the type code asks for a complex array.
matrix::unique_ryarray_ptr create(int type_code, std::vector<std::uint64_t> dims, bool zero = true)
{
    return matrix::detail::do_create_cached(type_code, dims.data(), dims.size(), zero);
}

// The bin bits are read only when the header is marked as coming from the cache; otherwise the
// result is -1.
int bin_of(const ryArray_tag* a)
{
    if (!a->has_flag(matrix::flags::from_cache)) {
        return -1;
    }
    return static_cast<int>((a->flags_ & matrix::flags::cache_bin_mask) >> matrix::flags::cache_bin_shift);
}

class Cache : public ::testing::Test {
protected:
    void SetUp() override
    {
        matrix::cache::setEnabled(true);
        matrix::cache::clear();
        // Counted after clear(), so blocks left in the bins by earlier work are not part of the
        // baseline.
        before_ = mt::outstanding_blocks();
    }
    void TearDown() override
    {
        // The bins must be emptied before the comparison, since recycled headers still hold heap
        // blocks.
        matrix::cache::clear();
        matrix::cache::setEnabled(false);
        EXPECT_EQ(mt::outstanding_blocks(), before_);
    }
    long before_ = 0;
};

struct BinCase {
    int type_code;
    std::vector<std::uint64_t> dims;
    int bin;  // -1: not from the cache
    // Independent of the bin: 1x2049 doubles bypass the cache but have data, while empty arrays
    // have neither.
    bool has_data;
};

class CacheBins : public Cache, public ::testing::WithParamInterface<BinCase> {};

TEST_P(CacheBins, RequestsLandInTheirBin)
{
    const BinCase& c = GetParam();
    auto a = create(c.type_code, c.dims);
    EXPECT_EQ(bin_of(a.get()), c.bin);
    EXPECT_EQ(a->pdata_ != nullptr, c.has_data);
    EXPECT_EQ(a->refcount_, 1u);
    EXPECT_EQ(a->scope_, ryLOCAL_SCOPE);
}

// The bin follows from the byte count: 1x5 doubles need 40 bytes, too many for the 32 of bin 0, so
// they land in bin 1. 1x2048 doubles fill the 16384 bytes of the last bin exactly, and one element
// more is not cached.
INSTANTIATE_TEST_SUITE_P(
    Table, CacheBins,
    ::testing::Values(BinCase{ryDOUBLE_CLASS, {1, 1}, 0, true}, BinCase{ryDOUBLE_CLASS, {1, 5}, 1, true},
                      BinCase{ryDOUBLE_CLASS, {1, 2048}, 17, true}, BinCase{ryDOUBLE_CLASS, {1, 2049}, -1, true},
                      BinCase{ryDOUBLE_CLASS, {16385, 0}, -1, false}, BinCase{ryDOUBLE_CLASS, {0, 5}, -1, false},
                      BinCase{ryDOUBLE_CLASS + 32, {1, 1}, 0, true}, BinCase{ryCELL_CLASS, {1, 1}, 0, true},
                      BinCase{ryCHAR_CLASS, {3, 4, 2}, 1, true}, BinCase{ryLOGICAL_CLASS, {16384}, 17, true},
                      BinCase{ryDOUBLE_CLASS, {}, -1, false}));

TEST(CacheTables, BinSizesAndLookup)
{
    auto sizes = CacheInfo::getBinSizes();
    ASSERT_EQ(sizes.size(), 18u);
    EXPECT_EQ(sizes[0], 32u);
    EXPECT_EQ(sizes[8], 352u);
    EXPECT_EQ(sizes[17], 16384u);
    // The sizes probe both sides of a boundary, such as 32 and 33, or 353 just past the 352 bytes
    // of bin 8.
    for (std::size_t b : {std::size_t{0}, std::size_t{1}, std::size_t{32}, std::size_t{33}, std::size_t{353},
                          std::size_t{10241}, std::size_t{16384}}) {
        std::size_t i = matrix::cache::bin_for_bytes(b);
        // Together the two checks demand the smallest bin that fits; bin 0 has no lower neighbour
        // to compare with.
        EXPECT_GE(sizes[i], b);
        if (i > 0) {
            EXPECT_LT(sizes[i - 1], b);
        }
    }
}

TEST_F(Cache, ARecycledHeaderIsFilledAgainWithoutTheAllocator)
{
    auto a = create(ryDOUBLE_CLASS, {1, 3});
    ryArray_tag* h = a.get();
    static_cast<double*>(h->pdata_)[0] = 42.0;
    // Three doubles use 24 of the block's 32 bytes; index 3 dirties the last 8, which the next
    // array will use.
    static_cast<double*>(h->pdata_)[3] = 42.0;  // beyond the elements, inside the block
    a.reset();
    EXPECT_EQ(CacheInfo().bins[0].count, 1u);
    // Leftovers from whoever released it last must not leak into the new array.
    matrix::cache::threadBins()[0].head->refcount_ = 7;
    matrix::cache::threadBins()[0].head->internal_refs_ = 3;

    // A cached creation takes no data block (its 3-d dimension list is the
    // only allocation it makes).
    const long blocks = mt::outstanding_blocks();
    // Eight complex 16-bit elements take 8 * 2 * 2 = 32 bytes, the whole block, so the old 42.0
    // values must be gone from all of it.
    auto b = create(ryINT16_CLASS + 32, {2, 2, 2});
    EXPECT_EQ(mt::outstanding_blocks(), blocks);
    ASSERT_EQ(b.get(), h);
    EXPECT_EQ(b->refcount_, 1u);
    EXPECT_EQ(b->internal_refs_, 0u);
    EXPECT_EQ(b->class_id_, ryINT16_CLASS);
    EXPECT_TRUE(b->is_complex());
    EXPECT_EQ(b->number_of_dims(), 3u);
    EXPECT_EQ(bin_of(b.get()), 0);
    for (std::size_t i = 0; i < 32; ++i) {
        EXPECT_EQ(static_cast<unsigned char*>(b->pdata_)[i], 0) << i;
    }
    b.reset();
    // The header last described a 3-d array; reuse for a 1x1 double must bring back inline
    // dimensions and the scalar flag.
    auto c = create(ryDOUBLE_CLASS, {1, 1});
    EXPECT_EQ(c.get(), h);
    EXPECT_TRUE(c->has_flag(matrix::flags::scalar_double));
    EXPECT_TRUE(c->dims_inline());
}

// A collection hook that throws while a cached cell is filled must not end
// the process: the header goes back to its bin and the error reaches the caller.
TEST_F(Cache, AThrowingHookPutsTheHeaderBack)
{
    // Seeds bin 0 so that the failing creations below take a recycled header.
    create(ryCELL_CLASS, {1, 2}).reset();
    ASSERT_EQ(CacheInfo().bins[0].count, 1u);
    auto& s = matrix::detail::startup_state();
    s.gc_diagnostics_supported = true;
    Tarnwheel::lifecycle_basis::gc::test::set_verify_throws(true);
    EXPECT_THROW(create(ryCELL_CLASS, {1, 1}), std::runtime_error);
    EXPECT_THROW(create(ryCELL_CLASS, {1, 1, 2}), std::runtime_error);  // with a dimension list
    // The hook settings outlive the test body, so they are undone before the next creation.
    Tarnwheel::lifecycle_basis::gc::test::set_verify_throws(false);
    s.gc_diagnostics_supported = false;
    EXPECT_EQ(CacheInfo().bins[0].count, 1u);
    auto c = create(ryCELL_CLASS, {1, 1});
    EXPECT_EQ(bin_of(c.get()), 0);
    EXPECT_EQ(CacheInfo().bins[0].count, 0u);
}

TEST_F(Cache, AFullBinFreesInstead)
{
    const std::size_t limit = matrix::cache::bin_limit(17);
    std::vector<matrix::unique_ryarray_ptr> arrays;
    // All limit + 1 arrays are alive at once, so releasing them offers the bin one header more
    // than it may keep.
    for (std::size_t i = 0; i < limit + 1; ++i) {
        arrays.push_back(create(ryDOUBLE_CLASS, {2048, 1}, false));
    }
    arrays.clear();
    CacheInfo info;
    EXPECT_EQ(info.bins[17].count, limit);
    // The byte total counts the header as well as its 16384-byte block.
    EXPECT_EQ(info.bins[17].bytes, limit * (16384 + sizeof(ryArray_tag)));
    EXPECT_EQ(info.totalCount, limit);
    EXPECT_EQ(info.totalBytes, info.bins[17].bytes);
    matrix::cache::clear();
    CacheInfo cleared;
    EXPECT_EQ(cleared.totalCount, 0u);
    EXPECT_EQ(cleared.totalBytes, 0u);
    for (const auto& b : cleared.bins) {
        EXPECT_EQ(b.count, 0u);
        EXPECT_EQ(b.bytes, 0u);
    }
    EXPECT_EQ(cleared.stats[0], 0u);
}

TEST_F(Cache, TurningItOffKeepsTheBinsAndReturnsCachedHeaders)
{
    auto cached = create(ryDOUBLE_CLASS, {1, 1});
    matrix::cache::setEnabled(false);
    auto plain = create(ryDOUBLE_CLASS, {1, 1});
    EXPECT_EQ(bin_of(plain.get()), -1);
    // The header still carries its cache mark, so it returns to its bin although the cache is now
    // off; the plain one is freed.
    cached.reset();
    plain.reset();
    EXPECT_EQ(CacheInfo().totalCount, 1u);
}

TEST_F(Cache, BinsBelongToTheDestroyingThreadAndEndWithIt)
{
    matrix::unique_ryarray_ptr made_here = create(ryDOUBLE_CLASS, {4, 4});
    std::thread([&] {
        matrix::cache::setEnabled(true);
        made_here.reset();  // into this thread's bin
        EXPECT_EQ(CacheInfo().bins[3].count, 1u);  // 128 bytes
        // Requests run from 8 to 400 bytes and so cross several bins; each array is released
        // before the next is made.
        for (int i = 0; i < 50; ++i) {
            create(ryDOUBLE_CLASS, {1, static_cast<std::uint64_t>(i + 1)}).reset();
        }
        EXPECT_GT(CacheInfo().totalCount, 1u);
    }).join();
    // The array was made on this thread but released on the other, so nothing arrives in the bins
    // here.
    EXPECT_EQ(CacheInfo().totalCount, 0u);
    // The thread's exit emptied its bins: the heap is back (checked in TearDown).
}

TEST_F(Cache, UncachedCreationChecksTheSize)
{
    matrix::cache::setEnabled(false);
    // 2^24 * 2^24 doubles would take 2^51 bytes, which must be refused with an exception.
    EXPECT_THROW(create(ryDOUBLE_CLASS, {1u << 24, 1u << 24}), std::exception);
    auto a = create(ryDOUBLE_CLASS, {3, 0, 2});
    EXPECT_EQ(a->pdata_, nullptr);
    EXPECT_EQ(a->number_of_dims(), 3u);
}

}  // namespace

namespace {
// A construction that fails gives its header back (LeakSanitizer checks),
// and leaves the bins as they were.
TEST_F(Cache, AFailedConstructionGivesTheHeaderBack)
{
    // The bins are empty after SetUp, so even this cacheable 72-byte request has to allocate.
    mt::fail_nth_allocation(1);
    EXPECT_THROW(create(ryDOUBLE_CLASS, {3, 3}), std::bad_alloc);  // a new bin header
    mt::fail_nth_allocation(1);
    // 9000 doubles take 72000 bytes, beyond the largest bin, so this fails on the uncached path.
    EXPECT_THROW(create(ryDOUBLE_CLASS, {3000, 3}), std::bad_alloc);  // uncached
    mt::fail_nth_allocation(0);
    EXPECT_EQ(CacheInfo().totalCount, 0u);
}
}  // namespace
