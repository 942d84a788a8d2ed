// Header queries, execution-engine access and the header moves.
#include <gtest/gtest.h>

#include "support/class_ops_guard.h"

#include <algorithm>
#include <cstring>

#include "access/accessors.h"
#include "memory/moves.h"
#include "core/field_names.h"
#include "support/sharing_support.h"

namespace {
using namespace ry_test;
using namespace sharing_test;
namespace flags = matrix::flags;
namespace api = matrix::detail::noninlined::ry_array_api;

// Adds nothing to HeapBalanced. The cases build arrays by hand and free them by hand, so a new
// array in a case needs its own destroyArray unless a call has already consumed it.
class Queries : public HeapBalanced {};

TEST_F(Queries, ExecutionEngineOffsetsAndMasks)
{
    const matrix::dko_access::RyArrayOffsets o;
    // dims and numDims repeat the offsets 40 and 48 of dimM and dimN: the same two words hold
    // either two sizes or a dimension list and its length.
    const std::uint64_t offsets[11] = {o.pdata, o.controlBlock, o.scope, o.refCount, o.internalRefCount, o.flags,
                                       o.rootRecord, o.dimM, o.dimN, o.dims, o.numDims};
    const std::uint64_t expected[11] = {64, 0, 20, 24, 28, 32, 56, 40, 48, 40, 48};
    for (int i = 0; i < 11; ++i) {
        EXPECT_EQ(offsets[i], expected[i]) << "offset " << i;
    }
    // Copies 64 bytes starting at the first mask, which relies on sixteen 32-bit masks lying next
    // to each other in this order. A member inserted among them shifts every later value.
    std::uint32_t masks[16];
    std::memcpy(masks, &o.scalarDoubleMask, sizeof masks);
    // The first fourteen masks are the consecutive bits 0 to 13; the last two jump to bits 19 and
    // 20.
    const std::uint32_t expected_masks[16] = {0x1,   0x2,   0x4,   0x8,   0x10,   0x20,   0x40,    0x80,
                                              0x100, 0x200, 0x400, 0x800, 0x1000, 0x2000, 0x80000, 0x100000};
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(masks[i], expected_masks[i]) << "mask " << i;
    }
    EXPECT_EQ(api::ryGetPdataOffset(), 64u);
    EXPECT_EQ(api::ryGetControlBlockOffset(), 0u);
    EXPECT_EQ(api::ryGetScopeOffset(), 20u);
    EXPECT_EQ(api::ryGetReferenceCountOffset(), 24u);
    EXPECT_EQ(api::ryGetDimMOffset(), 40u);
    EXPECT_EQ(api::ryGetDimNOffset(), 48u);
}

TEST_F(Queries, SharingQueries)
{
    EXPECT_FALSE(matrix::dko_access::mightBeShared(nullptr));
    ryArray_tag* a = make_doubles(1, 1);
    EXPECT_FALSE(matrix::dko_access::mightBeShared(a));
    EXPECT_FALSE(api::ryIsSharedArray(a));
    // A nonzero internal count is enough for both queries, with no second array involved. It goes
    // back to 0 below so that the next checks depend on the shared data alone.
    a->internal_refs_ = 1;
    EXPECT_TRUE(matrix::dko_access::mightBeShared(a));
    EXPECT_TRUE(api::ryIsSharedArray(a));
    a->internal_refs_ = 0;
    // After this copy both queries agree. They part once b is destroyed: ryIsSharedArray goes by
    // the count, while mightBeShared stays true for as long as the array has a control block.
    ryArray_tag* b = shared_copy(a);
    EXPECT_TRUE(api::ryIsSharedArray(a));
    EXPECT_TRUE(matrix::dko_access::mightBeShared(b));
    matrix::destroyArray(b);
    EXPECT_FALSE(api::ryIsSharedArray(a));           // the count is back at 1
    EXPECT_TRUE(matrix::dko_access::mightBeShared(a));  // still attached to its block
    matrix::destroyArray(a);
}

