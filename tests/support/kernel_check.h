// The checks that the fuzz target fuzz_kernels runs on every input, and its
// seed corpus; the regression suites of the conversion, text and transpose
// kernels run the same checks over the seeds.
//
// Each fast kernel is held against a plain reference written here from the
// element rules, so that a wrong lane, a wrong tail or a wrong tile shows
// as a difference. The first byte of an input picks the kernel:
//   kind 0  element conversion: byte 1 the source class, byte 2 the
//           destination class, byte 3 bit 0 the (value, 0) pair form; the
//           rest is the source buffer. Every kernel set the CPU has must
//           write the same bytes, and without pairs they must equal the
//           element rule applied one value at a time.
//   kind 1  UTF-8 text: the rest is the text. The string made from it must
//           hold exactly the units ICU's u_strFromUTF8 gives, or fail with
//           "NUMORA:matrix:invalidUTF8" where ICU refuses the text.
//   kind 2  transposes: byte 1 the element size (1, 2, 4, 8 or 16 bytes),
//           bytes 2-3 the row count m; the rest is the m x n source. The
//           result must equal the element-by-element transpose, and so must
//           the in-place transpose of the largest square that fits.
#pragma once
#include <unicode/ustring.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "data/convert/convert.h"
#include "data/text/from_text.h"
#include "except/except.h"
#include "memory/destroy.h"
#include "ry.h"
#include "shape/kernels/permute_kernels.h"

