// Indexed element transfer: the walkers' runs, the width kernels, and the
// container, function-handle and opaque kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "fixture.h"
#include "core/class_ops.h"
#include "data/function_handle/payload.h"
#include "indexing/run_copy.h"
#include "indexing/transfer.h"
#include "memory/copies.h"
#include "mem/mem.h"
#include "shape/colon.h"

namespace {

using namespace ixt;
using namespace matrix::indexing;

// A list over the given subscripts (dimension extents folded by the caller).
struct Selection {
    // This member has to stay ahead of the list: members are initialised in the order they are
    // declared, and the list is sized from subs after the argument has been moved into it. It also
    // keeps the subscript arrays alive as long as the list.
    std::vector<unique_ryarray_ptr> subs;
    SubscriptIndexList list;
    // The first argument chooses whether ranges may stay ranges or are expanded to index lists.
    // The extents are given per subscript, so a single subscript on a matrix needs the product of
    // the dimensions.
    Selection(bool ranges, std::vector<unique_ryarray_ptr> s, const std::vector<std::uint64_t>& extents)
        : subs(std::move(s)), list(ranges, 0, subs.size())
    {
        BadSubscriptHandler h = handler_for(subs.size());
        for (std::size_t k = 0; k < subs.size(); ++k) {
            const ryArray_tag* p = subs[k].get();
            // The handler is moved on after each subscript, so it keeps step with k.
            setDimensionSubscript(list, k, &p, extents[k], h);
            h.IncrementSubscript();
        }
    }
    // Multiplies the counts of the slots the list kept. The product is the number of elements a
    // transfer moves, and the tests size their buffers with it.
    std::uint64_t total() const
    {
        std::uint64_t n = 1;
        for (std::size_t s = 0; s < list.slotCount; ++s) {
            n *= list.info.counts[s];
        }
        return n;
    }
};


// Builds the vector by moving each pointer in. A braced list would not work, since its elements
// are const and would have to be copied. The fold over the comma operator keeps the arguments in
// order.
template <class... A>
std::vector<unique_ryarray_ptr> subs(A&&... a)
{
    std::vector<unique_ryarray_ptr> v;
    (v.push_back(std::forward<A>(a)), ...);
    return v;
}

// Each element holds its own linear offset, so a gathered value shows directly which position it
// was read from.
unique_ryarray_ptr iota(std::vector<std::uint64_t> dims)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(dims, ryDOUBLE_CLASS, ryREAL);
    for (std::uint64_t i = 0; i < a->numel(); ++i) {
        static_cast<double*>(a->pdata_)[i] = static_cast<double>(i);
    }
    return a;
}

// Records the kernel calls of one gather, then does the real work.
struct Call {
    // The offset is the start of the run, in doubles from the beginning of the source array.
    std::uint64_t count, stride, offset;
    std::int32_t mode;
};
// These three globals carry the state of one gather, because a kernel is a plain function pointer
// and cannot capture anything. The gather helper sets them before each use.
std::vector<Call> calls;
const void* recorded_base = nullptr;
GatherKernel real_kernel = nullptr;
// Stands in for the selected kernel: it logs the run and then passes the same arguments on, so the
// result is still the real one. The offset is worked out on double pointers, so this fits real
// double arrays only.
bool recording_kernel(std::uint64_t count, const std::uint64_t* pos, std::uint64_t stride, const void* base,
                      void** cursor, ryArray_tag* dest, std::int32_t mode)
{
    calls.push_back({count, stride,
                     static_cast<std::uint64_t>(static_cast<const double*>(base) -
                                                static_cast<const double*>(recorded_base)),
                     mode});
    return real_kernel(count, pos, stride, base, cursor, dest, mode);
}