TEST_F(Queries, IsA)
{
    test_support::EmptyHandleAndOpaqueOps guard;
    ryArray_tag* d = make_doubles(1, 1);
    ryArray_tag* c = make_numeric(1, 1, ryCHAR_CLASS);
    ryArray_tag* o = make_numeric(1, 1, ryOPAQUE_CLASS);
    EXPECT_TRUE(api::ryIsA(d, "numeric"));
    EXPECT_TRUE(api::ryIsA(d, "double"));
    EXPECT_FALSE(api::ryIsA(c, "numeric"));
    EXPECT_TRUE(api::ryIsA(o, "opaque"));
    EXPECT_FALSE(api::ryIsA(o, "java"));
    // The same array has just answered false for "java". Only this hook changes, so the match
    // comes from the string it returns and not from the class id.
    matrix::detail::opaque_seams().subsystem_name = [](const ryArray_tag*) { return "java"; };
    EXPECT_TRUE(api::ryIsA(o, "java"));
    for (ryArray_tag* a : {d, c, o}) {
        matrix::destroyArray(a);
    }
}

TEST_F(Queries, ShapeAndFlagQueries)
{
    ryArray_tag* colon = make_numeric(1, 1, ryCHAR_CLASS);
    static_cast<char16_t*>(colon->pdata_)[0] = u':';
    ryArray_tag* other = make_numeric(1, 1, ryCHAR_CLASS);
    static_cast<char16_t*>(other->pdata_)[0] = u'a';
    // Both arrays are 1-by-1 char, so the character itself decides the answer.
    EXPECT_TRUE(api::ryIsColonIndex(colon));
    EXPECT_FALSE(api::ryIsColonIndex(other));
    // Three dimensions of 1 still count as a scalar, so the query cannot simply require a
    // two-dimensional array.
    const std::uint64_t d3[3] = {1, 1, 1};
    ryArray_tag* one = new ryArray_tag(ryDOUBLE_CLASS, 8, true, d3, 3);
    ryArray_tag* two = make_doubles(1, 2);
    EXPECT_TRUE(api::ryIsFullScalarDouble(one));
    EXPECT_FALSE(api::ryIsFullScalarDouble(two));
    EXPECT_EQ(api::ryGetNumNonZeroEl(two), 2u);
    ryArray_tag* sp = make_sparse(3, 2, 4);
    // The column starts of a 3-by-2 matrix have three entries, and the last one is the number of
    // stored elements. Setting it to 3 makes the count 3, although there is room for 4.
    static_cast<std::uint64_t*>(sp->word2_)[2] = 3;
    EXPECT_EQ(api::ryGetNumNonZeroEl(sp), 3u);
    EXPECT_FALSE(api::ryIsEmptySqrBrktArray(two));
    // The array stays 1-by-2 throughout, so the answer follows the flag and not the size.
    api::rySetEmptySqrBrktFlag(two);
    EXPECT_TRUE(api::ryIsEmptySqrBrktArray(two));
    api::ryClearEmptySqrBrktFlag(two);
    EXPECT_FALSE(api::ryIsEmptySqrBrktArray(two));
    ryArray_tag* cell = make_cell(1);
    EXPECT_TRUE(api::ryIsContainer(cell));
    EXPECT_FALSE(api::ryIsContainer(two));
    ryArray_tag* unknown = make_numeric(0, 0, ryUNKNOWN_CLASS);
    EXPECT_TRUE(api::ryIsClassUnknown(unknown));
    EXPECT_FALSE(api::ryIsClassUnknown(cell));
    EXPECT_EQ(api::ryGetArrayType(cell), ryCELL_CLASS);
    cell->scope_ = ryGLOBAL_SCOPE;
    EXPECT_EQ(api::ryGetArrayScopeField(cell), ryGLOBAL_SCOPE);
    EXPECT_FALSE(api::ryIsColonObj(two));
    EXPECT_FALSE(api::ryIsIndexingOpaque(two));
    for (ryArray_tag* a : {colon, other, one, two, sp, cell, unknown}) {
        matrix::destroyArray(a);
    }
}

