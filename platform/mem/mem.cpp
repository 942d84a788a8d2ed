#include "mem/mem.h"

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
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p != nullptr) {
        outstanding.fetch_add(1, std::memory_order_relaxed);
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
    void* p = std::calloc(bytes == 0 ? 1 : bytes, 1);
    if (p != nullptr) {
        outstanding.fetch_add(1, std::memory_order_relaxed);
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
    return std::realloc(p, bytes == 0 ? 1 : bytes);
}

void free(void* p)
{
    if (p != nullptr) {
        outstanding.fetch_sub(1, std::memory_order_relaxed);
        std::free(p);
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
    long pages = ::sysconf(_SC_PHYS_PAGES);
    long page = ::sysconf(_SC_PAGE_SIZE);
    if (pages <= 0 || page <= 0) {
        return {0};
    }
    return {static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)};
}

namespace test {
void fail_nth_allocation(long n) { fail_countdown.store(n < 0 ? 0 : n, std::memory_order_relaxed); }
void fail_all_allocations(bool on) { fail_all.store(on, std::memory_order_relaxed); }
long outstanding_blocks() { return outstanding.load(std::memory_order_relaxed); }
void set_ram_total(std::uint64_t bytes) { ram_override.store(bytes, std::memory_order_relaxed); }
}  // namespace test
}  // namespace foundation::core::mem