namespace ry_test::kernel_check {

using Bytes = std::vector<std::uint8_t>;

// At most this many source elements per conversion input, so that an input
// stays fast whatever its length.
inline constexpr std::size_t max_elements = 1u << 14;

// The classes a conversion input may name, in the order byte 1 and byte 2
// pick them.
inline constexpr ryClassID conversion_classes[] = {
    ryDOUBLE_CLASS, rySINGLE_CLASS, ryINT8_CLASS,  ryUINT8_CLASS,  ryINT16_CLASS, ryUINT16_CLASS,
    ryINT32_CLASS,  ryUINT32_CLASS, ryINT64_CLASS, ryUINT64_CLASS, ryCHAR_CLASS,  ryLOGICAL_CLASS};

inline std::size_t size_of_class(ryClassID c)
{
    switch (c) {
    case ryDOUBLE_CLASS:
    case ryINT64_CLASS:
    case ryUINT64_CLASS:
        return 8;
    case rySINGLE_CLASS:
    case ryINT32_CLASS:
    case ryUINT32_CLASS:
        return 4;
    case ryINT16_CLASS:
    case ryUINT16_CLASS:
    case ryCHAR_CLASS:
        return 2;
    default:
        return 1;
    }
}

// The floating rule for one destination: its bounds in the source's
// floating type and the magnitude from which values are integral already
// (0 for none).
template <class F, class I>
I floating_to_integer(F x)
{
    constexpr bool is_signed = std::is_signed_v<I>;
    constexpr bool is_single = std::is_same_v<F, float>;
    constexpr int bits = static_cast<int>(sizeof(I) * 8);
    const F lower = is_signed ? static_cast<F>(std::numeric_limits<I>::min()) : F(0);
    F upper;
    F exact = 0;
    if constexpr (bits <= 16) {
        upper = static_cast<F>(std::numeric_limits<I>::max());
    } else if constexpr (bits == 32) {
        upper = is_single ? std::ldexp(F(1), is_signed ? 31 : 32) : static_cast<F>(std::numeric_limits<I>::max());
        exact = is_single ? std::ldexp(F(1), 23) : F(0);
    } else {
        upper = std::ldexp(F(1), is_signed ? 63 : 64);
        exact = std::ldexp(F(1), is_single ? 23 : 52);
    }
    if (x <= lower) {
        return is_signed ? std::numeric_limits<I>::min() : I(0);
    }
    if (x >= upper) {
        return std::numeric_limits<I>::max();
    }
    if (x >= F(0.5)) {
        return static_cast<I>(exact != 0 && x >= exact ? x : x + F(0.5));
    }
    if (is_signed && x <= F(-0.5)) {
        return static_cast<I>(exact != 0 && -x >= exact ? x : x - F(0.5));
    }
    return I(0);
}

template <class S, class I>
I integer_to_integer(S x)
{
    using Wide = std::conditional_t<std::is_signed_v<S>, long long, unsigned long long>;
    const Wide w = static_cast<Wide>(x);
    if constexpr (std::is_signed_v<S> && !std::is_signed_v<I>) {
        if (w < 0) {
            return I(0);
        }
        if (static_cast<unsigned long long>(w) > std::numeric_limits<I>::max()) {
            return std::numeric_limits<I>::max();
        }
        return static_cast<I>(w);
    } else if constexpr (!std::is_signed_v<S> && std::is_signed_v<I>) {
        if (w > static_cast<unsigned long long>(std::numeric_limits<I>::max())) {
            return std::numeric_limits<I>::max();
        }
        return static_cast<I>(w);
    } else {
        if (w < static_cast<Wide>(std::numeric_limits<I>::min())) {
            return std::numeric_limits<I>::min();
        }
        if (w > static_cast<Wide>(std::numeric_limits<I>::max())) {
            return std::numeric_limits<I>::max();
        }
        return static_cast<I>(w);
    }
}

// Calls f with a value of the C++ type that stores class c (char as its
// unsigned 16-bit unit, logical as a byte).
template <class F>
void with_type(ryClassID c, F&& f)
{
    switch (c) {
    case ryDOUBLE_CLASS: f(double{}); break;
    case rySINGLE_CLASS: f(float{}); break;
    case ryINT8_CLASS: f(std::int8_t{}); break;
    case ryUINT8_CLASS: f(std::uint8_t{}); break;
    case ryINT16_CLASS: f(std::int16_t{}); break;
    case ryUINT16_CLASS: f(std::uint16_t{}); break;
    case ryINT32_CLASS: f(std::int32_t{}); break;
    case ryUINT32_CLASS: f(std::uint32_t{}); break;
    case ryINT64_CLASS: f(std::int64_t{}); break;
    case ryUINT64_CLASS: f(std::uint64_t{}); break;
    case ryCHAR_CLASS: f(char16_t{}); break;
    default: f(bool{}); break;
    }
}

// The element rule for one value; false when the value has no result (a
// NaN into logical raises).
template <class S, class D>
bool reference_element(S x, D& out)
{
    constexpr bool src_float = std::is_floating_point_v<S>;
    if constexpr (std::is_same_v<D, bool>) {
        if constexpr (src_float) {
            if (std::isnan(x)) {
                return false;
            }
        }
        out = x != S(0);
    } else if constexpr (std::is_floating_point_v<D>) {
        out = static_cast<D>(x);
    } else if constexpr (std::is_same_v<D, char16_t>) {
        if constexpr (src_float) {
            // Truncated into [0, 65535]; NaN fails every comparison.
            out = !(x > S(0)) ? char16_t{0} : x >= S(65535) ? char16_t{65535} : static_cast<char16_t>(x);
        } else if constexpr (std::is_same_v<S, char16_t>) {
            out = x;
        } else {
            out = static_cast<char16_t>(integer_to_integer<S, std::uint16_t>(x));
        }
    } else if constexpr (src_float) {
        out = floating_to_integer<S, D>(x);
    } else if constexpr (std::is_same_v<S, char16_t>) {
        out = integer_to_integer<std::uint16_t, D>(static_cast<std::uint16_t>(x));
    } else {
        out = integer_to_integer<S, D>(x);
    }
    return true;
}

// Runs one kernel set over the source: the bytes written, or "raised" with
// the identifier when it raised.
struct Run {
    Bytes out;
    std::string raised;
};

inline Run run_conversion(matrix::detail::convert_isa isa, ryClassID dst, const std::uint8_t* src, ryClassID src_cls,
                          std::size_t n, bool pairs)
{
    Run r;
    // Filled with a byte the kernels never leave alone, so a skipped
    // element shows.
    r.out.assign(size_of_class(dst) * n * (pairs ? 2 : 1), 0xA5);
    try {
        matrix::detail::convert_buffer_with(isa, r.out.data(), dst, src, src_cls, n, pairs);
    } catch (const foundation::core::except::IMsgIDException& e) {
        r.raised = e.GetID();
    }
    return r;
}

inline std::string check_conversion(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return "";
    }
    constexpr std::size_t class_count = std::size(conversion_classes);
    const ryClassID src_cls = conversion_classes[data[1] % class_count];
    const ryClassID dst_cls = conversion_classes[data[2] % class_count];
    const bool pairs = (data[3] & 1) != 0 && src_cls != ryLOGICAL_CLASS && dst_cls != ryLOGICAL_CLASS &&
                       src_cls != ryCHAR_CLASS && dst_cls != ryCHAR_CLASS;
    const std::size_t es = size_of_class(src_cls);
    const std::size_t n = std::min((size - 4) / es, max_elements);
    // An aligned copy: the source bytes of an element type, as arrays hold them.
    std::vector<std::uint64_t> source((n * es + 7) / 8 + 1);
    std::memcpy(source.data(), data + 4, n * es);
    const auto* src = reinterpret_cast<const std::uint8_t*>(source.data());

