// The AVX2 kernel set against the baseline set, byte for byte, for every
// class pair: random values and the edges of every rule (halves around each
// bound, the exact limits, NaN, infinities, signed zeros), at every start
// offset so that each edge meets every vector lane and every tail length.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "core/array.h"
#include "data/convert/convert.h"
#include "support/error_id.h"

namespace {

using matrix::detail::convert_buffer_with;
using matrix::detail::convert_isa;

constexpr int classes[] = {ryLOGICAL_CLASS, ryCHAR_CLASS,  ryDOUBLE_CLASS, rySINGLE_CLASS, ryINT8_CLASS,
                           ryUINT8_CLASS,   ryINT16_CLASS, ryUINT16_CLASS, ryINT32_CLASS,  ryUINT32_CLASS,
                           ryINT64_CLASS,   ryUINT64_CLASS};

std::size_t size_of(int c)
{
    return matrix::detail::element_size(c);
}

std::uint64_t next(std::uint64_t& state)
{
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

// Every value where a rule changes: the integer bounds and the halves and
// neighbours around them, powers of two where a half is no longer added or
// the conversion changes form, and the special values.
std::vector<double> edge_values()
{
    std::vector<double> centres = {0.0, 1.0, 2.0, 3.0, 0.5, 1.5, 2.5};
    for (int bits : {7, 8, 15, 16, 23, 24, 31, 32, 52, 53, 63, 64}) {
        const double p = std::ldexp(1.0, bits);
        centres.insert(centres.end(), {p - 1, p, p + 1});
    }
    std::vector<double> out;
    for (double c : centres) {
        for (double d : {-1.0, -0.5, 0.0, 0.5, 1.0}) {
            const double x = c + d;
            for (double v : {x, std::nextafter(x, -INFINITY), std::nextafter(x, INFINITY)}) {
                out.push_back(v);
                out.push_back(-v);
                // The same neighbours in single precision.
                const float f = static_cast<float>(v);
                out.push_back(static_cast<double>(std::nextafter(f, -INFINITY)));
                out.push_back(static_cast<double>(std::nextafter(f, INFINITY)));
                out.push_back(-static_cast<double>(std::nextafter(f, INFINITY)));
            }
        }
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    out.insert(out.end(), {nan, -nan, std::numeric_limits<double>::signaling_NaN(), INFINITY, -INFINITY, -0.0,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest(),
                           std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::min(),
                           0.49999999999999994, -0.49999999999999994});
    return out;
}

// count values of class c as bytes: floating classes take the edges first
// and then random values over 70 binary orders of magnitude (with NaN now
// and then); integer classes take random bit patterns and their bounds.
std::vector<unsigned char> source_bytes(int c, std::size_t count, std::uint64_t seed)
{
    std::vector<unsigned char> bytes(count * size_of(c));
    const std::vector<double> edges = edge_values();
    std::uint64_t state = seed;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint64_t r = next(state);
        unsigned char* p = bytes.data() + i * size_of(c);
        if (c == ryDOUBLE_CLASS || c == rySINGLE_CLASS) {
            double x;
            if (i < edges.size()) {
                x = edges[i];
            } else if (r % 97 == 0) {
                x = std::numeric_limits<double>::quiet_NaN();
            } else {
                const double scale = std::ldexp(1.0, static_cast<int>(r % 70));
                x = (static_cast<double>(r >> 11) / 9007199254740992.0 - 0.5) * scale;
            }
            if (c == ryDOUBLE_CLASS) {
                std::memcpy(p, &x, 8);
            } else {
                const float f = static_cast<float>(x);
                std::memcpy(p, &f, 4);
            }
        } else {
            // Bounds of every width: all zeros, all ones, top bit alone, top
            // bit clear; 64-bit values from 2^63 on with the bits below
            // single and double precision cleared, but for the tie bit and
            // now and then the lowest (ties and just past them); otherwise
            // random bits.
            std::uint64_t v = r;
            const std::uint64_t top = (r >> 3) | (1ull << 63);
            switch (r % 10) {
            case 0: v = 0; break;
            case 1: v = ~0ull; break;
            case 2: v = 1ull << (size_of(c) * 8 - 1); break;
            case 3: v = (1ull << (size_of(c) * 8 - 1)) - 1; break;
            case 4: v = (top & (~0ull << 40)) | (1ull << 39) | (r & 1); break;
            case 5: v = (top & (~0ull << 11)) | (1ull << 10) | (r & 1); break;
            default: break;
            }
            std::memcpy(p, &v, size_of(c));
        }
    }
    return bytes;
}

// Runs one set over count elements at src into a buffer filled with a
// marker byte, and returns the buffer with room for guard bytes past the
// end (which must keep the marker) and whether the kernel raised.
struct run_result {
    std::vector<unsigned char> out;
    std::string error;
};

run_result run_set(convert_isa isa, int dc, const unsigned char* src, int sc, std::size_t count, bool pairs)
{
    const std::size_t out_bytes = count * size_of(dc) * (pairs ? 2 : 1);
    run_result r{std::vector<unsigned char>(out_bytes + 64, 0xA5), {}};
    r.error = test_support::error_id([&] { convert_buffer_with(isa, r.out.data(), dc, src, sc, count, pairs); });
    return r;
}

void compare_sets(int dc, int sc, const std::vector<unsigned char>& src, std::size_t first, std::size_t count,
                  bool pairs)
{
    const unsigned char* s = src.data() + first * size_of(sc);
    const run_result want = run_set(convert_isa::baseline, dc, s, sc, count, pairs);
    const run_result got = run_set(convert_isa::avx2, dc, s, sc, count, pairs);
    ASSERT_EQ(got.error, want.error);
    const std::size_t elem = size_of(dc);
    for (std::size_t k = 0; k < got.out.size(); ++k) {
        if (got.out[k] != want.out[k]) {
            const std::size_t i = k / elem / (pairs ? 2 : 1);
            double x = 0;
            if (sc == ryDOUBLE_CLASS) {
                std::memcpy(&x, s + i * 8, 8);
            } else if (sc == rySINGLE_CLASS) {
                float f;
                std::memcpy(&f, s + i * 4, 4);
                x = f;
            }
            FAIL() << "class " << sc << " to " << dc << (pairs ? " (pairs)" : "") << ", first " << first
                   << ", count " << count << ": byte " << k << " of element " << i << " (value " << x << ")";
        }
    }
    // Nothing past the last element is written.
    for (std::size_t k = got.out.size() - 64; k < got.out.size(); ++k) {
        ASSERT_EQ(got.out[k], 0xA5) << "class " << sc << " to " << dc << " wrote past the end";
    }
}

class KernelSets : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!matrix::detail::convert_isa_supported(convert_isa::avx2)) {
            GTEST_SKIP() << "this CPU has no AVX2";
        }
    }
};