// Runs one gather with the recording kernel in place. It clears the log first, so afterwards the
// calls belong to this gather alone.
std::vector<double> gather(const ryArray_tag* a, Selection& s, const std::vector<std::uint64_t>& extents)
{
    std::vector<double> out(s.total());
    calls.clear();
    recorded_base = a->pdata_;
    real_kernel = selectGatherKernel(a);
    GatherCursor c{out.data(), &recording_kernel, nullptr};
    EXPECT_TRUE(gatherIndexedBlock(a, extents.data(), s.list, c));
    // The cursor must stop right after the last element, which shows that the kernel calls
    // together wrote as many elements as the selection has.
    EXPECT_EQ(c.dest, out.data() + out.size());
    return out;
}

TEST(Gather, SingleElementIsOneCall)
{
    unique_ryarray_ptr a = iota({4, 5});
    // Row 3 and column 2 in columns of 4 give offset 2 + 1 * 4 = 6.
    Selection s(true, subs(row({3}), row({2})), {4, 5});
    EXPECT_EQ(gather(a.get(), s, {4, 5}), std::vector<double>{6});
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].count, 1u);
    EXPECT_EQ(calls[0].offset, 6u);
}

TEST(Gather, ColumnAndRowAreOneRunEach)
{
    unique_ryarray_ptr a = iota({4, 5});
    // A whole column is contiguous: four elements from offset 4 with stride 1.
    Selection col(true, subs(text(u":"), row({2})), {4, 5});
    EXPECT_EQ(gather(a.get(), col, {4, 5}), (std::vector<double>{4, 5, 6, 7}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].offset, 4u);
    EXPECT_EQ(calls[0].stride, 1u);
    // Along a row the stride is the column length. Row 2 starts at offset 1 and steps by 4 through
    // five columns, still in a single call.
    Selection r(true, subs(row({2}), text(u":")), {4, 5});
    EXPECT_EQ(gather(a.get(), r, {4, 5}), (std::vector<double>{1, 5, 9, 13, 17}));
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].count, 5u);
    EXPECT_EQ(calls[0].stride, 4u);
    EXPECT_EQ(calls[0].offset, 1u);
}

TEST(Gather, OuterSlotsCountLikeAnOdometer)
{
    unique_ryarray_ptr a = iota({4, 5, 2});
    for (bool ranges : {true, false}) {
        // The first slot is the run and the others are counted outside it. Column 3 of page 2
        // starts at 2 * 4 + 20 = 28 and column 1 at 20, in the order the subscript lists them.
        Selection s(ranges, subs(matrix::create_colon_object(1, 1, 2), row({3, 1}), row({2})), {4, 5, 2});
        EXPECT_EQ(gather(a.get(), s, {4, 5, 2}), (std::vector<double>{28, 29, 20, 21}));
        ASSERT_EQ(calls.size(), 2u);
        EXPECT_EQ(calls[0].offset, 28u);
        EXPECT_EQ(calls[1].offset, 20u);
        // The mode tells the kernel how to read its positions: 1 for an ascending range and 0 for
        // an index list. The elements moved are the same either way.
        EXPECT_EQ(calls[0].mode, ranges ? 1 : 0);
    }
    // Three retained slots: the second outer slot wraps the first.
    Selection s(true, subs(row({1, 2}), row({1, 2}), row({2, 1})), {4, 5, 2});
    EXPECT_EQ(gather(a.get(), s, {4, 5, 2}), (std::vector<double>{20, 21, 24, 25, 0, 1, 4, 5}));
}

TEST(Gather, DescendingRange)
{
    unique_ryarray_ptr a = iota({1, 6});
    Selection s(true, subs(matrix::create_colon_object(5, -2, 1)), {6});
    // A falling range is kept as a range with mode -1. 5:-2:1 visits 5, 3 and 1, which are the
    // values 4, 2 and 0.
    EXPECT_EQ(s.list.rangeModes[0], -1);
    EXPECT_EQ(gather(a.get(), s, {6}), (std::vector<double>{4, 2, 0}));
}

