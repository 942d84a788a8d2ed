#include "shape/kernels/permute_kernels.h"

#include <oneapi/tbb/blocked_range.h>
#include <oneapi/tbb/blocked_range2d.h>
#include <oneapi/tbb/global_control.h>
#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <emmintrin.h>
#include <xmmintrin.h>
#include <vector>

#include "shape/kernels/tile_strips.h"
#include "shape/kernels/tile_strips_impl.h"

namespace tgk_permute {
namespace {

constexpr std::size_t line = 64;
// Bytes ahead in a source column that a tile's gather prefetches.
constexpr std::size_t prefetch_distance = 8 * line;

std::atomic<std::size_t> stream_threshold{stream_bytes};

// A tile of L x L elements, L = line / E, in line-pitch L1 buffers.
template <std::size_t E>
struct Tile {
    static constexpr std::size_t L = line / E;
    alignas(64) unsigned char in[L * line];
    alignas(64) unsigned char out[L * line];

    // in row c = source column j0 + c, elements i0 .. i0 + L. The same lines
    // a few tiles further down the columns are prefetched: the walk reads L
    // columns at once, more streams than the hardware prefetcher follows.
    void gather(const unsigned char* src, std::size_t lds_bytes)
    {
        for (std::size_t c = 0; c < L; ++c) {
            _mm_prefetch(reinterpret_cast<const char*>(src + c * lds_bytes + prefetch_distance), _MM_HINT_T0);
            std::memcpy(in + c * line, src + c * lds_bytes, line);
        }
    }
    void transpose() { NarrowTile<E>::move(in, line, out, line); }
    // out row r = destination column i0 + r, elements j0 .. j0 + L.
    void scatter(unsigned char* dst, std::size_t ldd_bytes) const
    {
        for (std::size_t r = 0; r < L; ++r) {
            std::memcpy(dst + r * ldd_bytes, out + r * line, line);
        }
    }
    // The same with non-temporal stores where a row is line aligned: a
    // destination far larger than the caches is then written without being
    // read for ownership first, as a large memcpy writes.
    void scatter_stream(unsigned char* dst, std::size_t ldd_bytes) const
    {
        for (std::size_t r = 0; r < L; ++r) {
            unsigned char* d = dst + r * ldd_bytes;
            if ((reinterpret_cast<std::uintptr_t>(d) & (line - 1)) != 0) {
                std::memcpy(d, out + r * line, line);
                continue;
            }
            for (std::size_t b = 0; b < line; b += 16) {
                _mm_stream_si128(reinterpret_cast<__m128i*>(d + b),
                                 _mm_load_si128(reinterpret_cast<const __m128i*>(out + r * line + b)));
            }
        }
    }
};

// Elements (i, j) for i in [i0, i1), j in [j0, j1) one at a time (tile edges
// and element sizes without a register kernel). Inlined, so that a caller
// with a fixed width moves each element as one load and store.
[[gnu::always_inline]] inline void transpose_bytes(const unsigned char* src, std::size_t lds, unsigned char* dst,
                                                   std::size_t ldd, std::size_t i0, std::size_t i1, std::size_t j0,
                                                   std::size_t j1, std::size_t e)
{
    constexpr std::size_t b = 16;
    for (std::size_t jj = j0; jj < j1; jj += b) {
        const std::size_t je = std::min(j1, jj + b);
        for (std::size_t ii = i0; ii < i1; ii += b) {
            const std::size_t ie = std::min(i1, ii + b);
            for (std::size_t i = ii; i < ie; ++i) {
                unsigned char* d = dst + (jj + i * ldd) * e;
                const unsigned char* s = src + (i + jj * lds) * e;
                for (std::size_t j = jj; j < je; ++j, d += e, s += lds * e) {
                    std::memcpy(d, s, e);
                }
            }
        }
    }
}

// Two-level blocking for destinations written with non-temporal stores (8 and
// 16-byte elements): an S x S block (S * E = 256 bytes, 8 KiB in all) is
// transposed from the source through register squares into an L1 buffer,
// then written out as S runs of four whole lines each. Blocks walk down a
// strip of S source columns, and the next block's lines (the same columns,
// the next 256 bytes) are prefetched while the current one is transposed:
// S interleaved column streams are more than the hardware prefetcher
// follows. Measured on the build machine (one thread, 8k x 8k doubles,
// medians of 11 in one process): about 1.4x the one-line tiles below; 512-byte
// runs, prefetching two or more blocks ahead, page-sized regions of blocks
// and walking the destination order instead were all slower.
template <std::size_t E>
struct Block {
    static constexpr std::size_t S = 256 / E;
    static constexpr std::size_t K = 16 / E;
    alignas(64) unsigned char buf[S * S * E];

