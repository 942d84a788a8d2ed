// Block move kernels, compiled once per element width.
//
// In-place safety: every element's destination position is at or above its
// source position, and every kernel moves the last element first. A gap is
// filled only after the element or run below it has moved, so it lies above
// every source element still to be read; the final fill region lies above all
// source data.
#include "shape/block_move.h"

#include <boost/container/small_vector.hpp>

#include <cstring>
#include <limits>

#include "core/checked_math.h"

namespace matrix::detail::block_move {
namespace {

std::uint64_t product(const std::uint64_t* dims, std::uint64_t n)
{
    // Callers guarantee the block fits in memory; saturate so that a broken
    // extent list cannot wrap to a small count.
    return checked::saturating_product(dims, static_cast<std::size_t>(n));
}

// Same-width transfer (S == D) or widening (D is Pair<S>).
template <class S, class D>
struct Ops {
    // Known at compile time, so put and move_run keep just the branch that compiles for this S and
    // D: a same-width D has no re member to assign.
    static constexpr bool widening = !std::is_same_v<S, D>;

    static D fill_element(const void* fv)
    {
        // Value initialization makes a null fv mean all-zero bytes. Otherwise sizeof(D) bytes are
        // read, so when widening fv must point at a whole pair, not at one real element.
        D v{};
        if (fv != nullptr) {
            std::memcpy(&v, fv, sizeof(D));
        }
        return v;
    }
    static void put(D* dst, const S* src)
    {
        if constexpr (widening) {
            // The pair is completed in a local before dst is written, because element 0 of an
            // in-place widening has src and dst at the same address. The initializer also supplies
            // the zero im part.
            D v{};
            v.re = *src;
            *dst = v;
        } else {
            *dst = *src;
        }
    }
    // n elements from src to dst, overlap-safe, last first when element-wise.
    static void move_run(const S* src, D* dst, std::uint64_t n)
    {
        if constexpr (widening) {
            // Pair i covers source positions 2i and 2i + 1, so in place an upward loop would
            // overwrite source element 1 with pair 0 before reading it.
            for (std::uint64_t i = n; i-- > 0;) {
                put(dst + i, src + i);
            }
        } else {
            if (n == 1) {
                *dst = *src;
            } else if (n > 1) {
                // Source and destination can overlap in place: with columns growing from 3 to 4
                // rows, column 1 moves from positions 3..5 to 4..6.
                std::memmove(static_cast<void*>(dst), static_cast<const void*>(src), n * sizeof(S));
            }
        }
    }
    static void fill_range(D* dst, std::uint64_t from, std::uint64_t to, const D& v)
    {
        // Does nothing when from is not below to; callers rely on this for extents that did not
        // grow, such as M == m.
        for (std::uint64_t p = from; p < to; ++p) {
            dst[p] = v;
        }
    }

    static void run(const S* src, D* dst, std::uint64_t length, std::uint64_t stride, bool fill, const D& v)
    {
        // At stride 1 there are no gaps between elements, so fill plays no part.
        if (stride == 1) {
            move_run(src, dst, length);
            return;
        }
        // Length 3 and stride 2 send elements 2, 1, 0 to positions 4, 2, 0 and fill 5, 3, 1.
        // Position 2 is written only after source element 2 has left it.
        for (std::uint64_t i = length; i-- > 0;) {
            put(dst + i * stride, src + i);
            if (fill) {
                fill_range(dst, i * stride + 1, (i + 1) * stride, v);
            }
        }
    }

    static void two_d(const S* src, const std::uint64_t* sd, D* dst, const std::uint64_t* dd, bool fill,
                      const void* fv)
    {
        const std::uint64_t m = sd[0], n = sd[1], M = dd[0], N = dd[1];
        // Copied before the first move, so a fill value stored inside the block being re-laid is
        // not overwritten first.
        const D v = fill_element(fv);
        // Growing 2 x 2 to 3 x 3 moves source 2..3 to 3..4 and fills 5, then keeps 0..1 and fills
        // 2; the whole new column 6..8 is filled last.
        for (std::uint64_t j = n; j-- > 0;) {
            move_run(src + j * m, dst + j * M, m);
            if (fill) {
                fill_range(dst, j * M + m, (j + 1) * M, v);
            }
        }
        if (fill) {
            fill_range(dst, n * M, M * N, v);
        }
    }

