// The array header: its pinned layout, and what each constructor leaves in it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <typeinfo>
#include <vector>

#include "core/array.h"
#include "except/except.h"
#include "support/header_fixture.h"
#include "mem/mem.h"
#include "support/sweep.h"

namespace {

using ry_test::Header;
using ry_test::live_blocks;
using ry_test::make_header;
namespace fl = matrix::flags;
namespace mem_test = foundation::core::mem::test;

// The host's execution engine reads headers through these offsets and masks;
// they never change.
static_assert(sizeof(ryArray_tag) == 104);
// The fields are pinned by offset. A field added, resized or moved so that one of these changes
// stops the build.
static_assert(offsetof(ryArray_tag, pdata_) == 64 && offsetof(ryArray_tag, cb_) == 0);
static_assert(offsetof(ryArray_tag, scope_) == 20 && offsetof(ryArray_tag, refcount_) == 24);
// The five 4-byte fields run from 16 to 36. The next field starts at 40, which leaves 4 bytes of
// padding before the 8-byte dimensions.
static_assert(offsetof(ryArray_tag, internal_refs_) == 28 && offsetof(ryArray_tag, flags_) == 32);
static_assert(offsetof(ryArray_tag, root_) == 56 && offsetof(ryArray_tag, dim0_) == 40);
static_assert(offsetof(ryArray_tag, dim1_) == 48 && offsetof(ryArray_tag, class_id_) == 16);
static_assert(offsetof(ryArray_tag, cache_link_) == 8 && offsetof(ryArray_tag, word1_) == 72);
static_assert(offsetof(ryArray_tag, word2_) == 80 && offsetof(ryArray_tag, word3_) == 88);
// The last field: 96 plus 8 bytes gives the total of 104.
static_assert(offsetof(ryArray_tag, int_dims_) == 96);
// The offsets alone would not catch a field that shrank and left padding behind, so the sizes are
// pinned too.
static_assert(sizeof(ryArray_tag::class_id_) == 4 && sizeof(ryArray_tag::scope_) == 4);
static_assert(sizeof(ryArray_tag::refcount_) == 4 && sizeof(ryArray_tag::internal_refs_) == 4);
static_assert(sizeof(ryArray_tag::flags_) == 4);
// Paired by position with published_values. A new entry goes at the same place in both lists, and
// the bound of the loop below has to grow with them.
constexpr std::uint32_t published_masks[] = {fl::scalar_double,   fl::share_data_private, fl::empty_square_bracket,
                                             fl::from_global_workspace, fl::sparse,   fl::colon_object,
                                             fl::data_private,    fl::numeric,            fl::opaque_dims_incomplete,
                                             fl::reusable,        fl::growable,           fl::complex,
                                             fl::attached_to_cb,  fl::from_cache,         fl::dims_inline,
                                             fl::single_threaded_sharing};
constexpr std::uint32_t published_values[] = {0x1,   0x2,   0x4,    0x8,    0x10,   0x20,    0x40,    0x80,
                                              0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x80000, 0x100000};
// The lambda is called while compiling, so a changed mask fails the build and not only the test
// run.
static_assert([] {
    for (std::size_t i = 0; i < 16; ++i) {
        if (published_masks[i] != published_values[i]) return false;
    }
    return true;
}());
// The bin number fills bits 14 to 18, between from_cache at 0x2000 and dims_inline at 0x80000. The
// user bits are the top eight.
static_assert(fl::cache_bin_mask == 0x7c000 && fl::gc_list_member == 0x200000 && fl::user_bits_mask == 0xff000000u);

// --- typed construction --------------------------------------------------------------

struct DimsCase {
    // in is what the caller passes and stored is the normal form the header must keep. inline_dims
    // tells whether that form fits the two size fields of the header itself.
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
    Header h = make_header(c.class_id, std::size_t{0}, true, c.in.data(), c.in.size());
    EXPECT_EQ(h->dims_inline(), c.inline_dims);
    // Must stop here on a mismatch, since the loop reads as many sizes as are expected.
    ASSERT_EQ(h->number_of_dims(), c.stored.size());
    for (std::size_t i = 0; i < c.stored.size(); ++i) {
        EXPECT_EQ(h->dim(i), c.stored[i]) << i;
    }
    if (!c.inline_dims) {
        EXPECT_NE(h->dims_list(), c.in.data()) << "the list is the header's own";
    }
    EXPECT_EQ(h->has_flag(fl::scalar_double), c.scalar_double);
}

// Trailing ones are dropped until two sizes are left, and a missing second size becomes 1. So 2,
// 3, 1, 1 is stored as 2, 3 and a lone 5 as 5, 1, while no sizes at all give 0, 0. In 1, 1, 0 the
// last size is not a 1, so all three stay. The scalar flag needs a 1 by 1 double; a single of that
// shape does not get it.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderDims,
    ::testing::Values(DimsCase{{}, ryDOUBLE_CLASS, true, {0, 0}, false},
                      DimsCase{{5}, ryDOUBLE_CLASS, true, {5, 1}, false},
                      DimsCase{{1}, ryDOUBLE_CLASS, true, {1, 1}, true},
                      DimsCase{{2, 3, 1, 1}, ryDOUBLE_CLASS, true, {2, 3}, false},
                      DimsCase{{2, 1, 3}, ryDOUBLE_CLASS, false, {2, 1, 3}, false},
                      DimsCase{{2, 3, 4, 1, 1}, ryINT8_CLASS, false, {2, 3, 4}, false},
                      DimsCase{{1, 1, 1}, ryDOUBLE_CLASS, true, {1, 1}, true},
                      DimsCase{{1, 1, 0}, ryDOUBLE_CLASS, false, {1, 1, 0}, false},
                      DimsCase{{1, 1}, rySINGLE_CLASS, true, {1, 1}, false},
                      DimsCase{{0, 0, 1}, ryCHAR_CLASS, true, {0, 0}, false}));