    using matrix::detail::convert_isa;
    const Run base = run_conversion(convert_isa::baseline, dst_cls, src, src_cls, n, pairs);
    if (matrix::detail::convert_isa_supported(convert_isa::avx2)) {
        const Run wide = run_conversion(convert_isa::avx2, dst_cls, src, src_cls, n, pairs);
        if (wide.raised != base.raised) {
            return "the kernel sets disagree on raising: '" + base.raised + "' and '" + wide.raised + "'";
        }
        if (base.raised.empty() && wide.out != base.out) {
            return "the kernel sets wrote different bytes for classes " + std::to_string(src_cls) + " to " +
                   std::to_string(dst_cls);
        }
    }
    // The raw logical bytes of a fuzzed source are not all 0 or 1, and the
    // pair form only interleaves zeros: both are held to the other kernel
    // set only.
    if (pairs || src_cls == ryLOGICAL_CLASS) {
        return "";
    }
    std::string mismatch;
    with_type(src_cls, [&](auto s_tag) {
        using S = decltype(s_tag);
        with_type(dst_cls, [&](auto d_tag) {
            using D = decltype(d_tag);
            bool any_nan = false;
            for (std::size_t i = 0; i < n && mismatch.empty(); ++i) {
                S x;
                std::memcpy(&x, src + i * sizeof(S), sizeof(S));
                D want{};
                if (!reference_element(x, want)) {
                    any_nan = true;
                    continue;
                }
                if (!base.raised.empty()) {
                    continue;
                }
                // Results are compared by their bytes (a logical is one
                // byte, 0 or 1); any NaN matches a NaN.
                const std::uint8_t* got = base.out.data() + i * sizeof(D);
                bool same = std::memcmp(&want, got, sizeof(D)) == 0;
                if constexpr (std::is_floating_point_v<D>) {
                    D g;
                    std::memcpy(&g, got, sizeof(D));
                    same = same || (std::isnan(want) && std::isnan(g));
                }
                if (!same) {
                    mismatch = "element " + std::to_string(i) + " of classes " + std::to_string(src_cls) + " to " +
                               std::to_string(dst_cls) + " differs from the element rule";
                }
            }
            const std::string expected_raise = any_nan ? "NUMORA:nologicalnan" : "";
            if (mismatch.empty() && base.raised != expected_raise) {
                mismatch = "raised '" + base.raised + "' where the rule raises '" + expected_raise + "'";
            }
        });
    });
    return mismatch;
}