TEST(Gather, ComplexElementsMoveAsPairs)
{
    unique_ryarray_ptr a = make<double>(ryDOUBLE_CLASS, {1, 3}, {1, -1, 2, -2, 3, -3}, ryCOMPLEX);
    Selection s(true, subs(row({3, 1})), {3});
    // Two complex elements need four doubles. Positions and strides count whole elements, so the
    // real and imaginary parts stay together.
    std::vector<double> out(4);
    GatherCursor c{out.data(), selectGatherKernel(a.get()), nullptr};
    // The temporary vector of extents lives until the end of the full expression, so its pointer
    // is good for this call but must not be kept beyond it.
    ASSERT_TRUE(gatherIndexedBlock(a.get(), std::vector<std::uint64_t>{3}.data(), s.list, c));
    EXPECT_EQ(out, (std::vector<double>{3, -3, 1, -1}));
}

TEST(Gather, ElevenSlotsWalkAsTen)
{
    std::vector<std::uint64_t> dims(11, 2);
    unique_ryarray_ptr a = iota(dims);
    std::vector<unique_ryarray_ptr> v;
    for (int k = 0; k < 11; ++k) {
        // Ten whole dimensions are followed by index 2 in the last one, which selects the upper
        // half of the 2048 elements.
        v.push_back(k == 10 ? row({2}) : text(u":"));
    }
    Selection s(true, std::move(v), dims);
    std::vector<double> out = gather(a.get(), s, dims);
    ASSERT_EQ(out.size(), 1024u);
    for (std::size_t i = 0; i < out.size(); ++i) {
        ASSERT_EQ(out[i], static_cast<double>(1024 + i));
    }
    // A run covers the first dimension only, which has two elements, so 1024 elements take 512
    // calls.
    EXPECT_EQ(calls.size(), 512u);
}

TEST(Gather, TenWholeDimensionSubscriptsTakeNothingFromTheHeap)
{
    std::vector<std::uint64_t> dims(10, 2);
    unique_ryarray_ptr a = iota(dims);
    std::vector<double> out(1024);
    std::vector<unique_ryarray_ptr> colons;
    for (int k = 0; k < 10; ++k) {
        colons.push_back(text(u":"));
    }
    // The output buffer and the subscripts are made before this point. From here on, building the
    // list and gathering have to manage with the storage they already have.
    foundation::core::mem::test::fail_all_allocations(true);
    const long before = foundation::core::mem::test::outstanding_blocks();
    // The result is kept and checked later, once allocations work again.
    bool ok = false;
    {
        // The list lives in an inner scope so that its destructor has run before the blocks are
        // counted a second time.
        SubscriptIndexList l(true, 0, 10);
        BadSubscriptHandler h = handler_for(10);
        for (std::size_t k = 0; k < 10; ++k) {
            const ryArray_tag* p = colons[k].get();
            setDimensionSubscript(l, k, &p, 2, h);
        }
        GatherCursor c{out.data(), selectGatherKernel(a.get()), nullptr};
        ok = gatherIndexedBlock(a.get(), dims.data(), l, c);
    }
    const long after = foundation::core::mem::test::outstanding_blocks();
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_TRUE(ok);
    EXPECT_EQ(before, after);
    EXPECT_EQ(out[1023], 1023.0);
}

TEST(Scatter, ScalarSourceIsWrittenToEveryPosition)
{
    unique_ryarray_ptr a = iota({1, 5});
    unique_ryarray_ptr seven = row({7});
    Selection s(false, subs(row({1, 3, 5})), {5});
    // The last argument marks the source as a scalar: its one element is read again for each of
    // the three positions.
    ASSERT_TRUE(scatterIndexedAssign(a.get(), seven.get(), std::vector<std::uint64_t>{5}.data(), s.list, true));
    EXPECT_EQ(data_of<double>(a.get(), 5), (std::vector<double>{7, 1, 7, 3, 7}));
}