    // buf row r (destination column i + r) receives source row i + r,
    // columns j .. j + S. `next` is the source block after this one.
    void load(const unsigned char* src, std::size_t lds_bytes, const unsigned char* next)
    {
        constexpr std::size_t pitch = S * E;
        for (std::size_t c = 0; c < S; c += K) {
            for (std::size_t k = 0; k < K; ++k) {
                const unsigned char* p = next + (c + k) * lds_bytes;
                for (std::size_t b = 0; b < pitch; b += line) {
                    _mm_prefetch(reinterpret_cast<const char*>(p + b), _MM_HINT_T0);
                }
            }
            for (std::size_t r = 0; r < S; r += K) {
                __m128i x[K];
                for (std::size_t k = 0; k < K; ++k) {
                    x[k] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + (c + k) * lds_bytes + r * E));
                }
                shuffle_square<E>(x);
                for (std::size_t k = 0; k < K; ++k) {
                    _mm_store_si128(reinterpret_cast<__m128i*>(buf + (r + k) * pitch + c * E), x[k]);
                }
            }
        }
    }
    void store(unsigned char* dst, std::size_t ldd_bytes) const
    {
        constexpr std::size_t pitch = S * E;
        for (std::size_t r = 0; r < S; ++r) {
            unsigned char* d = dst + r * ldd_bytes;
            const unsigned char* s = buf + r * pitch;
            if ((reinterpret_cast<std::uintptr_t>(d) & 15) == 0) {
                for (std::size_t b = 0; b < pitch; b += 16) {
                    _mm_stream_si128(reinterpret_cast<__m128i*>(d + b),
                                     _mm_load_si128(reinterpret_cast<const __m128i*>(s + b)));
                }
            } else {
                std::memcpy(d, s, pitch);
            }
        }
    }
};

// A 16 x 16 tile of 4-byte elements reads 16 source lines and writes 16
// destination lines. Where a stride is a multiple of this many bytes, those
// lines fall into at most two sets of the 8-way first-level cache, and only
// the whole-tile kernel (each line read and written at once) keeps them; at
// other strides the paired squares, with fewer shuffles and no spills, are
// faster. Measured on the build machine, one thread, times memcpy, whole
// tile / paired: 1000 x 777 2.1 / 1.6, 3000 x 3000 1.9-2.9 / 1.5-1.6,
// 768 x 768 2.0-2.4 / 1.8-2.0, 256 x 256 2.5 / 2.0; 512 x 512 (2048-byte
// strides) 2.3 / 2.9, 1024 x 1024 2.7 / 4.6.
constexpr std::size_t aliasing_stride = 2048;

// The strip for E-byte elements at these strides (in bytes).
template <std::size_t E>
TileStrip strip_for(const TileStrips& t, std::size_t lds_bytes, std::size_t ldd_bytes)
{
    if constexpr (E == 1) return t.e1;
    else if constexpr (E == 2) return t.e2;
    else if constexpr (E == 4) {
        const bool aliases = lds_bytes % aliasing_stride == 0 || ldd_bytes % aliasing_stride == 0;
        return aliases ? t.e4 : t.e4_short_sets;
    }
    else if constexpr (E == 8) return t.e8;
    else return t.e16;
}

// Tiles go in square blocks of one page of elements each way: the lines a
// block's strips leave half-used (rows that are not whole lines) are still
// in the second-level cache when the next strip comes back for them, and a
// block touches few enough pages for the second-level TLB. Measured on the
// build machine, one thread, mid-size doubles: 1024, 2048, 4096 and 8192
// bytes within about 10% of each other, 4096 the best or near it on most
// shapes.
constexpr std::size_t tile_block_bytes = 4096;