inline std::string check_text(const std::uint8_t* data, std::size_t size)
{
    const char* text = reinterpret_cast<const char*>(data + 1);
    const std::size_t n = size - 1;
    std::vector<UChar> want(n + 1);
    UErrorCode err = U_ZERO_ERROR;
    int32_t len = 0;
    u_strFromUTF8(want.data(), static_cast<int32_t>(want.size()), &len, text, static_cast<int32_t>(n), &err);
    const bool icu_refuses = U_FAILURE(err);
    ryArray_tag* a = nullptr;
    try {
        a = matrix::detail::text::create_string_n("UTF-8", text, n);
    } catch (const foundation::core::except::IMsgIDException& e) {
        if (!icu_refuses) {
            return "a text ICU reads raised " + e.GetID();
        }
        return e.GetID() == "NUMORA:matrix:invalidUTF8" ? "" : "a refused text raised " + e.GetID();
    }
    if (a == nullptr) {
        return "";  // memory ran out
    }
    std::string mismatch;
    if (icu_refuses) {
        mismatch = "a text ICU refuses was read";
    } else if (a->class_id_ != ryCHAR_CLASS || !a->dims_inline()) {
        mismatch = "the string is not a char matrix";
    } else {
        const std::uint64_t rows = a->dim0_;
        const std::uint64_t cols = a->dim1_;
        const bool shape_ok = n == 0 ? rows == 0 && cols == 0 : rows == 1 && cols == static_cast<std::uint64_t>(len);
        if (!shape_ok) {
            mismatch = "the string is " + std::to_string(rows) + " x " + std::to_string(cols) + " for " +
                       std::to_string(len) + " units";
        } else if (len > 0 && std::memcmp(a->pdata_, want.data(), static_cast<std::size_t>(len) * sizeof(UChar)) != 0) {
            mismatch = "the units differ from ICU's";
        }
    }
    matrix::destroyArray(a);
    return mismatch;
}

inline constexpr std::size_t transpose_sizes[] = {1, 2, 4, 8, 16};

// "" when out holds the n x m transpose of the m x n elements at src, else
// where it first differs, named after what made it.
inline std::string transpose_difference(const std::string& what, const std::uint8_t* out, const std::uint8_t* src,
                                        std::size_t m, std::size_t n, std::size_t es)
{
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = 0; i < m; ++i) {
            // Source (i, j) of the m x n array is result (j, i) of the n x m one.
            if (std::memcmp(out + (j + i * n) * es, src + (i + j * m) * es, es) != 0) {
                return what + " of " + std::to_string(m) + " x " + std::to_string(n) + " with " + std::to_string(es) +
                       "-byte elements differs at (" + std::to_string(i) + ", " + std::to_string(j) + ")";
            }
        }
    }
    return "";
}

inline std::string check_transpose(const std::uint8_t* data, std::size_t size)
{
    if (size < 4) {
        return "";
    }
    const std::size_t es = transpose_sizes[data[1] % std::size(transpose_sizes)];
    const std::size_t m = 1 + (static_cast<std::size_t>(data[2]) | static_cast<std::size_t>(data[3]) << 8) % 600;
    const std::uint8_t* src = data + 4;
    const std::size_t bytes = size - 4;
    const std::size_t n = bytes / (m * es);
    if (n != 0) {
        Bytes out(m * n * es, 0xA5);
        tgk_permute::Transpose(src, out.data(), m, n, es);
        std::string d = transpose_difference("transpose", out.data(), src, m, n, es);
        if (!d.empty()) {
            return d;
        }
    }
    std::size_t k = 0;
    while ((k + 1) * (k + 1) * es <= bytes) {
        ++k;
    }
    if (k == 0) {
        return "";
    }
    Bytes square(src, src + k * k * es);
    tgk_permute::TransposeInPlace(square.data(), k, es);
    return transpose_difference("in-place transpose", square.data(), src, k, k, es);
}

