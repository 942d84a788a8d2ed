#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/array.h"
#include "mem/mem.h"

namespace {

struct DimsCase {
    std::vector<std::uint64_t> in;
    int class_id;
    bool inline_dims;
    std::vector<std::uint64_t> stored;
    bool scalar_double;
};

class HeaderDims : public ::testing::TestWithParam<DimsCase> {};

TEST_P(HeaderDims, NormalForm)
{
    const DimsCase& c = GetParam();
    auto* h = static_cast<ryArray_tag*>(::operator new(sizeof(ryArray_tag)));
    new (h) ryArray_tag(c.class_id, 0, true, c.in.data(), c.in.size());
    EXPECT_EQ(h->dims_inline(), c.inline_dims);
    ASSERT_EQ(h->number_of_dims(), c.stored.size());
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
        EXPECT_EQ(h->dim(i), c.stored[i]) << i;
    }
    EXPECT_EQ(h->has_flag(matrix::flags::scalar_double), c.scalar_double);
    EXPECT_EQ(h->refcount_, 1u);
    EXPECT_EQ(h->internal_refs_, 0u);
    EXPECT_EQ(h->pdata_, nullptr);
    h->free_dims_list();
    ::operator delete(h);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HeaderDims,
    ::testing::Values(DimsCase{{}, ryDOUBLE_CLASS, true, {0, 0}, false},
                      DimsCase{{5}, ryDOUBLE_CLASS, true, {5, 1}, false},
                      DimsCase{{2, 3, 1, 1}, ryDOUBLE_CLASS, true, {2, 3}, false},
                      DimsCase{{2, 1, 3}, ryDOUBLE_CLASS, false, {2, 1, 3}, false},
                      DimsCase{{1, 1, 1}, ryDOUBLE_CLASS, true, {1, 1}, true},
                      DimsCase{{1, 1}, rySINGLE_CLASS, true, {1, 1}, false}));

TEST(HeaderSparse, OneByOneSparseDoubleIsNeverScalarDouble)
{
    auto* h = static_cast<ryArray_tag*>(::operator new(sizeof(ryArray_tag)));
    new (h) ryArray_tag(ryDOUBLE_CLASS, 1, 1, 0, true);
    EXPECT_TRUE(h->is_sparse());
    EXPECT_FALSE(h->has_flag(matrix::flags::scalar_double));
    // Capacity 0 with zero-fill is clamped to one nonzero.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h->word3_), 1u);
    EXPECT_NE(h->word1_, nullptr);
    foundation::core::mem::aligned_heap::free(h->pdata_);
    foundation::core::mem::aligned_heap::free(h->word1_);
    foundation::core::mem::aligned_heap::free(h->word2_);
    ::operator delete(h);
}

}  // namespace