// [i0, i1) x [j0, j1) in register tiles. Where an extent is not a multiple of
// L, the last tile in that direction starts L before the end and overlaps the
// one before it: it writes a few elements again, with the same values
// (source and destination never overlap, and the block is one thread's), in
// place of an element-by-element edge whose cost would depend on the shape.
template <std::size_t E>
void register_tiles(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd,
                    std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1)
{
    constexpr std::size_t L = line / E;
    if (i1 - i0 < L || j1 - j0 < L) {
        transpose_bytes(src, lds, dst, ldd, i0, i1, j0, j1, E);
        return;
    }
    const TileStrip strip = strip_for<E>(tile_strips(), lds * E, ldd * E);
    constexpr std::size_t per_block = tile_block_bytes / line;
    // Whole tiles each way; one more, overlapping, where a remainder is left.
    const std::size_t ni = (i1 - i0) / L;
    const std::size_t nj = (j1 - j0) / L;
    const std::size_t ti = ni + ((i1 - i0) % L != 0 ? 1 : 0);
    const std::size_t tj = nj + ((j1 - j0) % L != 0 ? 1 : 0);
    const std::size_t lds_bytes = lds * E;
    const std::size_t ldd_bytes = ldd * E;
    auto row_of = [&](std::size_t t) { return t < ni ? i0 + t * L : i1 - L; };
    auto col_of = [&](std::size_t t) { return t < nj ? j0 + t * L : j1 - L; };
    // Strips go down the source columns, the source then read as L sequential
    // streams. Where the source columns are short (up to 2 KiB), 8 and
    // 16-byte tiles go along the source rows instead: the source is then read
    // almost in order and the destination written as L sequential streams,
    // where strips down the columns would write a line into every destination
    // column per strip (100 x 10000 doubles about 2.5x memcpy down the
    // columns, 2.0x along the rows, under load; 333-row columns, bytes and
    // 16-bit elements, whose tiles span 64 or 32 columns, measured slower
    // along the rows).
    const bool along_rows = E >= 8 && ti * line <= 2048;
    for (std::size_t bj = 0; bj < tj; bj += per_block) {
        const std::size_t ej = std::min(tj, bj + per_block);
        for (std::size_t bi = 0; bi < ti; bi += per_block) {
            const std::size_t ei = std::min(ti, bi + per_block);
            if (along_rows) {
                const std::size_t whole = std::min(ej, nj);
                for (std::size_t r = bi; r < ei; ++r) {
                    const std::size_t i = row_of(r);
                    for (std::size_t c = bj; c < ej; c = c < whole ? whole : ej) {
                        const std::size_t j = col_of(c);
                        strip(src + (i + j * lds) * E, lds_bytes, dst + (j + i * ldd) * E, ldd_bytes,
                              c < whole ? whole - c : 1, L * lds_bytes, line);
                    }
                }
            } else {
                const std::size_t whole = std::min(ei, ni);
                for (std::size_t c = bj; c < ej; ++c) {
                    const std::size_t j = col_of(c);
                    for (std::size_t r = bi; r < ei; r = r < whole ? whole : ei) {
                        const std::size_t i = row_of(r);
                        strip(src + (i + j * lds) * E, lds_bytes, dst + (j + i * ldd) * E, ldd_bytes,
                              r < whole ? whole - r : 1, line, L * ldd_bytes);
                    }
                }
            }
        }
    }
}

