// Colon counting, filling and operand checks.
//
// Every conversion of a double to an integer type below is preceded by a
// range test: NaN and out-of-range values never reach a cast.
#include "shape/colon.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/class_ops.h"
#include "core/array.h"
#include "shape/colon_values.h"
#include "access/predicates.h"
#include "errors/raise.h"
#include "errors/warning.h"

namespace api = matrix::detail::noninlined::ry_array_api;

// The shape predicates count a colon object's elements through the registry.
namespace {
// Counts, fills and checks first:step:last ranges. ryGetColonArgs classifies and reads the
// operands, then passes them to ryGetColonArgValues for value checks and completion of the
// two-operand form. Counts travel as doubles so that they can carry NaN or infinity.
// saturating_colon_count narrows them by clamping and setting errno, while colonCountToSize
// narrows them for the fills by raising. For a stored colon object, ryCountColonObj picks the
// exact integer counters for the 64-bit classes and the tolerance rule of ryColonop_size for the
// rest.
std::uint64_t colon_count_for_predicates(const ryArray_tag* a) { return api::ryCountColonObj(a); }
}  // namespace

void matrix::detail::register_colon_operations(ClassOperations& ops) noexcept
{
    // Only a function pointer is stored, so the hook counts nothing until a shape predicate calls
    // through ops.
    ops.colon_count = &colon_count_for_predicates;
}