TEST(HeaderTyped, FieldsFlagsAndDataByTypeCode)
{
    struct Case {
        int type_code;
        int class_id;
        bool numeric;
        bool complex_flag;
    };
    // Codes from 32 up are a class identifier plus 32: 38 is complex double, 47 complex uint64.
    // Code 35 is logical with the complex flag, a pair no numeric class makes.
    const Case cases[] = {{0, 0, false, false},   {1, 1, false, false},   {3, 3, false, false},
                          {4, 4, false, false},   {6, 6, true, false},    {15, 15, true, false},
                          {16, 16, false, false}, {18, 18, false, false}, {38, 6, true, true},
                          {47, 15, true, true},   {35, 3, false, true}};
    const std::uint64_t dims[] = {2, 2};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type_code);
        Header h = make_header(c.type_code, std::size_t{32}, true, dims, std::size_t{2});
        EXPECT_EQ(h->class_id_, c.class_id);
        EXPECT_EQ(h->has_flag(fl::numeric), c.numeric);
        EXPECT_EQ(h->has_flag(fl::complex), c.complex_flag);
        // The flag alone is not enough. A header from code 35 has it set, yet is_complex says no
        // because the class is not numeric.
        EXPECT_EQ(h->is_complex(), c.numeric && c.complex_flag);
        EXPECT_EQ(h->scope_, 0);
        EXPECT_EQ(h->refcount_, 1u);
        EXPECT_EQ(h->internal_refs_, 0u);
        // A 2 by 2 array is not a scalar, so even the doubles may have no flag beyond these three.
        EXPECT_EQ(h->flags_ & ~(fl::numeric | fl::complex | fl::dims_inline), 0u) << std::hex << h->flags_;
        EXPECT_EQ(h->cb_, nullptr);
        EXPECT_EQ(h->cache_link_, nullptr);
        EXPECT_EQ(h->root_, nullptr);
        EXPECT_EQ(h->int_dims_, nullptr);
        // The comparison below reads 32 bytes through this pointer, so a null one has to end the
        // test.
        ASSERT_NE(h->pdata_, nullptr);
        const unsigned char zeros[32] = {};
        EXPECT_EQ(std::memcmp(h->pdata_, zeros, 32), 0) << "zero-filled";
    }
}

