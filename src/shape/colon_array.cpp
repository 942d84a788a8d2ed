// Colon arrays (expanded ranges) and colon objects (lazy ranges).
//
// Stored first and last values and the integer accumulation of the small
// integer classes truncate doubles toward zero to a 32-bit (or, for uint32,
// 64-bit) integer and keep the low bits of the class's width. A value whose
// truncation does not fit, NaN included, gives the integer indefinite value
// (the smallest integer of that width) by an explicit test: no out-of-range
// double ever reaches a conversion.
#include <cmath>
#include <cstring>
#include <limits>

#include "core/array.h"
#include "shape/colon_values.h"
#include "memory/create.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "shape/colon.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace matrix {
namespace {

// Builds ranges as 1-by-n arrays, either expanded or as colon objects that keep only step, first
// and last in their data block. An expanding builder takes its count from the counters of
// colon.cpp, has the size checked where the count is not already bounded by 2, allocates an
// uninitialised row and then fills it. expand_colon_object decodes a stored range and feeds it to
// the same builders. The ry functions near the end add no range logic; they pass the owned result
// to hand_out_temporary.
constexpr double two31 = 2147483648.0;
constexpr double two63 = 9223372036854775808.0;
constexpr double two64 = 18446744073709551616.0;

std::int32_t trunc32(double x)
{
    // The lower bound is one below the minimum because truncation moves toward zero: -2147483648.5
    // becomes -2147483648 and still fits. NaN fails both comparisons and takes this branch.
    if (!(x > -two31 - 1.0 && x < two31)) {
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(x);
}

std::int64_t trunc64(double x)
{
    // Inclusive at the bottom, unlike trunc32: no double lies strictly between -2^63 - 1 and
    // -2^63.
    if (!(x >= -two63 && x < two63)) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(x);
}

// Truncated toward zero for x in (-1, 2^64); callers test the range.
std::uint64_t to_u64(double x) { return x <= 0 ? 0 : static_cast<std::uint64_t>(x); }


// The elements have no defined value yet, so each caller must write the whole row before handing
// it out.
unique_ryarray_ptr uninit_row(std::uint64_t n, ryClassID cls)
{
    const std::uint64_t d[2] = {1, n};
    return detail::do_create_uninitnumeric(d, cls, ryREAL);
}

// offset is in bytes. memcpy is used because a block of one class also holds a double step, and a
// slot need not match the element type.
template <class T>
void put(void* block, std::size_t offset, T v)
{
    std::memcpy(static_cast<unsigned char*>(block) + offset, &v, sizeof v);
}

// The low bits of a truncated value, stored as the class's element.
template <class T>
void put_truncated(void* block, std::size_t offset, double v, bool wide)
{
    // wide selects the 64-bit truncation that uint32 needs, since 4294967295 does not fit int32.
    // Narrowing then keeps the low bits: -3 for int8 becomes the byte 253, which reads back as -3.
    // A value that does not fit 32 bits, such as 3e9, becomes the int32 minimum, whose low byte is
    // 0.
    const std::uint64_t bits = wide ? static_cast<std::uint64_t>(trunc64(v))
                                    : static_cast<std::uint64_t>(static_cast<std::uint32_t>(trunc32(v)));
    put<T>(block, offset, static_cast<T>(bits));
}

// T is the unsigned type of the class's width, so signed and unsigned classes share one loop:
// their bit patterns are the same. first and step are truncated once, before the loop.
template <class T>
void accumulate(void* data, std::uint64_t n, double first, double step, bool wide)
{
    auto* out = static_cast<T*>(data);
    std::uint64_t v = wide ? static_cast<std::uint64_t>(trunc64(first))
                           : static_cast<std::uint64_t>(static_cast<std::uint32_t>(trunc32(first)));
    const bool up = step >= 0;
    // The size and the direction of the step are kept apart, so that the magnitude is what gets
    // truncated and the loop adds or subtracts it.
    const double magnitude = up ? step : -step;
    const std::uint64_t d = wide ? static_cast<std::uint64_t>(trunc64(magnitude))
                                 : static_cast<std::uint64_t>(static_cast<std::uint32_t>(trunc32(magnitude)));
    for (std::uint64_t i = 0; i < n; ++i) {
        out[i] = static_cast<T>(v);
        // Works modulo 2^64, so only the low bits matter. For an int8 range 3:-2:-1 the bytes are
        // 3, 1 and 255, the last being -1. The update after the final element is computed but not
        // stored.
        v = up ? v + d : v - d;
    }
}

// Fills int64 and uint64 rows alike through unsigned arithmetic, which wraps by definition where a
// signed sum could overflow. step is a magnitude; up gives the direction.
unique_ryarray_ptr int_row(std::uint64_t n, ryClassID cls, std::uint64_t first, std::uint64_t step, bool up)
{
    unique_ryarray_ptr a = uninit_row(n, cls);
    auto* out = static_cast<std::uint64_t*>(a->pdata_);
    std::uint64_t v = first;
    for (std::uint64_t i = 0; i < n; ++i) {
        out[i] = v;
        v = up ? v + step : v - step;
    }
    return a;
}

// Goes through the size check for 8-byte elements, so an oversized range is dealt with before
// anything is allocated.
std::uint64_t int_count(double count) { return detail::colon_element_count(8, count, 1); }

unique_ryarray_ptr int_colon_object(ryClassID cls, std::uint64_t first, std::uint64_t last, const std::uint64_t* step,
                                    double double_step)
{
    // Only these two classes use the 8-byte slots; any other class gives a null pointer, not an
    // error.
    if (cls != ryINT64_CLASS && cls != ryUINT64_CLASS) {
        return nullptr;
    }
    // The number of slots tells the two forms apart: three with a double step, four with an
    // integer step in the last slot and 0.0 in the first. Signed values are stored by their bit
    // pattern.
    unique_ryarray_ptr a = uninit_row(step != nullptr ? 4 : 3, cls);
    put<double>(a->pdata_, 0, step != nullptr ? 0.0 : double_step);
    put<std::uint64_t>(a->pdata_, 8, first);
    put<std::uint64_t>(a->pdata_, 16, last);
    if (step != nullptr) {
        put<std::uint64_t>(a->pdata_, 24, *step);
    }
    // The flag changes how the block is interpreted, so it is set once all slots are written.
    a->set_flag(flags::colon_object);
    return a;
}

}  // namespace

unique_ryarray_ptr create_colon_object(double first, double step, double last, ryClassID cls)
{
    // k is the number of elements that cover an 8-byte step and two endpoints. For int8 that is 8
    // + 2 = 10, for int16 (8 + 4) / 2 = 6, for single (8 + 8) / 4 = 4 and for double 3.
    std::uint64_t k = 0;
    switch (cls) {
    case ryDOUBLE_CLASS:
        k = 3;
        break;
    case rySINGLE_CLASS:
    case ryINT32_CLASS:
    case ryUINT32_CLASS:
        k = 4;
        break;
    case ryCHAR_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
        k = 6;
        break;
    case ryINT8_CLASS:
    case ryUINT8_CLASS:
        k = 10;
        break;
    // int64 and uint64 also end here: their objects come from create_int_colon_object, which keeps
    // endpoints exact.
    default:
        return nullptr;
    }
    unique_ryarray_ptr a = uninit_row(k, cls);
    void* p = a->pdata_;
    // The step stays a double in every class, so fractional and negative steps survive even for
    // unsigned classes.
    put<double>(p, 0, step);
    switch (cls) {
    case ryDOUBLE_CLASS:
        put<double>(p, 8, first);
        put<double>(p, 16, last);
        break;
    case rySINGLE_CLASS:
        // An endpoint beyond the single range is stored as an infinity.
        put<float>(p, 8, detail::to_single(first));
        put<float>(p, 12, detail::to_single(last));
        break;
    case ryINT8_CLASS:
    case ryUINT8_CLASS:
        put_truncated<std::uint8_t>(p, 8, first, false);
        put_truncated<std::uint8_t>(p, 9, last, false);
        break;
    case ryCHAR_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
        put_truncated<std::uint16_t>(p, 8, first, false);
        put_truncated<std::uint16_t>(p, 10, last, false);
        break;
    case ryINT32_CLASS:
        put_truncated<std::uint32_t>(p, 8, first, false);
        put_truncated<std::uint32_t>(p, 12, last, false);
        break;
    default:  // uint32
        // Endpoints above 2147483647 are valid for uint32 and need the 64-bit truncation.
        put_truncated<std::uint32_t>(p, 8, first, true);
        put_truncated<std::uint32_t>(p, 12, last, true);
        break;
    }
    a->set_flag(flags::colon_object);
    return a;
}

unique_ryarray_ptr create_colon_object(double first, double step, double last)
{
    return create_colon_object(first, step, last, ryDOUBLE_CLASS);
}

unique_ryarray_ptr create_int_colon_object(std::uint64_t first, double step, std::uint64_t last, ryClassID cls)
{
    return int_colon_object(cls, first, last, nullptr, step);
}

unique_ryarray_ptr create_int_colon_object(std::int64_t first, double step, std::int64_t last, ryClassID cls)
{
    // The casts keep the bit pattern, so reading the slots as int64 gives the original values
    // back.
    return int_colon_object(cls, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last), nullptr, step);
}