TEST(Scatter, RealIntoComplexWidensWithPositiveZero)
{
    unique_ryarray_ptr a = make<double>(ryDOUBLE_CLASS, {1, 3}, {1, 1, 2, 2, 3, 3}, ryCOMPLEX);
    unique_ryarray_ptr rhs = row({-5, -6});
    Selection s(true, subs(row({3, 1})), {3});
    // The real values -5 and -6 go to elements 3 and 1, in subscript order. Element 2 is not
    // selected and keeps its (2, 2) pair.
    ASSERT_TRUE(scatterIndexedAssign(a.get(), rhs.get(), std::vector<std::uint64_t>{3}.data(), s.list, false));
    std::vector<double> d = data_of<double>(a.get(), 6);
    EXPECT_EQ(d, (std::vector<double>{-6, 0, 2, 2, -5, 0}));
    // Comparing with 0 would also accept a negative zero, which a sign carried over from -6 could
    // produce.
    EXPECT_FALSE(std::signbit(d[1]));
    unique_ryarray_ptr crhs = make<double>(ryDOUBLE_CLASS, {1, 1}, {9, -9}, ryCOMPLEX);
    Selection one(true, subs(row({2})), {3});
    // A complex source needs no widening, so both of its parts are copied.
    ASSERT_TRUE(scatterIndexedAssign(a.get(), crhs.get(), std::vector<std::uint64_t>{3}.data(), one.list, false));
    EXPECT_EQ(data_of<double>(a.get(), 6), (std::vector<double>{-6, 0, 9, -9, -5, 0}));
    // Integer widening: zero imaginary part of the same type.
    unique_ryarray_ptr i16 = make<std::int16_t>(ryINT16_CLASS, {1, 2}, {1, 1, 1, 1}, ryCOMPLEX);
    unique_ryarray_ptr v = make<std::int16_t>(ryINT16_CLASS, {1, 2}, {-7, 8});
    Selection both(true, subs(text(u":")), {2});
    ASSERT_TRUE(scatterIndexedAssign(i16.get(), v.get(), std::vector<std::uint64_t>{2}.data(), both.list, false));
    EXPECT_EQ(data_of<std::int16_t>(i16.get(), 4), (std::vector<std::int16_t>{-7, 0, 8, 0}));
}

TEST(Scatter, SourceSharingTheDestinationIsReadFirst)
{
    // A(end:-1:1) = A
    unique_ryarray_ptr a = iota({1, 6});
    Selection s(true, subs(matrix::create_colon_object(6, -1, 1)), {6});
    // Reading and writing the same storage in turn would give 0, 1, 2, 2, 1, 0, because the first
    // half of the source would be overwritten elements by the time the second half is read. The
    // source has to be taken aside before the first write.
    ASSERT_TRUE(scatterIndexedAssign(a.get(), a.get(), std::vector<std::uint64_t>{6}.data(), s.list, false));
    EXPECT_EQ(data_of<double>(a.get(), 6), (std::vector<double>{5, 4, 3, 2, 1, 0}));
    // A shared-data copy over the same block counts as the same source.
    unique_ryarray_ptr b = iota({1, 4});
    // The view has a header of its own, so comparing headers would not reveal the overlap. The
    // data block is what the two have in common.
    unique_ryarray_ptr view = matrix::createReshapedView(b.get(), std::vector<std::uint64_t>{1, 4});
    Selection t(false, subs(row({4, 3, 2, 1})), {4});
    ASSERT_TRUE(scatterIndexedAssign(b.get(), view.get(), std::vector<std::uint64_t>{4}.data(), t.list, false));
    EXPECT_EQ(data_of<double>(b.get(), 4), (std::vector<double>{3, 2, 1, 0}));
}

TEST(Scatter, SingleElementGoesThroughTheRunCopyTable)
{
    unique_ryarray_ptr a = make<float>(rySINGLE_CLASS, {2, 2}, {1, 1, 1, 1, 1, 1, 1, 1}, ryCOMPLEX);
    unique_ryarray_ptr v = make<float>(rySINGLE_CLASS, {1, 1}, {1.5f});
    Selection s(true, subs(row({2}), row({2})), {2, 2});
    // Element (2, 2) is offset 1 + 1 * 2 = 3, that is floats 6 and 7. The real 1.5 is widened to
    // the pair (1.5, 0) on this path as well.
    ASSERT_TRUE(scatterIndexedAssign(a.get(), v.get(), std::vector<std::uint64_t>{2, 2}.data(), s.list, true));
    EXPECT_EQ(data_of<float>(a.get(), 8), (std::vector<float>{1, 1, 1, 1, 1, 1, 1.5f, 0}));
}

