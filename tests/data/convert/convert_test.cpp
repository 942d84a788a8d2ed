// Element class conversion: the element rules bit for bit, the complexity
// rule of the buffer entry, and the array-level pairs.
#include <gtest/gtest.h>

#include "mem/mem.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "access/conversion.h"
#include "data/convert/convert.h"
#include "support/data_support.h"
#include "memory/control_block.h"

namespace {

using namespace data_test;
namespace api = matrix::detail::noninlined::ry_array_api;

// Sends one value through the buffer entry. The buffers are untyped there, so D and S must match
// the element types of dc and sc.
template <class D, class S>
D convert1(ryClassID dc, ryClassID sc, S x)
{
    D out{};
    api::ryConvertBufferToType(&out, dc, &x, sc, 1);
    return out;
}

// These powers of two are exact as doubles. From 2^52 upward a double has no fraction, and 2^63
// and 2^64 lie one above the largest signed and unsigned 64-bit integers.
constexpr double two52 = 4503599627370496.0;
constexpr double two63 = 9223372036854775808.0;
constexpr double two64 = 18446744073709551616.0;
const double nan = std::numeric_limits<double>::quiet_NaN();
const double inf = std::numeric_limits<double>::infinity();

TEST(ConvertElements, DoubleToInt8RoundsHalfAwayAndSaturates)
{
    struct Row {
        double x;
        std::int8_t want;
    };
    // 0.49999999999999994 is the largest double below one half; adding 0.5 to it gives exactly 1,
    // so a rule of "add a half and truncate" would return 1 instead of 0. -128.5 rounds to -129
    // and is then held at -128.
    const Row rows[] = {{2.5, 3},     {-2.5, -3},    {0.49999999999999994, 0}, {-0.49999999999999994, 0},
                        {nan, 0},     {1e10, 127},   {-inf, -128},             {inf, 127},
                        {127.4, 127}, {-128.5, -128}, {-0.0, 0},               {126.5, 127}};
    for (const Row& r : rows) {
        EXPECT_EQ(convert1<std::int8_t>(ryINT8_CLASS, ryDOUBLE_CLASS, r.x), r.want) << r.x;
    }
}

TEST(ConvertElements, FloatingToUnsignedAndWideIntegers)
{
    EXPECT_EQ(convert1<std::uint8_t>(ryUINT8_CLASS, ryDOUBLE_CLASS, -3.7), 0);
    EXPECT_EQ(convert1<std::uint8_t>(ryUINT8_CLASS, ryDOUBLE_CLASS, 255.4), 255);
    // 254.5 reaches 255 by rounding half away from zero, while 255.4 just above rounds down to it.
    EXPECT_EQ(convert1<std::uint8_t>(ryUINT8_CLASS, ryDOUBLE_CLASS, 254.5), 255);
    EXPECT_EQ(convert1<std::int32_t>(ryINT32_CLASS, rySINGLE_CLASS, 3.0e9f), 2147483647);
    // 2^31 is one above the int32 maximum, and a single cannot hold that maximum exactly. The
    // upper bound has to include 2^31, while -2^31 below is a valid value.
    EXPECT_EQ(convert1<std::int32_t>(ryINT32_CLASS, rySINGLE_CLASS, 2147483648.0f), 2147483647);
    EXPECT_EQ(convert1<std::int32_t>(ryINT32_CLASS, rySINGLE_CLASS, -2147483648.0f),
              std::numeric_limits<std::int32_t>::min());
    // Above 2^23 a single is integral: no half is added.
    EXPECT_EQ(convert1<std::int32_t>(ryINT32_CLASS, rySINGLE_CLASS, 16777217.0f), 16777216);
    // 8388609 is 2^23+1. Adding a half would give 8388609.5, which a single cannot hold and which
    // rounds to 8388610.
    EXPECT_EQ(convert1<std::int32_t>(ryINT32_CLASS, rySINGLE_CLASS, 8388609.0f), 8388609);
    // The value is 2^53+2, where doubles are two apart. An added half has to leave it unchanged,
    // for either sign.
    EXPECT_EQ(convert1<std::int64_t>(ryINT64_CLASS, ryDOUBLE_CLASS, two52 * 2 + 2), 9007199254740994);
    EXPECT_EQ(convert1<std::int64_t>(ryINT64_CLASS, ryDOUBLE_CLASS, -(two52 * 2 + 2)), -9007199254740994);
    EXPECT_EQ(convert1<std::int64_t>(ryINT64_CLASS, ryDOUBLE_CLASS, two63), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(convert1<std::int64_t>(ryINT64_CLASS, ryDOUBLE_CLASS, -two63), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(convert1<std::int64_t>(ryINT64_CLASS, ryDOUBLE_CLASS, nan), 0);
    // Larger than the int64 maximum but below 2^64, so the conversion cannot simply pass through a
    // signed 64-bit integer.
    EXPECT_EQ(convert1<std::uint64_t>(ryUINT64_CLASS, ryDOUBLE_CLASS, 1.8e19), 18000000000000000000ull);
    EXPECT_EQ(convert1<std::uint64_t>(ryUINT64_CLASS, ryDOUBLE_CLASS, two64), ~0ull);
    EXPECT_EQ(convert1<std::uint64_t>(ryUINT64_CLASS, ryDOUBLE_CLASS, 1e30), ~0ull);
    EXPECT_EQ(convert1<std::uint64_t>(ryUINT64_CLASS, ryDOUBLE_CLASS, -5.0), 0u);
    EXPECT_EQ(convert1<std::uint32_t>(ryUINT32_CLASS, rySINGLE_CLASS, 4294967296.0f), 4294967295u);
}

// Long buffers go through the vector loops; every element must still follow
// the element rule: round half away from zero, NaN to 0, saturate at both
// bounds. Random values over 70 binary orders of magnitude, plus the edges of
// every target's range and the halves around them.
template <class D, class S>
void check_long_conversion(ryClassID dc, ryClassID sc)
{
    std::vector<S> src;
    // A fixed start makes each run test the same values. It must not be zero, because the shifts
    // and exclusive ors would then yield zero forever.
    std::uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        const double scale = std::ldexp(1.0, static_cast<int>(state % 70));
        // The top 53 bits divided by 2^53 give a value from 0 up to but not including 1. Less a
        // half and times the scale, it covers both signs with magnitudes up to 2^68.
        src.push_back(static_cast<S>((static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * scale));
    }
    const double lo = static_cast<double>(std::numeric_limits<D>::min());
    // For 64-bit targets the maximum is not exact as a double and rounds up to 2^63 or 2^64.
    const double hi = static_cast<double>(std::numeric_limits<D>::max());
    for (double edge : {0.0, lo, hi, 1.0, 2.0}) {
        // The offsets sit on and just beside the rounding points. For int8, the edge 127 with +0.5
        // gives 127.5, which rounds to 128 and must saturate, while 126.5 from -0.5 must give 127.
        for (double d : {-1.0, -0.5, -0.49999999999999994, 0.0, 0.49999999999999994, 0.5, 1.0}) {
            src.push_back(static_cast<S>(edge + d));
            src.push_back(static_cast<S>(-(edge + d)));
        }
    }
    // Values that no offset above yields reliably: NaN, infinities, the extremes of S, its
    // smallest positive number and negative zero.
    for (S x : {std::numeric_limits<S>::quiet_NaN(), std::numeric_limits<S>::infinity(),
                -std::numeric_limits<S>::infinity(), std::numeric_limits<S>::max(), std::numeric_limits<S>::lowest(),
                std::numeric_limits<S>::denorm_min(), S(-0.0)}) {
        src.push_back(x);
    }
    std::vector<D> out(src.size());
    // One call over the whole list, so the special values at the end are converted as part of a
    // long buffer.
    api::ryConvertBufferToType(out.data(), dc, src.data(), sc, src.size());
    for (std::size_t i = 0; i < src.size(); ++i) {
        const S x = src[i];
        D want;
        if (std::isnan(x)) {
            want = 0;
        } else {
            // std::round takes halves away from zero, which is the element rule, and works in the
            // source type so no precision is added.
            const S r = std::round(x);
            // The bounds are tested before the cast, because casting an out-of-range floating
            // value to an integer is undefined. For int32 from single, hi becomes 2^31, so a
            // rounded value of 2^31 takes the maximum and is not cast.
            want = r <= static_cast<S>(lo)   ? std::numeric_limits<D>::min()
                   : r >= static_cast<S>(hi) ? std::numeric_limits<D>::max()
                                             : static_cast<D>(r);
        }
        // Stops at the first mismatch instead of reporting thousands of them.
        ASSERT_EQ(out[i], want) << "element " << i << " value " << static_cast<double>(x);
    }
}

TEST(ConvertElements, LongBuffersFollowTheElementRuleForEveryIntegerTarget)
{
    // The source argument carries a type, not a value: decltype turns 0.0 into double and 0.0f
    // into float for the eight integer targets.
    const auto every_target = [](auto source, ryClassID sc) {
        using S = decltype(source);
        check_long_conversion<std::int8_t, S>(ryINT8_CLASS, sc);
        check_long_conversion<std::uint8_t, S>(ryUINT8_CLASS, sc);
        check_long_conversion<std::int16_t, S>(ryINT16_CLASS, sc);
        check_long_conversion<std::uint16_t, S>(ryUINT16_CLASS, sc);
        check_long_conversion<std::int32_t, S>(ryINT32_CLASS, sc);
        check_long_conversion<std::uint32_t, S>(ryUINT32_CLASS, sc);
        check_long_conversion<std::int64_t, S>(ryINT64_CLASS, sc);
        check_long_conversion<std::uint64_t, S>(ryUINT64_CLASS, sc);
    };
    every_target(0.0, ryDOUBLE_CLASS);
    every_target(0.0f, rySINGLE_CLASS);
}

TEST(ConvertElements, IntegerClampingAndExactFloating)
{
    EXPECT_EQ(convert1<std::uint16_t>(ryUINT16_CLASS, ryINT16_CLASS, std::int16_t{-5}), 0);
    EXPECT_EQ(convert1<std::int16_t>(ryINT16_CLASS, ryUINT32_CLASS, std::uint32_t{70000}), 32767);
    // Clamped to 0; a plain cast would wrap -1 to the largest uint64.
    EXPECT_EQ(convert1<std::uint64_t>(ryUINT64_CLASS, ryINT64_CLASS, std::int64_t{-1}), 0u);
    EXPECT_EQ(convert1<std::int64_t>(ryINT64_CLASS, ryUINT64_CLASS, ~0ull), std::numeric_limits<std::int64_t>::max());
    // Char elements are read as unsigned 16-bit numbers, so 200 is above the int8 maximum and
    // clamps to 127.
    EXPECT_EQ(convert1<std::int8_t>(ryINT8_CLASS, ryCHAR_CLASS, std::uint16_t{200}), 127);
    EXPECT_EQ(convert1<double>(ryDOUBLE_CLASS, ryLOGICAL_CLASS, std::uint8_t{1}), 1.0);
    // 2^53+1 has no exact double. It is halfway between two neighbours and goes to the even one,
    // 2^53.
    EXPECT_EQ(convert1<double>(ryDOUBLE_CLASS, ryINT64_CLASS, std::int64_t{9007199254740993}), 9007199254740992.0);
    // A floating target does not saturate at its largest finite value: overflow becomes infinity,
    // and NaN stays NaN.
    EXPECT_EQ(convert1<float>(rySINGLE_CLASS, ryDOUBLE_CLASS, 1e300), std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isnan(convert1<float>(rySINGLE_CLASS, ryDOUBLE_CLASS, nan)));
    EXPECT_EQ(convert1<double>(ryDOUBLE_CLASS, ryCHAR_CLASS, std::uint16_t{65535}), 65535.0);
}

TEST(ConvertElements, CharFromFloatingTruncates)
{
    // The uint16 rule would round 65.9 to 66; char drops the fraction. Range and NaN handling are
    // as for the integers: clamp at both ends, NaN to 0.
    EXPECT_EQ(convert1<std::uint16_t>(ryCHAR_CLASS, ryDOUBLE_CLASS, 65.9), 65);
    EXPECT_EQ(convert1<std::uint16_t>(ryCHAR_CLASS, ryDOUBLE_CLASS, -1.0), 0);
    EXPECT_EQ(convert1<std::uint16_t>(ryCHAR_CLASS, ryDOUBLE_CLASS, 70000.0), 65535);
    EXPECT_EQ(convert1<std::uint16_t>(ryCHAR_CLASS, ryDOUBLE_CLASS, nan), 0);
    // Other sources take the uint16 rules: rounding and clamping.
    EXPECT_EQ(convert1<std::uint16_t>(ryCHAR_CLASS, ryINT32_CLASS, std::int32_t{-7}), 0);
    EXPECT_EQ(convert1<std::uint16_t>(ryCHAR_CLASS, ryINT32_CLASS, std::int32_t{1 << 20}), 65535);
}

TEST(ConvertElements, LogicalRefusesNaNAfterWriting)
{
    const double zero_nan[2] = {0.0, nan};
    std::uint8_t out[2] = {7, 7};
    // NaN is neither true nor false, so the call raises an identified error instead of picking a
    // value.
    EXPECT_EQ(error_id([&] { api::ryConvertBufferToType(out, ryLOGICAL_CLASS, zero_nan, ryDOUBLE_CLASS, 2); }),
              "NUMORA:nologicalnan");
    const double zs[3] = {0.0, -0.0, inf};
    // With a count of 0 the call has to return without an error and without reading the source.
    api::ryConvertBufferToType(out, ryLOGICAL_CLASS, zs, ryDOUBLE_CLASS, 0);
    std::uint8_t three[3] = {9, 9, 9};
    api::ryConvertBufferToType(three, ryLOGICAL_CLASS, zs, ryDOUBLE_CLASS, 3);
    EXPECT_EQ(three[0], 0);
    EXPECT_EQ(three[1], 0);
    EXPECT_EQ(three[2], 1);
    // The low byte of 1 << 30 is zero, so keeping just that byte would give false. The result must
    // depend on the whole number being nonzero.
    const std::int32_t ints[3] = {0, -4, 1 << 30};
    api::ryConvertBufferToType(three, ryLOGICAL_CLASS, ints, ryINT32_CLASS, 3);
    EXPECT_EQ(three[0], 0);
    EXPECT_EQ(three[1], 1);
    EXPECT_EQ(three[2], 1);
}

TEST(ConvertBuffer, ComplexityRule)
{
    const std::int8_t real[3] = {1, -2, 3};
    double pairs[6];
    // Filled with 0xff bytes, which read as NaN in a double, so an imaginary slot left unwritten
    // would fail the comparison below.
    std::memset(pairs, 0xff, sizeof pairs);
    api::ryConvertBufferToTypeAndComplexity(pairs, ryDOUBLE_CLASS, true, real, ryINT8_CLASS, false, 3);
    const double want[6] = {1, 0, -2, 0, 3, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(pairs[i], want[i]);
        // The equality check above accepts -0.0, so the sign is tested separately: the filled-in
        // imaginary parts must be plain zeros.
        EXPECT_FALSE(std::signbit(pairs[i]) && pairs[i] == 0);
    }
    const double both[4] = {1.4, -2.6, 3.5, 4.4};
    std::int16_t out[4];
    // The count is in elements, not numbers: 2 complex elements convert four doubles, and 1.4,
    // -2.6, 3.5, 4.4 become 1, -3, 4, 4.
    api::ryConvertBufferToTypeAndComplexity(out, ryINT16_CLASS, true, both, ryDOUBLE_CLASS, true, 2);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[1], -3);
    EXPECT_EQ(out[2], 4);
    EXPECT_EQ(out[3], 4);
    std::int16_t reals[2];
    // A real destination takes the real parts and drops the rest, reading slots 0 and 2: 1.4
    // becomes 1 and 3.5 becomes 4.
    api::ryConvertBufferToTypeAndComplexity(reals, ryINT16_CLASS, false, both, ryDOUBLE_CLASS, true, 2);
    EXPECT_EQ(reals[0], 1);
    EXPECT_EQ(reals[1], 4);
    // Same class: a byte copy, NaN payloads included.
    const std::uint64_t bits[2] = {0x7ff8000000000123ull, 0xfff0000000000001ull};
    std::uint64_t copy[2] = {0, 0};
    api::ryConvertBufferToType(copy, ryDOUBLE_CLASS, bits, ryDOUBLE_CLASS, 2);
    EXPECT_EQ(copy[0], bits[0]);
    EXPECT_EQ(copy[1], bits[1]);
    // A destination without a layout writes nothing.
    std::uint64_t untouched = 42;
    api::ryConvertBufferToType(&untouched, ryCELL_CLASS, bits, ryDOUBLE_CLASS, 1);
    EXPECT_EQ(untouched, 42u);
}

// --- arrays -----------------------------------------------------------------------------------

TEST(ConvertedCopy, OneByteZeroOneToLogicalSharesData)
{
    auto a = full<std::uint8_t>(ryUINT8_CLASS, 1, 4, {0, 1, 1, 0});
    auto l = matrix::create_converted_copy(a.get(), ryLOGICAL_CLASS);
    ASSERT_TRUE(l);
    EXPECT_EQ(l->class_id_, ryLOGICAL_CLASS);
    EXPECT_FALSE(l->has_flag(matrix::flags::numeric));
    // The values are already 0 and 1, which is valid logical data, so the new header can share the
    // block. Only the class and the numeric flag differ.
    EXPECT_EQ(l->pdata_, a->pdata_);

    // The 2 has to become 1, and writing that into the shared block would change the source, so
    // this conversion needs its own data.
    auto b = full<std::uint8_t>(ryUINT8_CLASS, 1, 3, {0, 2, 1});
    auto lb = matrix::create_converted_copy(b.get(), ryLOGICAL_CLASS);
    ASSERT_TRUE(lb);
    EXPECT_NE(lb->pdata_, b->pdata_);
    EXPECT_EQ((values_of<std::uint8_t>(lb.get(), 3)), (std::vector<std::uint8_t>{0, 1, 1}));
}

TEST(ConvertedCopy, ErrorsOfTheLogicalAndCharTargets)
{
    auto nanarr = full<double>(ryDOUBLE_CLASS, 1, 2, {0.0, nan});
    EXPECT_EQ(error_id([&] { matrix::create_converted_copy(nanarr.get(), ryLOGICAL_CLASS); }),
              "NUMORA:nologicalnan");
    auto z = full<double>(ryDOUBLE_CLASS, 1, 1, {1.0, 2.0}, true);
    // Complex sources are refused with a different identifier for each of the two targets, though
    // the value itself is ordinary.
    EXPECT_EQ(error_id([&] { matrix::create_converted_copy(z.get(), ryLOGICAL_CLASS); }), "NUMORA:nologicalcomplex");
    EXPECT_EQ(error_id([&] { matrix::create_converted_copy(z.get(), ryCHAR_CLASS); }),
              "NUMORA:noConversionComplexToChar");
    auto lg = full<std::uint8_t>(ryLOGICAL_CLASS, 1, 1, {1});
    // This pair gives an empty pointer instead of an error, so callers have to test the result as
    // well as handle errors.
    EXPECT_FALSE(matrix::create_converted_copy(lg.get(), ryCHAR_CLASS));
}

TEST(ConvertedCopy, FullConversionKeepsShapeAndSetsScalarFlag)
{
    auto z = full<double>(ryDOUBLE_CLASS, 2, 2, {1.5, -1.5, 2.4, 2.6, -0.5, 0.5, 7, 8}, true);
    auto i16 = matrix::create_converted_copy(z.get(), ryINT16_CLASS);
    ASSERT_TRUE(i16);
    EXPECT_TRUE(i16->is_complex());
    EXPECT_EQ(i16->get_m(), 2u);
    EXPECT_EQ(i16->get_n(), 2u);
    // Both halves of a pair follow the integer rule on their own: (1.5,-1.5) gives (2,-2),
    // (2.4,2.6) gives (2,3) and (-0.5,0.5) gives (-1,1).
    EXPECT_EQ((values_of<std::int16_t>(i16.get(), 8)), (std::vector<std::int16_t>{2, -2, 2, 3, -1, 1, 7, 8}));

    auto one = full<std::int8_t>(ryINT8_CLASS, 1, 1, {5});
    auto d = matrix::create_converted_copy(one.get(), ryDOUBLE_CLASS);
    auto s = matrix::create_converted_copy(one.get(), rySINGLE_CLASS);
    // The flag belongs to a 1x1 double. The single made from the same source is numeric but must
    // not carry it.
    EXPECT_TRUE(d->has_flag(matrix::flags::scalar_double));
    EXPECT_FALSE(s->has_flag(matrix::flags::scalar_double));
    EXPECT_EQ(*static_cast<double*>(d->pdata_), 5.0);
    EXPECT_TRUE(s->has_flag(matrix::flags::numeric));

    auto text = full<double>(ryDOUBLE_CLASS, 1, 2, {72.2, 105.9});
    auto c = matrix::create_converted_copy(text.get(), ryCHAR_CLASS);
    EXPECT_EQ(c->class_id_, ryCHAR_CLASS);
    EXPECT_FALSE(c->has_flag(matrix::flags::numeric));
    // Char truncates at the array level too: 105.9 becomes 105, not 106.
    EXPECT_EQ((values_of<std::uint16_t>(c.get(), 2)), (std::vector<std::uint16_t>{72, 105}));
}

TEST(ConvertedCopy, SparseTargets)
{
    // A 3x2 array with room for five values. The code below stores two: 2.5 in row 0 of the first
    // column and -1 in row 2 of the second.
    auto sp = matrix::detail::do_create_sparse(3, 2, 5, ryDOUBLE_CLASS, ryREAL, true);
    auto* pr = static_cast<double*>(sp->pdata_);
    auto* ir = static_cast<ztIndex*>(sp->word1_);
    auto* jc = static_cast<ztIndex*>(sp->word2_);
    pr[0] = 2.5;
    pr[1] = -1;
    ir[0] = 0;
    ir[1] = 2;
    jc[0] = 0;
    jc[1] = 1;
    jc[2] = 2;
    auto l = matrix::create_converted_copy(sp.get(), ryLOGICAL_CLASS);
    ASSERT_TRUE(l);
    EXPECT_TRUE(l->is_sparse());
    // word3_ is read as a number here, not as an address. It equals the stored count from jc[2],
    // so the result is sized to two values and not to the source's capacity of five.
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(l->word3_), 2u);
    EXPECT_EQ(static_cast<ztIndex*>(l->word1_)[1], 2u);
    EXPECT_EQ(static_cast<ztIndex*>(l->word2_)[2], 2u);
    EXPECT_EQ((values_of<std::uint8_t>(l.get(), 2)), (std::vector<std::uint8_t>{1, 1}));
    auto s = matrix::create_converted_copy(sp.get(), rySINGLE_CLASS);
    EXPECT_EQ(static_cast<float*>(s->pdata_)[0], 2.5f);
    // A sparse source converts to logical and single above, but int8 and char raise an error
    // instead of returning an empty pointer.
    EXPECT_EQ(error_id([&] { matrix::create_converted_copy(sp.get(), ryINT8_CLASS); }),
              "NUMORA:unimplementedSparseType");
    EXPECT_EQ(error_id([&] { matrix::create_converted_copy(sp.get(), ryCHAR_CLASS); }),
              "NUMORA:unimplementedSparseType");
}

TEST(ConvertedCopy, EmptyAndContainerTargets)
{
    auto e = full<double>(ryDOUBLE_CLASS, 0, 3, {});
    // An empty array can become a struct because there are no values to place in fields. The 0x3
    // shape is kept and the field count is zero.
    auto st = matrix::create_converted_copy(e.get(), rySTRUCT_CLASS);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->class_id_, rySTRUCT_CLASS);
    EXPECT_EQ(st->get_number_of_struct_fields(), 0);
    EXPECT_EQ(st->get_m(), 0u);
    EXPECT_EQ(st->get_n(), 3u);
    auto one = full<double>(ryDOUBLE_CLASS, 1, 1, {1.0});
    // One element has no field to go to, so the result is an empty pointer and not an error. The
    // cell target behaves the same way.
    EXPECT_FALSE(matrix::create_converted_copy(one.get(), rySTRUCT_CLASS));
    auto cell = matrix::create_converted_copy(e.get(), ryCELL_CLASS);
    ASSERT_TRUE(cell);
    EXPECT_EQ(cell->class_id_, ryCELL_CLASS);
    EXPECT_FALSE(matrix::create_converted_copy(one.get(), ryCELL_CLASS));
}