unique_ryarray_ptr create_int_colon_object(std::uint64_t first, std::uint64_t step, std::uint64_t last, ryClassID cls)
{
    // The address of a parameter is enough here, because the step is copied into the block before
    // the call returns.
    return int_colon_object(cls, first, last, &step, 0.0);
}

unique_ryarray_ptr create_int_colon_object(std::int64_t first, std::int64_t step, std::int64_t last, ryClassID cls)
{
    // A separate unsigned variable is needed because the helper takes a pointer to an unsigned
    // step.
    const std::uint64_t s = static_cast<std::uint64_t>(step);
    return int_colon_object(cls, static_cast<std::uint64_t>(first), static_cast<std::uint64_t>(last), &s, 0.0);
}

unique_ryarray_ptr create_colon_array(double first, double step, double last, ryClassID cls)
{
    const double count = api::ryColonop_size(first, step, last, cls);
    // A NaN operand gives one NaN element. Only single keeps its class; every other class,
    // integers included, gets a double, since an integer type cannot hold NaN.
    if (std::isnan(count)) {
        const std::uint64_t d[2] = {1, 1};
        if (cls == rySINGLE_CLASS) {
            unique_ryarray_ptr a = detail::do_create_uninitnumeric(d, rySINGLE_CLASS, ryREAL);
            put<float>(a->pdata_, 0, std::numeric_limits<float>::quiet_NaN());
            return a;
        }
        unique_ryarray_ptr a = detail::do_create_uninitnumeric(d, ryDOUBLE_CLASS, ryREAL);
        put<double>(a->pdata_, 0, std::numeric_limits<double>::quiet_NaN());
        return a;
    }
    // An empty range is 1-by-0 and still has the requested class.
    if (count == 0) {
        const std::uint64_t d[2] = {1, 0};
        return detail::do_create_numeric(d, cls, ryREAL);
    }
    // An infinite count becomes 2^48 - 1 here, and ryCheckMN then judges that size together with
    // the element size. Both steps must come before the allocation.
    const std::uint64_t n = detail::saturating_colon_count(count);
    api::ryCheckMN(n, 1, detail::element_size(static_cast<int>(cls)));
    switch (cls) {
    case ryDOUBLE_CLASS: {
        unique_ryarray_ptr a = uninit_row(n, cls);
        // The fill receives the clamped n, not the raw count, because it writes as many elements
        // as it is told and the row has exactly n.
        api::ryColonop_fill_with_doubles(static_cast<double*>(a->pdata_), static_cast<double>(n), first, step, last);
        return a;
    }
    case rySINGLE_CLASS: {
        unique_ryarray_ptr a = uninit_row(n, cls);
        api::ryColonop_fill_with_singles(static_cast<float*>(a->pdata_), static_cast<double>(n), first, step, last);
        return a;
    }
    // Signedness does not matter for the filling, only the width, so these classes share an
    // unsigned element type.
    case ryINT8_CLASS:
    case ryUINT8_CLASS: {
        unique_ryarray_ptr a = uninit_row(n, cls);
        accumulate<std::uint8_t>(a->pdata_, n, first, step, false);
        return a;
    }
    case ryCHAR_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS: {
        unique_ryarray_ptr a = uninit_row(n, cls);
        accumulate<std::uint16_t>(a->pdata_, n, first, step, false);
        return a;
    }
    case ryINT32_CLASS: {
        unique_ryarray_ptr a = uninit_row(n, cls);
        accumulate<std::uint32_t>(a->pdata_, n, first, step, false);
        return a;
    }
    case ryUINT32_CLASS: {
        unique_ryarray_ptr a = uninit_row(n, cls);
        // Uses the 64-bit truncation because first or the step can lie above the int32 range.
        accumulate<std::uint32_t>(a->pdata_, n, first, step, true);
        return a;
    }
    default: {
        // No element values are defined for the other classes: zeros (for
        // containers, NULL elements), never uninitialised slots.
        const std::uint64_t d[2] = {1, n};
        return detail::do_create_numeric(d, cls, ryREAL);
    }
    }
}