TEST(ContainerTransfer, GatherSharesPlainElementsAndCopiesContainers)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 3});
    auto** slots = static_cast<ryArray_tag**>(c->pdata_);
    unique_ryarray_ptr d = row({1, 2});
    d->set_flag(matrix::flags::reusable);
    const char* names[] = {"f"};
    unique_ryarray_ptr st = matrix::detail::do_create_struct(std::vector<std::uint64_t>{1, 1}, names);
    // The slots borrow d and st without adding references, so they must be cleared again before
    // the cell is destroyed.
    slots[0] = d.get();
    slots[1] = st.get();
    slots[2] = nullptr;
    const std::uint32_t before = d->refcount_;

    unique_ryarray_ptr out = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 3});
    Selection s(true, subs(text(u":")), {3});
    // A container gather also needs the destination array itself, not just its data, because the
    // stored elements become its members.
    GatherCursor cur{out->pdata_, selectGatherKernel(c.get()), out.get()};
    ASSERT_TRUE(gatherIndexedBlock(c.get(), std::vector<std::uint64_t>{3}.data(), s.list, cur));
    auto** got = static_cast<ryArray_tag**>(out->pdata_);
    EXPECT_EQ(got[0], d.get());
    // One reference is added, for the slot in out. The source slot was not counted.
    EXPECT_EQ(d->refcount_, before + 1);
    EXPECT_FALSE(d->has_flag(matrix::flags::reusable));
    ASSERT_NE(got[1], nullptr);
    // A struct is not shared by header: the destination gets its own copy, marked as a member.
    EXPECT_NE(got[1], st.get());
    EXPECT_EQ(got[1]->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(got[1]->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(got[2], nullptr);
    slots[0] = slots[1] = nullptr;  // the fixture owns d and st
    // Destroying the destination gives back the one reference it took on d.
    out.reset();
    EXPECT_EQ(d->refcount_, before);
}

TEST(ContainerTransfer, ScatterStoresReferences)
{
    unique_ryarray_ptr c = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 2});
    unique_ryarray_ptr src = matrix::detail::do_create_cell(std::vector<std::uint64_t>{1, 1});
    unique_ryarray_ptr v = row({5});
    static_cast<ryArray_tag**>(src->pdata_)[0] = v.get();
    v->refcount_ += 1;  // held by src
    Selection s(false, subs(row({1, 2})), {2});
    // The single source element is stored in both slots, and each store takes its own reference.
    ASSERT_TRUE(scatterIndexedAssign(c.get(), src.get(), std::vector<std::uint64_t>{2}.data(), s.list, true));
    auto** slots = static_cast<ryArray_tag**>(c->pdata_);
    EXPECT_EQ(slots[0], v.get());
    EXPECT_EQ(slots[1], v.get());
    // The four owners are v itself, the slot in src and the two slots in c.
    EXPECT_EQ(v->refcount_, 4u);
    c.reset();
    src.reset();
    EXPECT_EQ(v->refcount_, 1u);
}

// Function-handle services that log their events (records without data
// are the zeroed ones a test leaves for destruction).
std::vector<std::string> fh_log;
// Records with null data are skipped, so the zeroed records that are destroyed at the end of a
// test add nothing to the log.
void log_event(const char* event, void* payload)
{
    if (const auto* name = static_cast<const char*>(static_cast<matrix::detail::function_handle_tag*>(payload)->data)) {
        fh_log.push_back(std::string(event) + name);
    }
}
void log_copy(void* p, ryArray_tag*) { log_event("copy ", p); }
void log_release(void* p, ryArray_tag*) { log_event("destroy ", p); }

