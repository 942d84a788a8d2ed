#include "mem/mem.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace foundation::core::mem {
namespace {
std::atomic<long> fail_countdown{0};
std::atomic<bool> fail_all{false};
std::atomic<long> outstanding{0};
std::atomic<std::uint64_t> ram_override{0};

bool injected_failure()
{
    if (fail_all.load(std::memory_order_relaxed)) {
        return true;
    }
    long c = fail_countdown.load(std::memory_order_relaxed);
    while (c > 0) {
        if (fail_countdown.compare_exchange_weak(c, c - 1, std::memory_order_relaxed)) {
            return c == 1;
        }
    }
    return false;
}

// Large blocks get transparent huge pages. A block this big comes from its own
// fresh mapping (glibc serves it with mmap once it passes the dynamic mmap
// threshold), so every 4 KiB page of it is faulted in on first write: about
// 3 us a page here, which made a deep copy of 10^7 doubles run at 15% of
// memcpy. Advising the huge-page-aligned interior lets the kernel fault 2 MiB
// at a time (on this machine THP is "madvise" only, so without the advice
// nothing changes). Below 4 MiB the interior rarely holds a whole aligned huge
// page and such blocks are mostly reused from the heap, already faulted in;
// measured with malloc+memcpy+free: from 1 to 16 MiB the advice changes
// nothing within noise, at 64 MiB it takes the copy from 17% to 70% of a
// plain memcpy. The advice never fails the allocation: where the kernel
// refuses it (no THP, a non-anonymous mapping) the block stays as it is.
constexpr std::size_t huge_page_bytes = std::size_t{2} << 20;
constexpr std::size_t huge_page_threshold = std::size_t{4} << 20;

// Gives the advice on the huge-page-aligned interior of [p, p + bytes), if
// it holds a whole huge page. A refused advice changes nothing.
void advise_interior(void* p, std::size_t bytes, int advice)
{
    const auto start = reinterpret_cast<std::uintptr_t>(p);
    const std::uintptr_t first = (start + huge_page_bytes - 1) & ~(huge_page_bytes - 1);
    const std::uintptr_t last = (start + bytes) & ~(huge_page_bytes - 1);
    if (last > first) {
        (void)::madvise(reinterpret_cast<void*>(first), last - first, advice);
    }
}

void advise_huge_pages(void* p, std::size_t bytes)
{
    if (p != nullptr && bytes >= huge_page_threshold) {
        advise_interior(p, bytes, MADV_HUGEPAGE);
    }
}

// The machine's physical memory in bytes; 0 when it cannot be told.
std::uint64_t physical_bytes()
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page);
}

// The last large block freed is kept for the next large allocation. glibc
// serves every block above its largest dynamic mmap threshold (32 MiB on
// 64-bit) from a mapping of its own and unmaps it on free, so a loop that
// makes and drops a big array paid the kernel for fresh zeroed pages on every
// pass: a deep copy of 10^7 doubles ran at 85% of a plain memcpy with huge
// pages, and at memcpy speed when the block is reused. Only one block is
// kept, and only up to retain_max_bytes (or an eighth of the machine's
// memory); its pages are given back lazily (MADV_FREE), so the kernel can
// still take them under memory pressure, and a reused block is then simply
// faulted in again. Uninitialised allocations only: a zeroed block keeps
// calloc's untouched fresh pages. Off under AddressSanitizer, which must see
// every large block really freed, and when RY_RETAIN_LARGE_BLOCKS is "0".
constexpr std::size_t retain_min_bytes = std::size_t{32} << 20;
constexpr std::size_t retain_max_bytes = std::size_t{1} << 30;

std::atomic<void*> retained{nullptr};

#if defined(__SANITIZE_ADDRESS__)
constexpr bool retention_built = false;
#else
constexpr bool retention_built = true;
#endif

// -1 until first read from the environment; then 1 (on) or 0 (off). A plain
// constant-initialised word: every free reads it.
constinit std::atomic<int> retention_state{-1};

bool retention_on()
{
    int s = retention_state.load(std::memory_order_relaxed);
    if (s < 0) [[unlikely]] {
        const char* env = std::getenv("RY_RETAIN_LARGE_BLOCKS");
        int expected = -1;
        retention_state.compare_exchange_strong(
            expected, retention_built && !(env != nullptr && std::strcmp(env, "0") == 0) ? 1 : 0,
            std::memory_order_relaxed);
        s = retention_state.load(std::memory_order_relaxed);
    }
    return s == 1;
}

std::size_t retain_limit()
{
    static const std::size_t limit = [] {
        const std::uint64_t eighth = physical_bytes() / 8;
        return eighth != 0 && eighth < retain_max_bytes ? static_cast<std::size_t>(eighth) : retain_max_bytes;
    }();
    return limit;
}