TEST_F(Queries, ObjectAndOpaqueClassWords)
{
    ryArray_tag* obj = make_numeric(1, 1, ryOBJECT_CLASS);
    EXPECT_EQ(api::ryGetObjectTagIndex(obj), 0);  // makes an empty record
    EXPECT_NE(obj->word3_, nullptr);
    EXPECT_EQ(obj->_get_class_id_non_trivial(), ryOBJECT_CLASS);
    // The value has its top bit set, so the round trip also shows that the checksum comes back as
    // an unsigned 32-bit number.
    api::rySetObjectCheckSum(obj, 0xDEADBEEFu);
    EXPECT_EQ(api::ryGetObjectCheckSum(obj), 0xDEADBEEFu);
    // The record made by the first query carries no class name; storing a checksum in it does not
    // change that.
    EXPECT_EQ(api::ryGetObjectClassName(obj), nullptr);

    ryArray_tag* op = make_numeric(1, 1, ryOPAQUE_CLASS);
    // The tag index fills the first four bytes of word2_ and the mark is the byte after them. The
    // setter must therefore write four bytes only: -3 stored across the whole word would turn the
    // mark into 0xFF.
    auto* mark = reinterpret_cast<unsigned char*>(&op->word2_) + 4;
    *mark = 1;  // the heterogeneous mark follows the tag index
    api::rySetOpaqueObjectTagIndex(op, -3);
    EXPECT_EQ(api::ryGetOpaqueObjectTagIndex(op), -3);
    EXPECT_EQ(*mark, 1);
    int giblet = 0;
    // The giblet occupies the data pointer. The real block is kept here and put back below, since
    // otherwise destroyArray would be handed the address of a local variable.
    void* block = op->pdata_;
    api::rySetOpaqueGiblet(op, &giblet);
    EXPECT_EQ(api::ryGetOpaqueGiblet(op), &giblet);
    api::rySetOpaqueGiblet(op, block);
    op->word1_ = &giblet;
    EXPECT_EQ(api::ryGetInfo(op), &giblet);
    // word1_ still points at a local and word2_ holds the index and mark, not a pointer, so both
    // are cleared before the array is destroyed.
    op->word1_ = nullptr;
    op->word2_ = nullptr;
    matrix::destroyArray(op);
    matrix::destroyArray(obj);
}

TEST_F(Queries, RootRecordInfoFromArrays)
{
    EXPECT_EQ(matrix::dko_access::RootRecordInfo::getCanContainCyclicReferenceBitMask(), 1);
    matrix::dko_access::RootRecordInfo info;
    // A record that has not been filled from an array gives the cautious answer, true.
    EXPECT_TRUE(info.canContainCyclicReference());
    ryArray_tag* empty_fh = make_numeric(0, 0, ryFUNCTION_CLASS);
    ryArray_tag* fh = make_numeric(1, 1, ryFUNCTION_CLASS);
    ryArray_tag* cell = make_cell(1);
    ryArray_tag* op = make_numeric(1, 1, ryOPAQUE_CLASS);
    // One record is reused for all the arrays, so each setFromArray has to overwrite the previous
    // answer: the cell must turn the function handle's true back to false. Among function handles,
    // the 0-by-0 one gives false and the 1-by-1 one true.
    info.setFromArray(empty_fh);
    EXPECT_FALSE(info.canContainCyclicReference());
    info.setFromArray(fh);
    EXPECT_TRUE(info.canContainCyclicReference());
    info.setFromArray(cell);
    EXPECT_FALSE(info.canContainCyclicReference());
    info.setFromArray(op);
    EXPECT_FALSE(info.canContainCyclicReference());
    // An opaque array counts as able to form a cycle once the hook reports the subclass "handle";
    // the array itself is the same as in the check before.
    matrix::detail::opaque_seams().subclass = [](const ryArray_tag*) { return "handle"; };
    info.setFromArray(op);
    EXPECT_TRUE(info.canContainCyclicReference());
    for (ryArray_tag* a : {empty_fh, fh, cell, op}) {
        matrix::destroyArray(a);
    }
}

