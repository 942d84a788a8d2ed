// What every stack-record struct holds, whichever way it was made.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>

#include "core/array.h"
#include "core/field_names.h"

namespace ry_test {

// A failed ASSERT returns from this helper only, so the calling test goes on unless it checks for
// a fatal failure itself.
inline void expect_stack_struct(const ryArray_tag* a, std::uint64_t n)
{
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(a->get_m(), n);
    EXPECT_EQ(a->get_n(), 1u);
    const auto& table = matrix::detail::struct_name_table(a);
    ASSERT_TRUE(table);
    ASSERT_EQ(table->count(), 3);
    EXPECT_STREQ(table->name(0), "file");
    EXPECT_STREQ(table->name(1), "name");
    EXPECT_STREQ(table->name(2), "line");
    const auto* values = static_cast<ryArray_tag* const*>(a->pdata_);
    // There is one slot per field and record, so n = 2 checks values 0 to 5 and n = 0 checks none.
    for (std::uint64_t i = 0; i < 3 * n; ++i) {
        EXPECT_EQ(values[i], nullptr) << "value " << i;
    }
}

}  // namespace ry_test
