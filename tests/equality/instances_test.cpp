// The table of kernel instances against the rules that define the set: one
// orientation per real pair (left type first in the type order, uint8 and
// logical both ways), every complex-left pair, NaN-equal only between
// floating types; and the default grain of each row.
#include <gtest/gtest.h>

#include <complex>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "equality/kernels.h"

namespace {

// The eleven element types in the type order.
template <class T>
constexpr int type_index()
{
    // The returned positions serve as the left and right values in the rows, and the checks below
    // rely on double being 0 and float being 3.
    if constexpr (std::is_same_v<T, double>) return 0;
    else if constexpr (std::is_same_v<T, unsigned long>) return 1;
    else if constexpr (std::is_same_v<T, long>) return 2;
    else if constexpr (std::is_same_v<T, float>) return 3;
    else if constexpr (std::is_same_v<T, unsigned int>) return 4;
    else if constexpr (std::is_same_v<T, int>) return 5;
    else if constexpr (std::is_same_v<T, unsigned short>) return 6;
    else if constexpr (std::is_same_v<T, short>) return 7;
    else if constexpr (std::is_same_v<T, unsigned char>) return 8;
    else if constexpr (std::is_same_v<T, bool>) return 9;
    else {
        // The condition depends on T, so it is checked only when every earlier branch has failed.
        // An unlisted type then stops the build instead of passing as index 10.
        static_assert(std::is_same_v<T, signed char>);
        return 10;
    }
}
// These two must match the numbers type_index returns, because the orientation check makes its one
// exception for this pair.
constexpr int uint8_index = 8;
constexpr int logical_index = 9;

// Strips a complex wrapper so that type_index sees the plain element type; a type without a
// wrapper passes through as real.
template <class T>
struct left_of {
    using type = T;
    static constexpr bool complex = false;
};
template <class T>
struct left_of<std::complex<T>> {
    using type = T;
    static constexpr bool complex = true;
};
// Without this second wrapper the primary template would match, and type_index would reject the
// pair type.
template <class T>
struct left_of<tgk_util::complex_pair<T>> {
    using type = T;
    static constexpr bool complex = true;
};

// The complex flag describes the left operand only; left and right are type_index values.
struct Row {
    bool complex;
    int left;
    int right;
    bool nan_equal;
    std::size_t grain;
    const char* name;
};

using tgk_util::complex_t;
// Each RY_EQ_KERNEL line of the included table becomes one Row. The predicate name is wrapped in
// std::string because == on two literals would compare addresses.
const std::vector<Row> rows = {
#define RY_EQ_KERNEL(S, A, B, P)                                                                                  \
    Row{left_of<A>::complex, type_index<left_of<A>::type>(), type_index<B>(), std::string(#P) == "isequaln", \
        tgk_util::detail::default_grain<A*, B*>(), #A ", " #B ", " #P},
#include "equality/kernel_instances.def"
#undef RY_EQ_KERNEL
};

TEST(KernelInstances, TheTableHoldsExactlyTheSetThatEqualityNeeds)
{
    int real = 0, complex = 0, nan_equal = 0;
    std::set<std::tuple<bool, int, int, bool>> seen;
    for (const Row& r : rows) {
        EXPECT_TRUE(seen.insert({r.complex, r.left, r.right, r.nan_equal}).second) << "repeated: " << r.name;
        // Tested before the complex branch, so a complex NaN-equal row counts here and not among
        // the 121.
        if (r.nan_equal) {
            ++nan_equal;
            EXPECT_TRUE((r.left == 0 || r.left == 3) && (r.right == 0 || r.right == 3)) << r.name;
        } else if (r.complex) {
            ++complex;
        } else {
            ++real;
            const bool uint8_logical = (r.left == uint8_index && r.right == logical_index) ||
                                       (r.left == logical_index && r.right == uint8_index);
            // Index order allows uint8 (8) before logical (9); the exception admits 9 before 8
            // too.
            EXPECT_TRUE(r.left <= r.right || uint8_logical) << "wrong orientation: " << r.name;
        }
    }
    // Eleven types give 11 * 12 / 2 = 66 unordered pairs, and the reversed uint8 and logical pair
    // makes 67. Complex-left rows number 11 * 11 = 121.
    EXPECT_EQ(real, 67);
    EXPECT_EQ(complex, 121);
    EXPECT_EQ(nan_equal, 7);
    // Every unordered real pair has its instance; every complex-left pair too.
    for (int a = 0; a < 11; ++a) {
        for (int b = a; b < 11; ++b) {
            EXPECT_TRUE(seen.count({false, a, b, false})) << a << "," << b;
        }
        // Starts at 0 rather than a, because the complex side is always on the left and both type
        // orders are needed.
        for (int b = 0; b < 11; ++b) {
            EXPECT_TRUE(seen.count({true, a, b, false})) << a << "," << b;
        }
    }
    EXPECT_TRUE(seen.count({false, logical_index, uint8_index, false}));
    // Three real and four complex-left combinations make the 7 counted above. Real float with
    // double is missing because the type order puts double first.
    for (auto [cx, l, r] : {std::tuple{false, 0, 0}, {false, 0, 3}, {false, 3, 3}, {true, 0, 0}, {true, 0, 3},
                            {true, 3, 0}, {true, 3, 3}}) {
        EXPECT_TRUE(seen.count({cx, l, r, true})) << cx << " " << l << "," << r;
    }
}

TEST(KernelInstances, DefaultGrainIsSixteenKibOfTheWiderOperand)
{
    // The complex element takes 2 bytes and the double 8, so the grain is 16384 / 8 = 2048 pairs.
    EXPECT_EQ((tgk_util::detail::default_grain<complex_t<unsigned char>*, double*>()), 2048u);
    EXPECT_EQ((tgk_util::detail::default_grain<complex_t<float>*, unsigned short*>()), 2048u);
    EXPECT_EQ((tgk_util::detail::default_grain<float*, unsigned int*>()), 4096u);
    EXPECT_EQ((tgk_util::detail::default_grain<bool*, signed char*>()), 16384u);
    EXPECT_EQ((tgk_util::detail::default_grain<complex_t<bool>*, signed char*>()), 8192u);
    EXPECT_EQ((tgk_util::detail::default_grain<double*, float*>()), 2048u);
    for (const Row& r : rows) {
        // Indices 0 to 2 are the 8-byte types. Their complex form takes 16 bytes, wider than any
        // right operand, so the grain is 16384 / 16 = 1024.
        if (r.complex && (r.left <= 2)) {
            EXPECT_EQ(r.grain, 1024u) << r.name;
        }
    }
}

}  // namespace
