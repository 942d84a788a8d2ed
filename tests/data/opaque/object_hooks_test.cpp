#include <gtest/gtest.h>

#include "access/setters.h"
#include "data/convert/convert.h"
#include "memory/copies.h"
#include "memory/create.h"

namespace api = matrix::detail::noninlined::ry_array_api;
using matrix::unique_ryarray_ptr;

namespace {
int created = 0;
int destroyed = 0;
void on_create(ryArray_tag* a)
{
    EXPECT_EQ(a->class_id_, ryOBJECT_CLASS);
    ++created;
}
void on_destroy(ryArray_tag* a)
{
    EXPECT_EQ(a->class_id_, ryOBJECT_CLASS);
    ++destroyed;
}
}  // namespace

// Every object array the library makes is announced once and every one that
// goes (destroyed, or turned into a struct) is reported once.
TEST(ObjectHooks, CalledOnCreationCopiesDestructionAndConversion)
{
    api::rySetObjectCreateDestroyFn(on_create, on_destroy);
    const char* names[] = {"x"};
    unique_ryarray_ptr obj(api::ryCreateStructMatrix(1, 2, 1, names));
    ASSERT_TRUE(obj);
    ASSERT_EQ(api::rySetClassName(obj.get(), "Thing"), 0);
    EXPECT_EQ(created, 1);
    unique_ryarray_ptr deep(api::ryCreateDeepCopy(obj.get()));
    unique_ryarray_ptr shared(api::ryCreateSharedDataCopy(obj.get()));
    EXPECT_EQ(created, 3);
    EXPECT_EQ(destroyed, 0);
    unique_ryarray_ptr as_struct = matrix::create_converted_copy(obj.get(), rySTRUCT_CLASS);
    ASSERT_TRUE(as_struct);
    EXPECT_EQ(as_struct->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(created, 4);
    EXPECT_EQ(destroyed, 1);
    as_struct.reset();
    EXPECT_EQ(destroyed, 1);  // a struct now: no object left to report
    deep.reset();
    shared.reset();
    obj.reset();
    EXPECT_EQ(destroyed, created);
    api::rySetObjectCreateDestroyFn(nullptr, nullptr);
}
