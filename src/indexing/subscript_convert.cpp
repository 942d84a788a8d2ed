// Subscript value conversion.
//
// The hot loops test the whole subscript for validity with a branch-free
// accumulator and convert as they go; only when the accumulator says that
// some element was bad does a second, element-by-element pass find the first
// offending one and raise the exact error for it. A float reaches an integer
// conversion only after it is known to lie in [1, 2^48 - 1].
#include "indexing/subscript_convert.h"

#include <sys/mman.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include "core/array.h"
#include "shape/colon_values.h"
#include "errors/raise.h"
#include "memory/alloc_list.h"

namespace matrix::indexing {
using matrix::detail::noninlined::ry_array_api::ryFreeEx;
using matrix::detail::noninlined::ry_array_api::ryMallocExCheck;
namespace {

constexpr double max_index_d = 281474976710655.0;  // 2^48 - 1, exact in double
constexpr double two52 = 4503599627370496.0;
constexpr float two23f = 8388608.0f;

// The handler's throws never return; the abort keeps a broken override from
// running on with a bad index.
[[noreturn]] void invalid(const BadSubscriptHandler& h)
{
    h.ThrowInvalidIndexError();
    std::abort();
}
[[noreturn]] void too_large(const BadSubscriptHandler& h)
{
    h.ThrowIndexTooLargeOrIndexExceedsDimension(IndicesType::Numeric);
    std::abort();
}

// Owns a position block until it is handed to a SubscriptIndices.
struct PositionBlock {
    std::size_t* p;
    explicit PositionBlock(std::size_t n) : p(allocate_positions(n)) {}
    ~PositionBlock() { ryFreeEx(p); }
    PositionBlock(const PositionBlock&) = delete;
    PositionBlock& operator=(const PositionBlock&) = delete;
};

// --- per-type value rules -------------------------------------------------------------------
// Each rule: ok(v) says whether v is a valid index; index(v) is its value
// (only called when ok); report(v, h) raises the right error for a bad v.

template <class T>
struct UnsignedRule {  // uint8, uint16, uint32, char: 0 is the only bad value
    static bool ok(T v) { return v != 0; }
    static std::size_t index(T v) { return v; }
    [[noreturn]] static void report(T, const BadSubscriptHandler& h) { invalid(h); }
};

template <class T>
struct SignedRule {  // int8, int16, int32: every value fits, <= 0 is bad
    static bool ok(T v) { return v > 0; }
    static std::size_t index(T v) { return static_cast<std::size_t>(v); }
    [[noreturn]] static void report(T, const BadSubscriptHandler& h) { invalid(h); }
};

struct Int64Rule {
    static bool ok(std::int64_t v) { return v > 0 && v <= static_cast<std::int64_t>(max_index); }
    static std::size_t index(std::int64_t v) { return static_cast<std::size_t>(v); }
    [[noreturn]] static void report(std::int64_t v, const BadSubscriptHandler& h)
    {
        int64ToIndex(v, h);
        invalid(h);  // not reached: v was bad
    }
};

struct UInt64Rule {
    static bool ok(std::uint64_t v) { return v != 0 && v <= max_index; }
    static std::size_t index(std::uint64_t v) { return v; }
    [[noreturn]] static void report(std::uint64_t v, const BadSubscriptHandler& h)
    {
        uint64ToIndex(v, h);
        invalid(h);
    }
};

struct DoubleRule {
    // In range and integral; the comparison is false for NaN.
    static bool ok(double v)
    {
        if (!(v >= 1.0 && v <= max_index_d)) {
            return false;
        }
        return static_cast<double>(static_cast<std::int64_t>(v)) == v;
    }
    static std::size_t index(double v) { return static_cast<std::size_t>(static_cast<std::int64_t>(v)); }
    [[noreturn]] static void report(double v, const BadSubscriptHandler& h)
    {
        doubleToIndex(v, h);
        invalid(h);
    }
};

struct SingleRule {
    static bool ok(float v)
    {
        if (!(v >= 1.0f && static_cast<double>(v) <= max_index_d)) {
            return false;
        }
        return static_cast<float>(static_cast<std::int64_t>(v)) == v;
    }
    static std::size_t index(float v) { return static_cast<std::size_t>(static_cast<std::int64_t>(v)); }
    [[noreturn]] static void report(float v, const BadSubscriptHandler& h)
    {
        singleToIndex(v, h);
        invalid(h);
    }
};

// One pass: positions and the largest index. Returns the largest index (0
// when some element was bad: then the caller rescans).
template <class T, class Rule>
std::size_t convert_loop(const T* src, std::size_t n, std::size_t* out, bool& all_ok)
{
    std::size_t largest = 0;
    bool ok = true;
    for (std::size_t i = 0; i < n; ++i) {
        const T v = src[i];
        const bool good = Rule::ok(v);
        ok &= good;
        const std::size_t idx = good ? Rule::index(v) : 1;
        out[i] = idx - 1;
        largest = idx > largest ? idx : largest;
    }
    all_ok = ok;
    return largest;
}

// Doubles, the common subscript class, get a loop the vectorizer can take
// whole: adding 2^52 to a value in [1, 2^48) leaves its integer part in the
// low mantissa bits exactly when the value is integral (the sum rounds
// otherwise), so range, integrality and the conversion are three adds and
// compares on packed doubles, and the largest value is a packed max. The AVX2
// build of the loop is chosen at the first conversion where the processor
// has it (never by a resolver run at load, which would run before a
// sanitizer's runtime has started). Measured on 10^7 subscripts: about 2.5
// times the scalar loop's speed.
[[gnu::always_inline]] inline std::size_t convert_doubles_body(const double* src, std::size_t n, std::size_t* out,
                                                             bool& all_ok)
{
    constexpr double magic = 4503599627370496.0;  // 2^52
    constexpr std::uint64_t magic_bits = 0x4330000000000000ull;
    double largest = 0.0;
    std::uint64_t bad = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const double v = src[i];
        const double t = v + magic;
        const bool good = (v >= 1.0) & (v <= max_index_d) & ((t - magic) == v);
        bad |= good ? 0u : 1u;
        out[i] = (std::bit_cast<std::uint64_t>(t) - magic_bits) - 1;
        const double kept = good ? v : 0.0;
        largest = largest > kept ? largest : kept;
    }
    all_ok = bad == 0;
    return static_cast<std::size_t>(largest);
}

std::size_t convert_doubles_default(const double* src, std::size_t n, std::size_t* out, bool& all_ok)
{
    return convert_doubles_body(src, n, out, all_ok);
}

#if defined(__x86_64__) || defined(__i386__)
[[gnu::target("avx2")]] std::size_t convert_doubles_avx2(const double* src, std::size_t n, std::size_t* out,
                                                         bool& all_ok)
{
    return convert_doubles_body(src, n, out, all_ok);
}
#endif

using DoublesKernel = std::size_t (*)(const double*, std::size_t, std::size_t*, bool&);

DoublesKernel choose_doubles_kernel()
{
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        return &convert_doubles_avx2;
    }
#endif
    return &convert_doubles_default;
}