namespace matrix::detail {
namespace {

// From this magnitude on a double has no fraction bits, so the helpers below can skip trunc and
// floor.
constexpr double two52 = 4503599627370496.0;        // 2^52
constexpr double two53 = 9007199254740992.0;        // 2^53
constexpr double two63 = 9223372036854775808.0;     // 2^63
constexpr double two64 = 18446744073709551616.0;    // 2^64
// The limit is below 2^53, so the double copy on the next line is exact and both comparisons
// agree.
constexpr std::uint64_t element_limit = 281474976710655ull;  // 2^48 - 1
constexpr double element_limit_d = 281474976710655.0;

// Whole numbers of magnitude at most 2^53, the range in which integer arithmetic on doubles stays
// exact. 2^60 is a whole number but fails here; whole() accepts it.
bool integral(double x)
{
    if (std::isnan(x)) {
        return false;
    }
    const double m = std::fabs(x);
    // Infinities leave here as well, so a true result implies a finite value.
    if (m > two53) {
        return false;
    }
    return m >= two52 || x == std::trunc(x);
}

// Unlike integral, this has no upper bound and accepts infinities. A caller that needs a finite
// value must test for that first, as ryCountIntColonObj does.
bool whole(double x)
{
    if (std::isnan(x)) {
        return false;
    }
    return std::fabs(x) >= two52 || x == std::trunc(x);
}

// Floor that returns large values, infinities and NaN unchanged: the comparison is false for all
// of them.
double floor_star(double x) { return std::fabs(x) < two52 ? std::floor(x) : x; }

// |v| of a signed 64-bit value as an unsigned magnitude (2^63 for the minimum).
std::uint64_t magnitude(std::int64_t v)
{
    // Negating in unsigned arithmetic avoids the signed overflow that -v would cause for the
    // minimum value.
    return v < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

// The distance between two signed values as an unsigned magnitude.
std::uint64_t distance(std::int64_t lo, std::int64_t hi)
{
    // Requires lo <= hi. The modular subtraction is exact even where hi - lo overflows int64: from
    // -2^63 to 2^63 - 1 it gives 2^64 - 1.
    return static_cast<std::uint64_t>(hi) - static_cast<std::uint64_t>(lo);
}

// The value of a double known to lie in [0, 2^64), truncated.
std::uint64_t to_u64(double x) { return static_cast<std::uint64_t>(x); }


// x must not be NaN, since both comparisons would be false and the cast would be reached. The
// caller rejects non-finite values first. A clamp is reported only through errno.
std::int32_t clamp_to_int32(double x)
{
    if (x > 2147483647.0) {
        errno = ERANGE;
        return std::numeric_limits<std::int32_t>::max();
    }
    if (x < -2147483648.0) {
        errno = ERANGE;
        return std::numeric_limits<std::int32_t>::min();
    }
    return static_cast<std::int32_t>(x);
}

// The first element of a colon operand as a double, by class; 0.0 for a
// missing block. Operands are real and have at most one element when read.
double operand_scalar(const ryArray* a)
{
    const void* p = a->pdata_;
    if (p == nullptr || a->numel() == 0) {
        return 0.0;
    }
    // The argument only selects the type to read. The copy through memcpy needs neither alignment
    // nor a matching declared type. A 64-bit integer beyond 2^53 may be rounded by the conversion
    // to double.
    auto get = [p](auto v) {
        std::memcpy(&v, p, sizeof v);
        return static_cast<double>(v);
    };
    switch (a->class_id_) {
    case ryDOUBLE_CLASS:
        return get(double{});
    case rySINGLE_CLASS:
        return get(float{});
    case ryLOGICAL_CLASS:
    case ryUINT8_CLASS:
        return get(std::uint8_t{});
    case ryINT8_CLASS:
        return get(std::int8_t{});
    case ryCHAR_CLASS:
    case ryUINT16_CLASS:
        return get(std::uint16_t{});
    case ryINT16_CLASS:
        return get(std::int16_t{});
    case ryINT32_CLASS:
        return get(std::int32_t{});
    case ryUINT32_CLASS:
        return get(std::uint32_t{});
    case ryINT64_CLASS:
        return get(std::int64_t{});
    case ryUINT64_CLASS:
        return get(std::uint64_t{});
    default:
        return 0.0;
    }
}

bool operand_is_empty(const ryArray* a)
{
    // numel() of a colon object counts storage slots, not range elements: 5:1 held as a double
    // object has three slots but no elements. The range itself must therefore be counted.
    if (a->has_flag(matrix::flags::colon_object)) {
        return api::ryCountColonObj(a) == 0;
    }
    return a->numel() == 0;
}

// A real operand with at most one element (a colon object by its count).
bool real_scalar(const ryArray* a)
{
    if (a->is_complex()) {
        return false;
    }
    const std::uint64_t n = a->has_flag(matrix::flags::colon_object) ? api::ryCountColonObj(a) : a->numel();
    return n <= 1;
}

// The fill rule for an output type O: exact accumulation for small integral
// operands, otherwise elements from both ends with the end snapped to last.
template <class O>
void fill_range(O* out, double count, double first, double step, double last, double limit, double factor)
{
    // Raises for an unusable count before the first write. From here on n is the number of
    // elements out must hold.
    const std::size_t n = colonCountToSize(count);
    if (n == 0) {
        return;
    }
    // Single output goes through to_single so that a value too large for float becomes an
    // infinity; double output is stored as it is.
    auto store = [](double v) -> O {
        if constexpr (std::is_same_v<O, float>) {
            return to_single(v);
        } else {
            return v;
        }
    };
    // limit is the magnitude up to which O holds every integer exactly. All three comparisons are
    // false for NaN, so a NaN operand falls through to the general path. last needs only the
    // bound, not a whole value, because it is never stored on this path.
    if (std::fabs(first) <= limit && integral(first) && std::fabs(step) <= limit && integral(step) &&
        std::fabs(last) <= limit) {
        // The test bounds every product and sum by half the limit. For 1:1:10 it compares 10 * 1 +
        // 1 = 11 with 2^52 for doubles.
        if (static_cast<double>(n) * std::fabs(step) + std::fabs(first) <= limit * 0.5) {
            // Far enough below L that every i * step and first + i * step is
            // an exact integer: each element computed on its own, with no
            // carried sum, gives the same bits as the running sum and lets
            // the loop vectorise. The index is split into a block base and a
            // 32-bit offset, whose conversion vectorises where a 64-bit one
            // does not; both parts and their sum are exact.
            constexpr std::size_t block = std::size_t{1} << 20;
            for (std::size_t base = 0; base < n; base += block) {
                const auto len = static_cast<std::int32_t>(std::min(block, n - base));
                const double b = static_cast<double>(base);
                O* o = out + base;
                for (std::int32_t j = 0; j < len; ++j) {
                    o[j] = static_cast<O>((b + static_cast<double>(j)) * step + first);
                }
            }
            // 0 * step + first loses the sign of a first element of -0.
            out[0] = store(first);
            return;
        }
        // Every element is an integer of magnitude at most L, so each sum is
        // exact: four interleaved accumulations (step 4d, also exact) give the
        // same bits as one running sum without its dependency chain.
        const O d = store(step);
        O lane[4];
        // Lane k starts at first + k * step and then advances by four steps. With first 0 and step
        // 1 the lanes are 0, 1, 2, 3, and after one round 4, 5, 6, 7.
        lane[0] = store(first);
        for (int k = 1; k < 4; ++k) {
            lane[k] = lane[k - 1] + d;
        }
        const O d4 = d * 4;
        std::size_t i = 0;
        for (; i + 4 <= n; i += 4) {
            for (int k = 0; k < 4; ++k) {
                out[i + k] = lane[k];
                lane[k] += d4;
            }
        }
        // After the block loop lane 0 holds the value for index i, so the up to three remaining
        // elements continue from it. With first 0, step 1 and n = 7, the tail writes 4, 5 and 6.
        O v = lane[0];
        for (; i < n; ++i) {
            out[i] = v;
            v += d;
        }
        return;
    }
    const double m = static_cast<double>(n - 1);
    // The tolerance scales with the larger endpoint, so it stays relative to the rounding error of
    // the computed end.
    const double tol = std::fmax(std::fabs(first), std::fabs(last)) * factor;
    const double s = step > 0 ? 1.0 : -1.0;
    // A single element skips the product, because 0 times an infinite step would be NaN.
    double end = (n == 1) ? first : m * step + first;
    // The end becomes last when the computed value overshoots it or falls short by less than the
    // tolerance. For 0:0.1:0.3 the product gives 0.30000000000000004 and the end becomes 0.3. For
    // 0:0.4:1 the end 0.8 is 0.2 short and stays, since the range really stops there.
    if ((end - last) * s > -tol) {
        end = last;
    }
    const std::size_t half = n / 2;
    // Each element is computed from its nearer end, so rounding error does not build up towards
    // last and both ends are hit exactly. With n = 4, k = 0 writes indices 0 and 3, and k = 1
    // writes 1 and 2.
    for (std::size_t k = 0; k < half; ++k) {
        const double kd = static_cast<double>(k);
        out[k] = store(kd * step + first);
        out[n - 1 - k] = store(end - kd * step);
    }
    // The loop leaves the middle index of an odd count unwritten; for n = 1 this is the only
    // write.
    if (n % 2 == 1) {
        // The form is chosen to avoid overflow: with endpoints on the same side of zero the
        // difference cannot overflow, and with opposite signs the sum cannot.
        const bool same_side = (first >= 0 && end >= 0) || (first <= 0 && end <= 0);
        out[half] = store(same_side ? (end - first) * 0.5 + first : (end + first) * 0.5);
    }
}

}  // namespace

// A double rounded to single precision; values whose rounding overflows
// become infinities instead of reaching an out-of-range conversion.
float to_single(double x)
{
    constexpr double overflow = 0x1.ffffffp127;  // the first value that rounds to infinity
    if (std::isnan(x)) {
        return std::numeric_limits<float>::quiet_NaN();
    }
    // The bound lies halfway between the largest float and 2^128. Ties round to even, which here
    // means up to infinity, so the comparison includes equality.
    if (std::fabs(x) >= overflow) {
        return std::signbit(x) ? -std::numeric_limits<float>::infinity() : std::numeric_limits<float>::infinity();
    }
    return static_cast<float>(x);
}

// The step is unsigned, so only ascending ranges have elements. 1:3:10 gives 9 / 3 = 3 whole steps
// and a count of 4.
double countUIntColon(std::uint64_t first, std::uint64_t step, std::uint64_t last)
{
    if (step == 0 || last < first) {
        return 0.0;
    }
    const std::uint64_t steps = (last - first) / step;  // whole steps: the count is floored
    // One is added after the conversion: 0:1:2^64 - 1 has 2^64 - 1 steps, and an integer sum would
    // wrap to 0.
    return static_cast<double>(steps) + 1.0;
}

// Handles both directions by dividing an unsigned span by an unsigned step size, so the full int64
// range works. 10:-3:1 gives 9 / 3 = 3 steps and a count of 4. Equal endpoints give 1 for any
// nonzero step.
double countIntColon(std::int64_t first, std::int64_t step, std::int64_t last)
{
    if (step == 0 || (step > 0 && last < first) || (step < 0 && last > first)) {
        return 0.0;
    }
    const std::uint64_t span = last >= first ? distance(first, last) : distance(last, first);
    const std::uint64_t steps = span / magnitude(step);
    return static_cast<double>(steps) + 1.0;
}

// The step is truncated toward zero before use, so 2.5 counts as 2 and a step strictly between -1
// and 1 gives an empty range. create_int_colon_array truncates in the same way, which keeps the
// count and the values in agreement.
double countUIntColonDoubleStep(std::uint64_t first, std::uint64_t last, double step)
{
    if (std::isnan(step)) {
        return 0.0;
    }
    if (step >= 0) {
        // Such a step is longer than any distance between two uint64 values, so only first itself
        // can belong to the range. The test also keeps the value out of the cast.
        if (step >= two64) {
            return first <= last ? 1.0 : 0.0;
        }
        const std::uint64_t s = to_u64(step);
        if (s == 0 || last < first) {
            return 0.0;
        }
        const std::uint64_t steps = (last - first) / s;
        return static_cast<double>(steps) + 1.0;
    }
    // Only negative steps remain. Equal endpoints pass this test and count as one element,
    // provided the truncated step is not zero.
    if (first < last) {
        return 0.0;
    }
    if (step <= -two64) {
        return 1.0;
    }
    // Negating first gives a positive value below 2^64, which converts without leaving the
    // unsigned range.
    const std::uint64_t s = to_u64(-step);
    if (s == 0) {
        return 0.0;
    }
    const std::uint64_t steps = (first - last) / s;
    return static_cast<double>(steps) + 1.0;
}

double countIntColonDoubleStep(std::int64_t first, std::int64_t last, double step)
{
    if (std::isnan(step)) {
        return 0.0;
    }
    // A step that fits int64 is truncated and counted by the integer rule. -2^63 itself is
    // excluded and handled below by magnitude.
    if (step > -two63 && step < two63) {
        return countIntColon(first, static_cast<std::int64_t>(step), last);
    }
    if (step >= two63) {
        if (first > last) {
            return 0.0;
        }
        // If both endpoints lie on one side of zero their distance is below 2^63, less than the
        // step, so only first fits. A step of 2^64 or more exceeds any int64 distance.
        if (last < 0 || first > 0 || step >= two64) {
            return 1.0;
        }
        // The distance is below 2^64 and the step is at least 2^63, so a third element cannot fit.
        // From -2^63 to 2^63 - 1 with step 2^63 the elements are -2^63 and 0.
        return distance(first, last) >= to_u64(step) ? 2.0 : 1.0;
    }
    if (first < last) {
        return 0.0;
    }
    // Mirror image of the ascending case: the distance reaches 2^63 only when first is not
    // negative and last is not positive.
    if (first < 0 || last > 0 || step <= -two64) {
        return 1.0;
    }
    return distance(last, first) >= to_u64(-step) ? 2.0 : 1.0;
}

std::size_t saturating_colon_count(double count)
{
    // NaN must be tested first: both comparisons below are false for it, and it would reach the
    // cast.
    if (std::isnan(count)) {
        errno = EDOM;
        return element_limit;
    }
    if (count > element_limit_d) {
        errno = ERANGE;
        return element_limit;
    }
    // A small negative count such as -0.5 is also reported as a clamp, whereas colonCountToSize
    // turns it into 0 without touching errno.
    if (count < 0) {
        errno = ERANGE;
        return 0;
    }
    return static_cast<std::size_t>(count);
}

std::size_t colonCountToSize(double count)
{
    // Written as a negated range test so that NaN, which fails both comparisons, raises too.
    if (!(count > -1.0 && count < two64)) {
        ryErrMsgId(NUMORA::legacy_two_part::p64bitsize{});
    }
    return count <= 0 ? 0 : static_cast<std::size_t>(count);
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

using matrix::detail::floor_star;
using matrix::detail::integral;

// Tries the rules from exact to approximate: a unit step from a whole start, then the NaN and
// empty cases, then all-integer operands, and last the tolerance rule. The order matters because
// each rule relies on the cases removed before it.
double ryColonop_size(double a, double d, double b, ryClassID cls)
{
    // last may be fractional or infinite here: 1:1:4.7 gives 4 - 1 + 1 = 4, and an infinite last
    // gives an infinite count. A NaN last passes through the arithmetic and gives NaN.
    if (d == 1 && integral(a)) {
        return a > b ? 0.0 : (floor_star(b) - a) + 1.0;
    }
    if (std::isnan(a) || std::isnan(b) || std::isnan(d)) {
        // The sum is used only because it carries the NaN on to the result.
        return (d + a) + b;
    }
    if (d == 0 || (b > a && d < 0) || (a > b && d > 0)) {
        return 0.0;
    }
    if (integral(a) && integral(d) && integral(b)) {
        // Whole steps are taken out of first before subtracting from last. For 3:2:10, q = 1 and r
        // = 1, so floor((10 - 1) / 2) - 1 + 1 = 4, matching 3, 5, 7, 9.
        const double q = floor_star(a / d);
        const double r = a - d * q;
        return (floor_star((b - r) / d) - q) + 1.0;
    }
    const double eps = cls == rySINGLE_CLASS ? 1.1920928955078125e-07 : 2.220446049250313e-16;
    const double tol = std::fmax(std::fabs(a), std::fabs(b)) * eps;
    // Multiplying by the direction makes an overshoot past last positive for ascending and
    // descending ranges alike.
    const double s = d > 0 ? 1.0 : -1.0;
    const double ha = a * 0.5;
    const double hb = 0.5 * b;
    const double hd = d * 0.5;
    double n;
    // A nonzero operand that becomes 0 when halved would falsify the estimate, so such tiny values
    // use the unhalved form with a doubled tolerance.
    if ((ha == 0 && a != 0) || hd == 0 || (hb == 0 && b != 0)) {
        // Halving underflowed: count from the full operands.
        n = std::round((b - a) / d);
        if (!((((d * n) + a) - b) * s > 2 * tol)) {
            n += 1;
        }
    } else {
        // Halved operands keep b - a finite for every pair of finite values.
        n = std::round((hb - ha) / hd);
        // n is the rounded number of steps; one is added for first unless step n overshoots last.
        // 0:0.1:1 rounds to 10 with no overshoot and gives 11. 0:0.4:1 rounds 2.5 to 3, overshoots
        // and stays 3. The negated test also keeps one element for an infinite step, where the
        // product is NaN.
        if (!((((n * hd) + ha) - hb) * s > tol)) {
            n += 1;
        }
    }
    return n;
}

std::size_t ryCountColonObj(const ryArray* a)
{
    if (!a->has_flag(matrix::flags::colon_object)) {
        return a->numel();
    }
    // The 64-bit classes are read in their own type, because a double would lose endpoint digits
    // above 2^53.
    if (a->class_id_ == ryUINT64_CLASS) {
        std::uint64_t f = 0, st = 0, l = 0;
        double ds = 0.0;
        ryGetColonObjValues(a, f, st, l, ds);
        // A nonzero integer step takes precedence; otherwise the double step is used.
        const double c = st != 0 ? matrix::detail::countUIntColon(f, st, l)
                                 : matrix::detail::countUIntColonDoubleStep(f, l, ds);
        return matrix::detail::saturating_colon_count(c);
    }
    if (a->class_id_ == ryINT64_CLASS) {
        std::int64_t f = 0, st = 0, l = 0;
        double ds = 0.0;
        ryGetColonObjValues(a, f, st, l, ds);
        const double c = st != 0 ? matrix::detail::countIntColon(f, st, l)
                                 : matrix::detail::countIntColonDoubleStep(f, l, ds);
        return matrix::detail::saturating_colon_count(c);
    }
    double v[3] = {0.0, 0.0, 0.0};
    ryGetColonObjValues(a, v);
    const double c = ryColonop_size(v[0], v[1], v[2], static_cast<ryClassID>(a->class_id_));
    // Agrees with create_colon_array, which expands a range with a NaN count to a single NaN
    // element.
    if (std::isnan(c)) {
        return 1;
    }
    return matrix::detail::saturating_colon_count(c);
}

std::size_t ryCountIntColonObj(const ryArray* a)
{
    if (!a->has_flag(matrix::flags::colon_object)) {
        return a->numel();
    }
    double v[3] = {0.0, 0.0, 0.0};
    ryGetColonObjValues(a, v);
    const double first = v[0], step = v[1], last = v[2];
    // Must precede the checks below: whole() accepts infinities and clamp_to_int32 cannot take
    // NaN.
    if (!std::isfinite(first) || !std::isfinite(step) || !std::isfinite(last)) {
        ryErrMsgId(NUMORA::colon::nonFiniteEndpoint{});
    }
    if (!matrix::detail::whole(first) || !matrix::detail::whole(last) || !matrix::detail::whole(step)) {
        ryWarningMsgId(NUMORA::colon::nonIntegerIndex{});
        return ryCountColonObj(a);
    }
    // Endpoints outside int32 are clamped and set errno. Holding the results in 64 bits keeps l -
    // f from overflowing, even between the int32 extremes.
    const std::int64_t f = matrix::detail::clamp_to_int32(first);
    const std::int64_t l = matrix::detail::clamp_to_int32(last);
    const std::int64_t s = matrix::detail::clamp_to_int32(step);
    if (s == 0 || (f < l && s < 0) || (l < f && s > 0)) {
        return 0;
    }
    // The integer division drops an incomplete last step: 1:2:6 gives 5 / 2 + 1 = 3.
    return s > 0 ? static_cast<std::size_t>((l - f) / s + 1) : static_cast<std::size_t>((f - l) / (-s) + 1);
}

void ryColonop_fill_with_doubles(double* out, double count, double first, double step, double last)
{
    // The limit is 2^53, up to which doubles hold every integer; the factor is twice the epsilon
    // ryColonop_size uses for counting.
    matrix::detail::fill_range<double>(out, count, first, step, last, 9007199254740992.0, 4.440892098500626e-16);
}

void ryColonop_fill_with_singles(float* out, double count, double first, double step, double last)
{
    // The limit is 2^24, up to which floats hold every integer; the factor is twice the single
    // epsilon of ryColonop_size.
    matrix::detail::fill_range<float>(out, count, first, step, last, 16777216.0, 2.384185791015625e-07);
}

ryClassID ryGetColonArgs(int nargs, const ryArray* const* args, double* out)
{
    out[3] = 0.0;
    ryClassID cls = ryDOUBLE_CLASS;
    // Nothing is read from args here; out[0..2] stay as the caller left them.
    if (nargs <= 0) {
        ryGetColonArgValues(nargs, out, cls);
        return cls;
    }
    // The first operand that is neither double nor logical sets the class, wherever it stands, so
    // 1:int8(2):5 is an int8 range.
    for (int i = 0; i < nargs; ++i) {
        const int id = args[i]->class_id_;
        if (id != ryDOUBLE_CLASS && id != ryLOGICAL_CLASS) {
            cls = static_cast<ryClassID>(id);
            break;
        }
    }
    if (cls == ryCHAR_CLASS) {
        // A char range needs char at both ends; only a step in the middle may be double instead.
        if (args[0]->class_id_ != ryCHAR_CLASS || args[nargs - 1]->class_id_ != ryCHAR_CLASS) {
            ryErrMsgId("NUMORA:colon:mixedCharOperands", NUMORA::colon::mixedCharOperandsFirstAndLast{});
        }
        if (nargs == 3 && args[1]->class_id_ != ryCHAR_CLASS && args[1]->class_id_ != ryDOUBLE_CLASS) {
            ryErrMsgId("NUMORA:colon:mixedCharOperands", NUMORA::colon::mixedCharOperandsSecond{});
        }
        for (int i = 0; i < nargs; ++i) {
            if (!matrix::detail::real_scalar(args[i])) {
                ryErrMsgId(NUMORA::colon::operandsNotRealScalar{});
            }
        }
    } else if (cls == ryDOUBLE_CLASS) {
        for (int i = 0; i < nargs; ++i) {
            if (!matrix::detail::real_scalar(args[i])) {
                ryErrMsgId(NUMORA::colon::operandsNotRealScalar{});
            }
        }
    } else {
        for (int i = 0; i < nargs; ++i) {
            // Only double may be mixed with the range class here, so a logical operand next to an
            // int8 one raises, although logicals are accepted in a double range.
            if (args[i]->class_id_ != cls && args[i]->class_id_ != ryDOUBLE_CLASS) {
                ryErrMsgId(NUMORA::colon::mixedNonDoubleOperands{});
            }
            if (!matrix::detail::real_scalar(args[i])) {
                ryErrMsgId(NUMORA::colon::operandsNotRealScalar{});
            }
        }
    }
    for (int i = 0; i < nargs && i < 3; ++i) {
        // One empty operand makes the whole range empty. All three values are zeroed, the marker
        // is set and the value checks are skipped. The test comes before the read, which would
        // report an empty operand as 0.0.
        if (matrix::detail::operand_is_empty(args[i])) {
            out[0] = out[1] = out[2] = 0.0;
            out[3] = 1.0;
            return cls;
        }
        out[i] = matrix::detail::operand_scalar(args[i]);
    }
    ryGetColonArgValues(nargs, out, cls);
    return cls;
}

void ryGetColonArgValues(int nargs, double* values, ryClassID cls)
{
    // Only operands actually supplied are checked for whole values; an unfilled third slot is not
    // read.
    const int given = nargs < 0 ? 0 : (nargs > 3 ? 3 : nargs);
    switch (cls) {
    case ryCHAR_CLASS:
        for (int i = 0; i < given; ++i) {
            if (!matrix::detail::whole(values[i])) {
                ryErrMsgId("NUMORA:colon:scalarDoubleMustBeIntegerValued",
                           NUMORA::colon::charOperandsMustBeIntegerValued{});
            }
        }
        break;
    case ryINT8_CLASS:
    case ryUINT8_CLASS:
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
    case ryINT32_CLASS:
    case ryUINT32_CLASS:
        for (int i = 0; i < given; ++i) {
            if (!matrix::detail::whole(values[i])) {
                ryErrMsgId("NUMORA:colon:scalarDoubleMustBeIntegerValued",
                           NUMORA::colon::integerOperandsMustBeIntegerValued{ryArrayClassIDName(cls)});
            }
        }
        break;
    // int64 and uint64 land here with double and single, so their values are not tested for being
    // whole.
    default:
        break;
    }
    // 3:7 arrives as (3, 7) and becomes (3, 1, 7). The old second value must be moved before it is
    // overwritten, and the move must precede the range tests, which read values[2].
    if (nargs == 2) {
        values[2] = values[1];
        values[1] = 1.0;
    }
    double lo = 0, hi = 0;
    switch (cls) {
    case ryINT8_CLASS:
        lo = -128, hi = 127;
        break;
    case ryUINT8_CLASS:
        lo = 0, hi = 255;
        break;
    case ryINT16_CLASS:
        lo = -32768, hi = 32767;
        break;
    case ryUINT16_CLASS:
        lo = 0, hi = 65535;
        break;
    case ryINT32_CLASS:
        lo = -2147483648.0, hi = 2147483647.0;
        break;
    case ryUINT32_CLASS:
        lo = 0, hi = 4294967295.0;
        break;
    case rySINGLE_CLASS:
        using matrix::detail::to_single;
        // An endpoint that is already infinite passes; a finite one that would round to infinity
        // in single raises.
        if (std::isfinite(values[0]) && std::isfinite(values[2]) &&
            (!std::isfinite(to_single(values[0])) || !std::isfinite(to_single(values[2])))) {
            ryErrMsgId(NUMORA::colon::OutOfRange{});
        }
        return;
    default:
        return;
    }
    // NaN fails the range test as well.
    if (!(values[0] >= lo && values[0] <= hi) || !(values[2] >= lo && values[2] <= hi)) {
        ryErrMsgId(NUMORA::colon::OutOfRange{});
    }
}

}  // namespace matrix::detail::noninlined::ry_array_api
