// Descriptor copies, the release of struct words, and the collection hooks
// every constructor runs.
#include <gtest/gtest.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "core/init_module.h"
#include "gc/gc.h"
#include "support/header_fixture.h"
#include "mem/mem.h"

namespace {

using ry_test::copy_of;
using ry_test::Header;
using ry_test::live_blocks;
using ry_test::make_header;
namespace fl = matrix::flags;

TEST(CopyHeader, DropsTheFlagsThatBelongToTheSourceBlock)
{
    struct Case {
        std::uint32_t set;   // flags given to the source on top of its own
        std::uint32_t kept;  // of those, what the copy keeps
    };
    // These flags describe the source's own data, block or place in a list or cache, none of which
    // the copy has. The bin number 5 is there to show that the whole bin field is cleared, not
    // just from_cache.
    const std::uint32_t dropped = fl::share_data_private | fl::empty_square_bracket | fl::data_private | fl::reusable |
                                  fl::growable | fl::attached_to_cb | fl::from_cache | (5u << fl::cache_bin_shift) |
                                  fl::gc_list_member;
    // Flags that must survive, with a mixed pattern in the user bits so that a partly copied field
    // would show.
    const std::uint32_t kept = fl::from_global_workspace | fl::colon_object | fl::single_threaded_sharing |
                               (0xA5u << fl::user_bits_shift);
    // Dropped and kept flags are tried apart, together and not at all, so that neither group can
    // affect the other.
    const Case cases[] = {{dropped, 0}, {kept, kept}, {dropped | kept, kept}, {0, 0}};
    const std::uint64_t dims[] = {1, 1};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::hex << c.set);
        // Type code 38 is complex double, and its one element takes 16 bytes.
        Header src = make_header(ryDOUBLE_CLASS + 32, std::size_t{16}, true, dims, std::size_t{2});
        src->flags_ |= c.set;
        // Scope and both counts get values that a new header does not have; otherwise copying them
        // by mistake would go unnoticed.
        src->scope_ = ryGLOBAL_SCOPE;
        src->refcount_ = 3;
        src->internal_refs_ = 2;
        Header h = copy_of(*src);
        // The flags the constructor gave the source must come through unchanged. In the third case
        // both groups are added to the source and only the kept group is added back to the
        // expected value.
        EXPECT_EQ(h->flags_, (src->flags_ & ~c.set) | c.kept);
        EXPECT_TRUE(h->has_flag(fl::numeric | fl::complex | fl::scalar_double | fl::dims_inline));
        EXPECT_EQ(h->class_id_, ryDOUBLE_CLASS);
        EXPECT_EQ(h->scope_, 0);
        // The copy starts as a header with one owner of its own, whatever the source's counts
        // were, and without data, control block or root record.
        EXPECT_EQ(h->refcount_, 1u);
        EXPECT_EQ(h->internal_refs_, 0u);
        EXPECT_EQ(h->pdata_, nullptr);
        EXPECT_EQ(h->cb_, nullptr);
        EXPECT_EQ(h->root_, nullptr);
    }
}

TEST(CopyHeader, GrowableReusableCachedArrayCopiesToAPlainDescriptor)
{
    const std::uint64_t dims[] = {1, 4};
    Header src = make_header(rySINGLE_CLASS, std::size_t{16}, false, dims, std::size_t{2});
    src->flags_ |= fl::growable | fl::reusable | fl::from_cache | (17u << fl::cache_bin_shift);
    Header h = copy_of(*src);
    EXPECT_FALSE(h->has_flag(fl::growable | fl::reusable | fl::from_cache | fl::cache_bin_mask));
    // Only the description is copied. Whoever calls this has to supply the data before reading
    // elements.
    EXPECT_EQ(h->pdata_, nullptr);
    EXPECT_EQ(h->get_m(), 1u);
    EXPECT_EQ(h->get_n(), 4u);
}