    static void general(const S* src, const std::uint64_t* sd, D* dst, const std::uint64_t* dd, std::uint64_t ndims,
                        bool fill, const void* fv)
    {
        const std::uint64_t src_count = product(sd, ndims);
        const std::uint64_t dst_count = product(dd, ndims);
        const D v = fill_element(fv);
        // An empty source must leave here, since a zero extent would make ext[j] - 1 wrap below.
        if (src_count == 0) {
            if (fill) {
                fill_range(dst, 0, dst_count, v);
            }
            return;
        }
        boost::container::small_vector<std::uint64_t, 8> ext, str, idx;
        std::uint64_t stride = 1;
        for (std::uint64_t d = 0; d < ndims; ++d) {
            // Extents of 1 add no steps and are dropped, but their destination extent still counts
            // in the stride. Source {2, 1, 3} into {3, 2, 4} gives ext {2, 3} and str {1, 6}.
            if (sd[d] != 1) {
                ext.push_back(sd[d]);
                str.push_back(stride);
            }
            stride *= dd[d];
        }
        // Every source extent is 1, so the single element stays at position 0.
        if (ext.empty()) {
            put(dst, src);
            if (fill) {
                fill_range(dst, 1, dst_count, v);
            }
            return;
        }
        const std::size_t k = ext.size();
        const std::uint64_t length = ext[0];
        const std::uint64_t s = str[0];
        // Destination positions one run covers, including the gap after its last element, which
        // run itself fills.
        const std::uint64_t span = length * s;
        std::uint64_t end = span;
        // The last scratch allocation; a failure up to here leaves the block untouched.
        idx.assign(k, 0);
        // Starts at the last run. In the {2, 1, 3} example end becomes 2 + 2 * 6 = 14, so the
        // first run moved lands at 12..13.
        for (std::size_t j = 1; j < k; ++j) {
            idx[j] = ext[j] - 1;
            end += idx[j] * str[j];
        }
        const S* cursor = src + src_count;
        // The gap above the first run moved reaches the end of the block.
        std::uint64_t above = dst_count;
        for (;;) {
            cursor -= length;
            const std::uint64_t first = end - span;
            run(cursor, dst + first, length, s, fill, v);
            if (fill) {
                // Fills between this run's end and the start of the run moved before it. In the
                // example this covers 14..23, then 8..11, then 2..5.
                fill_range(dst, end, above, v);
            }
            above = first;
            std::size_t j = 1;
            // Counts the run subscripts down like an odometer, keeping end in step so that no
            // position is recomputed from scratch.
            for (; j < k; ++j) {
                if (idx[j] > 0) {
                    --idx[j];
                    end -= str[j];
                    break;
                }
                // This subscript was 0: it goes back to its top value and the next one is borrowed
                // from. When none is left to borrow from, j reaches k and the loop ends.
                idx[j] = ext[j] - 1;
                end += idx[j] * str[j];
            }
            if (j == k) {
                break;
            }
        }
    }