// The registry as it was, restored when the test ends; the element services
// start out empty (no function-handle or opaque subsystem).
struct ServicesGuard {
    // The copy is taken in the initialiser, before the body clears the entries. Taking it
    // afterwards would save the cleared state.
    ServicesGuard() : saved(matrix::detail::class_operations())
    {
        auto& fh = matrix::detail::class_ops(ryFUNCTION_CLASS);
        fh.copy_payload = nullptr;
        fh.release_payload = nullptr;
        auto& op = matrix::detail::opaque_seams();
        op.copy_element_for_indexing = nullptr;
        op.release_element = nullptr;
    }
    ~ServicesGuard() { matrix::detail::class_operations() = saved; }
    // This is a separate step so that a test can first run without any services and then install
    // the logging ones.
    void log_handles()
    {
        matrix::detail::class_ops(ryFUNCTION_CLASS).copy_payload = &log_copy;
        matrix::detail::class_ops(ryFUNCTION_CLASS).release_payload = &log_release;
    }
    // This has to be a copy and not a reference, or the destructor would assign the changed
    // registry to itself.
    const matrix::detail::ClassOperations saved;
};

// Makes a 1 by n handle array whose records point straight at the given names. Nothing owns the
// names, so the pointers must stay valid for the whole test, as string literals do.
unique_ryarray_ptr handles(std::vector<const char*> names)
{
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(
        std::vector<std::uint64_t>{1, names.size()}, ryFUNCTION_CLASS, ryREAL);
    auto* p = static_cast<matrix::detail::function_handle_tag*>(a->pdata_);
    for (std::size_t i = 0; i < names.size(); ++i) {
        p[i].data = const_cast<char*>(names[i]);
    }
    return a;
}

TEST(FunctionHandleTransfer, OldHandleGoesBeforeTheNewOneArrives)
{
    // The guard is declared first and so is destroyed last: the arrays below are destroyed while
    // the logging services are still installed.
    ServicesGuard g;
    g.log_handles();
    unique_ryarray_ptr a = handles({"a0", "a1"});
    unique_ryarray_ptr b = handles({"b0"});
    fh_log.clear();
    Selection s(false, subs(row({2})), {2});
    ASSERT_TRUE(scatterIndexedAssign(a.get(), b.get(), std::vector<std::uint64_t>{2}.data(), s.list, false));
    // The old payload is released before the new one is copied in, so two records are never live
    // in one slot.
    EXPECT_EQ(fh_log, (std::vector<std::string>{"destroy a1", "copy b0"}));
    EXPECT_STREQ(static_cast<const char*>(static_cast<matrix::detail::function_handle_tag*>(a->pdata_)[1].data), "b0");
    fh_log.clear();
    Selection t(false, subs(row({1, 2})), {2});
    std::vector<matrix::detail::function_handle_tag> out(2);
    GatherCursor c{out.data(), selectGatherKernel(a.get()), nullptr};
    ASSERT_TRUE(gatherIndexedBlock(a.get(), std::vector<std::uint64_t>{2}.data(), t.list, c));
    EXPECT_EQ(fh_log, (std::vector<std::string>{"copy a0", "copy b0"}));
    // Clearing the records drops the borrowed names before the arrays are destroyed. The sizes
    // count 32 bytes per record, two records here and one in the next line, so they have to follow
    // any change of the record's size.
    std::memset(a->pdata_, 0, 64);
    std::memset(b->pdata_, 0, 32);
}

TEST(FunctionHandleTransfer, RefusedWithoutTheSubsystemAndForRanges)
{
    ServicesGuard g;
    unique_ryarray_ptr a = handles({"a0", "a1", "a2"});
    std::vector<matrix::detail::function_handle_tag> out(2);
    {
        Selection s(false, subs(row({1, 2})), {3});
        GatherCursor c{out.data(), selectGatherKernel(a.get()), nullptr};
        // An index list is a form the kernel accepts, so this throw comes from the empty service
        // entries.
        EXPECT_THROW(gatherIndexedBlock(a.get(), std::vector<std::uint64_t>{3}.data(), s.list, c), std::logic_error);
    }
    g.log_handles();
    Selection r(true, subs(matrix::create_colon_object(1, 1, 2)), {3});
    GatherCursor c{out.data(), selectGatherKernel(a.get()), nullptr};
    // The services are installed by now, so what is refused here is the range form of the
    // subscript.
    EXPECT_THROW(gatherIndexedBlock(a.get(), std::vector<std::uint64_t>{3}.data(), r.list, c), std::logic_error);
    std::memset(a->pdata_, 0, 96);
}