TEST(ConvertedCopy, StructToCellSharesFieldValues)
{
    const std::uint64_t dims[2] = {1, 3};
    const char* names[2] = {"a", "b"};
    // Three elements with two fields give six value slots in one block, and the struct owns the
    // arrays put into them.
    auto s = matrix::detail::do_create_struct({dims, 2}, {names, 2});
    auto** slots = static_cast<ryArray_tag**>(s->pdata_);
    for (int i = 0; i < 6; ++i) {
        slots[i] = full<double>(ryDOUBLE_CLASS, 1, 1, {double(i)}).release();
    }
    auto c = matrix::create_converted_copy(s.get(), ryCELL_CLASS);
    ASSERT_TRUE(c);
    EXPECT_EQ(c->class_id_, ryCELL_CLASS);
    ASSERT_EQ(c->number_of_dims(), 3u);
    // The field count becomes a new first dimension, 2 before 1x3. That matches a layout where the
    // fields of one element lie side by side, so the cell can use the same block.
    EXPECT_EQ(c->dim(0), 2u);
    EXPECT_EQ(c->dim(1), 1u);
    EXPECT_EQ(c->dim(2), 3u);
    EXPECT_EQ(c->pdata_, s->pdata_);
    // Dropping the cell must release its share and not destroy the values. The last slot, created
    // with 5, is then read through the struct.
    c.reset();
    // The struct still holds its values.
    EXPECT_EQ(*static_cast<double*>(slots[5]->pdata_), 5.0);
}

