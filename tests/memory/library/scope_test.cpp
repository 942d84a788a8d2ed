/*
 * Checks how an array's scope ties in with the array list, and how an array is made ready to be
 * stored inside another one. Entering temporary scope puts an array on the list and leaving it
 * takes it off, and the preparation functions rely on this. They return the given array or a copy
 * that shares its data, depending on its reference count and class. Tests imitate further holders
 * by writing refcount_ directly, so they have to take those references back before the final
 * destruction.
 */
#include <gtest/gtest.h>

#include "core/array.h"
#include "memory/destroy.h"
#include "except/except.h"
#include "fixture.h"
#include "memory/control_block.h"
#include "memory/scope.h"
#include "support/fatal_text.h"
#include "support/makers.h"

namespace {
using namespace matrix::detail::noninlined::ry_array_api;
using ry_test::fatal;
using ry_test::make_numeric;

class Scope : public LifetimeTest {
protected:
    matrix::internal::ArrayList& list() { return ctx().arrayList; }
    // Counts over every context, starting from entry 0, so an array that was added twice shows as
    // 2 and one left behind in an outer context is still found.
    std::size_t on_list(ryArray_tag* a)
    {
        std::size_t n = 0;
        for (std::size_t i = 0; i < list().entries(); ++i) {
            n += list().entry(i) == a;
        }
        return n;
    }
};

TEST_F(Scope, TemporaryScopeAndTheArrayListGoTogether)
{
    ryArray_tag* a = make_numeric(2, 2);
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    // Setting the same scope again must not add a second entry.
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    EXPECT_TRUE(ryIsTemp(a));
    EXPECT_EQ(on_list(a), 1u);
    rySetArrayScope(a, ryGLOBAL_SCOPE);
    EXPECT_TRUE(ryIsGlobal(a));
    EXPECT_EQ(on_list(a), 0u);
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    EXPECT_EQ(on_list(a), 1u);
    rySetArrayScope(a, ryLOCAL_SCOPE);
    EXPECT_TRUE(ryIsLocal(a));
    EXPECT_EQ(on_list(a), 0u);
    EXPECT_EQ(ryGetArrayScope(a), ryLOCAL_SCOPE);
    matrix::destroyArray(a);
}

// The call destroys temporaries and leaves an array of another scope alone. The empty context
// afterwards shows that the destroyed array left no entry for the exit to destroy a second time.
TEST_F(Scope, DestroyingATemporaryTakesItOffTheList)
{
    int depth = matrix::ryEnterNewArrayListContext();
    ryArray_tag* a = make_numeric(1, 1);
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    ryArray_tag* g = make_numeric(1, 1);
    rySetArrayScope(g, ryGLOBAL_SCOPE);
    ryDestroyTempArrayOnArrayList(g);  // not temporary: untouched
    EXPECT_EQ(g->refcount_, 1u);
    ryDestroyTempArrayOnArrayList(a);
    EXPECT_TRUE(matrix::isArrayListContextEmpty());
    matrix::ryExitArrayListContext(depth, nullptr, 0, true);
    matrix::destroyArray(g);
}

// The array is on the list before lookups are refused, so the later scope change cannot reach the
// list to take it off. The message quotes the failed call.
TEST_F(Scope, AFailedRemovalFromTheListIsFatalWithDiagnosticsOn)
{
    EXPECT_DEATH(
        {
            ryArray_tag* a = make_numeric(1, 1);
            rySetArrayScope(a, ryTEMPORARY_SCOPE);
            foundation::usm::test::refuse_lookups(true);
            foundation::core::diag::set_fl_diag_terminate(true);
            rySetArrayScope(a, ryLOCAL_SCOPE);
        },
        fatal("matrix::internal::removeFromArrayList(pa)",
              "void matrix::detail::noninlined::ry_array_api::rySetArrayScope(ryArray*, ryVariableScope)"));
}

// With one reference there is nobody to share with, so the array itself becomes the member and
// leaves the list.
TEST_F(Scope, SingleReferencePreparationKeepsTheArray)
{
    ryArray_tag* a = make_numeric(1, 3);
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    EXPECT_EQ(matrix::detail::prepareElementForContainment(a), a);
    EXPECT_EQ(a->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(on_list(a), 0u);
    // Already a member without the empty-square-bracket flag: untouched;
    // with the flag it is prepared again and loses the flag.
    EXPECT_EQ(matrix::detail::prepareElementForContainment(a), a);
    a->set_flag(matrix::flags::empty_square_bracket);
    EXPECT_EQ(matrix::detail::prepareElementForContainment(a), a);
    EXPECT_FALSE(a->has_flag(matrix::flags::empty_square_bracket));
    matrix::destroyArray(a);
}

// With two references the array cannot change scope under its other holder. The caller gets a new
// header for the same data, and the reference it passed in is used up, so the count of the
// original goes from 2 to 1.
TEST_F(Scope, ASharedArrayIsReplacedByASharedDataCopy)
{
    ryArray_tag* a = make_numeric(1, 3);
    // A value to recognise the data by after the original header is gone.
    static_cast<double*>(a->pdata_)[2] = 7.5;
    rySetArrayScope(a, ryTEMPORARY_SCOPE);
    a->refcount_ = 2;
    a->set_flag(matrix::flags::empty_square_bracket);
    ryArray_tag* c = matrix::detail::prepareElementForContainment(a);
    ASSERT_NE(c, a);
    EXPECT_EQ(c->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(c->pdata_, a->pdata_);
    EXPECT_TRUE(c->is_data_shared_impl());
    EXPECT_FALSE(c->has_flag(matrix::flags::empty_square_bracket));
    EXPECT_EQ(on_list(c), 0u);
    EXPECT_EQ(a->refcount_, 1u);  // the caller's reference passed
    EXPECT_TRUE(ryIsTemp(a));
    // The original goes first, which leaves the copy as the only holder: its data is no longer
    // shared and must still read 7.5.
    matrix::destroyArray(a);
    EXPECT_FALSE(c->is_data_shared_impl());
    EXPECT_EQ(static_cast<double*>(c->pdata_)[2], 7.5);
    matrix::destroyArray(c);
}

// A plain array is handed back as it is, even with two references and with its scope unchanged. A
// struct with two references is replaced by a copy in member scope. Unlike element preparation,
// this does not use up the caller's reference, so the count stays at 2.
TEST_F(Scope, MemberValuePreparationForPlainAndRootTrackedArrays)
{
    ryArray_tag* d = make_numeric(1, 1);
    d->refcount_ = 2;
    EXPECT_EQ(ryPrepareMemberValueForContainment(d), d);
    EXPECT_EQ(d->scope_, ryLOCAL_SCOPE);
    // The second reference existed only as a number, so it is taken back before the array is
    // destroyed.
    d->refcount_ = 1;
    matrix::destroyArray(d);
    EXPECT_EQ(ryPrepareMemberValueForContainment(nullptr), nullptr);

    const char* names[] = {"f"};
    ryArray_tag* s = ry_test::make_struct(1, names, 1);
    s->refcount_ = 2;
    ryArray_tag* c = ryPrepareMemberValueForContainment(s);
    ASSERT_NE(c, s);
    EXPECT_EQ(c->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(c->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(s->refcount_, 2u);  // the caller kept its reference
    s->refcount_ = 1;
    matrix::destroyArray(c);
    matrix::destroyArray(s);
}

TEST_F(Scope, PropertyPreparation)
{
    ryArray_tag* a = make_numeric(1, 1);
    EXPECT_EQ(ryPreparePropertyValueForContainment(a), a);
    EXPECT_EQ(a->scope_, ryPROPERTY_SCOPE);
    matrix::destroyArray(a);
}

// When the copy cannot be made the given array still loses the reference
// that was passed, and library mode rethrows. The copies fail where a
// tracked array's root record cannot be had.
TEST_F(Scope, AFailedCopyStillPassesTheReference)
{
    // Both hooks are replaced so that no root record can be had. Only tracked classes run into
    // this, which is why cells are used here and not numeric arrays.
    auto& seams = matrix::detail::root_record_seams();
    const matrix::detail::RootRecordSeams saved = seams;
    seams.prepare_for_copy = [](ryArray_tag*, ryArray_tag*, RootRecord**) { return false; };
    seams.get_or_create = [](ryArray_tag*) { return false; };
    ryArray_tag* a = ry_test::make_cell(1);
    a->refcount_ = 2;
    EXPECT_THROW(matrix::detail::prepareElementForContainment(a), std::bad_alloc);
    // The reference counts as passed even though nothing came back; a caller that released it
    // again after the exception would drop one too many.
    EXPECT_EQ(a->refcount_, 1u);
    ryArray_tag* cell = ry_test::make_cell(0);
    cell->refcount_ = 2;
    EXPECT_THROW(ryPrepareMemberValueForContainment(cell), std::bad_alloc);
    EXPECT_EQ(cell->refcount_, 2u);  // the caller keeps its reference
    // The hooks are shared by the whole process, so they are put back before the cells are
    // destroyed and before another test runs.
    seams = saved;
    cell->refcount_ = 1;
    matrix::destroyArray(cell);
    matrix::destroyArray(a);
}

// The owning pointer goes in with one of two references and comes out holding a different array.
// The reference that is left on the original belongs to the test, which destroys it at the end.
TEST_F(Scope, AdoptHandsBackTheOwningPointer)
{
    matrix::unique_ryarray_ptr p(make_numeric(1, 1));
    p->refcount_ = 2;
    ryArray_tag* original = p.get();
    matrix::unique_ryarray_ptr q = matrix::detail::adoptElementForContainment(std::move(p));
    ASSERT_NE(q.get(), original);
    EXPECT_EQ(q->scope_, ryMEMBER_SCOPE);
    EXPECT_EQ(original->refcount_, 1u);
    matrix::destroyArray(original);
}

// The copy shares the data but is in local scope and on no list, so the caller has to destroy it.
TEST_F(Scope, SharedCopyNotOnTheArrayList)
{
    ryArray_tag* a = make_numeric(2, 1);
    ryArray_tag* c = ryCreateSharedCopyNotOnArrayList(a);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->scope_, ryLOCAL_SCOPE);
    EXPECT_EQ(on_list(c), 0u);
    EXPECT_EQ(c->pdata_, a->pdata_);
    matrix::destroyArray(c);
    matrix::destroyArray(a);
    EXPECT_EQ(ryCreateSharedCopyNotOnArrayList(nullptr), nullptr);
}

// The array is left on the list on purpose: ending the instance in TearDown destroys it. Null is
// refused with the library's own allocation exception.
TEST_F(Scope, RegisterTemporaryOrThrow)
{
    ryArray_tag* a = make_numeric(1, 1);
    matrix::detail::registerTemporaryOrThrow(a);
    EXPECT_TRUE(ryIsTemp(a));
    EXPECT_THROW(matrix::detail::registerTemporaryOrThrow(nullptr), util::detail::legacy_bad_alloc_impl);
}

TEST_F(Scope, RootRecordsFollowTheScope)
{
    // Static, so that the hook below can use them without a capture.
    static int calls = 0;
    static std::int32_t last_scope = -1;
    auto& hooks = matrix::detail::root_record_seams();
    const auto saved = hooks.root_from_scope;
    hooks.root_from_scope = [](ryArray_tag* a) {
        ++calls;
        last_scope = a->scope_;
    };
    ryArray_tag* s = ry_test::make_cell(1);
    // The address serves only as a value that is not null; the replaced hook looks at the array's
    // scope and does not read the record.
    RootRecord* fake = reinterpret_cast<RootRecord*>(&calls);
    s->root_ = fake;
    rySetArrayScope(s, ryGLOBAL_SCOPE);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(last_scope, ryGLOBAL_SCOPE);
    rySetArrayScope(s, ryMEMBER_SCOPE);
    EXPECT_EQ(last_scope, ryMEMBER_SCOPE);
    hooks.root_from_scope = saved;
    // The made-up record has to be taken off before destruction, which might otherwise treat it as
    // a real one.
    s->root_ = nullptr;
    matrix::destroyArray(s);
}

// Tracking depends on the class alone, so bare headers without contents are enough.
TEST_F(Scope, NeedsRootTracking)
{
    struct Case {
        int class_id;
        bool tracked;
    };
    for (Case c : {Case{ryCELL_CLASS, true}, Case{rySTRUCT_CLASS, true}, Case{ryFUNCTION_CLASS, true},
                   Case{ryOPAQUE_CLASS, true}, Case{ryOBJECT_CLASS, true}, Case{ryDOUBLE_CLASS, false},
                   Case{ryCHAR_CLASS, false}, Case{ryLOGICAL_CLASS, false}}) {
        ryArray_tag* h = new ryArray_tag(c.class_id, 0, true, nullptr, 0);
        // destroyArray would otherwise work on whatever these words happened to hold.
        h->word1_ = h->word2_ = h->word3_ = nullptr;  // left to the class's creator
        EXPECT_EQ(ryNeedsRootTracking(h), c.tracked) << c.class_id;
        matrix::destroyArray(h);
    }
    EXPECT_FALSE(ryNeedsRootTracking(nullptr));
}

}  // namespace