std::size_t convert_doubles(const double* src, std::size_t n, std::size_t* out, bool& all_ok)
{
    static const DoublesKernel kernel = choose_doubles_kernel();
    return kernel(src, n, out, all_ok);
}

template <>
std::size_t convert_loop<double, DoubleRule>(const double* src, std::size_t n, std::size_t* out, bool& all_ok)
{
    return convert_doubles(src, n, out, all_ok);
}

template <class T, class Rule>
SubscriptIndices convert_all(const void* data, std::size_t n, const BadSubscriptHandler& h)
{
    const T* src = static_cast<const T*>(data);
    PositionBlock block(n);
    bool ok = true;
    const std::size_t largest = convert_loop<T, Rule>(src, n, block.p, ok);
    if (!ok) {
        for (std::size_t i = 0; i < n; ++i) {
            if (!Rule::ok(src[i])) {
                Rule::report(src[i], h);
            }
        }
    }
    return SubscriptIndices(n, largest, block.p);
}

template <class T, class Rule>
std::size_t convert_first(const void* data, const BadSubscriptHandler& h)
{
    T v;
    std::memcpy(&v, data, sizeof v);
    if (!Rule::ok(v)) {
        Rule::report(v, h);
    }
    return Rule::index(v);
}

// The per-class validity table: how the elements of each class are read.
using ListConverter = SubscriptIndices (*)(const void*, std::size_t, const BadSubscriptHandler&);
using ScalarConverter = std::size_t (*)(const void*, const BadSubscriptHandler&);
struct ClassRule {
    ListConverter list;
    ScalarConverter scalar;
};
// The value rule of an element type.
template <class T>
constexpr ClassRule rule_of()
{
    if constexpr (std::is_same_v<T, double>) {
        return {&convert_all<T, DoubleRule>, &convert_first<T, DoubleRule>};
    } else if constexpr (std::is_same_v<T, float>) {
        return {&convert_all<T, SingleRule>, &convert_first<T, SingleRule>};
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        return {&convert_all<T, Int64Rule>, &convert_first<T, Int64Rule>};
    } else if constexpr (std::is_same_v<T, std::uint64_t>) {
        return {&convert_all<T, UInt64Rule>, &convert_first<T, UInt64Rule>};
    } else if constexpr (std::is_signed_v<T>) {
        return {&convert_all<T, SignedRule<T>>, &convert_first<T, SignedRule<T>>};
    } else {
        return {&convert_all<T, UnsignedRule<T>>, &convert_first<T, UnsignedRule<T>>};
    }
}