template <std::size_t E>
void transpose_block_typed(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd,
                           std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, bool stream)
{
    if (!stream) {
        register_tiles<E>(src, lds, dst, ldd, i0, i1, j0, j1);
        return;
    }
    constexpr std::size_t L = Tile<E>::L;
    Tile<E> t;
    if ((ldd * E) % line == 0) {
        // Start the tiles where destination rows meet a line boundary, so
        // that every streamed row fills whole lines; the few columns before
        // it go one element at a time.
        const auto mis = reinterpret_cast<std::uintptr_t>(dst + j0 * E) % line;
        const std::size_t shift = mis % E == 0 ? ((line - mis) % line) / E : 0;
        if (shift > 0 && j1 - j0 > shift + L) {
            transpose_bytes(src, lds, dst, ldd, i0, i1, j0, j0 + shift, E);
            j0 += shift;
        }
    }
    if constexpr (E == 8 || E == 16) {
        constexpr std::size_t S = Block<E>::S;
        const std::size_t iS = i0 + (i1 - i0) / S * S;
        const std::size_t jS = j0 + (j1 - j0) / S * S;
        // Only where a destination column spans more than a page: with
        // shorter ones (the 512^3 permute by [3 1 2] writes 4 KiB columns)
        // the page-sized tile blocks below keep their pages better (48% vs
        // 43% of memcpy measured).
        if (ldd * E > 4096 && iS > i0 && jS > j0) {
            Block<E> b;
            for (std::size_t j = j0; j < jS; j += S) {
                for (std::size_t i = i0; i < iS; i += S) {
                    const std::size_t ni = i + S < iS ? i + S : i0;
                    const std::size_t nj = i + S < iS ? j : j + S;
                    const unsigned char* next = nj < jS ? src + (ni + nj * lds) * E : src + (i + j * lds) * E;
                    b.load(src + (i + j * lds) * E, lds * E, next);
                    b.store(dst + (j + i * ldd) * E, ldd * E);
                }
            }
            _mm_sfence();
            if (iS < i1) {
                transpose_block_typed<E>(src, lds, dst, ldd, iS, i1, j0, j1, stream);
            }
            if (jS < j1) {
                transpose_block_typed<E>(src, lds, dst, ldd, i0, iS, jS, j1, stream);
            }
            return;
        }
    }
    const std::size_t ifull = i0 + (i1 - i0) / L * L;
    const std::size_t jfull = j0 + (j1 - j0) / L * L;
    // Tiles go in blocks of one page of elements each way: a block touches
    // about 2 * 4096 / E pages, which the second-level TLB holds, where a
    // walk down a whole column strip touches a new destination page for
    // every line it writes.
    constexpr std::size_t B = 4096 / E;
    for (std::size_t jb = j0; jb < jfull; jb += B) {
        const std::size_t je = std::min(jfull, jb + B);
        for (std::size_t ib = i0; ib < ifull; ib += B) {
            const std::size_t ie = std::min(ifull, ib + B);
            for (std::size_t j = jb; j < je; j += L) {
                for (std::size_t i = ib; i < ie; i += L) {
                    t.gather(src + (i + j * lds) * E, lds * E);
                    t.transpose();
                    t.scatter_stream(dst + (j + i * ldd) * E, ldd * E);
                }
            }
        }
    }
    _mm_sfence();
    if (ifull < i1) {
        transpose_bytes(src, lds, dst, ldd, ifull, i1, j0, jfull, E);
    }
    if (jfull < j1) {
        transpose_bytes(src, lds, dst, ldd, i0, i1, jfull, j1, E);
    }
}

// Rows [i0, i1) and columns [j0, j1) of the strided 2-d transpose.
void transpose_block(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd,
                     std::size_t i0, std::size_t i1, std::size_t j0, std::size_t j1, std::size_t e, bool stream)
{
    switch (e) {
    case 1: return transpose_block_typed<1>(src, lds, dst, ldd, i0, i1, j0, j1, stream);
    case 2: return transpose_block_typed<2>(src, lds, dst, ldd, i0, i1, j0, j1, stream);
    case 4: return transpose_block_typed<4>(src, lds, dst, ldd, i0, i1, j0, j1, stream);
    case 8: return transpose_block_typed<8>(src, lds, dst, ldd, i0, i1, j0, j1, stream);
    case 16: return transpose_block_typed<16>(src, lds, dst, ldd, i0, i1, j0, j1, stream);
    default: return transpose_bytes(src, lds, dst, ldd, i0, i1, j0, j1, e);
    }
}

// Elements per tile side: a cache line of the widths with a register kernel,
// the byte-copy block otherwise.
std::size_t tile_side(std::size_t e)
{
    return (e == 1 || e == 2 || e == 4 || e == 8 || e == 16) ? line / e : 16;
}

// Whether only the calling thread may run (its arena, or the global limit):
// a split would then only chop the blocked walk into small pieces.
bool one_thread_allowed()
{
    return tbb::this_task_arena::max_concurrency() <= 1 ||
           tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) <= 1;
}

