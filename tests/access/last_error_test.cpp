// The per-instance last-error record.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/array.h"
#include "access/last_error.h"
#include "except/except.h"
#include "support/header_fixture.h"
#include "mem/mem.h"
#include "usm/usm.h"

namespace {

using ry_test::Header;
using ry_test::live_blocks;
using ry_test::make_header;
namespace mem_test = foundation::core::mem::test;

// Gives each case a new instance and checks that ending it releases whatever the record held. The
// baseline is taken after the old instance has ended, so a record left by an earlier case is not
// counted.
class LastError : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each case starts with a new instance, so no record exists yet.
        foundation::usm::test::end_instance();
        baseline_ = live_blocks();
    }
    void TearDown() override
    {
        // Lifted first, so that a case which stopped early does not leave lookups refused for the
        // next one.
        foundation::usm::test::refuse_lookups(false);
        foundation::usm::test::end_instance();
        // Arrays local to the case are already gone by the time this runs, so a surplus here can
        // only come from something that outlived the case.
        EXPECT_EQ(live_blocks(), baseline_) << "the record's arrays are released with the instance";
    }

    // A full numeric array with distinct element bytes.
    static Header numeric(int type_code, std::vector<std::uint64_t> dims)
    {
        std::uint64_t n = 1;
        for (auto d : dims) n *= d;
        const std::size_t bytes = n * matrix::detail::element_size(type_code);
        Header h = make_header(type_code, bytes, false, dims.data(), dims.size());
        auto* p = static_cast<unsigned char*>(h->pdata_);
        // 7 and 256 have no common factor, so the values 1, 8, 15 and so on repeat only after 256
        // bytes. A shifted or cut copy would show up in the comparison.
        for (std::size_t i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(i * 7 + 1);
        return h;
    }

    static void expect_same_contents(const ryArray* copy, const ryArray_tag& src)
    {
        // A failed ASSERT returns from this helper only; the calling test continues.
        ASSERT_NE(copy, nullptr);
        EXPECT_NE(copy, &src) << "a copy, not the array itself";
        EXPECT_EQ(copy->class_id_, src.class_id_);
        EXPECT_EQ(copy->is_complex(), src.is_complex());
        ASSERT_EQ(copy->number_of_dims(), src.number_of_dims());
        for (std::size_t i = 0; i < src.number_of_dims(); ++i) EXPECT_EQ(copy->dim(i), src.dim(i));
        // The size goes by the type code and not the class id, because the code also carries the
        // complex mark.
        const std::size_t bytes = src.numel() * matrix::detail::element_size(src.type_code());
        ASSERT_NE(copy->pdata_, src.pdata_);
        EXPECT_EQ(std::memcmp(copy->pdata_, src.pdata_, bytes), 0);
        EXPECT_EQ(copy->refcount_, 1u);
    }

    long baseline_ = 0;
};

TEST_F(LastError, EmptyBeforeAnyError)
{
    auto [id, msg, array] = matrix::getLastError();
    EXPECT_TRUE(id.empty());
    EXPECT_TRUE(msg.empty());
    EXPECT_EQ(array, nullptr);
}

TEST_F(LastError, StoresADeepCopyOfANumericArray)
{
    Header real = numeric(ryDOUBLE_CLASS, {2, 3});
    matrix::setLastError("NUMORA:catenate:dimensionMismatch", u"Dimensions are not consistent.", real.get());
    {
        auto [id, msg, array] = matrix::getLastError();
        EXPECT_EQ(id, "NUMORA:catenate:dimensionMismatch");
        EXPECT_EQ(msg, u"Dimensions are not consistent.");
        expect_same_contents(array, *real);
    }
    // Complex, with a dimension list.
    Header complex = numeric(ryINT16_CLASS + 32, {2, 1, 3});
    // Replaces the first record and thereby releases its copy, which is why the pointer fetched
    // above is confined to the inner block.
    matrix::setLastError("a:b", u"c", complex.get());
    auto [id, msg, array] = matrix::getLastError();
    EXPECT_EQ(id, "a:b");
    expect_same_contents(array, *complex);
    EXPECT_NE(array->dims_list(), complex->dims_list());
}

