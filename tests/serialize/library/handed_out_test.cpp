// Arrays the status-returning readers hand out, in library mode, where the
// array list is on: they come as temporaries, as any creation's result.
#include <gtest/gtest.h>

#include <cstdint>

#include "core/array.h"
#include "memory/create.h"
#include "ry/array_ptr.h"
#include "serialize/item.h"
#include "serialize/stream.h"

namespace {

namespace api = matrix::detail::noninlined::ry_array_api;
namespace ser = matrix::serialize;

TEST(HandedOutArrays, ReadArraysAreTemporaries)
{
    qoStreamRec_tag* w = api::qoCreateBufferStream(nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(w, nullptr);
    ryArray_tag* a = api::ryCreateDoubleMatrix(2, 3, ryREAL);
    qoItem out{};
    out.type = ser::item_type::array;
    out.data = a;
    ASSERT_EQ(api::qoPutItem(w, &out, nullptr), 0);
    // The array is destroyed before any reading starts, so what the reader returns cannot be this
    // object.
    matrix::destroyArray(a);

    qoStreamRec_tag* r = ser::createBufferStream(api::qoGetStreamPtr(w), ser::getStreamBufferSize(w), 0, 0, nullptr,
                                                 nullptr, nullptr, nullptr, 0);
    ASSERT_NE(r, nullptr);
    // The first pass reads at the current position and the second at offset 8, where the first
    // item starts. Both fetch the same 2 by 3 array, hence 6 elements each time.
    for (bool at_offset : {false, true}) {
        qoItem item{};
        const int rc = at_offset ? api::qoGetItem(r, &item, 8) : api::qoGetCurrentItem(r, &item);
        ASSERT_EQ(rc, 0);
        auto* got = static_cast<ryArray_tag*>(item.data);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->scope_, ryTEMPORARY_SCOPE) << at_offset;
        EXPECT_EQ(got->get_number_of_elements(), 6u);
        // The caller owns what each read returns, so every pass destroys its own array.
        matrix::destroyArray(got);
    }
    // r was opened on the pointer taken from w, so it is cleared from r before either stream is
    // disposed. Otherwise both disposals could reach the same buffer.
    api::qoSetStreamPtr(r, nullptr);
    api::qoDisposeBufferStream(r);
    api::qoDisposeBufferStream(w);
}

}  // namespace