    static void any(const S* src, const std::uint64_t* sd, D* dst, const std::uint64_t* dd, std::uint64_t ndims,
                    bool fill, const void* fv)
    {
        switch (ndims) {
        case 0:
            put(dst, src);
            return;
        case 1: {
            const std::uint64_t n = sd[0], N = dd[0];
            move_run(src, dst, n);
            if (fill) {
                fill_range(dst, n, N, fill_element(fv));
            }
            return;
        }
        case 2:
            two_d(src, sd, dst, dd, fill, fv);
            return;
        default:
            general(src, sd, dst, dd, ndims, fill, fv);
            return;
        }
    }
};

}  // namespace

template <std::size_t W>
void grow(const void* src, const std::uint64_t* sd, void* dst, const std::uint64_t* dd, std::uint64_t ndims,
          bool fill, const void* fv)
{
    using U = Unit<W>;
    Ops<U, U>::any(static_cast<const U*>(src), sd, static_cast<U*>(dst), dd, ndims, fill, fv);
}

template <std::size_t W>
void grow2D(const void* src, const std::uint64_t* sd, void* dst, const std::uint64_t* dd, bool fill, const void* fv)
{
    using U = Unit<W>;
    Ops<U, U>::two_d(static_cast<const U*>(src), sd, static_cast<U*>(dst), dd, fill, fv);
}

template <std::size_t W>
void spreadRun(const void* src, void* dst, std::uint64_t length, std::uint64_t stride, bool fill, const void* fv)
{
    using U = Unit<W>;
    // The fill element is built even when fill is false, so fv must be null or readable in either
    // case.
    Ops<U, U>::run(static_cast<const U*>(src), static_cast<U*>(dst), length, stride, fill,
                   Ops<U, U>::fill_element(fv));
}

template <std::size_t W>
void growToComplex(const void* src, const std::uint64_t* sd, void* dst, const std::uint64_t* dd, std::uint64_t ndims,
                   bool fill, const void* fv)
{
    using U = Unit<W>;
    using P = Pair<U>;
    Ops<U, P>::any(static_cast<const U*>(src), sd, static_cast<P*>(dst), dd, ndims, fill, fv);
}

template <std::size_t W>
void grow2DToComplex(const void* src, const std::uint64_t* sd, void* dst, const std::uint64_t* dd, bool fill,
                     const void* fv)
{
    using U = Unit<W>;
    using P = Pair<U>;
    Ops<U, P>::two_d(static_cast<const U*>(src), sd, static_cast<P*>(dst), dd, fill, fv);
}

// The kernel bodies live in this source file, so a width without an explicit instantiation here
// fails at link time.
#define RY_BLOCK_MOVE_WIDTH(W)                                                                                 \
    template void grow<W>(const void*, const std::uint64_t*, void*, const std::uint64_t*, std::uint64_t, bool, \
                          const void*);                                                                        \
    template void grow2D<W>(const void*, const std::uint64_t*, void*, const std::uint64_t*, bool, const void*); \
    template void spreadRun<W>(const void*, void*, std::uint64_t, std::uint64_t, bool, const void*);
// Widening stops at 16 because its destination elements are twice as wide, 32 bytes at most.
#define RY_BLOCK_MOVE_WIDEN(W)                                                                                  \
    template void growToComplex<W>(const void*, const std::uint64_t*, void*, const std::uint64_t*, std::uint64_t, \
                                   bool, const void*);                                                          \
    template void grow2DToComplex<W>(const void*, const std::uint64_t*, void*, const std::uint64_t*, bool,         \
                                     const void*);
// Keep this list in step with movable_width in the header and with the width switches in
// catenate/data.cpp, which take the addresses of these instances.
RY_BLOCK_MOVE_WIDTH(1)
RY_BLOCK_MOVE_WIDTH(2)
RY_BLOCK_MOVE_WIDTH(4)
RY_BLOCK_MOVE_WIDTH(8)
RY_BLOCK_MOVE_WIDTH(16)
RY_BLOCK_MOVE_WIDTH(32)
RY_BLOCK_MOVE_WIDEN(1)
RY_BLOCK_MOVE_WIDEN(2)
RY_BLOCK_MOVE_WIDEN(4)
RY_BLOCK_MOVE_WIDEN(8)
RY_BLOCK_MOVE_WIDEN(16)
#undef RY_BLOCK_MOVE_WIDTH
#undef RY_BLOCK_MOVE_WIDEN

}  // namespace matrix::detail::block_move