TEST_F(LastError, ReplacingOrResettingReleasesTheHeldCopy)
{
    Header a = numeric(ryUINT8_CLASS, {100, 1});
    // Counted after a exists, so the difference of one block belongs to the record. Two dimensions
    // need no separate list, which would add a second block.
    const long before = live_blocks();
    matrix::setLastError("x:one", u"1", a.get());
    EXPECT_EQ(live_blocks(), before + 1) << "the copy's data";
    matrix::setLastError("x:two", u"2", a.get());
    EXPECT_EQ(live_blocks(), before + 1) << "the first copy was released";
    matrix::resetLastError();
    EXPECT_EQ(live_blocks(), before);
    auto [id, msg, array] = matrix::getLastError();
    EXPECT_TRUE(id.empty());
    EXPECT_TRUE(msg.empty());
    EXPECT_EQ(array, nullptr);
}

TEST_F(LastError, EveryClassIsDeepCopied)
{
    const std::uint64_t dims[] = {1, 4};
    // Four two-byte characters make up the 8 bytes.
    Header chars = make_header(ryCHAR_CLASS, std::size_t{8}, true, dims, std::size_t{2});
    matrix::setLastError("x:y", u"", chars.get());
    expect_same_contents(std::get<2>(matrix::getLastError()), *chars);

    Header cell = make_header(ryCELL_CLASS, std::size_t{32}, true, dims, std::size_t{2});
    matrix::setLastError("x:cell", u"m", cell.get());
    EXPECT_EQ(std::get<0>(matrix::getLastError()), "x:cell");
    ASSERT_NE(std::get<2>(matrix::getLastError()), nullptr);
    EXPECT_NE(std::get<2>(matrix::getLastError()), cell.get());
    EXPECT_EQ(std::get<2>(matrix::getLastError())->class_id_, ryCELL_CLASS);

    Header sparse = make_header(ryDOUBLE_CLASS, std::uint64_t{2}, std::uint64_t{2}, std::uint64_t{1}, true);
    matrix::setLastError("x:sparse", u"m", sparse.get());
    ASSERT_NE(std::get<2>(matrix::getLastError()), nullptr);
    EXPECT_TRUE(std::get<2>(matrix::getLastError())->is_sparse());
    // Different column-start pointers show that the index arrays are copied too, not just the
    // header.
    EXPECT_NE(std::get<2>(matrix::getLastError())->word2_, sparse->word2_);

    // An error without an array is valid and also clears the array of the previous record.
    matrix::setLastError("x:none", u"m", nullptr);
    EXPECT_EQ(std::get<2>(matrix::getLastError()), nullptr);
}

TEST_F(LastError, AFailedCopyLeavesTheRecordUnchanged)
{
    Header first = numeric(ryDOUBLE_CLASS, {3, 3});
    matrix::setLastError("x:kept", u"kept", first.get());
    // The record owns this array. Comparing the pointer at the end shows that the old copy was
    // neither replaced nor rebuilt.
    const ryArray* held = std::get<2>(matrix::getLastError());

    // Three dimensions make the copy allocate a list before its data, so the failure strikes
    // halfway and the list has to be released again.
    Header second = numeric(rySINGLE_CLASS, {2, 2, 2});
    const long before = live_blocks();
    mem_test::fail_nth_allocation(1);  // the copy's data block (after its dimension list)
    EXPECT_THROW(matrix::setLastError("x:lost", u"lost", second.get()), std::bad_alloc);
    // Turns the injected failure off before anything else allocates.
    mem_test::fail_nth_allocation(0);
    EXPECT_EQ(live_blocks(), before);
    auto [id, msg, array] = matrix::getLastError();
    EXPECT_EQ(id, "x:kept");
    EXPECT_EQ(msg, u"kept");
    EXPECT_EQ(array, held);
}

TEST_F(LastError, ARefusedStoreChangesNothing)
{
    Header a = numeric(ryINT32_CLASS, {2, 2});
    matrix::setLastError("x:before", u"", a.get());
    foundation::usm::test::refuse_lookups(true);
    const long before = live_blocks();
    EXPECT_NO_THROW(matrix::setLastError("x:after", u"", a.get()));
    EXPECT_EQ(live_blocks(), before) << "the copy made for the refused store is released";
    // While lookups are refused, a read gives an empty record and not the stored one, and a reset
    // does nothing. The stored error is back as soon as the refusal is lifted.
    EXPECT_EQ(std::get<0>(matrix::getLastError()), "");
    EXPECT_NO_THROW(matrix::resetLastError());
    foundation::usm::test::refuse_lookups(false);
    EXPECT_EQ(std::get<0>(matrix::getLastError()), "x:before");
}

}  // namespace