TEST_F(Queries, ElementToDouble)
{
    // 2^64 - 1 has no exact double and rounds up to 2^64, which is 18446744073709551616. With the
    // last argument true, the same bytes give 0.
    const std::uint64_t big = UINT64_MAX;
    EXPECT_EQ(matrix::detail::element_to_double(&big, ryUINT64_CLASS, false), 18446744073709551616.0);
    EXPECT_EQ(matrix::detail::element_to_double(&big, ryUINT64_CLASS, true), 0.0);
    // A null element pointer and a class without numeric elements both give 0 instead of an error.
    EXPECT_EQ(matrix::detail::element_to_double(nullptr, ryDOUBLE_CLASS, false), 0.0);
    EXPECT_EQ(matrix::detail::element_to_double(&big, ryCELL_CLASS, false), 0.0);
    // The byte is 0xFF in both calls. The class passed in decides how it is read: -1 as int8, 255
    // as uint8.
    const std::int8_t m = -1;
    EXPECT_EQ(matrix::detail::element_to_double(&m, ryINT8_CLASS, false), -1.0);
    EXPECT_EQ(matrix::detail::element_to_double(&m, ryUINT8_CLASS, false), 255.0);
}

// --- moves ------------------------------------------------------------------------------------

TEST_F(Queries, MoveOntoHeaderOfASourceHeldOnce)
{
    ryArray_tag* h = make_doubles(1, 1, 9.0);
    h->scope_ = ryGLOBAL_SCOPE;
    // These flags and the scalar mark describe the old 1-by-1 contents and must not survive the
    // move to 2-by-3 data. The scope belongs to the header and stays.
    h->set_flag(flags::reusable | flags::empty_square_bracket);
    ryArray_tag* s = make_doubles(2, 3);
    void* data = s->pdata_;
    api::ryMoveArrayOntoHeader(h, s);  // s is gone
    EXPECT_EQ(h->pdata_, data);
    EXPECT_EQ(h->get_n(), 3u);
    EXPECT_EQ(h->scope_, ryGLOBAL_SCOPE);
    EXPECT_FALSE(h->has_flag(flags::reusable));
    EXPECT_FALSE(h->has_flag(flags::empty_square_bracket));
    EXPECT_FALSE(h->has_flag(flags::scalar_double));
    matrix::destroyArray(h);
}

TEST_F(Queries, MoveOntoHeaderOfASourceHeldTwiceGivesASharedCopy)
{
    ryArray_tag* h = make_doubles(1, 1);
    ryArray_tag* s = make_doubles(2, 3);
    // Stands for a second holder. The move may then take away only one reference: the count falls
    // to 1, s stays valid, and h shares its data block.
    s->refcount_ = 2;
    api::ryMoveArrayOntoHeader(h, s);
    EXPECT_EQ(s->refcount_, 1u);
    EXPECT_EQ(h->pdata_, s->pdata_);
    EXPECT_EQ(h->cb_, s->cb_);
    EXPECT_EQ(share_count(s), 2u);
    matrix::destroyArray(h);
    // Read after h is gone, to show that the block outlives one of its two sharers. A 2-by-3 array
    // is filled with 1 to 6, so index 5 holds 6.
    EXPECT_DOUBLE_EQ(doubles(s)[5], 6.0);
    matrix::destroyArray(s);
}

TEST_F(Queries, MoveCopyOntoHeaderLeavesTheSourcesCount)
{
    // The destination starts as a cell with an element, so its old contents have to be released
    // and its class replaced.
    ryArray_tag* h = make_cell(1);
    put(h, 0, make_doubles(1, 1));
    ryArray_tag* s = make_doubles(3, 1);
    api::ryMoveCopyOntoHeader(h, s);
    EXPECT_EQ(s->refcount_, 1u);
    EXPECT_EQ(h->class_id_, ryDOUBLE_CLASS);
    EXPECT_EQ(h->pdata_, s->pdata_);
    // Source and destination are the same header. Releasing the old contents first would lose the
    // data that is read back as 3 below.
    api::ryMoveCopyOntoHeader(h, h);
    matrix::destroyArray(s);
    EXPECT_DOUBLE_EQ(doubles(h)[2], 3.0);
    matrix::destroyArray(h);
}