void transpose_2d(const unsigned char* src, std::size_t lds, unsigned char* dst, std::size_t ldd, std::size_t m,
                  std::size_t n, std::size_t e, bool may_split)
{
    if (m == 0 || n == 0) {
        return;
    }
    const bool stream = m * n * e >= stream_threshold.load(std::memory_order_relaxed);
    if (!may_split || m * n * e < parallel_bytes || one_thread_allowed()) {
        transpose_block(src, lds, dst, ldd, 0, m, 0, n, e, stream);
        return;
    }
    // Split on tile boundaries, so that every block but the last in each
    // direction is made of whole tiles.
    const std::size_t side = tile_side(e);
    const std::size_t tm = (m + side - 1) / side;
    const std::size_t tn = (n + side - 1) / side;
    tbb::parallel_for(tbb::blocked_range2d<std::size_t>(0, tm, 8, 0, tn, 8),
                      [=](const tbb::blocked_range2d<std::size_t>& r) {
                          transpose_block(src, lds, dst, ldd, r.rows().begin() * side,
                                          std::min(m, r.rows().end() * side), r.cols().begin() * side,
                                          std::min(n, r.cols().end() * side), e, stream);
                      });
}

// In-place square transpose: a diagonal tile goes through the buffer and
// back; an off-diagonal pair (I, J), (J, I) is gathered into two buffers and
// written crosswise.
template <std::size_t E>
void in_place_rows(unsigned char* a, std::size_t m, std::size_t ti0, std::size_t ti1)
{
    constexpr std::size_t L = Tile<E>::L;
    const std::size_t full = m / L;
    Tile<E> x;
    Tile<E> y;
    for (std::size_t ti = ti0; ti < ti1; ++ti) {
        const std::size_t i = ti * L;
        x.gather(a + (i + i * m) * E, m * E);
        x.transpose();
        x.scatter(a + (i + i * m) * E, m * E);
        for (std::size_t tj = ti + 1; tj < full; ++tj) {
            const std::size_t j = tj * L;
            unsigned char* p = a + (i + j * m) * E;
            unsigned char* q = a + (j + i * m) * E;
            x.gather(p, m * E);
            y.gather(q, m * E);
            x.transpose();
            y.transpose();
            x.scatter(q, m * E);
            y.scatter(p, m * E);
        }
    }
}

void swap_elements(unsigned char* p, unsigned char* q, std::size_t e)
{
    unsigned char t[64];
    while (e > 0) {
        const std::size_t c = std::min<std::size_t>(e, sizeof t);
        std::memcpy(t, p, c);
        std::memcpy(p, q, c);
        std::memcpy(q, t, c);
        p += c;
        q += c;
        e -= c;
    }
}

// Elements (i, j) with j > i, and i or j at or beyond `from`, swapped one at
// a time (the edge strip of a blocked in-place transpose, or everything).
void in_place_edges(unsigned char* a, std::size_t m, std::size_t from, std::size_t e)
{
    for (std::size_t j = 0; j < m; ++j) {
        for (std::size_t i = j < from ? from : j + 1; i < m; ++i) {
            swap_elements(a + (i + j * m) * e, a + (j + i * m) * e, e);
        }
    }
}

template <std::size_t E>
void in_place_typed(unsigned char* a, std::size_t m)
{
    constexpr std::size_t L = Tile<E>::L;
    const std::size_t full = m / L;
    if (m * m * E >= parallel_bytes) {
        // Tile rows near the top carry more pairs; the auto partitioner's
        // stealing evens that out.
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, full, 1), [=](const tbb::blocked_range<std::size_t>& r) {
            in_place_rows<E>(a, m, r.begin(), r.end());
        });
    } else {
        in_place_rows<E>(a, m, 0, full);
    }
    in_place_edges(a, m, full * L, E);
}

