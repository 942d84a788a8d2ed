// The published C entries in standalone mode: which implementation each name
// reaches, the guarded and narrowing forwarders, and the 32-bit conversions.
// The published C entry points are called (or defined) here.
#define RY_PUBLISHED_C_ENTRIES
#include "support/error_id.h"
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "api/compat32.h"
#include "api/guards.h"
#include "core/array.h"
#include "memory/create.h"
#include "memory/destroy.h"
#include "except/except.h"
#include "memory/alloc_list.h"
#include "owned.h"
#include "ry.h"
#include "serialize/stream.h"

namespace {

namespace guard = matrix::detail::api_guard;
namespace c32 = matrix::detail::noninlined::ry_array_compat_32_api;

using test_support::raised;

using api_test::Owned;

TEST(Entries, NamesOfOneEntry)
{
    // Shared families: the plain and _800 names are one function.
    EXPECT_EQ(&ryCreateDoubleScalar, &ryCreateDoubleScalar_800);
    // Equal addresses prove one function under two names, which is stronger than two functions
    // that give the same results.
    EXPECT_EQ(&ryMalloc, &ryMalloc_800);
    EXPECT_EQ(&ryFree, &ryFree_800);
    // Linked without a version the plain name of a versioned family is its
    // 730 entry; the 800 entry is a function of its own.
    EXPECT_EQ(&ryCreateDoubleMatrix, &ryCreateDoubleMatrix_730);
    EXPECT_EQ(&ryCreateStructArray, &ryCreateStructArray_730);
    // The casts to void* allow the comparison whatever the two signatures are.
    EXPECT_NE(reinterpret_cast<void*>(&ryCreateDoubleMatrix_800), reinterpret_cast<void*>(&ryCreateDoubleMatrix_730));
}

TEST(Entries, NumericCreatorsRefuseTheStructClass)
{
    // The refusal is a NULL result and not an exception, and it is the same for the three versions
    // of the matrix creator and for the array creator.
    EXPECT_EQ(ryCreateNumericMatrix_800(2, 2, rySTRUCT_CLASS, ryREAL), nullptr);
    EXPECT_EQ(ryCreateNumericMatrix_730(2, 2, rySTRUCT_CLASS, ryREAL), nullptr);
    EXPECT_EQ(ryCreateNumericMatrix_700(2, 2, rySTRUCT_CLASS, ryREAL), nullptr);
    const rySize d[] = {2, 2};
    EXPECT_EQ(ryCreateNumericArray_800(2, d, rySTRUCT_CLASS, ryREAL), nullptr);
    // The cell class passes through the numeric creator, so the guard is about the struct class
    // and not about all classes with slots.
    Owned cell(ryCreateNumericMatrix_800(1, 2, ryCELL_CLASS, ryREAL));
    ASSERT_NE(cell.get(), nullptr);
    EXPECT_EQ(cell->class_id_, ryCELL_CLASS);
}

TEST(Entries, NegativeSizesOfThe700CreatorsRaiseInEveryMode)
{
    const std::string p64 = "NUMORA:legacy_two_part:p64bitsize";
    // These creators raise on a negative size, count of nonzeros or listed dimension. The cell and
    // struct array creators below return NULL for the very same list, so a caller has to know
    // which family it uses.
    EXPECT_EQ(raised([] { ryCreateNumericMatrix_700(-1, 2, ryDOUBLE_CLASS, ryREAL); }), p64);
    EXPECT_EQ(raised([] { ryCreateDoubleMatrix_700(-1, 2, ryREAL); }), p64);
    EXPECT_EQ(raised([] { ryCreateSparse_700(2, 2, -1, ryREAL); }), p64);
    const int bad[] = {2, -3};
    EXPECT_EQ(raised([&] { ryCreateNumericArray_700(2, bad, ryDOUBLE_CLASS, ryREAL); }), p64);
    // The array creators apply the mode rule to the conversion as well.
    EXPECT_EQ(ryCreateCellArray_700(2, bad), nullptr);
    // The field count is 0 and the names are NULL, which is valid, so the -3 in the list is what
    // makes this fail.
    EXPECT_EQ(ryCreateStructArray_700(2, bad, 0, nullptr), nullptr);
    // A negative count with a list cannot be widened; no array is made.
    EXPECT_EQ(ryCreateLogicalArray_700(-2, bad), nullptr);
    // A NULL list or a zero count is "no dimensions".
    Owned e(ryCreateNumericArray_700(0, bad, ryDOUBLE_CLASS, ryREAL));
    // The list still contains -3, but with a count of 0 it is not looked at: nothing raises and
    // the result is an empty array.
    ASSERT_NE(e.get(), nullptr);
    EXPECT_EQ(e->numel(), 0u);
    // The count is negative here too, yet there is no list to widen, so the result is an empty
    // array and not NULL as for the logical array above.
    Owned n(ryCreateCharArray_700(-1, nullptr));
    ASSERT_NE(n.get(), nullptr);
    EXPECT_EQ(n->numel(), 0u);
    // Three dimensions with a trailing 1; the list must still sit inside the header, which the
    // dims_inline check below confirms.
    const int good[] = {2, 3, 1};
    Owned g(ryCreateNumericArray_700(3, good, ryUINT8_CLASS, ryREAL));
    ASSERT_NE(g.get(), nullptr);
    EXPECT_EQ(g->dim(0), 2u);
    EXPECT_EQ(g->dim(1), 3u);
    EXPECT_TRUE(g->dims_inline());
    Owned l(ryCreateLogicalMatrix_700(2u, 5u));
    ASSERT_NE(l.get(), nullptr);
    EXPECT_EQ(l->numel(), 10u);
}

TEST(Entries, ConversionHelpers)
{
    // Widening accepts zero and up, narrowing accepts up to 2147483647; each pair of checks takes
    // one value on either side of the limit or of zero.
    EXPECT_EQ(matrix::detail::to_size_or_raise(7), 7u);
    EXPECT_EQ(raised([] { matrix::detail::to_size_or_raise(-1); }), "NUMORA:legacy_two_part:p64bitsize");
    EXPECT_EQ(matrix::detail::checked_int_cast(2147483647u), 2147483647);
    EXPECT_EQ(raised([] { matrix::detail::checked_int_cast(2147483648u); }), "NUMORA:legacy_two_part:p64bitsize");
    const int d[] = {4, 5};
    // The widened list keeps the order and the values of the int list and is indexed in the same
    // way.
    auto w = matrix::detail::widen_int_dims(2, d);
    EXPECT_EQ(w[0], 4u);
    EXPECT_EQ(w[1], 5u);
}

TEST(Entries, NarrowingForwarders)
{
    // The complexity flag of ryFastZeros holds only when m and n are nonzero.
    Owned real(ryFastZeros(1, 0, 5));
    ASSERT_NE(real.get(), nullptr);
    // One zero dimension is enough to drop the complex request: the first argument is 1 here just
    // as in the next call, and only m differs.
    EXPECT_FALSE(real->has_flag(matrix::flags::complex));
    Owned cx(ryFastZeros(1, 2, 5));
    ASSERT_NE(cx.get(), nullptr);
    EXPECT_TRUE(cx->is_complex());
    // An array from this creator starts in local scope.
    EXPECT_EQ(cx->scope_, ryLOCAL_SCOPE);
    // A negative count gives NULL from this entry; it does not raise as the 700 creators of double
    // matrices do.
    EXPECT_EQ(ryFastZeros(0, -1, 2), nullptr);
    Owned t(ryCreateLogicalScalar(true));
    // A logical value takes one byte and is stored as exactly 1 or 0, so the data is read through
    // an 8-bit type.
    EXPECT_EQ(*static_cast<std::uint8_t*>(t->pdata_), 1);
    Owned f(ryCreateLogicalScalar_800(false));
    EXPECT_EQ(*static_cast<std::uint8_t*>(f->pdata_), 0);
}

TEST(TypedAccessors, ClassAndComplexityDecide)
{
    Owned cd(ryCreateDoubleMatrix(2, 2, ryCOMPLEX));
    Owned rd(ryCreateDoubleMatrix(2, 2, ryREAL));
    Owned sg(ryCreateNumericMatrix(2, 2, rySINGLE_CLASS, ryREAL));
    // A typed getter answers only if class and complexity both fit. For this complex double array
    // the real getter gives NULL and the complex one gives the data block.
    EXPECT_EQ(ryGetDoubles_800(cd.get()), nullptr);
    EXPECT_EQ(static_cast<void*>(ryGetComplexDoubles_800(cd.get())), cd->pdata_);
    EXPECT_EQ(ryGetDoubles_800(rd.get()), rd->pdata_);
    EXPECT_EQ(ryGetComplexDoubles_800(rd.get()), nullptr);
    // The single array fails the double getters on its class alone; its own getter answers two
    // lines further down.
    EXPECT_EQ(ryGetDoubles_800(sg.get()), nullptr);
    EXPECT_EQ(ryGetComplexDoubles_800(sg.get()), nullptr);
    EXPECT_EQ(ryGetSingles_800(sg.get()), sg->pdata_);
    EXPECT_EQ(ryGetDoubles_800(nullptr), nullptr);
    // Every class row: the getter of the class answers, the others do not.
    const ryClassID classes[] = {ryDOUBLE_CLASS, rySINGLE_CLASS, ryINT8_CLASS,  ryUINT8_CLASS,  ryINT16_CLASS,
                                 ryUINT16_CLASS, ryINT32_CLASS,  ryUINT32_CLASS, ryINT64_CLASS, ryUINT64_CLASS};
    using Getter = void* (*)(const ryArray*);
    // Entry j reads the class in position j of classes. The lambdas capture nothing, so they
    // convert to the one Getter type, and they return void* to make the differently typed results
    // comparable. A new class needs an entry at the same position in all three lists and a higher
    // loop bound.
    const Getter real_getters[] = {
        [](const ryArray* a) -> void* { return ryGetDoubles_800(a); },
        [](const ryArray* a) -> void* { return ryGetSingles_800(a); },
        [](const ryArray* a) -> void* { return ryGetInt8s_800(a); },
        [](const ryArray* a) -> void* { return ryGetUint8s_800(a); },
        [](const ryArray* a) -> void* { return ryGetInt16s_800(a); },
        [](const ryArray* a) -> void* { return ryGetUint16s_800(a); },
        [](const ryArray* a) -> void* { return ryGetInt32s_800(a); },
        [](const ryArray* a) -> void* { return ryGetUint32s_800(a); },
        [](const ryArray* a) -> void* { return ryGetInt64s_800(a); },
        [](const ryArray* a) -> void* { return ryGetUint64s_800(a); },
    };
    // The same order as the real getters; an entry out of place would fail the checks of two
    // classes.
    const Getter complex_getters[] = {
        [](const ryArray* a) -> void* { return ryGetComplexDoubles_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexSingles_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexInt8s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexUint8s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexInt16s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexUint16s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexInt32s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexUint32s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexInt64s_800(a); },
        [](const ryArray* a) -> void* { return ryGetComplexUint64s_800(a); },
    };
    // Twenty arrays, ten classes as real and as complex, are each tried with all twenty getters.
    for (int cplx = 0; cplx < 2; ++cplx) {
        for (std::size_t i = 0; i < 10; ++i) {
            Owned a(ryCreateNumericMatrix(1, 3, classes[i], cplx ? ryCOMPLEX : ryREAL));
            for (std::size_t j = 0; j < 10; ++j) {
                // Example: for a real int8 array i is 2, so real getter 2 must return the data and
                // the other nineteen getters NULL. The streamed i and j tell which pair failed.
                EXPECT_EQ(real_getters[j](a.get()), (!cplx && i == j) ? a->pdata_ : nullptr) << i << " " << j;
                EXPECT_EQ(complex_getters[j](a.get()), (cplx && i == j) ? a->pdata_ : nullptr) << i << " " << j;
            }
        }
    }
}

TEST(TypedAccessors, SettersTakeTheBlockOver)
{
    Owned a(ryCreateNumericMatrix(1, 2, ryINT32_CLASS, ryREAL));
    Owned u(ryCreateNumericMatrix(1, 2, ryUINT32_CLASS, ryREAL));
    // The old block is remembered before the exchange, because the setter does not release it.
    void* old = a->pdata_;
    // The block comes from ryMalloc because the array that accepts it becomes its owner and
    // releases it later.
    auto* block = static_cast<ryInt32*>(ryMalloc(2 * sizeof(ryInt32)));
    block[0] = 5;
    block[1] = -5;
    void* u_data = u->pdata_;
    // An int32 block is refused by a uint32 array although the element size is the same. The
    // result is 0, the array keeps its data and the block still belongs to the caller, which is
    // why it can be offered again below.
    EXPECT_EQ(rySetInt32s_800(u.get(), block), 0);
    EXPECT_EQ(u->pdata_, u_data);
    // The class fits but the array is real, so the complex setter refuses as well.
    EXPECT_EQ(rySetComplexInt32s_800(a.get(), reinterpret_cast<ryComplexInt32*>(block)), 0);
    EXPECT_EQ(rySetInt32s_800(a.get(), block), 1);
    EXPECT_EQ(a->pdata_, block);
    EXPECT_EQ(rySetInt32s_800(nullptr, block), 0);
    // After the accepted call nothing else refers to the former data, so the caller has to release
    // it; the new block must not be released here.
    ryFree(old);
}

// Stand-ins for the implementations behind the guards.
ryArray* const sentinel = reinterpret_cast<ryArray*>(0x1000);
// Shared by the stubs, of which stub_copy alone does not count. A test that checks it has to set
// it to 0 first.
int calls = 0;
// The result is an address to compare with and nothing more; it must not be dereferenced or given
// to an Owned. Receiving it proves that the guard let the call through.
ryArray* stub_cell(const ryArray*, ztIndex) { ++calls; return sentinel; }
ryArray* stub_cell_700(const ryArray*, int) { ++calls; return sentinel; }
ryArray* stub_field_number(const ryArray*, ztIndex, int) { ++calls; return sentinel; }
ryArray* stub_field(const ryArray*, ztIndex, const char*) { ++calls; return sentinel; }
// Reads through its argument without a test, so the guard has to stop NULL before it gets here.
void* stub_data(const ryArray* a) { ++calls; return a->pdata_; }
void stub_convert(ryArray*) { ++calls; }
void stub_update(ryArray*) { ++calls; }
ryArray* stub_copy(const ryArray*) { return sentinel; }
ryArray* stub_unshare(ryArray* a) { ++calls; return a; }

TEST(Guards, CellGetter)
{
    const char* f[] = {"a", "b", "c"};
    // For a struct the limit is elements times fields, 2 * 3 = 6: indices 0 to 5 reach the stub
    // and 6 does not.
    Owned s(ryCreateStructMatrix(2, 1, 3, f));
    for (ztIndex i = 0; i < 6; ++i) {
        EXPECT_EQ(guard::get_cell<stub_cell>(s.get(), i), sentinel) << i;
    }
    EXPECT_EQ(guard::get_cell<stub_cell>(s.get(), 6), nullptr);
    Owned c(ryCreateCellMatrix(2, 2));
    EXPECT_EQ(guard::get_cell<stub_cell>(c.get(), 3), sentinel);
    EXPECT_EQ(guard::get_cell<stub_cell>(c.get(), 4), nullptr);
    Owned d(ryCreateDoubleMatrix(3, 3, ryREAL));
    // 0 and 1 are valid elements of the 3 by 3 matrix and 100 is not; the answer is the same
    // because the class is what rules them out.
    for (ztIndex i : {0u, 1u, 100u}) {
        EXPECT_EQ(guard::get_cell<stub_cell>(d.get(), i), nullptr);
    }
    EXPECT_EQ(guard::get_cell<stub_cell>(nullptr, 0), nullptr);
    // The int form has to refuse a negative index itself, since converted to an unsigned type it
    // would become a very large one.
    EXPECT_EQ(guard::get_cell_700<stub_cell_700>(c.get(), -1), nullptr);
    EXPECT_EQ(guard::get_cell_700<stub_cell_700>(c.get(), 1), sentinel);
    // With no fields the product would be 0, yet the limit is the element count, 2 * 2 = 4: index
    // 3 is passed on and 4 is refused.
    Owned none(ryCreateStructMatrix(2, 2, 0, nullptr));
    EXPECT_EQ(guard::get_cell<stub_cell>(none.get(), 3), sentinel);
    EXPECT_EQ(guard::get_cell<stub_cell>(none.get(), 4), nullptr);
}

TEST(Guards, FieldGetters)
{
    const char* f[] = {"a", "b"};
    Owned s(ryCreateStructMatrix(1, 2, 2, f));
    // The index comes first and the field second. Both are 0-based with two values each, so 1, 1
    // is the last valid pair.
    EXPECT_EQ(guard::get_field_by_number<stub_field_number>(s.get(), 1, 1), sentinel);
    EXPECT_EQ(guard::get_field_by_number<stub_field_number>(s.get(), 1, -1), nullptr);
    EXPECT_EQ(guard::get_field_by_number<stub_field_number>(s.get(), 1, 2), nullptr);
    EXPECT_EQ(guard::get_field_by_number<stub_field_number>(s.get(), 2, 0), nullptr);
    EXPECT_EQ(guard::get_field<stub_field>(s.get(), 0, "a"), sentinel);
    // A NULL name is refused before the implementation could compare it.
    EXPECT_EQ(guard::get_field<stub_field>(s.get(), 0, nullptr), nullptr);
    EXPECT_EQ(guard::get_field<stub_field>(s.get(), 2, "a"), nullptr);
    Owned c(ryCreateCellMatrix(1, 2));
    // Index 0 is in range for the cell array; it is refused because it has no fields.
    EXPECT_EQ(guard::get_field<stub_field>(c.get(), 0, "a"), nullptr);
    EXPECT_EQ(guard::get_field_by_number<stub_field_number>(c.get(), 0, 0), nullptr);
}

TEST(Guards, DataStorageCopyAndUnshare)
{
    calls = 0;
    EXPECT_EQ(guard::get_data<stub_data>(nullptr), nullptr);
    // The NULL result alone could have come from the stub; the count shows that the stub was not
    // entered.
    EXPECT_EQ(calls, 0);
    Owned d(ryCreateDoubleMatrix(2, 2, ryREAL));
    EXPECT_EQ(guard::get_data<stub_data>(d.get()), d->pdata_);

    calls = 0;
    // Storage is changed only for an array that exists, has a fitting class, is held once and
    // whose data is not marked private. Each refusal returns 0 without a call, and the next check
    // fails if one of them slipped through.
    EXPECT_EQ(guard::change_storage<stub_convert>(nullptr), 0);
    Owned cell(ryCreateCellMatrix(1, 1));
    EXPECT_EQ(guard::change_storage<stub_convert>(cell.get()), 0);
    // The count is written by hand, with no second holder behind it, so it has to be 1 again
    // before the test ends.
    d->refcount_ = 2;
    EXPECT_EQ(guard::change_storage<stub_convert>(d.get()), 0);
    d->refcount_ = 1;
    d->set_flag(matrix::flags::data_private);
    EXPECT_EQ(guard::change_storage<stub_convert>(d.get()), 0);
    d->clear_flag(matrix::flags::data_private);
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(guard::change_storage<stub_convert>(d.get()), 1);
    EXPECT_EQ(calls, 1);

    calls = 0;
    // Held once, the array is updated first and then copied. The inner parentheses are needed
    // because the macro would otherwise split its arguments at the comma between the template
    // arguments.
    EXPECT_EQ((guard::create_shared_data_copy<stub_update, stub_copy>(d.get())), sentinel);
    EXPECT_EQ(calls, 1);
    d->refcount_ = 2;
    // Held twice, it is copied without the update, so the count stays at 1.
    EXPECT_EQ((guard::create_shared_data_copy<stub_update, stub_copy>(d.get())), sentinel);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ((guard::create_shared_data_copy<stub_update, stub_copy>(nullptr)), nullptr);

    // A shared header is refused (1 in standalone mode); unshared data is
    // left alone.
    EXPECT_EQ((guard::unshare_array<stub_unshare, stub_unshare>(d.get(), 0)), 1);
    d->refcount_ = 1;
    calls = 0;
    // With a single holder and data that is not shared there is nothing to separate: the result is
    // 0 and neither stub runs.
    EXPECT_EQ((guard::unshare_array<stub_unshare, stub_unshare>(d.get(), 1)), 0);
    EXPECT_EQ(calls, 0);
}

// The C creator of a buffer stream over caller data of known length.
TEST(Entries, SharedDataCopyWritesBackThePlanesOfAnArrayHeldOnce)
{
    Owned z(ryCreateDoubleMatrix(1, 2, ryCOMPLEX));
    // The interleaved block holds the pairs 1 + 5i and 2 + 6i, so the imaginary part of element 1
    // is at 2 * 1 + 1 = 3.
    auto* d = static_cast<double*>(ryGetData_800(z.get()));
    d[0] = 1, d[1] = 5, d[2] = 2, d[3] = 6;
    // The new value goes into the separate imaginary plane and leaves the interleaved block at 6
    // until something writes the plane back.
    ryGetPi(z.get())[1] = 60;
    Owned c(ryCreateSharedDataCopy(z.get()));
    ASSERT_NE(c.get(), nullptr);
    EXPECT_EQ(ryGetData_800(c.get()), ryGetData_800(z.get()));
    // The copy shares the block, and 60 in place of 6 shows that the plane was written back before
    // the sharing.
    EXPECT_EQ(static_cast<double*>(ryGetData_800(c.get()))[3], 60);

    // Data already shared is copied as it stands: the newer plane value
    // stays in the plane.
    ryGetPi(z.get())[1] = 70;
    // c still shares the block at this point. Writing 70 back would change the data that c sees,
    // so both must go on reading 60.
    Owned e(ryCreateSharedDataCopy(z.get()));
    EXPECT_EQ(static_cast<double*>(ryGetData_800(e.get()))[3], 60);
    EXPECT_EQ(ryCreateSharedDataCopy(nullptr), nullptr);
}

TEST(StreamEntries, BufferStreamOfLengthKnowsItsData)
{
    namespace api = matrix::detail::noninlined::ry_array_api;
    std::uint8_t data[8] = {0x00, 0x01, 0x4F, 0x51, 0, 0, 0, 0};
    qoStreamRec* s = qoCreateBufferStreamOfLength(data, sizeof data, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(matrix::serialize::getStreamBufferSize(s), sizeof data);
    // Data handed in counts as already present: the offset is at the end of the 8 bytes and not at
    // the start.
    EXPECT_EQ(api::qoGetStreamOffset(s), 8u);
    // The bytes are a local array. They are detached first so that disposing of the stream does
    // not touch memory it did not allocate.
    api::qoSetStreamPtr(s, nullptr);
    api::qoDisposeBufferStream(s);
    qoStreamRec* fresh = qoCreateBufferStreamOfLength(nullptr, 100, 0, 0, nullptr, nullptr, nullptr, nullptr, 0);
    ASSERT_NE(fresh, nullptr);
    // Without caller data the length of 100 does not count as content, so the offset starts at 0.
    // This stream is disposed of without being detached first.
    EXPECT_EQ(api::qoGetStreamOffset(fresh), 0u);
    api::qoDisposeBufferStream(fresh);
}

}  // namespace
