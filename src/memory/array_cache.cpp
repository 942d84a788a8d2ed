#include "memory/array_cache.h"

#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/init_module.h"
#include "core/size_limit.h"
#include "memory/control_block.h"

namespace matrix::cache {
namespace {

// Bin sizes and the most headers a thread keeps per bin. The sizes follow
// the element counts small arrays most often have; the limits bound a
// thread's cache (the largest bin holds at most 204 blocks of 16 KiB).
constexpr std::array<std::size_t, bin_count> kSizes = {32,   64,   96,   128,  160,  192,  224,   256,   352,
                                                        960,  2048, 4096, 6144, 8192, 9216, 10240, 13312, 16384};
constexpr std::array<std::size_t, bin_count> kLimits = {284050, 97659, 67418, 42827, 19871, 79200,
                                                         43415,  17000, 8690,  3514,  5178,  5957,
                                                         1599,   721,   631,   803,   360,   204};

// Entry b: the smallest bin whose size is at least b.
constexpr auto kByteToBin = [] {
    std::array<std::uint8_t, max_cached_bytes + 1> t{};
    std::size_t bin = 0;
    for (std::size_t b = 0; b <= max_cached_bytes; ++b) {
        while (kSizes[bin] < b) {
            ++bin;
        }
        t[b] = static_cast<std::uint8_t>(bin);
    }
    return t;
}();
static_assert(kByteToBin[0] == 0 && kByteToBin[8] == 0 && kByteToBin[40] == 1 && kByteToBin[16384] == 17);

void empty_bin(Bin& bin) noexcept
{
    ryArray_tag* h = bin.head;
    bin.head = nullptr;
    bin.count = 0;
    while (h != nullptr) {
        ryArray_tag* next = h->cache_link_;
        h->cache_link_ = nullptr;
        matrix::detail::free_header_and_data(h);
        h = next;
    }
}

struct ExitHook {
    ~ExitHook()
    {
        for (std::size_t i = bin_count; i-- > 0;) {
            empty_bin(detail::tl_block.bins[i]);
        }
        detail::tl_block.dead = true;
    }
};
thread_local ExitHook tl_exit_hook;

}  // namespace

namespace detail {
constinit __attribute__((tls_model("initial-exec"))) thread_local ThreadBlock tl_block{};

void init_block(ThreadBlock& b) noexcept
{
    for (std::size_t i = 0; i < bin_count; ++i) {
        b.bins[i] = Bin{nullptr, 0, kLimits[i]};
    }
    b.stats[0] = b.stats[1] = 0;
    b.initialised = true;
    // Touching the hook constructs it, which registers its destructor for
    // this thread's exit.
    (void)&tl_exit_hook;
}
}  // namespace detail

using detail::block;
using detail::ThreadBlock;

void setEnabled(bool on) { matrix::detail::startup_state().array_cache_enabled = on; }
bool isEnabled() { return matrix::detail::startup_state().array_cache_enabled; }

void clear()
{
    ThreadBlock& b = block();
    for (std::size_t i = 0; i < bin_count; ++i) {
        empty_bin(b.bins[i]);
    }
    b.stats[0] = b.stats[1] = 0;
}

Bin* threadBins() { return block().bins; }

std::size_t bin_for_bytes(std::size_t bytes) { return kByteToBin[bytes]; }
std::size_t bin_size(std::size_t i) { return kSizes[i]; }
std::size_t bin_limit(std::size_t i) { return kLimits[i]; }

CacheInfo::CacheInfo()
{
    ThreadBlock& b = block();
    stats[0] = b.stats[0];
    stats[1] = b.stats[1];
    bins.reserve(bin_count);
    for (std::size_t i = 0; i < bin_count; ++i) {
        const std::size_t count = b.bins[i].count;
        const std::size_t bytes = (kSizes[i] + sizeof(ryArray_tag)) * count;
        bins.push_back({kSizes[i], count, bytes});
        totalCount += count;
        totalBytes += bytes;
    }
}

const std::array<std::size_t, bin_count>& CacheInfo::getBinSizes() { return kSizes; }

namespace {
// Refills a header taken from its bin when that may throw (a dimension list,
// collection hooks): on failure it goes back to the bin before the
// exception passes on, so a failed creation loses nothing.
[[gnu::noinline]] void refill_or_put_back(Bin& bin, ryArray_tag* h, const std::uint64_t* dims, std::size_t ndims,
                                          std::uint32_t cache_bits)
{
    try {
        h->set_dimensions(dims, ndims);
        matrix::detail::run_construction_hooks(h);
    } catch (...) {
        h->free_dims_list();
        h->flags_ = cache_bits | flags::dims_inline;
        detail::push(bin, h);
        throw;
    }
}

// Number of dimensions once trailing 1s beyond the second are dropped.
inline std::size_t normal_ndims(const std::uint64_t* dims, std::size_t ndims)
{
    while (ndims > 2 && dims[ndims - 1] == 1) {
        --ndims;
    }
    return ndims;
}
}  // namespace

// The library memset for blocks of any size. Kept out of line: inlined with
// the bin sizes in view, the compiler turns it into a string store that is
// slower than the library call for every bin.
[[gnu::noinline]] void zero_bytes(void* p, std::size_t bytes) noexcept { std::memset(p, 0, bytes); }

// Zeroes a whole bin block; the smallest bin gets two 16-byte stores (a
// fixed-size memset compiles to a string store, which costs more here).
inline void zero_block(void* p, std::size_t i)
{
    if (i == 0) {
        static_assert(kSizes[0] == 32);
#if defined(__SSE2__)
        const __m128i z = _mm_setzero_si128();
        _mm_storeu_si128(static_cast<__m128i*>(p), z);
        _mm_storeu_si128(static_cast<__m128i*>(p) + 1, z);
#else
        std::memset(p, 0, kSizes[0]);
#endif
    } else {
        zero_bytes(p, kSizes[i]);
    }
}


// The common shape: two dimensions m x n of a class without collection
// hooks, data_bytes 1 to 16384. Same result as acquire_impl with those
// arguments, with the dimension list and hooks known to be out of play.
[[gnu::always_inline]] inline ryArray_tag* acquire_2d(Bin* bins, std::size_t data_bytes, const std::uint64_t* dims,
                                                      int type_code, bool zero_fill)
{
    // Scalars and short vectors skip the table load on the way to the bin.
    const std::size_t i = data_bytes <= kSizes[0] ? 0 : kByteToBin[data_bytes];
    Bin& bin = bins[i];
    const std::uint32_t cache_bits = flags::from_cache | static_cast<std::uint32_t>(i) << flags::cache_bin_shift;
    ryArray_tag* h = bin.head;
    if (h == nullptr) [[unlikely]] {
        h = new ryArray_tag(type_code, kSizes[i], zero_fill, dims, 2);
        h->set_flag(cache_bits);
        return h;
    }
    const int class_id = type_code & 31;
    detail::pop_head(bin, h, class_id);
    const std::uint64_t m = dims[0];
    const std::uint64_t n = dims[1];
    h->dim0_ = m;
    h->dim1_ = n;
    std::uint32_t f = detail::base_flags(type_code) | cache_bits;
    if (class_id == ryDOUBLE_CLASS && m == 1 && n == 1) {
        f |= flags::scalar_double;
    }
    h->flags_ = f;
    if (zero_fill) {
        zero_block(h->pdata_, i);
    }
    return h;
}

[[gnu::always_inline]] inline ryArray_tag* acquire_impl(Bin* bins, std::size_t data_bytes, const std::uint64_t* dims,
                                                        std::size_t ndims, int type_code, bool zero_fill)
{
    const std::size_t i = kByteToBin[data_bytes];
    Bin& bin = bins[i];
    const std::uint32_t cache_bits = flags::from_cache | static_cast<std::uint32_t>(i) << flags::cache_bin_shift;
    ryArray_tag* h = bin.head;
    if (h == nullptr) [[unlikely]] {
        h = new ryArray_tag(type_code, kSizes[i], zero_fill, dims, ndims);
        h->set_flag(cache_bits);
        return h;
    }
    const int class_id = type_code % 32;
    detail::pop_head(bin, h, class_id);
    std::uint32_t f = detail::base_flags(type_code);
    const std::size_t k = normal_ndims(dims, ndims);
    if (k <= 2 && !matrix::detail::is_root_tracked_class(class_id)) [[likely]] {
        // Inline dimensions and no collection hooks: nothing here can fail.
        const std::uint64_t m = k >= 1 ? dims[0] : 0;
        const std::uint64_t n = k >= 2 ? dims[1] : (k == 1 ? 1 : 0);
        h->dim0_ = m;
        h->dim1_ = n;
        if (class_id == ryDOUBLE_CLASS && m == 1 && n == 1) {
            f |= flags::scalar_double;
        }
        h->flags_ = f | cache_bits;
    } else {
        h->flags_ = f;
        h->dim0_ = 0;
        h->dim1_ = 0;
        refill_or_put_back(bin, h, dims, ndims, cache_bits);
        h->set_flag(cache_bits);
    }
    if (zero_fill) {
        zero_block(h->pdata_, i);
    }
    return h;
}

ryArray_tag* take_zeroed_2d(int type_code, std::uint64_t m, std::uint64_t n) noexcept
{
    if (!matrix::detail::startup_state().array_cache_enabled ||
        matrix::detail::is_root_tracked_class(type_code & 31)) {
        return nullptr;
    }
    std::size_t bytes = 0;
    if (!cacheable_2d_bytes(matrix::detail::element_size(type_code), m, n, bytes) || bytes == 0) {
        return nullptr;
    }
    ThreadBlock& b = block();
    const std::size_t i = bytes <= kSizes[0] ? 0 : kByteToBin[bytes];
    if (b.bins[i].head == nullptr) {
        return nullptr;
    }
    const std::uint64_t dims[2] = {m, n};
    ryArray_tag* h = acquire_2d(b.bins, bytes, dims, type_code, true);
    h->word1_ = nullptr;
    h->word2_ = nullptr;
    h->word3_ = nullptr;
    return h;
}

ryArray_tag* acquire(Bin* bins, std::size_t data_bytes, const std::uint64_t* dims, std::size_t ndims, int type_code,
                     bool zero_fill)
{
    return acquire_impl(bins, data_bytes, dims, ndims, type_code, zero_fill);
}

bool release_to_bin(ryArray_tag* a) noexcept
{
    ThreadBlock& b = block();
    const std::size_t i = (a->flags_ & flags::cache_bin_mask) >> flags::cache_bin_shift;
    if (b.dead || i >= bin_count) [[unlikely]] {
        return false;
    }
    if (!a->dims_inline()) {
        a->free_dims_list();
    } else {
        a->dim0_ = 0;
        a->dim1_ = 0;
        a->clear_flag(flags::scalar_double);
    }
    matrix::detail::free_control_block(a);
    Bin& bin = b.bins[i];
    if (bin.count >= bin.limit) {
        return false;
    }
    detail::push(bin, a);
    return true;
}

}  // namespace matrix::cache