TEST(HeaderTyped, ClassWordsAreLeftAlone)
{
    // Only the sparse, struct and opaque constructions set them.
    alignas(ryArray_tag) unsigned char storage[sizeof(ryArray_tag)];
    // The storage is filled with a known byte first. A constructor that cleared or set the class
    // words would replace the pattern, so code that reads them must first go by class and sparse
    // flag.
    std::memset(storage, 0xAB, sizeof storage);
    // A null size list is accepted with a count of 0.
    auto* h = ::new (storage) ryArray_tag(ryDOUBLE_CLASS, 0, false, nullptr, 0);
    std::uintptr_t pattern;
    std::memset(&pattern, 0xAB, sizeof pattern);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h->word1_), pattern);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h->word2_), pattern);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h->word3_), pattern);
    EXPECT_EQ(h->pdata_, nullptr) << "no data for 0 bytes";
}

// --- sparse construction -------------------------------------------------------------

struct SparseCase {
    // nzmax is the room asked for, which can differ from capacity. data_bytes is the element size
    // times the capacity: 4 times 6 is 24 for the single row.
    int type_code;
    std::uint64_t m, n, nzmax;
    bool zero_fill;
    std::uint64_t capacity;  // what the header records
    std::size_t data_bytes;
};

class HeaderSparse : public ::testing::TestWithParam<SparseCase> {};

TEST_P(HeaderSparse, BlocksAndFlags)
{
    const SparseCase& c = GetParam();
    Header h = make_header(c.type_code, c.m, c.n, c.nzmax, c.zero_fill);
    EXPECT_TRUE(h->is_sparse());
    // Even a 1 by 1 sparse double must not get the scalar flag, because its data block is not one
    // plain dense element.
    EXPECT_FALSE(h->has_flag(fl::scalar_double));
    EXPECT_EQ(h->get_m(), c.m);
    EXPECT_EQ(h->get_n(), c.n);
    // The capacity is a number kept in a pointer field and must never be followed as an address.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h->word3_), c.capacity);
    EXPECT_EQ(h->word1_ != nullptr, c.capacity != 0);
    EXPECT_EQ(h->pdata_ != nullptr, c.data_bytes != 0);
    // The column starts are there whatever the capacity, even for an array without columns.
    ASSERT_NE(h->word2_, nullptr);
    const auto* jc = static_cast<const std::uint64_t*>(h->word2_);
    // One start for each column and one more for the end, hence up to and including n. All zeros
    // mean that no column holds an element yet.
    for (std::uint64_t j = 0; j <= c.n; ++j) {
        EXPECT_EQ(jc[j], 0u) << j;
    }
    // Row indices are promised to be zero only when zero filling was asked for.
    if (c.zero_fill && c.capacity != 0) {
        const auto* ir = static_cast<const std::uint64_t*>(h->word1_);
        for (std::uint64_t k = 0; k < c.capacity; ++k) {
            EXPECT_EQ(ir[k], 0u);
        }
    }
}

// Without zero filling, a request for no nonzeros stays at 0 and gets neither data nor row
// indices, as in the fifth row. The 0 by 0 logical is zero-filled and so still has room for one
// element of 1 byte.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderSparse,
    ::testing::Values(SparseCase{ryDOUBLE_CLASS, 1, 1, 1, true, 1, 8},
                      // A zero-filled request for no nonzeros still gets room for one.
                      SparseCase{ryDOUBLE_CLASS, 1, 1, 0, true, 1, 8},
                      SparseCase{ryDOUBLE_CLASS + 32, 4, 3, 0, true, 1, 16},
                      SparseCase{ryLOGICAL_CLASS, 0, 0, 0, true, 1, 1},
                      SparseCase{ryDOUBLE_CLASS, 3, 2, 0, false, 0, 0},
                      SparseCase{rySINGLE_CLASS, 5, 7, 6, false, 6, 24}));