// Numbers and text are read as index values by their element type; a
// logical subscript is a mask, with rules of its own, and the other classes
// hold no index values.
constexpr bool kind_has_index_values(matrix::detail::ClassKind k)
{
    return k == matrix::detail::ClassKind::number || k == matrix::detail::ClassKind::text;
}

using ClassRules = std::array<ClassRule, matrix::detail::class_count>;

// Only the element types of classes with index values get a rule built.
template <int id, class T>
constexpr void add_rule(ClassRules& t)
{
    if constexpr (kind_has_index_values(matrix::detail::class_kind(id))) {
        t[id] = rule_of<T>();
    }
}

constexpr ClassRules class_rules = [] {
    ClassRules t{};
#define RY_NUMERIC_CLASS(enumerator, type, stem, c_type, c_complex_type) add_rule<enumerator, type>(t);
#define RY_FLAT_CLASS(enumerator, type) add_rule<enumerator, type>(t);
#include "core/classes.def"
    return t;
}();

const ClassRule* rule_for(const ryArray_tag* s)
{
    const int c = s->class_id_;
    return (matrix::detail::has_class_row(c) && class_rules[static_cast<std::size_t>(c)].list != nullptr)
               ? &class_rules[static_cast<std::size_t>(c)]
               : nullptr;
}

const std::uint64_t* sparse_ir(const ryArray_tag* s) { return static_cast<const std::uint64_t*>(s->word1_); }
const std::uint64_t* sparse_jc(const ryArray_tag* s) { return static_cast<const std::uint64_t*>(s->word2_); }
std::uint64_t sparse_stored(const ryArray_tag* s)
{
    const std::uint64_t* jc = sparse_jc(s);
    return jc != nullptr ? jc[s->get_n()] : 0;
}