// "" when every kernel agrees with its reference, else what differed.
inline std::string check_input(const std::uint8_t* data, std::size_t size)
{
    if (size == 0) {
        return "";
    }
    switch (data[0] % 3) {
    case 0: return check_conversion(data, size);
    case 1: return check_text(data, size);
    default: return check_transpose(data, size);
    }
}
inline std::string check_input(const Bytes& input) { return check_input(input.data(), input.size()); }

struct Seed {
    std::string name;
    Bytes input;  // kind byte first
};

template <class T>
void append_values(Bytes& b, std::initializer_list<T> values)
{
    for (T v : values) {
        const auto* p = reinterpret_cast<const std::uint8_t*>(&v);
        b.insert(b.end(), p, p + sizeof(T));
    }
}

inline std::size_t class_index(ryClassID c)
{
    return static_cast<std::size_t>(std::find(std::begin(conversion_classes), std::end(conversion_classes), c) -
                                    std::begin(conversion_classes));
}

inline Seed conversion_seed(const std::string& name, ryClassID src, ryClassID dst, bool pairs, Bytes values)
{
    // The selector bytes go in front of the values (built this way round,
    // GCC 12 sees a false array-bounds overflow in the insert).
    const std::uint8_t head[4] = {0, static_cast<std::uint8_t>(class_index(src)),
                                  static_cast<std::uint8_t>(class_index(dst)), static_cast<std::uint8_t>(pairs ? 1 : 0)};
    values.insert(values.begin(), std::begin(head), std::end(head));
    return {name, std::move(values)};
}

