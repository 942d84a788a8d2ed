/*
 * Checks what happens to array headers and their data blocks when references are dropped, elements
 * are released with their container, or a block is replaced. Tests build arrays with the maker
 * helpers, set counts, flags or pointers directly on the header, then release through the library
 * and look at what is left. Two signals show the outcome: the addresses a recording deleter
 * collects in a shared vector, and the heap's count of outstanding blocks, which the fixture
 * compares before and after each test. A test must therefore release whatever survives its checks,
 * by the kind of reference that still holds it.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <array>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/array.h"
#include "core/class_ops.h"
#include "memory/array_cache.h"
#include "memory/destroy.h"
#include "core/field_names.h"
#include "log/log.h"
#include "mem/mem.h"
#include "memory/alloc_list.h"
#include "memory/control_block.h"
#include "support/makers.h"

namespace {
using ry_test::make_cell;
using ry_test::make_numeric;
using ry_test::make_struct;
using ry_test::put;
using ry_test::slot;
namespace heap = foundation::core::mem::aligned_heap;
namespace mt = foundation::core::mem::test;

// Addresses in the order the deleter received them. It is shared by all tests here, so SetUp
// empties it, and tests that loop over cases empty it again per case.
std::vector<void*> deleted;
// Frees the block as well as noting it, so arrays that use it still balance the heap count.
void recording_deleter(void* p) noexcept
{
    deleted.push_back(p);
    heap::free(p);
}
// Frees before throwing: the block is already gone when the exception leaves, so the heap count
// stays balanced although the deleter failed.
void throwing_deleter(void* p)
{
    heap::free(p);
    throw std::runtime_error("deleter failed");
}

// Turns a leaked or wrongly kept block into a failure of the test that caused it, by comparing the
// heap count at both ends of the test.
class Destroy : public ::testing::Test {
protected:
    void SetUp() override
    {
        deleted.clear();
        before_ = mt::outstanding_blocks();
    }
    void TearDown() override
    {
        // Some tests start a capture and never stop it, so it is ended here for the next one.
        foundation::log::test::stop_capture();
        EXPECT_EQ(mt::outstanding_blocks(), before_);
    }
    long before_ = 0;
};

// Starting counts and the expected result. The two "after" values are compared only when the array
// survives, since a destroyed header can no longer be read.
struct CountCase {
    std::uint32_t refcount, internal;
    bool destroyed;
    std::uint32_t refcount_after, internal_after;
};

// destroyArray: the last reference destroys; otherwise one reference goes,
// and a count never wraps below zero.
TEST_F(Destroy, DestroyArrayCounts)
{
    // With 1/1 the ordinary count falls to 0 but the internal reference keeps the array alive.
    // With 0/1 the count stays 0 instead of wrapping to 4294967295. Only when both end at zero
    // does the deleter run.
    for (CountCase c : {CountCase{3, 0, false, 2, 0}, CountCase{2, 0, false, 1, 0}, CountCase{1, 0, true, 0, 0},
                        CountCase{0, 0, true, 0, 0}, CountCase{1, 1, false, 0, 1}, CountCase{0, 1, false, 0, 1}}) {
        ryArray_tag* a = make_numeric(1, 1);
        a->setCustomDeleter(&recording_deleter);
        // Saved now because the header may be gone after destroyArray.
        void* data = a->pdata_;
        a->refcount_ = c.refcount;
        a->internal_refs_ = c.internal;
        deleted.clear();
        matrix::destroyArray(a);
        EXPECT_EQ(!deleted.empty(), c.destroyed) << c.refcount << "/" << c.internal;
        if (!c.destroyed) {
            EXPECT_EQ(a->refcount_, c.refcount_after) << c.refcount << "/" << c.internal;
            EXPECT_EQ(a->internal_refs_, c.internal_after);
            // A survivor is put back to one ordinary reference so the next call really frees it.
            // That call also runs the recording deleter, which is why the vector is cleared at the
            // start of each case.
            a->refcount_ = 1;
            a->internal_refs_ = 0;
            matrix::destroyArray(a);
        } else {
            EXPECT_EQ(deleted, std::vector<void*>{data});
        }
    }
    // Null is accepted and does nothing.
    matrix::destroyArray(nullptr);
}

TEST_F(Destroy, InternalReferenceRelease)
{
    // The mirror image of the ordinary counts: 1/1 loses its internal reference and lives on
    // through the ordinary one, 0/2 drops to 0/1, and 1/0 has no internal reference to give up, so
    // nothing changes.
    for (CountCase c : {CountCase{0, 1, true, 0, 0}, CountCase{1, 1, false, 1, 0}, CountCase{0, 2, false, 0, 1},
                        CountCase{1, 0, false, 1, 0}, CountCase{0, 0, true, 0, 0}}) {
        ryArray_tag* a = make_numeric(1, 1);
        a->setCustomDeleter(&recording_deleter);
        a->refcount_ = c.refcount;
        a->internal_refs_ = c.internal;
        deleted.clear();
        ryReleaseInternalReference(a);
        EXPECT_EQ(!deleted.empty(), c.destroyed) << c.refcount << "/" << c.internal;
        if (!c.destroyed) {
            EXPECT_EQ(a->refcount_, c.refcount_after);
            EXPECT_EQ(a->internal_refs_, c.internal_after) << c.refcount << "/" << c.internal;
            a->refcount_ = 1;
            a->internal_refs_ = 0;
            matrix::destroyArray(a);
        }
    }
}

TEST_F(Destroy, OwningHandleAndIntrusiveCounts)
{
    {
        matrix::unique_ryarray_ptr p(make_numeric(1, 1));
        // With two references, resetting the handle gives up one and leaves the array alive, so
        // the raw pointer is still valid. The handle then takes it back and destroys it at the end
        // of the scope.
        p->refcount_ = 2;
        ryArray_tag* raw = p.get();
        p.reset();
        EXPECT_EQ(raw->refcount_, 1u);
        p.reset(raw);
    }
    ryArray_tag* a = make_numeric(1, 1);
    // Set so that the next call can be seen to clear it: an array that gains a second holder stops
    // being marked reusable.
    a->set_flag(matrix::flags::reusable);
    intrusive_ptr_add_ref(a);
    EXPECT_EQ(a->refcount_, 2u);
    EXPECT_FALSE(a->has_flag(matrix::flags::reusable));
    // One release for the added reference and one for the reference the array was created with;
    // the second destroys it.
    intrusive_ptr_release(a);
    intrusive_ptr_release(a);
    // A handle on an array held only internally leaves the counts alone.
    ryArray_tag* b = make_numeric(1, 1);
    b->refcount_ = 0;
    b->internal_refs_ = 1;
    // Calls the handle's deleter directly on counts 0/1. The array must outlive this, and the
    // internal release below is what destroys it.
    matrix::detail::ryDestroy_deleter{}(b);
    EXPECT_EQ(b->refcount_, 0u);
    EXPECT_EQ(b->internal_refs_, 1u);
    ryReleaseInternalReference(b);
}

TEST_F(Destroy, AnElementHeldElsewhereSurvivesItsContainer)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* e = make_numeric(1, 1);
    put(cell, 0, e);
    // Besides the container's hold, one ordinary reference exists elsewhere, so destroying the
    // cell should take 2 to 1.
    e->refcount_ = 2;
    ryArray_tag* held_internally = make_numeric(1, 1);
    put(cell, 1, held_internally);
    // This element has internal references only. The container's release must come off that count,
    // 2 to 1, and not off the ordinary count that is already 0.
    held_internally->refcount_ = 0;
    held_internally->internal_refs_ = 2;
    matrix::destroyArray(cell);
    EXPECT_EQ(e->refcount_, 1u);
    EXPECT_EQ(held_internally->internal_refs_, 1u);  // never wrapped
    EXPECT_EQ(held_internally->refcount_, 0u);
    // Each survivor is down to one reference, of a different kind, so each needs its own release
    // function.
    matrix::destroyArray(e);
    ryReleaseInternalReference(held_internally);
}

TEST_F(Destroy, StructReleasesEverySlot)
{
    const char* names[] = {"a", "b"};
    // Three elements with two fields each give 3 x 2 = 6 slots.
    ryArray_tag* s = make_struct(3, names, 2);
    std::vector<void*> expected;
    for (int i = 0; i < 6; ++i) {
        ryArray_tag* v = make_numeric(1, 1);
        v->setCustomDeleter(&recording_deleter);
        expected.push_back(v->pdata_);
        put(s, i, v);
    }
    matrix::destroyArray(s);
    // Six calls, together with each of the six distinct addresses being found, mean one release
    // per slot. The order is left open.
    EXPECT_EQ(deleted.size(), 6u);
    for (void* p : expected) {
        EXPECT_NE(std::find(deleted.begin(), deleted.end(), p), deleted.end());
    }
}

// Containers nested 100,000 deep are destroyed on a small stack: the work
// list runs through the headers, not the call stack.
TEST_F(Destroy, DeepNestingNeedsNoStack)
{
    constexpr int depth = 100000;
    ryArray_tag* top = make_cell(1);
    ryArray_tag* cur = top;
    const char* names[] = {"f", "g"};
    for (int i = 0; i < depth; ++i) {
        // Mixes the shapes along the chain: i = 0 gives a two-slot cell, i = 1 a one-slot cell and
        // i = 2 a struct. The struct test comes first, so i = 5 is a struct although it is a
        // multiple of 5.
        ryArray_tag* next = (i % 3 == 2) ? make_struct(1, names, 2) : make_cell(i % 5 == 0 ? 2 : 1);
        put(cur, 0, next);
        // Gives two-slot cells a plain sibling beside the deep child, so destruction has to come
        // back to the remaining slot as well as go down.
        if (cur->class_id_ == ryCELL_CLASS && cur->numel() == 2) {
            put(cur, 1, make_numeric(1, 2));
        }
        cur = next;
    }
    put(cur, 0, make_numeric(2, 2));

    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // 256 KiB over 100,000 levels is under 3 bytes per level, so one call frame per level would
    // overflow this stack.
    pthread_attr_setstacksize(&attr, 256 * 1024);
    pthread_t t;
    ASSERT_EQ(pthread_create(
                  &t, &attr,
                  [](void* p) -> void* {
                      matrix::destroyArray(static_cast<ryArray_tag*>(p));
                      return nullptr;
                  },
                  top),
              0);
    // Waits until destruction has finished; otherwise the fixture could count blocks while the
    // thread is still freeing them.
    pthread_join(t, nullptr);
    pthread_attr_destroy(&attr);
}

TEST_F(Destroy, CustomDeleterIsCalledOncePerBlock)
{
    ryArray_tag* a = make_numeric(2, 2);
    void* data = a->pdata_;
    a->setCustomDeleter(&recording_deleter);
    EXPECT_TRUE(a->hasCustomDeleter());
    EXPECT_TRUE(a->hasSameCustomDeleter(&recording_deleter));
    // A deleter matches by its function, so having some deleter set is not enough.
    EXPECT_FALSE(a->hasSameCustomDeleter(reinterpret_cast<ryArray_tag::custom_deleter_t>(&throwing_deleter)));
    // At 8 the channel takes the records written around each deleter call. The fixture does not
    // restore this setting, so the test puts it back to 0 itself.
    foundation::log::test::set_channel_severity("matrix::customDeleter", 8);
    foundation::log::test::start_capture();
    matrix::destroyArray(a);
    foundation::log::test::set_channel_severity("matrix::customDeleter", 0);
    EXPECT_EQ(deleted, std::vector<void*>{data});
    auto records = foundation::log::test::captured("matrix::customDeleter");
    // One block gives two records, one before the call and one after it.
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].message, "Now invoking ryarray customer deleter");
    EXPECT_EQ(records[1].message, "Customer ryarray deleter invoked");
    EXPECT_EQ(records[0].severity, 8);
}

TEST_F(Destroy, SparseDeleterCoversTheIndexBlocks)
{
    ryArray_tag* s = new ryArray_tag(ryDOUBLE_CLASS, 4, 4, 3, true);
    // A sparse array owns three blocks, the values and two index blocks. The comparison below also
    // fixes the order in which the deleter gets them.
    std::vector<void*> expected = {s->pdata_, s->word1_, s->word2_};
    s->setCustomDeleter(&recording_deleter);
    matrix::destroyArray(s);
    EXPECT_EQ(deleted, expected);
}

TEST_F(Destroy, AThrowingDeleterIsLoggedAndDestructionCompletes)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* a = make_numeric(1, 1);
    // The failing element sits in the first slot, so the second shows whether destruction carries
    // on after an exception.
    a->setCustomDeleter(&throwing_deleter);
    put(cell, 0, a);
    ryArray_tag* b = make_numeric(1, 1);
    b->setCustomDeleter(&recording_deleter);
    put(cell, 1, b);
    foundation::log::test::set_channel_severity("matrix::customDeleter", 8);
    foundation::log::test::start_capture();
    matrix::destroyArray(cell);
    foundation::log::test::set_channel_severity("matrix::customDeleter", 0);
    // Only the second element's block is recorded, because the throwing deleter does not add to
    // the vector.
    EXPECT_EQ(deleted.size(), 1u);
    auto records = foundation::log::test::captured("matrix::customDeleter");
    // The failing call gives three records: the announcement, the notice that it threw, and the
    // exception text at severity 16. Records from the second element may follow, hence "at least".
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[1].message, "Custom deleter threw exception");
    EXPECT_EQ(records[2].severity, 16);
    // Finding the text at position 0 makes this a test for a prefix.
    EXPECT_EQ(records[2].message.rfind("Exception caught: ", 0), 0u);
    EXPECT_NE(records[2].message.find("deleter failed"), std::string::npos) << records[2].message;
}

// An active sink alone writes nothing: the channel's own severity decides,
// and a channel set at 16 takes the exception record but not the call records.
TEST_F(Destroy, DeleterRecordsFollowTheChannelSeverity)
{
    struct Case {
        int channel_severity;
        std::vector<int> severities;
    };
    // A throwing deleter produces severities 8, 8 and 16. The channel's setting acts as a
    // threshold: 0 turns it off, 16 leaves just the last, and 8 lets all three through.
    for (const Case& c : {Case{0, {}}, Case{16, {16}}, Case{8, {8, 8, 16}}}) {
        ryArray_tag* a = make_numeric(1, 1);
        a->setCustomDeleter(&throwing_deleter);
        foundation::log::test::set_channel_severity("matrix::customDeleter", c.channel_severity);
        foundation::log::test::start_capture();
        matrix::destroyArray(a);
        foundation::log::test::stop_capture();
        foundation::log::test::set_channel_severity("matrix::customDeleter", 0);
        std::vector<int> got;
        for (const auto& r : foundation::log::test::captured("matrix::customDeleter")) {
            got.push_back(r.severity);
        }
        EXPECT_EQ(got, c.severities) << "channel at " << c.channel_severity;
    }
}

TEST_F(Destroy, PrivateDataIsNeverFreed)
{
    void* block = heap::allocate(64);
    // The same block serves both rounds, so a free in the first would already break the second.
    // The round with a deleter shows that the private flag wins over it.
    for (bool with_deleter : {false, true}) {
        ryArray_tag* a = make_numeric(0, 0);
        a->pdata_ = block;
        a->set_flag(matrix::flags::data_private);
        if (with_deleter) {
            a->setCustomDeleter(&recording_deleter);
        }
        matrix::destroyArray(a);
    }
    EXPECT_TRUE(deleted.empty());
    // The test allocated this block and no array took ownership, so it is freed here.
    heap::free(block);
}

TEST_F(Destroy, SharedDataGoesWithTheLastSharer)
{
    ryArray_tag* cell = make_cell(1);
    put(cell, 0, make_numeric(1, 1));
    ryArray_tag* copy = make_cell(0);
    // Builds a sharer by hand: the copy's own slot block goes first, then it points at the cell's
    // block, takes matching dimensions and is joined to the cell.
    heap::free(copy->pdata_);
    copy->pdata_ = cell->pdata_;
    copy->set_dimensions(std::array<std::uint64_t, 2>{1, 1}.data(), 2);
    ryArray_tag::attach_sharer(cell, copy, nullptr);
    EXPECT_TRUE(cell->is_data_shared_impl());
    matrix::destroyArray(cell);  // the elements stay with the copy
    // The element lives on with a count of 1, so two headers sharing a block count as one holder
    // of each element. Once the cell is gone the copy is sole owner, and destroying it frees the
    // element.
    ASSERT_NE(slot(copy, 0), nullptr);
    EXPECT_EQ(slot(copy, 0)->refcount_, 1u);
    EXPECT_FALSE(copy->is_data_shared_impl());
    matrix::destroyArray(copy);
}

// Replacing the data block frees the old one by the destruction rules.
TEST_F(Destroy, ResetPdataReleasesTheOldBlockByTheDestructionRules)
{
    // Plain: the old block is freed.
    ryArray_tag* a = make_numeric(1, 2);
    // 16 bytes suit the new type: two complex int32 values take 2 x 2 x 4 bytes.
    void* fresh = heap::allocate(16);
    a->reset_pdata_untrusted(fresh, ryINT32_CLASS, ryCOMPLEX);
    EXPECT_EQ(a->pdata_, fresh);
    EXPECT_EQ(a->class_id_, ryINT32_CLASS);
    EXPECT_TRUE(a->has_flag(matrix::flags::complex));
    matrix::destroyArray(a);

    // Custom deleter: the old block goes back through it, and the new block
    // is not given to it later.
    a = make_numeric(1, 2);
    void* old = a->pdata_;
    a->setCustomDeleter(&recording_deleter);
    a->reset_pdata_untrusted(heap::allocate(16), ryDOUBLE_CLASS, ryREAL);
    EXPECT_EQ(deleted, std::vector<void*>{old});
    EXPECT_FALSE(a->hasCustomDeleter());
    matrix::destroyArray(a);
    // Still one entry: the replacement block was freed without the old deleter.
    EXPECT_EQ(deleted.size(), 1u);

    // Private: the old block is someone else's and stays.
    void* foreign = heap::allocate(16);
    a = make_numeric(0, 0);
    a->pdata_ = foreign;
    a->set_flag(matrix::flags::data_private);
    a->reset_pdata_untrusted(heap::allocate(16), ryDOUBLE_CLASS, ryREAL);
    EXPECT_FALSE(a->has_flag(matrix::flags::data_private));
    matrix::destroyArray(a);
    heap::free(foreign);

    // Shared: the other header keeps the block.
    a = make_numeric(1, 2);
    // A marker value, read back through the other header after the replacement to show the shared
    // block was left intact.
    static_cast<double*>(a->pdata_)[1] = 3.0;
    ryArray_tag* other = make_numeric(0, 0);
    other->pdata_ = a->pdata_;
    ryArray_tag::attach_sharer(a, other, nullptr);
    a->reset_pdata_untrusted(heap::allocate(16), ryDOUBLE_CLASS, ryREAL);
    EXPECT_FALSE(other->is_data_shared_impl());
    EXPECT_EQ(static_cast<double*>(other->pdata_)[1], 3.0);
    matrix::destroyArray(a);
    matrix::destroyArray(other);
}

TEST_F(Destroy, SetPdataAndDeleter)
{
    ryArray_tag* a = make_numeric(1, 1);
    // set_pdata_and_deleter does not release the block it replaces, unlike reset_pdata_untrusted,
    // so the caller frees the old one here and again before the second call.
    heap::free(a->pdata_);
    a->set_flag(matrix::flags::growable | matrix::flags::from_cache);
    void* p = heap::allocate(8);
    a->set_pdata_and_deleter(p, &recording_deleter);
    EXPECT_FALSE(a->has_flag(matrix::flags::growable));
    EXPECT_FALSE(a->has_flag(matrix::flags::from_cache));
    EXPECT_TRUE(a->hasSameCustomDeleter(&recording_deleter));
    void* q = heap::allocate(8);
    heap::free(p);
    a->set_pdata_and_deleter(q, nullptr);  // the deleter goes with its block
    EXPECT_FALSE(a->hasCustomDeleter());
    // With neither a deleter nor a sharer left, the header has no control block.
    EXPECT_EQ(a->cb_, nullptr);
    matrix::destroyArray(a);
    EXPECT_TRUE(deleted.empty());
}

// A sharer that takes a new block leaves the others' block, deleter included.
TEST_F(Destroy, NewDataOnASharerLeavesTheOthersAlone)
{
    ryArray_tag* a = make_numeric(1, 1);
    void* data = a->pdata_;
    a->setCustomDeleter(&recording_deleter);
    ryArray_tag* b = make_numeric(0, 0);
    b->pdata_ = data;
    ryArray_tag::attach_sharer(a, b, nullptr);
    // Takes b out of the sharing group. Its new block has no deleter, so destroying b records
    // nothing, while a still returns the original block through its own.
    b->set_pdata_and_deleter(heap::allocate(8), nullptr);
    EXPECT_TRUE(a->hasSameCustomDeleter(&recording_deleter));
    matrix::destroyArray(b);
    EXPECT_TRUE(deleted.empty());
    matrix::destroyArray(a);
    EXPECT_EQ(deleted, std::vector<void*>{data});
}

TEST_F(Destroy, ResetToEmptyUnknown)
{
    ryArray_tag* cell = make_cell(2);
    ryArray_tag* e = make_numeric(1, 1);
    e->setCustomDeleter(&recording_deleter);
    put(cell, 0, e);
    matrix::detail::reset_to_empty_unknown(cell);
    EXPECT_EQ(deleted.size(), 1u);
    EXPECT_EQ(cell->class_id_, ryUNKNOWN_CLASS);
    EXPECT_EQ(cell->numel(), 0u);
    EXPECT_EQ(cell->pdata_, nullptr);
    // The contents are released but the header stays, with its one reference, so it must still be
    // destroyed.
    EXPECT_EQ(cell->refcount_, 1u);
    matrix::destroyArray(cell);

    const char* names[] = {"x"};
    ryArray_tag* s = make_struct(1, names, 1);
    put(s, 0, make_numeric(1, 1));
    matrix::detail::reset_to_empty_unknown(s);
    EXPECT_EQ(s->class_id_, ryUNKNOWN_CLASS);
    // A struct's field names go along with its elements.
    EXPECT_FALSE(matrix::detail::struct_name_table(s));
    matrix::destroyArray(s);
}

TEST_F(Destroy, ClassHooksSeeTheirContents)
{
    // Static, so the hooks below can count without capturing anything.
    static int payloads = 0, opaque = 0, objects = 0;
    // The hook table is shared by the whole program, so a full copy is kept and written back at
    // the end; otherwise later tests would run these counting hooks.
    const matrix::detail::ClassOperations saved = matrix::detail::class_operations();
    matrix::detail::class_ops(ryFUNCTION_CLASS).release_payload = [](void*, ryArray_tag* h) {
        payloads += h != nullptr && h->class_id_ == ryFUNCTION_CLASS ? 1 : 0;  // told which array held it
    };
    matrix::detail::class_ops(ryOPAQUE_CLASS).release_contents = [](ryArray_tag*) { ++opaque; };
    matrix::detail::class_ops(ryOBJECT_CLASS).release_contents = [](ryArray_tag*) { ++objects; };
    const std::uint64_t dims[2] = {1, 3};
    // Typed construction leaves the class words to the class's creator.
    auto make = [&](int class_id, std::size_t bytes) {
        ryArray_tag* a = new ryArray_tag(class_id, bytes, true, dims, 2);
        a->word1_ = a->word2_ = a->word3_ = nullptr;
        return a;
    };
    // Payloads are released one by one: 96 bytes hold three of 32, so this hook runs three times.
    // The contents hooks run once per array, whatever its size, even for the object array with no
    // data bytes.
    matrix::destroyArray(make(ryFUNCTION_CLASS, 3 * 32));
    matrix::destroyArray(make(ryOPAQUE_CLASS, 3 * 8));
    matrix::destroyArray(make(ryOBJECT_CLASS, 0));
    EXPECT_EQ(payloads, 3);
    EXPECT_EQ(opaque, 1);
    EXPECT_EQ(objects, 1);
    matrix::detail::class_operations() = saved;
}

}  // namespace