namespace matrix::detail {

unique_ryarray_ptr do_create_uncached(std::span<const std::uint64_t> dims, int type_code, bool zero_fill)
{
    const std::size_t e = element_size(type_code);
    const std::uint64_t n = check_creation_size(dims.data(), dims.size(), e);
    // Both factors are below 2^48 and the product was checked against it.
    return unique_ryarray_ptr(new ryArray_tag(type_code, static_cast<std::size_t>(n * e), zero_fill, dims.data(),
                                              dims.size()));
}

unique_ryarray_ptr do_create_cached(int type_code, const std::uint64_t* dims, std::size_t ndims, bool zero_fill)
{
    if (!startup_state().array_cache_enabled || ndims == 0) {
        return do_create_uncached({dims, ndims}, type_code, zero_fill);
    }
    std::size_t bytes = element_size(type_code);
    if (ndims == 2) {
        // The usual m x n request, checked as the loop below would.
        if (!cache::cacheable_2d_bytes(bytes, dims[0], dims[1], bytes)) {
            return do_create_uncached({dims, ndims}, type_code, zero_fill);
        }
        if (bytes == 0) {
            return unique_ryarray_ptr(new ryArray_tag(type_code, 0, zero_fill, dims, ndims));
        }
        if (!is_root_tracked_class(type_code & 31)) [[likely]] {
            return unique_ryarray_ptr(cache::acquire_2d(cache::block().bins, bytes, dims, type_code, zero_fill));
        }
        return unique_ryarray_ptr(cache::acquire_impl(cache::block().bins, bytes, dims, ndims, type_code, zero_fill));
    }
    for (std::size_t k = 0; k < ndims; ++k) {
        // Each factor is at most 16384 here, so the product cannot overflow.
        if (dims[k] > cache::max_cached_bytes || bytes * dims[k] > cache::max_cached_bytes) {
            return do_create_uncached({dims, ndims}, type_code, zero_fill);
        }
        bytes *= static_cast<std::size_t>(dims[k]);
    }
    if (bytes == 0) {
        return unique_ryarray_ptr(new ryArray_tag(type_code, 0, zero_fill, dims, ndims));
    }
    return unique_ryarray_ptr(cache::acquire_impl(cache::block().bins, bytes, dims, ndims, type_code, zero_fill));
}

void free_header_and_data(ryArray_tag* a) noexcept
{
    a->scope_ = ryUNKNOWN_SCOPE;
    a->free_dims_list();
    free_data(a);
    ryArray_tag::operator delete(a);
}

void release_header(ryArray_tag* a) noexcept
{
    if (!a->has_flag(flags::from_cache) || !cache::release_to_bin(a)) {
        free_header_and_data(a);
    }
}

}  // namespace matrix::detail