// A position vector is written once, front to back, right after it is
// allocated: with 4 KiB pages a fresh 80 MB block costs about 20,000 page
// faults (77 ms measured), more than converting the subscript; huge pages
// bring that to about 11 ms. Below 4 MiB the hint is not worth a system call.
void advise_huge_pages(void* p, std::size_t bytes)
{
    constexpr std::size_t threshold = std::size_t{4} << 20;
    constexpr std::uintptr_t huge = std::uintptr_t{2} << 20;
    if (bytes < threshold) {
        return;
    }
    const auto begin = (reinterpret_cast<std::uintptr_t>(p) + huge - 1) & ~(huge - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(p) + bytes) & ~(huge - 1);
    if (end > begin) {
        ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
    }
}

}  // namespace

SubscriptIndices::~SubscriptIndices() { ryFreeEx(indices); }

std::size_t* allocate_positions(std::size_t n)
{
    if (n == 0) {
        return nullptr;
    }
    if (n > SIZE_MAX / sizeof(std::size_t)) {
        matrix::detail::throw_legacy_bad_alloc();
    }
    const std::size_t bytes = n * sizeof(std::size_t);
    void* p = ryMallocExCheck(bytes);
    if (p == nullptr) {
        // Outside library mode the allocator answers NULL; a subscript that
        // cannot be described is still an error.
        matrix::detail::throw_legacy_bad_alloc();
    }
    advise_huge_pages(p, bytes);
    return static_cast<std::size_t*>(p);
}

bool classHasIndexValues(int class_id)
{
    return matrix::detail::has_class_row(class_id) && class_rules[static_cast<std::size_t>(class_id)].list != nullptr;
}

namespace {
// The float rule: the fast path is an in-range integral value; otherwise, in
// this order, non-finite, fractional (magnitudes of integral_from and more
// are integral), not positive (-0 included) are invalid, the rest too large.
// The range is tested before the value is converted to an integer.
template <class F>
std::size_t floatToIndex(F x, F integral_from, const BadSubscriptHandler& h)
{
    if (x >= F(1) && static_cast<double>(x) <= max_index_d) {
        const auto i = static_cast<std::int64_t>(x);
        if (static_cast<F>(i) == x) {
            return static_cast<std::size_t>(i);
        }
        invalid(h);
    }
    if (!std::isfinite(x) || (std::fabs(x) < integral_from && x != std::trunc(x)) || x <= F(0)) {
        invalid(h);
    }
    too_large(h);
}
}  // namespace

std::size_t doubleToIndex(double x, const BadSubscriptHandler& h) { return floatToIndex<double>(x, two52, h); }

std::size_t singleToIndex(float x, const BadSubscriptHandler& h) { return floatToIndex<float>(x, two23f, h); }

std::size_t int64ToIndex(std::int64_t x, const BadSubscriptHandler& h)
{
    if (x <= 0) {
        invalid(h);
    }
    if (static_cast<std::uint64_t>(x) > max_index) {
        too_large(h);
    }
    return static_cast<std::size_t>(x);
}

std::size_t uint64ToIndex(std::uint64_t x, const BadSubscriptHandler& h)
{
    if (x == 0) {
        invalid(h);
    }
    if (x > max_index) {
        too_large(h);
    }
    return x;
}

SubscriptIndices numericSubscriptToIndices(const ryArray_tag* s, const BadSubscriptHandler& h)
{
    if (s->is_complex()) {
        invalid(h);
    }
    std::uint64_t n = s->numel();
    if (s->is_sparse()) {
        // An unstored element is a zero index.
        if (sparse_stored(s) != n) {
            invalid(h);
        }
    }
    const ClassRule* r = rule_for(s);
    if (n == 0 || r == nullptr) {
        return {};
    }
    return r->list(s->pdata_, n, h);
}