TEST(HeaderSparseLimits, SizesNoHeapCanMeetAreOutOfMemoryAndKeepNothing)
{
    struct Case {
        std::uint64_t n, nzmax;
        bool zero_fill;
    };
    // The sizes are picked so that careless arithmetic would wrap. 2 to the 61st entries of 8
    // bytes make 2 to the 64th, which is 0 in 64 bits. The third case reaches the same product
    // through the n + 1 column starts, and in the fourth n + 1 is itself 0. A wrapped size would
    // give a tiny block and a header claiming a huge one.
    const Case cases[] = {{1, std::uint64_t{1} << 61, true},
                          {1, std::uint64_t{1} << 61, false},
                          {(std::uint64_t{1} << 61) - 1, 1, true},
                          {~std::uint64_t{0}, 1, true},
                          {1, ~std::uint64_t{0}, true}};
    for (const Case& c : cases) {
        const long before = live_blocks();
        EXPECT_THROW(make_header(ryDOUBLE_CLASS, std::uint64_t{1}, c.n, c.nzmax, c.zero_fill),
                     foundation::core::except::out_of_memory)
            << c.n << " " << c.nzmax;
        // With a huge n the small data and row index blocks may already be taken when the column
        // starts are refused, and they must be given back.
        EXPECT_EQ(live_blocks(), before);
    }
}

// --- struct construction -------------------------------------------------------------

TEST(HeaderStruct, SlotsAndFieldTable)
{
    const std::uint64_t dims[] = {2, 3};
    const char* names[] = {"alpha", "beta"};
    Header h = make_header(dims, std::size_t{2}, names, 2);
    EXPECT_EQ(h->class_id_, rySTRUCT_CLASS);
    EXPECT_FALSE(h->has_flag(fl::numeric));
    ASSERT_NE(h->pdata_, nullptr);
    const auto* slots = static_cast<ryArray_tag* const*>(h->pdata_);
    // 2 by 3 elements with 2 fields each make 12 slots. A null slot is a field with no value yet,
    // so readers must expect it.
    for (int i = 0; i < 2 * 3 * 2; ++i) {
        EXPECT_EQ(slots[i], nullptr) << i;
    }
    const auto& table = matrix::detail::struct_name_table(h.get());
    ASSERT_TRUE(table);
    EXPECT_EQ(table.use_count(), 1);
    EXPECT_EQ(table->count(), 2);
    EXPECT_STREQ(table->name(0), "alpha");
    // Compares pointers and not text: both must be the one entry of the symbol table.
    EXPECT_EQ(table->name(1), ut_symtab_add("beta")) << "names are interned";
    EXPECT_EQ(h->word1_, table.get()) << "table pointer in the first class word";
    EXPECT_NE(h->word2_, nullptr) << "its owner in the second";
    EXPECT_EQ(h->word3_, nullptr);
}

TEST(HeaderStruct, NoFieldsMeansNoTableAndNoData)
{
    const std::uint64_t dims[] = {4, 4};
    // The 16 elements have no fields and so need no slots. A null data pointer here does not mean
    // an empty array; numel still gives 16.
    Header h = make_header(dims, std::size_t{2}, static_cast<const char* const*>(nullptr), 0);
    EXPECT_EQ(h->word1_, nullptr);
    EXPECT_EQ(h->word2_, nullptr);
    EXPECT_EQ(h->word3_, nullptr);
    EXPECT_EQ(h->pdata_, nullptr);
    EXPECT_EQ(h->numel(), 16u);
}

TEST(HeaderStruct, EmptyStructStillHasItsTable)
{
    const std::uint64_t dims[] = {0, 1};
    const char* names[] = {"f"};
    Header h = make_header(dims, std::size_t{2}, names, 1);
    // 0 by 1 elements need no slots, but the field names must outlive the lack of elements, so the
    // table is made all the same.
    EXPECT_EQ(h->pdata_, nullptr);
    EXPECT_EQ(matrix::detail::struct_name_table(h.get())->count(), 1);
}