TEST(ConvertedCopy, SameClassIsADeepCopy)
{
    auto a = full<std::int32_t>(ryINT32_CLASS, 1, 2, {4, 5});
    auto b = matrix::create_converted_copy(a.get(), ryINT32_CLASS);
    // Asking for the same class gives a separate block, unlike the 0/1 bytes turned logical, which
    // share theirs.
    EXPECT_NE(b->pdata_, a->pdata_);
    EXPECT_EQ((values_of<std::int32_t>(b.get(), 2)), (std::vector<std::int32_t>{4, 5}));
}

// Outside library mode conversion errors still reach the caller; a pair
// that does not convert gives NULL, and exhausted memory gives NULL.
TEST(ConvertedCopy, PublishedFormOutsideLibraryModePassesErrors)
{
    auto nanarr = full<double>(ryDOUBLE_CLASS, 1, 2, {0.0, nan});
    EXPECT_EQ(error_id([&] { api::ryCreateConvertedCopy(nanarr.get(), ryLOGICAL_CLASS); }), "NUMORA:nologicalnan");
    auto one = full<double>(ryDOUBLE_CLASS, 1, 1, {1.0});
    EXPECT_EQ(api::ryCreateConvertedCopy(one.get(), rySTRUCT_CLASS), nullptr);
    ryArray_tag* r = api::ryCreateConvertedCopy(one.get(), ryUINT8_CLASS);
    // The published form returns a raw pointer owned by the caller, which is why it is destroyed
    // by hand.
    ASSERT_NE(r, nullptr);
    matrix::destroyArray(r);
    // Created before allocations are made to fail, so the failure can come only from the
    // conversion itself.
    auto big = full<double>(ryDOUBLE_CLASS, 1, 4000, {});
    foundation::core::mem::test::fail_all_allocations(true);
    ryArray_tag* none = api::ryCreateConvertedCopy(big.get(), ryINT8_CLASS);
    // Allocation is restored before the check, so that reporting a failure and cleaning up run
    // under normal conditions.
    foundation::core::mem::test::fail_all_allocations(false);
    EXPECT_EQ(none, nullptr);
}

}  // namespace