TEST_F(KernelSets, AgreeOnLongRandomBuffersOfEveryPair)
{
    for (int sc : classes) {
        const std::vector<unsigned char> src = source_bytes(sc, 20000, 0x9E3779B97F4A7C15ull + sc);
        for (int dc : classes) {
            for (bool pairs : {false, true}) {
                compare_sets(dc, sc, src, 0, 20000, pairs);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// The edges at every start offset up to two blocks of singles, each with
// every length of the remainder around a block, so that each edge value
// lands in every lane and the tails of every length are taken.
TEST_F(KernelSets, AgreeOnEdgesAtEveryLaneAndTailLength)
{
    for (int sc : classes) {
        const std::size_t count = sc == ryDOUBLE_CLASS || sc == rySINGLE_CLASS ? edge_values().size() : 600;
        const std::vector<unsigned char> src = source_bytes(sc, count, 0xD1B54A32D192ED03ull + sc);
        for (int dc : classes) {
            for (std::size_t first = 0; first < 64; ++first) {
                compare_sets(dc, sc, src, first, count - first, false);
                compare_sets(dc, sc, src, first, first % 40, false);
                if (HasFatalFailure()) {
                    return;
                }
            }
        }
    }
}

// Conversions of more than 32 MiB from a floating class stream their
// results past the cache, after ordinary stores up to the first 32-byte
// boundary of the destination. Each start gives the same bytes.
TEST_F(KernelSets, AgreeWhereLargeConversionsStreamPastTheCache)
{
    constexpr std::size_t count = std::size_t{9} << 19;  // 4.5M values: 36 MiB of doubles
    for (int sc : {ryDOUBLE_CLASS, rySINGLE_CLASS}) {
        const std::vector<unsigned char> src = source_bytes(sc, count, 0x2545F4914F6CDD1Dull + sc);
        for (int dc : {ryINT8_CLASS, ryUINT16_CLASS, ryINT32_CLASS, ryUINT32_CLASS, ryINT64_CLASS, ryUINT64_CLASS}) {
            const std::size_t bytes = count * size_of(dc);
            for (std::size_t shift : {std::size_t{0}, size_of(dc), 3 * size_of(dc)}) {
                std::vector<unsigned char> want(bytes + 64, 0xA5);
                std::vector<unsigned char> got(bytes + 64, 0xA5);
                convert_buffer_with(convert_isa::baseline, want.data() + shift, dc, src.data(), sc, count, false);
                convert_buffer_with(convert_isa::avx2, got.data() + shift, dc, src.data(), sc, count, false);
                ASSERT_TRUE(got == want) << sc << " to " << dc << " at byte " << shift;
            }
        }
    }
}

// The default kernels are one of the two sets: the buffer entry agrees with
// the baseline for the pairs the vector blocks take.
TEST_F(KernelSets, EntryPointAgreesWithTheBaseline)
{
    for (int sc : {ryDOUBLE_CLASS, rySINGLE_CLASS}) {
        const std::vector<unsigned char> src = source_bytes(sc, 4096, 77 + sc);
        for (int dc : classes) {
            if (dc == ryLOGICAL_CLASS) {
                continue;
            }
            std::vector<unsigned char> got(4096 * size_of(dc));
            matrix::detail::noninlined::ry_array_api::ryConvertBufferToType(
                got.data(), static_cast<ryClassID>(dc), src.data(), static_cast<ryClassID>(sc), 4096);
            const run_result want = run_set(convert_isa::baseline, dc, src.data(), sc, 4096, false);
            ASSERT_EQ(std::memcmp(got.data(), want.out.data(), got.size()), 0) << sc << " to " << dc;
        }
    }
}

}  // namespace
