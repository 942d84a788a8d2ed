// The query kernels: "does some element (or pair of elements) satisfy a
// predicate?", answered serially for short ranges and data-parallel with
// cancellation for long ones.
//
// Design. A long range is handed to tbb::parallel_for over a blocked_range of
// the left pointers with the auto_partitioner, inside a task_group_context of
// the call's own. A chunk that finds a match cancels that context, and
// whether the context ended cancelled is the answer: there is no shared flag,
// no atomic and no reduction. The context is isolated, so a call made from
// inside another parallel loop is neither cancelled by it nor cancels it, and
// it captures the caller's floating-point settings so that chunks compare
// under the same rounding and denormal modes as the serial loop.
//
// Grain. The default grain is 16 KiB of the wider operand (16384 bytes
// divided by the larger element size, a complex element counting with both
// parts). The switch-over count is the caller's threshold, or the effective
// grain when the threshold is 0: below it no task, context or allocation is
// made. Callers always pass grain 0.
//
// Cost. A chunk that finds a match cancels and stops. Chunks already running
// elsewhere read the cancellation state every leaf_poll_bytes of the wider
// operand, so a found difference stops every worker within microseconds:
// without the polling, a chunk of an auto-partitioned 10^8-double range ran
// on for up to 0.4 ms (about one call in four with the difference inside the
// first 64 KiB took more than 0.1 ms). The read is one relaxed load per poll;
// at 32 KiB the full scan of 10^8 doubles runs at the speed it has without
// polling (within noise, on one thread and on all cores), while 4 KiB cost
// about 3%. The scheduler starts no further chunk once the group is
// cancelled. The check_for_cancellation tag selects the finer, fixed stride
// of poll_stride pairs instead.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/partitioner.h>
#include <oneapi/tbb/task_group.h>

