// The accessors, predicates and sharing functions through their published C
// names.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include <gtest/gtest.h>

#include <string>

#include "except/except.h"
#include "support/sharing_support.h"
#include "ry.h"

namespace {
using namespace ry_test;
using namespace sharing_test;

class PublishedEntries : public HeapBalanced {};

TEST_F(PublishedEntries, PlainAndInterleavedNamesShareOneEntry)
{
    EXPECT_EQ(&ryGetM, &ryGetM_800);
    EXPECT_EQ(&ryIsDouble, &ryIsDouble_800);
    EXPECT_EQ(&ryGetClassName, &ryGetClassName_800);
    EXPECT_EQ(&ryGetNaN, &ryGetNaN_800);
    // The first element has an entry of its own for the separate-complex view.
    EXPECT_NE(reinterpret_cast<void*>(&ryGetScalar), reinterpret_cast<void*>(&ryGetScalar_800));
}

TEST_F(PublishedEntries, GettersAndPredicates)
{
    ryArray* a = make_doubles(3, 4);
    EXPECT_EQ(ryGetM(a), 3u);
    EXPECT_EQ(ryGetN_800(a), 4u);
    EXPECT_EQ(ryGetNumberOfElements(a), 12u);
    EXPECT_TRUE(ryIsDouble(a));
    EXPECT_TRUE(ryIsNumeric(a));
    EXPECT_FALSE(ryIsEmpty(a));
    EXPECT_STREQ(ryGetClassName(a), "double");
    EXPECT_EQ(ryGetClassID(a), ryDOUBLE_CLASS);
    EXPECT_DOUBLE_EQ(ryGetScalar(a), 1.0);
    EXPECT_DOUBLE_EQ(ryGetScalar_800(a), 1.0);
    rySetUserBits(a, 7);
    EXPECT_EQ(ryGetUserBits(a), 7);
    rySetFromGlobalWS(a, true);
    EXPECT_TRUE(ryIsFromGlobalWS(a));
    EXPECT_TRUE(ryIsNaN(ryGetNaN()));
    EXPECT_TRUE(ryIsInf(ryGetInf()));
    EXPECT_TRUE(ryIsFinite(ryGetEps()));
    ryDestroyArray(a);
}

// The bool arguments are read as the byte a caller passed: any nonzero byte
// makes a true logical scalar (stored as 1), and only the lowest bit sets
// the from-global-workspace flag.
TEST_F(PublishedEntries, BoolArgumentsAreNarrowedFromThePassedByte)
{
    using scalar_fn = ryArray* (*)(unsigned char);
    using flag_fn = void (*)(ryArray*, unsigned char);
    const auto create = reinterpret_cast<scalar_fn>(reinterpret_cast<void (*)()>(&ryCreateLogicalScalar));
    const auto set_flag = reinterpret_cast<flag_fn>(reinterpret_cast<void (*)()>(&rySetFromGlobalWS));
    struct Case {
        unsigned char byte;
        ryLogical stored;
        bool flag;
    };
    ryArray* a = make_doubles(1, 1);
    for (const Case& c : {Case{0, 0, false}, Case{1, 1, true}, Case{2, 1, false}, Case{3, 1, true}, Case{0x80, 1, false},
                          Case{0xFF, 1, true}}) {
        ryArray* l = create(c.byte);
        ASSERT_NE(l, nullptr);
        EXPECT_EQ(*static_cast<const ryLogical*>(l->pdata_), c.stored) << int{c.byte};
        ryDestroyArray(l);
        set_flag(a, c.byte);
        EXPECT_EQ(ryIsFromGlobalWS(a), c.flag) << int{c.byte};
    }
    ryDestroyArray(a);
}

TEST_F(PublishedEntries, UnshareArray)
{
    ryArray* a = make_doubles(2, 2);
    EXPECT_EQ(ryUnshareArray(a, 0), 0);  // shares nothing: nothing changes
    ryArray* b = shared_copy(a);
    EXPECT_EQ(ryUnshareArray(b, 0), 0);
    EXPECT_NE(b->pdata_, a->pdata_);
    a->refcount_ = 2;  // held twice: refused (1 outside library mode)
    EXPECT_EQ(ryUnshareArray(a, 1), 1);
    a->refcount_ = 1;
    ryArray* r = ryUnreference(a);
    EXPECT_EQ(r, a);
    ryDestroyArray(b);
    ryDestroyArray(a);
}

TEST_F(PublishedEntries, PropertyEntriesPassTheirErrors)
{
    ryArray* a = make_doubles(1, 1);
    try {
        ryGetPropertyShared(a, 0, "p");
        ADD_FAILURE() << "no error";
    } catch (const foundation::core::except::IMsgIDException& e) {
        EXPECT_EQ(e.GetID(), "NUMORA:invalidInput");
    }
    ryDestroyArray(a);
}

}  // namespace