// A fake opaque subsystem: values are ints, copies are new ints.
std::vector<std::string> opaque_log;
// Logs the value first and deletes it after, since the log reads the int.
void opaque_release(void* v, ryArray_tag*)
{
    opaque_log.push_back("release " + std::to_string(*static_cast<int*>(v)));
    delete static_cast<int*>(v);
}
// Stores a new int, so source and destination own separate values and each has to be deleted once.
void opaque_store(ryArray_tag*, void* v, void** slot)
{
    opaque_log.push_back("store " + std::to_string(*static_cast<int*>(v)));
    *slot = new int(*static_cast<int*>(v));
}

TEST(OpaqueTransfer, StoresThroughTheSubsystemAfterReleasingTheOldValue)
{
    ServicesGuard g;
    std::vector<void*> dest{new int(1), new int(2)};
    // Positions handed to a kernel are zero-based, so this selects the second value, 2.
    const std::uint64_t pos[1] = {1};
    const void* cursor = nullptr;
    const ScatterKernel k = IndexedElementTransferTable[ryOPAQUE_CLASS].scatter;
    // The cursor is still null, so the kernel has to throw before it reads the source.
    EXPECT_THROW(k(1, pos, 1, dest.data(), 1, &cursor, nullptr, 0), std::logic_error);  // no subsystem
    matrix::detail::opaque_seams().release_element = &opaque_release;
    matrix::detail::opaque_seams().copy_element_for_indexing = &opaque_store;
    std::vector<void*> src{new int(30)};
    ryArray_tag* d = nullptr;
    opaque_log.clear();
    cursor = src.data();
    ASSERT_TRUE(k(1, pos, 1, dest.data(), 1, &cursor, d, 0));
    // Releasing comes first: storing first would overwrite the slot and lose the only pointer to
    // the old value.
    EXPECT_EQ(opaque_log, (std::vector<std::string>{"release 2", "store 30"}));
    EXPECT_EQ(*static_cast<int*>(dest[1]), 30);
    EXPECT_EQ(cursor, src.data() + 1);
    // Mode 1 marks a range, which this kernel refuses even with the subsystem in place. The cursor
    // is already past the single source value, so the refusal has to come before any read.
    EXPECT_THROW(k(1, pos, 1, dest.data(), 1, &cursor, d, 1), std::logic_error);
    // The vector holds raw pointers, so its values are deleted by hand: the original 1 and the new
    // copy of 30. The source's own 30 is deleted separately.
    for (void* p : dest) {
        delete static_cast<int*>(p);
    }
    delete static_cast<int*>(src[0]);
}

TEST(TransferTable, KernelsByWidth)
{
    // One kernel serves every class of a width.
    EXPECT_EQ(IndexedElementTransferTable[ryINT32_CLASS].gather, IndexedElementTransferTable[rySINGLE_CLASS].gather);
    // A complex single is two 4-byte floats, as wide as one double, so the same 8-byte kernel
    // moves it.
    EXPECT_EQ(IndexedElementTransferTable[rySINGLE_CLASS].gather_complex,
              IndexedElementTransferTable[ryDOUBLE_CLASS].gather);
    EXPECT_EQ(IndexedElementTransferTable[ryCHAR_CLASS].scatter, IndexedElementTransferTable[ryUINT16_CLASS].scatter);
    // Some entries have no kernels at all, and logical has none for complex data, so an entry has
    // to be checked for null before it is called.
    EXPECT_EQ(IndexedElementTransferTable[0].gather, nullptr);
    EXPECT_EQ(IndexedElementTransferTable[5].scatter, nullptr);
    EXPECT_EQ(IndexedElementTransferTable[ryLOGICAL_CLASS].gather_complex, nullptr);
}

}  // namespace