TEST(CopyHeader, DimensionListIsCopiedNotShared)
{
    // With four dimensions, the last not 1, the sizes cannot be held inline and need a separate
    // list.
    const std::uint64_t dims[] = {2, 1, 3, 5};
    Header src = make_header(ryINT32_CLASS, std::size_t{0}, false, dims, std::size_t{4});
    Header h = copy_of(*src);
    ASSERT_FALSE(h->dims_inline());
    // With a shared list, a change or release through one header would reach the other.
    EXPECT_NE(h->dims_list(), src->dims_list());
    EXPECT_EQ(std::vector<std::uint64_t>(h->dims_list(), h->dims_list() + 4), std::vector<std::uint64_t>(dims, dims + 4));
}

TEST(CopyHeader, StructSharesItsTableAndCopiesItsClassRecord)
{
    const std::uint64_t dims[] = {1, 2};
    const char* names[] = {"x", "y"};
    Header src = make_header(dims, std::size_t{2}, names, 2);
    // The struct gets a class record so that both kinds of ownership are seen in one copy: the
    // field table is shared, the record is duplicated.
    src->word3_ = new matrix::detail::ObjectClassRecord{"myclass", 4, 0xBEEF};
    Header h = copy_of(*src);
    EXPECT_EQ(h->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(h->word1_, src->word1_);
    // One owner for each header. Equal word1_ pointers alone would not show that the copy also
    // holds its share in the table.
    EXPECT_EQ(matrix::detail::struct_name_table(src.get()).use_count(), 2);
    ASSERT_NE(h->word3_, nullptr);
    // A different address with equal contents, so each header can drop its record without touching
    // the other's.
    EXPECT_NE(h->word3_, src->word3_);
    const auto* rec = static_cast<const matrix::detail::ObjectClassRecord*>(h->word3_);
    EXPECT_STREQ(rec->class_name, "myclass");
    EXPECT_EQ(rec->tag_index, 4u);
    EXPECT_EQ(rec->checksum, 0xBEEFu);
    EXPECT_EQ(h->pdata_, nullptr);
}

TEST(CopyHeader, OpaqueKeepsItsWordsAndSparseGetsNone)
{
    const std::uint64_t dims[] = {1, 1};
    Header opaque = make_header(ryOPAQUE_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    int info = 0;
    opaque->word1_ = &info;
    opaque->word2_ = reinterpret_cast<void*>(std::uintptr_t{0x1'0000'0007});
    opaque->word3_ = nullptr;
    {
        // The copy is made in raw storage and no destructor is run on it, because its words point
        // at a local variable and at a plain number that must not be released.
        alignas(ryArray_tag) unsigned char storage[sizeof(ryArray_tag)];
        auto* copy = reinterpret_cast<ryArray_tag*>(storage);
        ryArray_tag::copy_header(copy, *opaque);
        EXPECT_EQ(copy->word1_, &info);
        EXPECT_EQ(copy->word2_, opaque->word2_);
    }
    // Cleared before the header goes out of scope, so that its cleanup is not handed the address
    // of a local.
    opaque->word1_ = opaque->word2_ = nullptr;

    // For a sparse array the three words hold row indices, column starts and capacity. The copy
    // stays marked as sparse but has none of them, so they must be filled in before it is used as
    // one.
    Header sparse = make_header(ryDOUBLE_CLASS, std::uint64_t{3}, std::uint64_t{3}, std::uint64_t{4}, true);
    Header h = copy_of(*sparse);
    EXPECT_TRUE(h->is_sparse());
    EXPECT_EQ(h->word1_, nullptr);
    EXPECT_EQ(h->word2_, nullptr);
    EXPECT_EQ(h->word3_, nullptr);
}

TEST(CopyHeader, IncompleteOpaqueDimensionsAreCompletedFirst)
{
    const std::uint64_t dims[] = {0, 0};
    Header src = make_header(ryOPAQUE_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    src->word1_ = src->word2_ = src->word3_ = nullptr;
    src->flags_ |= fl::opaque_dims_incomplete;
    // A reference into the shared table of class operations, so the assignment below replaces the
    // hook for the whole process.
    auto& complete = matrix::detail::class_ops(ryOPAQUE_CLASS).complete_dimensions;
    auto* saved = complete;
    // Acts for the class's own completion: it writes the real sizes, 3 by 1 by 2, and clears the
    // flag that asked for them.
    complete = [](ryArray_tag* a) {
        const std::uint64_t real[] = {3, 1, 2};
        a->set_dimensions(real, 3);
        a->clear_flag(fl::opaque_dims_incomplete);
    };
    Header h = copy_of(*src);
    // Put back before the first expectation, so a failing ASSERT cannot leave the test's hook
    // installed for later tests.
    complete = saved;
    EXPECT_FALSE(h->has_flag(fl::opaque_dims_incomplete));
    // The source was made as 0 by 0. Finding three dimensions shows that completion ran before the
    // sizes were copied.
    ASSERT_EQ(h->number_of_dims(), 3u);
    EXPECT_EQ(h->dim(0), 3u);
    EXPECT_EQ(h->dim(2), 2u);
}

TEST(ReleaseStructWords, DropsOneOwnerAndTheRecordAndForgetsTheClass)
{
    const std::uint64_t dims[] = {1, 1};
    const char* names[] = {"f"};
    Header a = make_header(dims, std::size_t{2}, names, 1);
    Header b = copy_of(*a);
    // The record has no class name, so the release has to cope with a null one.
    b->word3_ = new matrix::detail::ObjectClassRecord{nullptr, 0, 0};
    // A weak pointer watches the table without counting as an owner. The count goes from 2 to 1
    // when b lets go, and a's release ends the table.
    std::weak_ptr<matrix::internal::name_index_info> table = matrix::detail::struct_name_table(a.get());
    matrix::detail::release_struct_words(b.get());
    // With the class unknown, nothing that goes by the class takes the words for struct words any
    // more.
    EXPECT_EQ(b->class_id_, ryUNKNOWN_CLASS);
    EXPECT_EQ(b->word3_, nullptr);
    EXPECT_EQ(table.use_count(), 1);
    matrix::detail::release_struct_words(a.get());
    EXPECT_TRUE(table.expired()) << "the last owner destroys the table";

    // Other classes are left as they are.
    Header d = make_header(ryDOUBLE_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    matrix::detail::release_struct_words(d.get());
    EXPECT_EQ(d->class_id_, ryDOUBLE_CLASS);
}

// --- collection hooks ------------------------------------------------------------------

class CollectionHooks : public ::testing::Test {
protected:
    // What one hook call saw, noted during the call. had_table tells whether word1_ was already
    // set then, which cannot be learnt once construction is over.
    struct Seen {
        int class_id;
        bool had_table;
    };
    // Static because the hook is a plain function pointer: its lambda can capture nothing and has
    // to reach the list by name.
    static std::vector<Seen>& seen()
    {
        static std::vector<Seen> s;
        return s;
    }

    void SetUp() override
    {
        // The startup state and the hook belong to the whole process. TearDown puts them back, and
        // GoogleTest runs it even when a test body stops at a failed ASSERT.
        saved_ = matrix::detail::startup_state();
        saved_hook_ = matrix::detail::class_operations().collection_list_add;
        seen().clear();
        matrix::detail::class_operations().collection_list_add = [](ryArray_tag* a) { seen().push_back({a->class_id_, a->word1_ != nullptr}); };
    }
    void TearDown() override
    {
        matrix::detail::startup_state() = saved_;
        matrix::detail::class_operations().collection_list_add = saved_hook_;
        // Repeated here because a test that stops early does not reach its own reset.
        Tarnwheel::lifecycle_basis::gc::test::set_verify_throws(false);
    }
    // Sets all three switches at once, so no test depends on what the process started with.
    static void collection(bool on, bool list_enabled, bool diagnostics)
    {
        auto& s = matrix::detail::startup_state();
        s.collection_on = on;
        s.gc_list_enabled = list_enabled;
        s.gc_diagnostics_supported = diagnostics;
    }

    matrix::detail::StartupState saved_;
    void (*saved_hook_)(ryArray_tag*) = nullptr;
};

TEST_F(CollectionHooks, OnlyRootTrackedClassesJoinAndOnlyWhenCollectionIsOnAndTheListEnabled)
{
    const std::uint64_t dims[] = {1, 1};
    collection(true, true, false);
    for (int type : {ryCELL_CLASS, ryFUNCTION_CLASS, ryOPAQUE_CLASS, ryOBJECT_CLASS, ryDOUBLE_CLASS, ryCHAR_CLASS,
                     ryLOGICAL_CLASS}) {
        // The header is destroyed at the end of this statement. The hook noted the class number
        // and not the pointer, so the notes stay valid.
        make_header(type, std::size_t{0}, false, dims, std::size_t{2});
    }
    // The first four types in the list are announced and double, char and logical are not. The
    // test must stop on another count, because the next lines index the list.
    ASSERT_EQ(seen().size(), 4u);
    EXPECT_EQ(seen()[0].class_id, ryCELL_CLASS);
    EXPECT_EQ(seen()[3].class_id, ryOBJECT_CLASS);

    seen().clear();
    // Each switch is turned off in turn while the other stays on; either one is enough to keep the
    // cell out.
    collection(true, false, false);
    make_header(ryCELL_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    collection(false, true, false);
    make_header(ryCELL_CLASS, std::size_t{0}, false, dims, std::size_t{2});
    EXPECT_TRUE(seen().empty());
}

TEST_F(CollectionHooks, AStructIsAnnouncedWithItsTableInPlace)
{
    collection(true, true, false);
    const std::uint64_t dims[] = {1, 1};
    const char* names[] = {"a"};
    Header s = make_header(dims, std::size_t{2}, names, 1);
    // A copy is announced as well, and it too must have its table by then.
    Header c = copy_of(*s);
    ASSERT_EQ(seen().size(), 2u);
    EXPECT_TRUE(seen()[0].had_table);
    EXPECT_TRUE(seen()[1].had_table);

    // A struct whose table cannot be made is never announced.
    seen().clear();
    const long before = live_blocks();
    // With two dimensions there is no dimension list, so the first allocation is the data block
    // and the second is the field-name table.
    foundation::core::mem::test::fail_nth_allocation(2);
    EXPECT_THROW(make_header(dims, std::size_t{2}, names, 1), std::bad_alloc);
    foundation::core::mem::test::fail_nth_allocation(0);
    EXPECT_TRUE(seen().empty());
    // The data block was already taken when the table failed and has to be given back.
    EXPECT_EQ(live_blocks(), before);
}

TEST_F(CollectionHooks, ThreadCheckRunsWhenDiagnosticsAreSupportedAndItsFailureKeepsNothing)
{
    namespace gc_test = Tarnwheel::lifecycle_basis::gc::test;
    const std::uint64_t dims[] = {2, 2, 2};
    const char* names[] = {"a"};
    // Collection and its list are both off, which shows that the thread check depends on neither.
    collection(false, false, true);
    const int calls = gc_test::verify_calls();
    make_header(ryCELL_CLASS, std::size_t{64}, true, dims, std::size_t{3});
    make_header(ryDOUBLE_CLASS, std::size_t{64}, true, dims, std::size_t{3});
    // Two headers were made but the count rises by one: the cell is checked and the double is not.
    EXPECT_EQ(gc_test::verify_calls(), calls + 1);

    gc_test::set_verify_throws(true);
    // With 64 bytes of data and three dimensions a header needs a data block and a dimension list,
    // so anything taken before the check throws would show in this count.
    const long before = live_blocks();
    EXPECT_THROW(make_header(ryCELL_CLASS, std::size_t{64}, true, dims, std::size_t{3}), std::runtime_error);
    EXPECT_THROW(make_header(dims, std::size_t{3}, names, 1), std::runtime_error);
    EXPECT_EQ(live_blocks(), before);
    gc_test::set_verify_throws(false);
}

}  // namespace