template <class Index>
void fill_counts(std::size_t m, std::size_t nnz, const Index* ir, Index* jc_out)
{
    std::fill(jc_out, jc_out + m + 1, Index{0});
    for (std::size_t k = 0; k < nnz; ++k) {
        ++jc_out[ir[k] + 1];
    }
    // jc_out[r + 1] becomes the start of row r; the scatter below advances it
    // to the start of row r + 1.
    Index running = 0;
    for (std::size_t r = 0; r < m; ++r) {
        const Index c = jc_out[r + 1];
        jc_out[r + 1] = running;
        running += c;
    }
}

}  // namespace

void set_stream_threshold(std::size_t bytes) noexcept { stream_threshold.store(bytes, std::memory_order_relaxed); }

void TransposeStrided(const void* source, std::size_t lds, void* destination, std::size_t ldd, std::size_t m,
                      std::size_t n, std::size_t element_size)
{
    if (element_size == 0) {
        return;
    }
    transpose_2d(static_cast<const unsigned char*>(source), lds, static_cast<unsigned char*>(destination), ldd, m,
                 n, element_size, true);
}

void Transpose(const void* source, void* destination, std::size_t m, std::size_t n, std::size_t element_size)
{
    if (element_size == 0 || m == 0 || n == 0) {
        return;
    }
    if (m == 1 || n == 1) {
        std::memcpy(destination, source, m * n * element_size);
        return;
    }
    TransposeStrided(source, m, destination, n, m, n, element_size);
}

void TransposeInPlace(void* data, std::size_t m, std::size_t element_size)
{
    auto* a = static_cast<unsigned char*>(data);
    switch (element_size) {
    case 0: return;
    case 1: return in_place_typed<1>(a, m);
    case 2: return in_place_typed<2>(a, m);
    case 4: return in_place_typed<4>(a, m);
    case 8: return in_place_typed<8>(a, m);
    case 16: return in_place_typed<16>(a, m);
    default: return in_place_edges(a, m, 0, element_size);
    }
}

template <class T>
void TransposeSparse(std::size_t m, std::size_t n, const ztIndex* ir, const ztIndex* jc, const T* pr,
                     ztIndex* ir_out, ztIndex* jc_out, T* pr_out)
{
    const std::size_t nnz = jc[n];
    fill_counts(m, nnz, ir, jc_out);
    // Walking the source columns in order puts the rows of every destination
    // column in ascending order.
    for (std::size_t j = 0; j < n; ++j) {
        for (ztIndex k = jc[j]; k < jc[j + 1]; ++k) {
            const ztIndex pos = jc_out[ir[k] + 1]++;
            ir_out[pos] = j;
            pr_out[pos] = pr[k];
        }
    }
}

template void TransposeSparse<bool>(std::size_t, std::size_t, const ztIndex*, const ztIndex*, const bool*, ztIndex*,
                                    ztIndex*, bool*);
template void TransposeSparse<float>(std::size_t, std::size_t, const ztIndex*, const ztIndex*, const float*,
                                     ztIndex*, ztIndex*, float*);
template void TransposeSparse<double>(std::size_t, std::size_t, const ztIndex*, const ztIndex*, const double*,
                                      ztIndex*, ztIndex*, double*);
template void TransposeSparse<std::complex<float>>(std::size_t, std::size_t, const ztIndex*, const ztIndex*,
                                                   const std::complex<float>*, ztIndex*, ztIndex*,
                                                   std::complex<float>*);
template void TransposeSparse<std::complex<double>>(std::size_t, std::size_t, const ztIndex*, const ztIndex*,
                                                    const std::complex<double>*, ztIndex*, ztIndex*,
                                                    std::complex<double>*);

namespace {

// Up to this many dimensions the permute keeps its working vectors on the
// stack.
constexpr std::size_t small_dims = 32;

}  // namespace

