/*
 * Checks how arrays cross between owning smart pointers and the raw arrays a host passes around,
 * and how helpers read sparse and text data. Ownership is the common thread: to_numora gives up a
 * unique pointer as a temporary, and from_numora takes it back off the array list. The older
 * from_numora_old hands back the same array when it is held once, copies it when it is shared, and
 * throws for the scopes and flags it refuses. Several cases set scope or reference count by hand
 * to stand for another holder, and must put them right before the array is destroyed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <string>

#include "core/array.h"
#include "support/data_support.h"
#include "memory/copies.h"
#include "memory/create.h"
#include "data/text/from_text.h"
#include "ry/contexts.h"
#include "ry/guard.h"
#include "ry/module.h"
#include "ry/operations.h"
#include "support/makers.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;

namespace {

unique_ryarray_ptr local_double(double v)
{
    const std::uint64_t dims[] = {1, 1};
    unique_ryarray_ptr a = matrix::detail::do_create_numeric(dims, ryDOUBLE_CLASS, ryREAL);
    *static_cast<double*>(a->pdata_) = v;
    return a;
}

}  // namespace

TEST(Bridge, ToAndFromNumoraMoveBetweenScopes)
{
    EXPECT_EQ(matrix::to_numora(unique_ryarray_ptr()), nullptr);
    // The returned depth has to be passed to the matching exit call below.
    const int depth = matrix::ryEnterNewArrayListContext();
    ryArray* t = matrix::to_numora(local_double(2));
    EXPECT_EQ(t->scope_, ryTEMPORARY_SCOPE);
    unique_ryarray_ptr back = matrix::from_numora(t);
    EXPECT_EQ(back.get(), t);
    EXPECT_EQ(back->scope_, ryLOCAL_SCOPE);
    // Off the array list: leaving the context does not destroy it.
    matrix::ryExitArrayListContext(depth, nullptr, 0, true);
    EXPECT_EQ(*static_cast<double*>(back->pdata_), 2);
    EXPECT_FALSE(matrix::from_numora(nullptr));

    // The stack struct comes out as a temporary.
    ryArray* s = matrix::ryCreateStackStruct(2);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->scope_, ryTEMPORARY_SCOPE);
    matrix::from_numora(s).reset();
}

TEST(BridgeDeathTest, FromNumoraOfAnotherScopeEndsTheProcess)
{
    // The block runs in a child process, so the array released there never reaches this process.
    EXPECT_DEATH(
        {
            ryArray* g = local_double(1).release();
            g->scope_ = ryGLOBAL_SCOPE;
            matrix::from_numora(g);
        },
        "Input to from_numora must have temporary or local scope");
}

TEST(Bridge, FromNumoraOldTakesExclusiveArraysAndCopiesTheRest)
{
    ryArray* d = local_double(5).release();
    unique_ryarray_ptr same = matrix::from_numora_old(d);
    EXPECT_EQ(same.get(), d);

    ryArray* cell = ry_test::make_cell(2);
    // The call uses up one reference and returns a copy. The other reference stays with this test,
    // which destroys the cell itself.
    cell->refcount_ = 2;  // a second holder keeps it
    unique_ryarray_ptr copy = matrix::from_numora_old(cell);
    EXPECT_NE(copy.get(), cell);
    EXPECT_EQ(cell->refcount_, 1u);
    matrix::destroyArray(cell);

    struct Case {
        int scope;
        const char* message;
    } refused[] = {{ryLOCAL_STATIC_SCOPE, "Cannot make unique ryLOCAL_STATIC_SCOPE"},
                   {ryGLOBAL_SCOPE, "Cannot make unique ryGLOBAL_SCOPE"},
                   {ryMEMBER_SCOPE, "Cannot make unique ryMEMBER_SCOPE"},
                   {ryPERSISTENT_SCOPE, "Cannot make unique ryPERSISTENT_SCOPE"},
                   {ryPROPERTY_SCOPE, "Cannot make unique ryPROPERTY_SCOPE"},
                   {ryUNKNOWN_SCOPE, "Cannot make unique ryUNKNOWN_SCOPE"},
                   {9, "Cannot make unique: invalid scope"}};
    // One array serves all the refusals. It is passed with get() and not release(), because a call
    // that throws has taken nothing and this pointer remains the only owner.
    unique_ryarray_ptr a = local_double(1);
    for (const Case& c : refused) {
        a->scope_ = c.scope;
        try {
            matrix::from_numora_old(a.get());
            ADD_FAILURE() << c.message;
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // With the scope valid again, only the private flag is left to cause the refusal. It is
    // cleared afterwards so that the array frees its own data at the end.
    a->scope_ = ryLOCAL_SCOPE;
    a->set_flag(matrix::flags::data_private);
    EXPECT_THROW(matrix::from_numora_old(a.get()), std::invalid_argument);
    a->clear_flag(matrix::flags::data_private);
}

TEST(Bridge, FindSparseKGivesStoredOrInsertionPositions)
{
    ryArray* s = ry_test::make_sparse(3, 3, 2);
    auto* ir = static_cast<ztIndex*>(s->word1_);
    auto* jc = static_cast<ztIndex*>(s->word2_);
    ir[0] = 0;
    ir[1] = 2;
    // Column 1 holds entries 0 and 1, at rows 0 and 2; columns 0 and 2 are empty. Row 1 of column
    // 1 is not stored, so the result is 1, the place before row 2.
    jc[0] = 0;
    jc[1] = 0;
    jc[2] = 2;
    jc[3] = 2;
    using matrix::detail::find_sparse_k;
    EXPECT_EQ(find_sparse_k(s, 0, 1), 0u);
    EXPECT_EQ(find_sparse_k(s, 1, 1), 1u);
    EXPECT_EQ(find_sparse_k(s, 2, 1), 1u);
    EXPECT_EQ(find_sparse_k(s, 0, 2), 2u);
    // Column 3 is one past the last and still accepted, giving the end position 2. Row 3 is out of
    // range and throws.
    EXPECT_EQ(find_sparse_k(s, 0, 3), 2u);
    EXPECT_THROW(find_sparse_k(s, 3, 0), NUMORA::matrix::indexExceedsDims);
    matrix::destroyArray(s);
}

TEST(Bridge, TextReaders)
{
    unique_ryarray_ptr row(api::ryCreateString("abc"));
    // A non-null marker that is never read through. It makes the null result for the double array
    // show that the function does write the pointer.
    const char16_t* p = reinterpret_cast<const char16_t*>(1);
    EXPECT_EQ(matrix::detail::get_rychar_ptr_and_len(row.get(), &p), 3u);
    EXPECT_EQ(p, row->pdata_);
    unique_ryarray_ptr d = local_double(1);
    EXPECT_EQ(matrix::detail::get_rychar_ptr_and_len(d.get(), &p), 0u);
    EXPECT_EQ(p, nullptr);

    char* text = ryArray2String(row.get());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "abc");  // freed with the call context
    EXPECT_EQ(ryArray2String(d.get()), nullptr);
}

TEST(Bridge, ProtectedArrayHandsBackATemporaryWithItsCount)
{
    ryArray* a = local_double(3).release();
    // The copy adds a reference, and Unprotect passes that reference on instead of dropping it, so
    // the count is still 2 when the holder is empty.
    Nprotected_ryArray holder{1, Nprotected_ryArray_helper::copy(a)};
    EXPECT_EQ(a->refcount_, 2u);
    EXPECT_EQ(holder.Unprotect(), a);
    EXPECT_EQ(a->scope_, ryTEMPORARY_SCOPE);
    EXPECT_EQ(a->refcount_, 2u);
    EXPECT_EQ(holder.array, nullptr);
    EXPECT_EQ(holder.protected_flag, 0u);
    EXPECT_EQ(Nprotected_ryArray_helper::copy(nullptr), nullptr);
    // Drops the holder's reference by hand so that the reset below can destroy the array.
    a->refcount_ = 1;
    matrix::from_numora(a).reset();
}