// --- allocation failures ---------------------------------------------------------------

// Fails the 1st, 2nd, ... allocation of make() until it succeeds; every
// failure must keep nothing. Returns the kind of exception seen at each
// failing step ('O' the platform out-of-memory exception, 'B' a plain
// std::bad_alloc).
template <class Make>
std::string failure_kinds(Make make)
{
    std::string kinds;
    // The callback returns true once make() gets through and false after an allocation failure,
    // which tells the sweep to go on to the next step. Exceptions of other types are not caught.
    const auto r = ry_test::sweep_allocations([&] {
        try {
            Header h = make();
            return true;
        } catch (const foundation::core::except::out_of_memory&) {
            kinds += 'O';
        } catch (const std::bad_alloc&) {
            kinds += 'B';
        }
        return false;
    });
    // Without this, a sweep that stopped early would return a short list that looks like a
    // constructor with fewer steps.
    EXPECT_TRUE(r.completed);
    return kinds;
}

// Each letter is one allocation in the order it is made, so adding, removing or reordering
// allocations in a constructor changes these strings. Data and sparse blocks fail with the
// platform exception, the dimension list and the field-name table with plain bad_alloc.
TEST(HeaderAllocationFailure, EveryStepFreesWhatItTook)
{
    // 24 elements, which as doubles take the 192 bytes asked for below. Three sizes are used so
    // that a dimension list has to be allocated.
    const std::uint64_t dims3[] = {2, 3, 4};
    const char* names[] = {"a", "b", "c"};
    // data block, dimension list
    EXPECT_EQ(failure_kinds([&] { return make_header(ryDOUBLE_CLASS, std::size_t{192}, false, dims3, std::size_t{3}); }),
              "OB");
    // data block, row indices, column starts
    EXPECT_EQ(failure_kinds([] { return make_header(ryDOUBLE_CLASS, std::uint64_t{5}, std::uint64_t{5},
                                                    std::uint64_t{0}, true); }),
              "OOO");
    // A 5 by 5 array keeps its sizes inline, so there is no list step. Asking for 3 nonzeros
    // without zero filling takes the same three blocks as the zero-filled request above.
    EXPECT_EQ(failure_kinds([] { return make_header(ryLOGICAL_CLASS, std::uint64_t{5}, std::uint64_t{5},
                                                    std::uint64_t{3}, false); }),
              "OOO");
    // data block, dimension list, field-name table
    EXPECT_EQ(failure_kinds([&] { return make_header(dims3, std::size_t{3}, names, 3); }), "OBB");
}

TEST(HeaderDimensions, SetDimensionsKeepsTheNormalForm)
{
    const std::uint64_t dims3[] = {2, 3, 4};
    const std::uint64_t dims4[] = {1, 2, 3, 4};
    Header h = make_header(ryDOUBLE_CLASS, std::size_t{0}, false, dims3, std::size_t{3});
    // Goes from a list of three sizes to one of four, so the old list cannot simply be written
    // over.
    h->set_dimensions(dims4, 4);
    ASSERT_EQ(h->number_of_dims(), 4u);
    EXPECT_EQ(h->dim(3), 4u);
    // get_n multiplies everything after the first size: 2 times 3 times 4 is 24.
    EXPECT_EQ(h->get_n(), 24u);
    const std::uint64_t one[] = {1, 1, 1};
    // Shrinks to 1 by 1, so the sizes move from the list back into the header and the scalar flag
    // has to be worked out anew.
    h->set_dimensions(one, 3);
    EXPECT_TRUE(h->dims_inline());
    EXPECT_TRUE(h->has_flag(fl::scalar_double));
    const std::uint64_t row[] = {1, 5};
    h->set_dimensions(row, 2);
    // A flag left over from the 1 by 1 shape would make five elements pass for a scalar.
    EXPECT_FALSE(h->has_flag(fl::scalar_double));
    EXPECT_EQ(h->numel(), 5u);
}

}  // namespace