// Seeds of each kind: the edges of the floating rule in both source types
// (halves, bounds, exact limits, infinities, NaN), long enough for every
// vector step and a tail; ASCII, multi-byte and refused texts on both
// sides of the one-pass length; and transposes of every element size at
// odd and tile-sized shapes.
inline std::vector<Seed> seed_inputs()
{
    std::vector<Seed> seeds;
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    Bytes doubles;
    for (int rep = 0; rep < 3; ++rep) {
        append_values<double>(doubles, {0.5, -0.5, 0.49999999999999994, -0.49999999999999994, 1.5, -2.5, 126.5,
                                        127.4, -128.6, 255.5, 32767.5, -32768.5, 65535.49, 2147483646.5,
                                        2147483647.0, -2147483648.7, 4294967294.5, 4503599627370497.0,
                                        -4503599627370497.0, 9223372036854775807.0, 18446744073709551615.0,
                                        inf, -inf, nan, -0.0, 0.0, 1e300, -1e300, 3.7, -3.7, 1e-300});
    }
    const float finf = std::numeric_limits<float>::infinity();
    Bytes singles;
    for (int rep = 0; rep < 3; ++rep) {
        append_values<float>(singles, {0.5F, -0.5F, 0.49999997F, 1.5F, -2.5F, 127.5F, -128.5F, 255.5F, 32767.5F,
                                       65535.5F, 8388609.0F, -8388609.0F, 2147483648.0F, -2147483648.0F,
                                       4294967296.0F, 9.2233720e18F, 1.8446744e19F, finf, -finf,
                                       std::numeric_limits<float>::quiet_NaN(), -0.0F, 3.7F, -3.7F});
    }
    Bytes wide_ints;
    append_values<std::int64_t>(wide_ints, {0, -1, 127, 128, -129, 255, 256, 32767, 32768, 65535, 65536,
                                            2147483647, 2147483648LL, -2147483649LL, 4294967296LL,
                                            std::numeric_limits<std::int64_t>::min(),
                                            std::numeric_limits<std::int64_t>::max(), 9007199254740993LL});
    for (ryClassID dst : {ryINT8_CLASS, ryUINT8_CLASS, ryINT16_CLASS, ryUINT16_CLASS, ryINT32_CLASS, ryUINT32_CLASS,
                          ryINT64_CLASS, ryUINT64_CLASS, rySINGLE_CLASS, ryCHAR_CLASS, ryLOGICAL_CLASS}) {
        const std::string d = std::to_string(static_cast<int>(dst));
        seeds.push_back(conversion_seed("double-to-" + d, ryDOUBLE_CLASS, dst, false, doubles));
        seeds.push_back(conversion_seed("single-to-" + d, rySINGLE_CLASS, dst, false, singles));
        seeds.push_back(conversion_seed("int64-to-" + d, ryINT64_CLASS, dst, false, wide_ints));
        seeds.push_back(conversion_seed("uint64-to-" + d, ryUINT64_CLASS, dst, false, wide_ints));
    }
    seeds.push_back(conversion_seed("double-to-double-pairs", ryDOUBLE_CLASS, ryDOUBLE_CLASS, true, doubles));
    seeds.push_back(conversion_seed("int32-to-double", ryINT32_CLASS, ryDOUBLE_CLASS, false, wide_ints));

    auto text_seed = [&](const std::string& name, const std::string& text) {
        Bytes b(text.begin(), text.end());
        b.insert(b.begin(), std::uint8_t{1});
        seeds.push_back({name, std::move(b)});
    };
    text_seed("empty", "");
    text_seed("ascii-16", "abcdefghijklmnop");
    text_seed("ascii-odd", "abcdefghijklmnopqrstuvw\x7f");
    text_seed("ascii-with-nul", std::string("ab\0cd", 5));
    text_seed("mixed", "text with \xce\xbc and \xe4\xb8\xad and \xf0\x9f\x98\x80.");
    text_seed("refused-byte", "abc\xff" "def");
    text_seed("refused-surrogate", "\xed\xa0\x80");
    text_seed("refused-overlong", "\xc0\xaf");
    text_seed("refused-truncated", "abcdefghijklmnopq\xe4\xb8");
    std::string long_mixed;
    while (long_mixed.size() < 5000) {
        long_mixed += "long text \xce\xbc\xe4\xb8\xad ";
    }
    text_seed("long-mixed", long_mixed);
    text_seed("long-refused", long_mixed + "\xff");
    text_seed("long-ascii", std::string(5000, 'x'));

    for (std::size_t s = 0; s < std::size(transpose_sizes); ++s) {
        for (std::size_t m : {std::size_t{1}, std::size_t{7}, std::size_t{16}, std::size_t{33}}) {
            Bytes b{2, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>((m - 1) & 0xFF),
                    static_cast<std::uint8_t>((m - 1) >> 8)};
            const std::size_t bytes = m * (m + 3) * transpose_sizes[s];
            for (std::size_t i = 0; i < bytes; ++i) {
                b.push_back(static_cast<std::uint8_t>(i * 131 + 7));
            }
            seeds.push_back({"transpose-" + std::to_string(transpose_sizes[s]) + "-" + std::to_string(m), b});
        }
    }
    return seeds;
}

// The seeds of one kind (0, 1 or 2), each also cut short at a spread of
// lengths, so that every vector tail and every truncated sequence is seen.
inline std::vector<Seed> seeds_with_cuts(int kind)
{
    std::vector<Seed> out;
    for (const Seed& s : seed_inputs()) {
        if (s.input[0] % 3 != kind) {
            continue;
        }
        const std::size_t n = s.input.size();
        const std::size_t step = n <= 1024 ? 1 : n / 512;
        for (std::size_t cut = 1; cut < n; cut += step) {
            out.push_back({s.name + " cut at " + std::to_string(cut),
                           Bytes(s.input.begin(), s.input.begin() + static_cast<std::ptrdiff_t>(cut))});
        }
        out.push_back(s);
    }
    return out;
}

}  // namespace ry_test::kernel_check