// Puts p back unless another block took the place meanwhile.
void release_or_keep(void* p)
{
    void* expected = nullptr;
    if (!retained.compare_exchange_strong(expected, p, std::memory_order_acq_rel)) {
        std::free(p);
    }
}

// A kept block of room for bytes that wastes at most half of itself, or NULL.
void* take_retained(std::size_t bytes)
{
    if (bytes < retain_min_bytes || retained.load(std::memory_order_relaxed) == nullptr) {
        return nullptr;
    }
    void* p = retained.exchange(nullptr, std::memory_order_acq_rel);
    if (p == nullptr) {
        return nullptr;
    }
    const std::size_t room = ::malloc_usable_size(p);
    if (room >= bytes && room - bytes <= room / 2) {
        return p;
    }
    release_or_keep(p);
    return nullptr;
}

// True when p was kept (the caller must not free it).
bool keep_on_free(void* p)
{
    if (!retention_on()) {
        return false;
    }
    const std::size_t room = ::malloc_usable_size(p);
    if (room < retain_min_bytes || room > retain_limit()) {
        return false;
    }
    advise_interior(p, room, MADV_FREE);
    if (void* old = retained.exchange(p, std::memory_order_acq_rel)) {
        std::free(old);
    }
    return true;
}

std::atomic<std::uint32_t>& settings_word()
{
    static std::atomic<std::uint32_t> word = [] {
        std::uint32_t w = 0;
        if (const char* env = std::getenv("FL_MEM_SETTINGS")) {
            const char* p = env;
            while (*p != '\0') {
                char* end = nullptr;
                long n = std::strtol(p, &end, 10);
                if (end == p) {
                    ++p;
                    continue;
                }
                if (n >= 1 && n <= 31) {
                    w |= 1u << n;
                }
                p = end;
            }
        }
        return w;
    }();
    return word;
}
}  // namespace

namespace aligned_heap {
void* allocate(std::size_t bytes)
{
    if (injected_failure()) {
        return nullptr;
    }
    if (void* kept = take_retained(bytes)) {
        outstanding.fetch_add(1, std::memory_order_relaxed);
        return kept;
    }
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) {
        outstanding.fetch_add(1, std::memory_order_relaxed);
        advise_huge_pages(p, bytes);
    }
    return p;
}

void* allocate_zeroed(std::size_t count, std::size_t size)
{
    // The platform layers sit below the library and keep their one size check
    // to themselves: a product that does not fit is a failed allocation.
    if ((size != 0 && count > SIZE_MAX / size) || injected_failure()) {
        return nullptr;
    }
    const std::size_t bytes = count * size;
    // calloc already skips the clearing of a block served by a fresh mapping
    // (its pages are zero), so the pages are still untouched when advised.
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p != nullptr) {
        outstanding.fetch_add(1, std::memory_order_relaxed);
        advise_huge_pages(p, bytes);
    }
    return p;
}

void* reallocate(void* p, std::size_t bytes)
{
    if (p == nullptr) {
        return allocate(bytes);
    }
    if (injected_failure()) {
        return nullptr;
    }
    void* q = std::realloc(p, bytes == 0 ? 1 : bytes);
    advise_huge_pages(q, bytes);
    return q;
}

void free(void* p)
{
    if (p != nullptr) {
        outstanding.fetch_sub(1, std::memory_order_relaxed);
        if (!keep_on_free(p)) {
            std::free(p);
        }
    }
}
}  // namespace aligned_heap

bool next_allocation_fails() { return injected_failure(); }

namespace manager {
bool setting(int number)
{
    return number >= 1 && number <= 31 && (settings_word().load(std::memory_order_relaxed) >> number & 1u) != 0;
}

void set_setting(int number, bool on)
{
    if (number < 1 || number > 31) {
        return;
    }
    if (on) {
        settings_word().fetch_or(1u << number);
    } else {
        settings_word().fetch_and(~(1u << number));
    }
}
}  // namespace manager

RamState RamState::current()
{
    if (std::uint64_t o = ram_override.load(std::memory_order_relaxed)) {
        return {o};
    }
    return {physical_bytes()};
}

namespace test {
void fail_nth_allocation(long n) { fail_countdown.store(n < 0 ? 0 : n, std::memory_order_relaxed); }
void fail_all_allocations(bool on) { fail_all.store(on, std::memory_order_relaxed); }
bool set_large_block_retention(bool on)
{
    const bool was = retention_on();
    retention_state.store(on && retention_built ? 1 : 0, std::memory_order_relaxed);
    if (!on) {
        if (void* p = retained.exchange(nullptr, std::memory_order_acq_rel)) {
            std::free(p);
        }
    }
    return was;
}
long outstanding_blocks() { return outstanding.load(std::memory_order_relaxed); }
void set_ram_total(std::uint64_t bytes) { ram_override.store(bytes, std::memory_order_relaxed); }
}  // namespace test
}  // namespace foundation::core::mem
