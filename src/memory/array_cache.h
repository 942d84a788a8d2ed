// The thread-local array cache: ready headers with their data blocks for
// small numeric, char, logical and cell arrays, in 18 size bins per thread.
//
// A destroyed small array goes back to a bin of the destroying thread, and
// the next creation that fits the bin takes it from there: a table look-up
// and a list pop instead of two allocator calls. Each bin block always has
// the full size of its bin, whatever the element count of the array that
// uses it. Bins are emptied when their thread ends (or by clear()).
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "memory/destroy.h"
#include "ry.h"
#include "ry/memory.h"

namespace matrix::cache {

// Largest data block (and largest single dimension) the cache serves.
inline constexpr std::size_t max_cached_bytes = 16384;

// One size bin: a free list chained through the headers' cache links.
struct Bin {
    ryArray_tag* head = nullptr;
    std::size_t count = 0;
    std::size_t limit = 0;
};
using Bins = Bin[bin_count];

// bin_count, setEnabled, isEnabled, clear and CacheInfo are the host's (ry/memory.h).

// The calling thread's bins, initialised on first use (which also registers
// the thread-exit hook that empties them).
Bin* threadBins();

// Bin index for a data byte count of 0 to 16384.
std::size_t bin_for_bytes(std::size_t bytes);
// Data bytes and limit of bin i.
std::size_t bin_size(std::size_t i);
std::size_t bin_limit(std::size_t i);

// A filled header (reference count 1, internal count 0, local scope) whose
// data block is a whole block of the bin for data_bytes (1 to 16384). Takes
// a cached header when the bin has one, else makes one. If filling the
// header throws (dimension list, collection hook) the header goes back to
// its bin before the exception passes on.
ryArray_tag* acquire(Bin* bins, std::size_t data_bytes, const std::uint64_t* dims, std::size_t ndims,
                     int type_code, bool zero_fill);

// The data bytes of an m x n array of e-byte elements, when they are at most
// max_cached_bytes (false otherwise). Each factor is tested before the next
// product, so no product can overflow.
inline bool cacheable_2d_bytes(std::size_t e, std::uint64_t m, std::uint64_t n, std::size_t& bytes) noexcept
{
    if (m > max_cached_bytes || n > max_cached_bytes || e * m > max_cached_bytes || e * m * n > max_cached_bytes) {
        return false;
    }
    bytes = static_cast<std::size_t>(e * m * n);
    return true;
}

namespace detail {
// The thread's cache state. Plain data with no destructor, so it stays
// readable after the thread-exit hook ran (`dead` then sends every release
// to the allocator). Initial-exec TLS: reached without a __tls_get_addr call
// on every creation and destruction; it is small enough for static TLS.
struct ThreadBlock {
    bool initialised;
    bool dead;
    Bin bins[bin_count];
    std::uint64_t stats[2];
};
extern constinit __attribute__((tls_model("initial-exec"))) thread_local ThreadBlock tl_block;
void init_block(ThreadBlock& b) noexcept;

inline ThreadBlock& block() noexcept
{
    ThreadBlock& b = tl_block;
    if (!b.initialised) [[unlikely]] {
        init_block(b);
    }
    return b;
}

inline void push(Bin& bin, ryArray_tag* h) noexcept
{
    h->cache_link_ = bin.head;
    bin.head = h;
    ++bin.count;
}

// Flags every header of a type starts from: numeric, complex, inline dims.
// type_code is a valid code here (0 to 50).
inline std::uint32_t base_flags(int type_code)
{
    return (matrix::detail::is_numeric_type(type_code) ? flags::numeric : 0) | (type_code >= 32 ? flags::complex : 0) |
           flags::dims_inline;
}

// Takes the head h of bin and fills the fields every cached header gets
// afresh: a link cleared, one reference, local scope, no root record.
[[gnu::always_inline]] inline ryArray_tag* pop_head(Bin& bin, ryArray_tag* h, int class_id)
{
    bin.head = h->cache_link_;
    h->cache_link_ = nullptr;
    --bin.count;
    // Whatever the release left in the counts, a header handed out holds
    // exactly one reference.
    h->refcount_ = 1;
    h->internal_refs_ = 0;
    h->class_id_ = class_id;
    h->scope_ = ryLOCAL_SCOPE;
    h->root_ = nullptr;
    return h;
}

// The destruction fast path: a from-cache header with inline dimensions and
// no control block goes back to its bin. False when it cannot (the caller
// takes the general path).
inline bool release_plain_to_bin(ryArray_tag* a) noexcept
{
    ThreadBlock& b = block();
    const std::size_t i = (a->flags_ & flags::cache_bin_mask) >> flags::cache_bin_shift;
    if (b.dead || i >= bin_count || !a->dims_inline()) [[unlikely]] {
        return false;
    }
    Bin& bin = b.bins[i];
    if (bin.count >= bin.limit) [[unlikely]] {
        return false;
    }
    // The dimension words and the scalar flag are left as they are: every
    // acquisition rewrites both before the header is handed out again.
    push(bin, a);
    return true;
}
}  // namespace detail

// The published creation's short way to a zero-filled 2-D numeric, char or
// logical array (type code as creation computes it): with the cache on, a
// request of 1 to 16384 bytes and a header waiting in its bin, the header is
// taken and filled as acquire fills it, class words cleared. NULL whenever
// any of that does not hold; the caller then takes the general path, which
// gives the same array. Never throws, and allocates nothing.
ryArray_tag* take_zeroed_2d(int type_code, std::uint64_t m, std::uint64_t n) noexcept;

// Pushes a from-cache header whose contents were released back onto the
// calling thread's bin (its dimension list and control block are freed).
// False when the bin is full or the thread's bins are gone: the caller then
// frees the header.
bool release_to_bin(ryArray_tag* a) noexcept;

}  // namespace matrix::cache

namespace matrix::detail {

// Creation core for arrays that may come from the cache: with the cache on,
// at least one dimension, every dimension at most 16384 and at most 16,384
// data bytes, the header and block come from the thread's bin; a request of
// 0 bytes gets a plain header without data; anything else is an uncached
// creation. Local scope; exceptions pass through.
unique_ryarray_ptr do_create_cached(int type_code, const std::uint64_t* dims, std::size_t ndims, bool zero_fill);

// Uncached creation: size checks (caps and preference), a header from the
// header allocator and typed construction. Local scope; exceptions pass
// through, and a failed construction frees the header.
unique_ryarray_ptr do_create_uncached(std::span<const std::uint64_t> dims, int type_code, bool zero_fill);

// The last step of destroying an array whose contents were released: a
// header from the cache goes back to the calling thread's bin (or is freed
// when the bin is full); any other header is freed with its data.
void release_header(ryArray_tag* a) noexcept;
// Frees a header's dimension list, data and storage for good (scope 7 first).
void free_header_and_data(ryArray_tag* a) noexcept;

}  // namespace matrix::detail