unique_ryarray_ptr create_int_colon_array(std::uint64_t first, std::uint64_t step, std::uint64_t last)
{
    // For 1:3:10 the count is 4 and the row holds 1, 4, 7, 10.
    const std::uint64_t n = int_count(detail::countUIntColon(first, step, last));
    return int_row(n, ryUINT64_CLASS, first, step, true);
}

unique_ryarray_ptr create_int_colon_array(std::int64_t first, std::int64_t step, std::int64_t last)
{
    const std::uint64_t n = int_count(detail::countIntColon(first, step, last));
    const bool up = step >= 0;
    // Unsigned negation handles the minimum int64 step, whose magnitude 2^63 has no signed
    // counterpart.
    const std::uint64_t magnitude =
        up ? static_cast<std::uint64_t>(step) : std::uint64_t{0} - static_cast<std::uint64_t>(step);
    return int_row(n, ryINT64_CLASS, static_cast<std::uint64_t>(first), magnitude, up);
}

unique_ryarray_ptr create_int_colon_array(std::uint64_t first, double step, std::uint64_t last)
{
    // A non-negative step is truncated and handed to the integer overload, so 2.5 behaves as 2.
    // NaN fails the test and continues below, where its count is 0.
    if (step >= 0 && step < two64) {
        return create_int_colon_array(first, to_u64(step), last);
    }
    const std::uint64_t n = int_count(detail::countUIntColonDoubleStep(first, last, step));
    // More than one element only for -2^64 < step < 0.
    const std::uint64_t s = (step < 0 && step > -two64) ? to_u64(-step) : 0;
    // Always counts down, because the steps left over at this point are negative or give at most
    // one element. 10:-2.5:1 truncates to 2 and gives 10, 8, 6, 4, 2.
    return int_row(n, ryUINT64_CLASS, first, s, false);
}