TEST_F(Queries, MoveAssignmentCarriesStructWordsAndSharerEntries)
{
    const char* names[] = {"f"};
    ryArray_tag* s = make_struct(1, names, 1);
    put(s, 0, make_doubles(1, 1));
    s->set_data_sharing_single_threaded(true);
    ryArray_tag* other = shared_copy(s);
    ryArray_tag* h = make_doubles(2, 2);
    *h = std::move(*s);
    EXPECT_EQ(h->class_id_, rySTRUCT_CLASS);
    EXPECT_STREQ(api::ryGetFieldNameByNumber(h, 0), "f");
    // The source is left as an empty array of unknown class that owns nothing, yet its header
    // still exists and still has to be destroyed.
    EXPECT_EQ(s->class_id_, ryUNKNOWN_CLASS);
    EXPECT_EQ(s->pdata_, nullptr);
    EXPECT_EQ(s->word1_, nullptr);
    EXPECT_EQ(s->cb_, nullptr);
    EXPECT_EQ(s->numel(), 0u);
    ASSERT_NE(h->cb_, nullptr);
    // The list holds header addresses, so the move must swap s for h. A leftover entry would point
    // at a destroyed header once s is gone.
    const auto& list = *h->cb_->m_sharers;
    EXPECT_NE(std::find(list.begin(), list.end(), h), list.end());
    EXPECT_EQ(std::find(list.begin(), list.end(), s), list.end());
    matrix::destroyArray(s);
    matrix::destroyArray(other);
    matrix::destroyArray(h);
}

TEST_F(Queries, MoveOfASparseMatrixMovesItsIndexBlocks)
{
    ryArray_tag* s = make_sparse(4, 4, 3);
    void* ir = s->word1_;
    ryArray_tag* h = make_doubles(1, 1);
    *h = std::move(*s);
    EXPECT_TRUE(h->is_sparse());
    EXPECT_EQ(h->word1_, ir);
    EXPECT_EQ(api::ryGetNzmax(h), 3u);
    EXPECT_FALSE(s->is_sparse());
    EXPECT_EQ(s->word1_, nullptr);
    matrix::destroyArray(s);
    matrix::destroyArray(h);
}

TEST_F(Queries, ClaimedDataCopy)
{
    ryArray_tag* a = make_doubles(2, 2);
    // This flag selects the outcome. With it the copy takes the data block and a is left empty,
    // still flagged; without it, as with b below, the two arrays share the block and the count is
    // 2.
    a->set_flag(flags::reusable);
    void* data = a->pdata_;
    ryArray_tag* c = api::ryCreateClaimedDataCopy(a);
    EXPECT_EQ(c->pdata_, data);
    EXPECT_EQ(share_count(c), 1u);
    EXPECT_EQ(a->class_id_, ryUNKNOWN_CLASS);
    EXPECT_EQ(a->pdata_, nullptr);
    EXPECT_TRUE(a->has_flag(flags::reusable));
    matrix::destroyArray(a);
    matrix::destroyArray(c);

    ryArray_tag* b = make_doubles(2, 2);
    ryArray_tag* d = api::ryCreateClaimedDataCopy(b);
    EXPECT_EQ(d->pdata_, b->pdata_);
    EXPECT_EQ(share_count(b), 2u);
    EXPECT_EQ(b->class_id_, ryDOUBLE_CLASS);
    matrix::destroyArray(d);
    matrix::destroyArray(b);
}

TEST_F(Queries, ClaimedDataCopyOfShareDataPrivateDataTakesTheFlags)
{
    auto* foreign = foundation::core::mem::aligned_heap::allocate(32);
    // Starts at 0-by-0 so that no element block of its own is lost when pdata_ is pointed at the
    // foreign one. The 32 bytes hold the four doubles of the 2-by-2 size set next.
    ryArray_tag* a = make_numeric(0, 0);
    const std::uint64_t dims[2] = {2, 2};
    a->set_dimensions(dims, 2);
    a->pdata_ = foreign;
    api::rySetShareDataPrivateFlag(a, true);
    a->set_flag(flags::reusable);
    ryArray_tag* c = api::ryCreateClaimedDataCopy(a);
    EXPECT_TRUE(api::ryIsDataPrivate(c));
    EXPECT_TRUE(api::ryIsShareDataPrivate(c));
    // The private mark moves along with the data, so a no longer claims the block.
    EXPECT_FALSE(api::ryIsDataPrivate(a));
    matrix::destroyArray(c);  // the block is not the library's to free
    matrix::destroyArray(a);
    foundation::core::mem::aligned_heap::free(foreign);
}

}  // namespace