void Permute(const void* source, void* destination, std::size_t nd, const std::size_t* dims,
             const std::size_t* perm, std::size_t element_size, const void*, const void*)
{
    if (element_size == 0) {
        return;
    }
    std::size_t total = 1;
    for (std::size_t k = 0; k < nd; ++k) {
        total *= dims[k];
    }
    if (total == 0) {
        return;
    }
    // Input strides, then the output dimensions with their source strides,
    // singletons dropped and runs that stay contiguous folded together.
    std::vector<std::size_t> heap;
    std::size_t stack[3 * small_dims];
    std::size_t* in_stride = stack;
    std::size_t* ext = stack + small_dims;
    std::size_t* str = stack + 2 * small_dims;
    if (nd > small_dims) {
        heap.resize(3 * nd);
        in_stride = heap.data();
        ext = in_stride + nd;
        str = ext + nd;
    }
    std::size_t s = 1;
    for (std::size_t k = 0; k < nd; ++k) {
        in_stride[k] = s;
        s *= dims[k];
    }
    std::size_t q = 0;
    for (std::size_t k = 0; k < nd; ++k) {
        const std::size_t d = perm[k] - 1;
        if (dims[d] == 1) {
            continue;
        }
        if (q > 0 && str[q - 1] * ext[q - 1] == in_stride[d]) {
            ext[q - 1] *= dims[d];
            continue;
        }
        ext[q] = dims[d];
        str[q] = in_stride[d];
        ++q;
    }
    std::size_t e = element_size;
    std::size_t first = 0;
    // A leading output run that is contiguous in the source is one wide element.
    if (q > 0 && str[0] == 1) {
        e *= ext[0];
        for (std::size_t k = 1; k < q; ++k) {
            str[k] /= ext[0];
        }
        first = 1;
    }
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    if (q - first == 0) {
        std::memcpy(dst, src, total * element_size);
        return;
    }
    if (q - first == 1) {
        // One dimension left with a stride: a gather of wide elements.
        const std::size_t n = ext[first];
        const std::size_t st = str[first];
        for (std::size_t j = 0; j < n; ++j) {
            std::memcpy(dst + j * e, src + j * st * e, e);
        }
        return;
    }
    // Output dimension `first` moves fastest in the destination; the dimension
    // with source stride 1 moves fastest in the source. Those two form the
    // tiled 2-d transpose; every other dimension is an outer loop.
    std::size_t inner = first;
    for (std::size_t k = first; k < q; ++k) {
        if (str[k] == 1) {
            inner = k;
        }
    }
    std::size_t out_stride_inner = 1;
    std::size_t ostr[small_dims];
    std::vector<std::size_t> ostr_heap;
    std::size_t* os = ostr;
    if (q > small_dims) {
        ostr_heap.resize(q);
        os = ostr_heap.data();
    }
    {
        std::size_t o = 1;
        for (std::size_t k = first; k < q; ++k) {
            os[k] = o;
            o *= ext[k];
        }
        out_stride_inner = os[inner];
    }
    const std::size_t m2 = ext[inner];
    const std::size_t n2 = ext[first];
    const std::size_t lds = str[first];
    const std::size_t ldd = out_stride_inner;
    std::size_t outer = 1;
    for (std::size_t k = first + 1; k < q; ++k) {
        if (k != inner) {
            outer *= ext[k];
        }
    }
    // Offsets of outer index o, source and destination, in wide elements.
    auto offsets = [&](std::size_t o, std::size_t& so, std::size_t& dof) {
        so = 0;
        dof = 0;
        for (std::size_t k = first + 1; k < q; ++k) {
            if (k == inner) {
                continue;
            }
            const std::size_t c = o % ext[k];
            o /= ext[k];
            so += c * str[k];
            dof += c * os[k];
        }
    };
    const std::size_t plane = m2 * n2 * e;
    if (outer == 1 || plane >= parallel_bytes) {
        for (std::size_t o = 0; o < outer; ++o) {
            std::size_t so, dof;
            offsets(o, so, dof);
            transpose_2d(src + so * e, lds, dst + dof * e, ldd, m2, n2, e, true);
        }
        return;
    }
    const bool split = total * element_size >= parallel_bytes;
    auto run = [&](std::size_t b, std::size_t end) {
        for (std::size_t o = b; o < end; ++o) {
            std::size_t so, dof;
            offsets(o, so, dof);
            transpose_2d(src + so * e, lds, dst + dof * e, ldd, m2, n2, e, false);
        }
    };
    if (split) {
        tbb::parallel_for(tbb::blocked_range<std::size_t>(0, outer),
                          [&](const tbb::blocked_range<std::size_t>& r) { run(r.begin(), r.end()); });
    } else {
        run(0, outer);
    }
}

}  // namespace tgk_permute