SubscriptIndices logicalMaskToIndices(const ryArray_tag* s, const BadSubscriptHandler& h)
{
    if (!s->is_sparse()) {
        const std::uint64_t n = s->numel();
        if (n == 0 || s->pdata_ == nullptr) {
            return {};
        }
        const auto* b = static_cast<const std::uint8_t*>(s->pdata_);
        std::size_t t = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            t += b[i] != 0 ? 1 : 0;
        }
        if (t == 0) {
            return {};
        }
        PositionBlock block(t);
        std::size_t k = 0;
        std::uint64_t i = 0;
        for (; k < t; ++i) {
            block.p[k] = i;
            k += b[i] != 0 ? 1 : 0;
        }
        const std::size_t last = block.p[t - 1];
        return SubscriptIndices(t, last + 1, block.p);
    }
    const std::uint64_t m = s->get_m();
    const std::uint64_t ncols = s->get_n();
    if (m == 0 || ncols == 0) {
        return {};
    }
    const std::uint64_t* jc = sparse_jc(s);
    const std::uint64_t* ir = sparse_ir(s);
    const std::uint64_t nnz = jc[ncols];
    if (nnz == 0) {
        return {};
    }
    // Columns from c on hold positions beyond the largest index.
    const std::uint64_t c = max_index / m + 1;
    if (c < ncols && jc[c] != nnz) {
        h.ThrowIndexTooLargeOrIndexExceedsDimension(IndicesType::Logical);
    }
    PositionBlock block(nnz);
    std::size_t k = 0;
    for (std::uint64_t j = 0; j < ncols && k < nnz; ++j) {
        for (std::uint64_t e = jc[j]; e < jc[j + 1]; ++e) {
            block.p[k++] = ir[e] + j * m;
        }
    }
    const std::uint64_t needed = block.p[nnz - 1] + 1;
    if (needed > max_index) {
        if (h.IsThrowIndexExceedsDimension()) {
            h.ThrowIndexExceedsDimensionsError(IndicesType::Logical);
        }
        h.ThrowIndexTooLargeError();
    }
    return SubscriptIndices(nnz, needed, block.p);
}

std::size_t scalarSubscriptToIndex(const ryArray_tag* s, const BadSubscriptHandler& h)
{
    if (s->is_complex()) {
        invalid(h);
    }
    if (s->is_sparse()) {
        const std::uint64_t* jc = sparse_jc(s);
        const std::uint64_t* ir = sparse_ir(s);
        if (jc == nullptr || jc[1] == 0 || ir[0] != 0) {
            invalid(h);
        }
    }
    const ClassRule* r = rule_for(s);
    if (r == nullptr || s->pdata_ == nullptr) {
        return 0;
    }
    return r->scalar(s->pdata_, h);
}

std::size_t firstTrueIndex(const ryArray_tag* s, const BadSubscriptHandler& h)
{
    if (!s->is_sparse()) {
        const std::uint64_t n = s->numel();
        const auto* b = static_cast<const std::uint8_t*>(s->pdata_);
        for (std::uint64_t i = 0; i < n && b != nullptr; ++i) {
            if (b[i] != 0) {
                return i + 1;
            }
        }
        return 0;
    }
    const std::uint64_t m = s->get_m();
    const std::uint64_t ncols = s->get_n();
    const std::uint64_t* jc = sparse_jc(s);
    if (m == 0 || ncols == 0 || jc == nullptr || jc[ncols] == 0) {
        return 0;
    }
    std::uint64_t j = 0;
    while (jc[j + 1] == 0) {
        ++j;
    }
    const std::uint64_t r = sparse_ir(s)[0];
    if (j > max_index / m || j * m >= max_index - r) {
        h.ThrowIndexTooLargeOrIndexExceedsDimension(IndicesType::Logical);
    }
    return r + j * m + 1;
}

std::size_t colonObjectToIndex(const ryArray_tag* s, const BadSubscriptHandler& h)
{
    double v[3] = {0.0, 0.0, 0.0};
    matrix::detail::noninlined::ry_array_api::ryGetColonObjValues(s, v);
    return doubleToIndex(v[0], h);
}

}  // namespace matrix::indexing