namespace tgk_util {

namespace perf_options {
// Selects whether chunks poll the cancellation state between blocks of
// elements. Every kernel of the library uses false.
template <bool Check>
struct check_for_cancellation {};
}  // namespace perf_options

namespace detail {

template <class It>
struct indirection_traits;

template <class T>
struct indirection_traits<T*> {
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    static constexpr std::size_t element_size = sizeof(T);
};

// Bytes of the wider operand that one default grain covers.
inline constexpr std::size_t default_grain_bytes = 16384;

template <class... It>
constexpr std::size_t default_grain()
{
    return default_grain_bytes / std::max({indirection_traits<It>::element_size...});
}

// Pairs between two polls of the cancellation state in the polling variant.
inline constexpr std::ptrdiff_t poll_stride = 4096;

// Bytes of the wider operand a chunk scans between two polls otherwise.
inline constexpr std::size_t leaf_poll_bytes = 32768;

template <bool Check, class... It>
constexpr std::ptrdiff_t leaf_stride()
{
    if constexpr (Check) {
        return poll_stride;
    } else {
        return static_cast<std::ptrdiff_t>(leaf_poll_bytes / std::max({indirection_traits<It>::element_size...}));
    }
}

// Pairs tested between two branches: four four-pair steps. Whole blocks are
// skipped by skip_blocks, found by argument-dependent lookup so that a
// predicate can supply a vector scan for its own types; the generic one is
// a plain loop over block_any. Measured on 10^8 doubles on one thread: one
// branch per four scalar pairs ran at 1.27 times the time of memcmp, 128-bit
// vector blocks at 1.12 times, 256-bit vector blocks at memcmp's speed.
inline constexpr std::ptrdiff_t block_pairs = 16;

template <class Pred, class A, class B>
inline bool block_any(const Pred& pred, const A* a, const B* b)
{
    bool any = false;
    for (std::ptrdiff_t j = 0; j < block_pairs; ++j) {
        any |= pred(a[j], b[j]);
    }
    return any;
}

template <class Pred, class A>
inline bool block_any(const Pred& pred, const A* a)
{
    bool any = false;
    for (std::ptrdiff_t j = 0; j < block_pairs; ++j) {
        any |= pred(a[j]);
    }
    return any;
}

// Start of the first whole block of [0, n) that holds a pair for which pred
// is true, or the end of the last whole block.
template <class Pred, class A, class B>
inline std::ptrdiff_t skip_blocks(const Pred& pred, const A* a, const B* b, std::ptrdiff_t n)
{
    std::ptrdiff_t i = 0;
    for (; n - i >= block_pairs; i += block_pairs) {
        if (block_any(pred, a + i, b + i)) {
            break;
        }
    }
    return i;
}

template <class Pred, class A>
inline std::ptrdiff_t skip_blocks(const Pred& pred, const A* a, std::ptrdiff_t n)
{
    std::ptrdiff_t i = 0;
    for (; n - i >= block_pairs; i += block_pairs) {
        if (block_any(pred, a + i)) {
            break;
        }
    }
    return i;
}

// Index of the first i in [start, n) for which test(i) holds, or n: four
// indices a step, the results of a step combined without short-circuit, the
// first match found in index order.
template <class Test>
inline std::ptrdiff_t find_first(std::ptrdiff_t start, std::ptrdiff_t n, const Test& test)
{
    std::ptrdiff_t i = start;
    for (; n - i > 3; i += 4) {
        bool t0 = test(i), t1 = test(i + 1), t2 = test(i + 2), t3 = test(i + 3);
        if (t0 | t1 | t2 | t3) {
            return t0 ? i : t1 ? i + 1 : t2 ? i + 2 : i + 3;
        }
    }
    for (; i < n; ++i) {
        if (test(i)) {
            return i;
        }
    }
    return n;
}

// First i in [0, n) with pred(a[i], b[i]), or n. The answer is that of
// testing one pair at a time.
template <class Pred, class T1, class T2>
inline std::ptrdiff_t scan_binary(const Pred& pred, T1* a, T2* b, std::ptrdiff_t n)
{
    const std::ptrdiff_t start = skip_blocks(pred, static_cast<const T1*>(a), static_cast<const T2*>(b), n);
    return find_first(start, n, [&](std::ptrdiff_t i) { return pred(a[i], b[i]); });
}

// First i in [0, n) with pred(a[i]), or n.
template <class Pred, class T>
inline std::ptrdiff_t scan_unary(const Pred& pred, T* a, std::ptrdiff_t n)
{
    const std::ptrdiff_t start = skip_blocks(pred, static_cast<const T*>(a), n);
    return find_first(start, n, [&](std::ptrdiff_t i) { return pred(a[i]); });
}

// Runs chunk(b, e) over [first, last) data-parallel with grain g; a chunk
// answers whether it found a match. True when some chunk did. Each chunk
// hands its sub-range to chunk in pieces of at most stride elements and
// stops as soon as the group is cancelled.
template <class It, class Chunk>
bool parallel_any(It first, It last, std::size_t g, std::ptrdiff_t stride, const Chunk& chunk)
{
    tbb::task_group_context ctx(tbb::task_group_context::isolated, tbb::task_group_context::fp_settings);
    tbb::parallel_for(
        tbb::blocked_range<It>(first, last, g),
        [&](const tbb::blocked_range<It>& r) {
            for (It b = r.begin(); b < r.end();) {
                if (ctx.is_group_execution_cancelled()) {
                    return;
                }
                const It e = b + std::min<std::ptrdiff_t>(stride, r.end() - b);
                if (chunk(b, e)) {
                    ctx.cancel_group_execution();
                    return;
                }
                b = e;
            }
        },
        tbb::auto_partitioner(), ctx);
    return ctx.is_group_execution_cancelled();
}

// Where the answer is found early, a long range must not cost more on all
// cores than on one. One parallel loop over the whole range spreads the
// workers over all of it: the chunk holding an early match shares the memory
// bandwidth with chunks far behind it, and the work-stealing order takes the
// far halves first. Measured on 10^8 doubles with the first difference at
// 10^6 / 10^7: 2.21 / 12.9 ms on all cores against 0.35 / 6.9 ms on one
// thread, and 6-6.7 us (5.6-6.3x memcmp) for a difference inside the first
// 64 KiB, the task start itself.
//
// So the range is taken in windows from the front: the first
// serial_head_bytes of the wider operand on the calling thread (what one core
// scans in about the time it takes to start the tasks), then parallel windows
// that start at window_bytes and double. A match at position k is found in a
// window that ends before 2k plus the head, in about k over the all-core
// bandwidth plus one task start per window passed; a full scan of 10^8
// doubles crosses ten windows.
inline constexpr std::size_t serial_head_bytes = 131072;
inline constexpr std::size_t window_bytes = 1048576;

// Runs chunk(b, e) over the index range [0, n) in the windows above; true as
// soon as some chunk found a match.
template <class... It, class Chunk>
bool windowed_any(std::ptrdiff_t n, std::size_t g, std::ptrdiff_t stride, const Chunk& chunk)
{
    constexpr std::size_t wide = std::max({indirection_traits<It>::element_size...});
    const std::ptrdiff_t head = std::min<std::ptrdiff_t>(n, static_cast<std::ptrdiff_t>(serial_head_bytes / wide));
    if (chunk(std::ptrdiff_t{0}, head)) {
        return true;
    }
    std::ptrdiff_t done = head;
    std::ptrdiff_t window = static_cast<std::ptrdiff_t>(window_bytes / wide);
    while (done < n) {
        const std::ptrdiff_t w = std::min(window, n - done);
        if (parallel_any(done, done + w, g, stride, chunk)) {
            return true;
        }
        done += w;
        window = window > n / 2 ? n : window * 2;
    }
    return false;
}

}  // namespace detail

// True when pred(first[i], other[i]) holds for some i in [0, last - first).
// other must hold at least last - first elements. grain 0 selects the
// default grain of the pair; threshold 0 selects the effective grain as the
// switch-over count. Negative thresholds are outside the contract.
// Exceptions of the scheduler pass to the caller; the predicate cannot fail.
template <class It1, class It2, class Pred, bool Check>
bool query_binary(It1 first, It1 last, It2 other, Pred pred, std::uint64_t grain,
                  typename detail::indirection_traits<It1>::difference_type threshold,
                  perf_options::check_for_cancellation<Check>)
{
    using diff_t = typename detail::indirection_traits<It1>::difference_type;
    const diff_t n = last - first;
    const std::size_t g = grain != 0 ? static_cast<std::size_t>(grain) : detail::default_grain<It1, It2>();
    const diff_t t = threshold != 0 ? threshold : static_cast<diff_t>(g);
    // An empty range is always serial, so the first-pair test below never
    // reads past it.
    if (n < t || n <= 0) {
        return detail::scan_binary(pred, first, other, n) != n;
    }
    // A range whose first pair already matches never starts the scheduler.
    if (pred(*first, *other)) {
        return true;
    }
    return detail::windowed_any<It1, It2>(n, g, detail::leaf_stride<Check, It1, It2>(),
                                          [&pred, &first, &other](diff_t b, diff_t e) {
        const diff_t m = e - b;
        return detail::scan_binary(pred, first + b, other + b, m) != m;
    });
}

// True when pred(first[i]) holds for some i in [0, last - first); grain and
// threshold as for query_binary, the default grain set by the element size.
template <class It, class Pred, bool Check>
bool query(It first, It last, Pred pred, std::uint64_t grain,
           typename detail::indirection_traits<It>::difference_type threshold,
           perf_options::check_for_cancellation<Check>)
{
    using diff_t = typename detail::indirection_traits<It>::difference_type;
    const diff_t n = last - first;
    const std::size_t g = grain != 0 ? static_cast<std::size_t>(grain) : detail::default_grain<It>();
    const diff_t t = threshold != 0 ? threshold : static_cast<diff_t>(g);
    if (n < t || n <= 0) {
        return detail::scan_unary(pred, first, n) != n;
    }
    return detail::windowed_any<It>(n, g, detail::leaf_stride<Check, It>(), [&pred, &first](diff_t b, diff_t e) {
        const diff_t m = e - b;
        return detail::scan_unary(pred, first + b, m) != m;
    });
}

}  // namespace tgk_util