unique_ryarray_ptr create_int_colon_array(std::int64_t first, double step, std::int64_t last)
{
    // Covers every step that converts to int64; only NaN and magnitudes of 2^63 or more go on.
    if (step > -two63 && step < two63) {
        return create_int_colon_array(first, static_cast<std::int64_t>(step), last);
    }
    const double count = detail::countIntColonDoubleStep(first, last, step);
    // The counter returns 0, 1 or 2 for these steps, so the row needs no size check.
    const std::uint64_t n = count >= 2 ? 2 : (count >= 1 ? 1 : 0);
    unique_ryarray_ptr a = uninit_row(n, ryINT64_CLASS);
    auto* out = static_cast<std::uint64_t*>(a->pdata_);
    // Unsigned slots let the second element be formed without signed overflow: from -2^63 with
    // step 2^63 the sum wraps to 0, the correct int64 value.
    if (n >= 1) {
        out[0] = static_cast<std::uint64_t>(first);
    }
    if (n == 2) {
        // A count of 2 needs 2^63 <= |step| < 2^64.
        out[1] = step > 0 ? out[0] + to_u64(step) : out[0] - to_u64(-step);
    }
    return a;
}

unique_ryarray_ptr expand_colon_object(const ryArray* a)
{
    // The slots are decoded by fixed layouts, so an array without one is refused before any value
    // is read.
    if (!detail::has_colon_layout(a)) {
        ryErrMsgId(NUMORA::legacy_two_part::invalidInput{"expand_colon_object"});
    }
    if (a->class_id_ == ryUINT64_CLASS) {
        std::uint64_t f = 0, s = 0, l = 0;
        double ds = 0.0;
        api::ryGetColonObjValues(a, f, s, l, ds);
        // Uses the same rule as ryCountColonObj, a nonzero integer step first and the double step
        // otherwise, so the expanded length follows the same counter.
        return s != 0 ? create_int_colon_array(f, s, l) : create_int_colon_array(f, ds, l);
    }
    if (a->class_id_ == ryINT64_CLASS) {
        std::int64_t f = 0, s = 0, l = 0;
        double ds = 0.0;
        api::ryGetColonObjValues(a, f, s, l, ds);
        return s != 0 ? create_int_colon_array(f, s, l) : create_int_colon_array(f, ds, l);
    }
    double v[3] = {0.0, 0.0, 0.0};
    api::ryGetColonObjValues(a, v);
    // The stored class is passed on, so the expansion has the class of the object unless the count
    // is NaN.
    return create_colon_array(v[0], v[1], v[2], static_cast<ryClassID>(a->class_id_));
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

using matrix::detail::hand_out_temporary;

ryArray* ryColonop(double first, double step, double last, ryClassID cls)
{
    // The class decides how elements are made: double and single use the tolerance-based fills,
    // the small integer classes integer accumulation.
    return hand_out_temporary(matrix::create_colon_array(first, step, last, cls));
}

ryArray* ryExpandIntColonArray(std::uint64_t first, std::uint64_t step, std::uint64_t last)
{
    return hand_out_temporary(matrix::create_int_colon_array(first, step, last));
}

ryArray* ryExpandIntColonArray(std::int64_t first, std::int64_t step, std::int64_t last)
{
    return hand_out_temporary(matrix::create_int_colon_array(first, step, last));
}

ryArray* ryExpandIntColonArray(std::uint64_t first, double step, std::uint64_t last)
{
    // The overload is picked by the types of the arguments. A double step is truncated toward zero
    // inside the builder, not here.
    return hand_out_temporary(matrix::create_int_colon_array(first, step, last));
}

ryArray* ryExpandIntColonArray(std::int64_t first, double step, std::int64_t last)
{
    return hand_out_temporary(matrix::create_int_colon_array(first, step, last));
}

// An array without a colon layout raises in expand_colon_object, before anything is handed out.
ryArray* ryExpandColonObj(const ryArray* a) { return hand_out_temporary(matrix::expand_colon_object(a)); }

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
std::size_t colon_element_count(std::size_t element_size, double m, double n)
{
    // Both extents are clamped first, so the check works on integers. A NaN extent becomes the
    // largest count, not 0, and the clamps may set errno.
    const std::uint64_t mm = saturating_colon_count(m);
    const std::uint64_t nn = saturating_colon_count(n);
    return noninlined::ry_array_api::ryCheckMN(mm, nn, element_size);
}
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

// The colon-object creators: temporary scope, exceptions pass in every mode.
using matrix::detail::hand_out_temporary;

ryArray* ryCreateColonObject(double first, double step, double last, ryClassID cls)
{
    // int64 and uint64 are not served by this creator; they need ryCreateIntColonObject.
    return hand_out_temporary(matrix::create_colon_object(first, step, last, cls));
}

ryArray* ryCreateColonObj(double first, double step, double last)
{
    return hand_out_temporary(matrix::create_colon_object(first, step, last, ryDOUBLE_CLASS));
}

ryArray* ryCreateIntColonObject(std::uint64_t first, double step, std::uint64_t last, ryClassID cls)
{
    // A double step gives the three-slot layout, which keeps the fraction of the step; truncation
    // happens only on counting or expanding.
    return hand_out_temporary(matrix::create_int_colon_object(first, step, last, cls));
}

ryArray* ryCreateIntColonObject(std::int64_t first, double step, std::int64_t last, ryClassID cls)
{
    return hand_out_temporary(matrix::create_int_colon_object(first, step, last, cls));
}

ryArray* ryCreateIntColonObject(std::uint64_t first, std::uint64_t step, std::uint64_t last, ryClassID cls)
{
    // An integer step gives the four-slot layout, which keeps steps above 2^53 exact.
    return hand_out_temporary(matrix::create_int_colon_object(first, step, last, cls));
}

ryArray* ryCreateIntColonObject(std::int64_t first, std::int64_t step, std::int64_t last, ryClassID cls)
{
    return hand_out_temporary(matrix::create_int_colon_object(first, step, last, cls));
}

}  // namespace matrix::detail::noninlined::ry_array_api
