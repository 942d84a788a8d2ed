#include "core/header_alloc.h"

#include <tbb/scalable_allocator.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>

#include "core/array.h"
#include "core/checked_math.h"
#include "mem/mem.h"

namespace matrix::detail {
namespace {

struct AllocatorPair {
    void* (*allocate)(std::size_t);
    void (*free)(void*);
    bool scalable;
};

void* system_allocate(std::size_t n) { return std::malloc(n); }
void system_free(void* p) { std::free(p); }
void* tbb_allocate(std::size_t n) { return scalable_malloc(n); }
void tbb_free(void* p) { scalable_free(p); }

// Written once by the static initialiser below, before any header exists,
// and only read afterwards. A header allocation that runs before this
// translation unit's initialiser (another initialiser creating arrays)
// makes the choice itself.
AllocatorPair pair{nullptr, nullptr, false};

void choose()
{
    bool scalable = foundation::core::mem::manager::setting(4);
    if (std::getenv("NUMORA_MATRIX_DIAG") != nullptr) {
        std::fputs(scalable ? "ryArray TBB allocator.\n" : "ryArray SYSTEM allocator (nopooling).\n", stderr);
    }
    pair = scalable ? AllocatorPair{&tbb_allocate, &tbb_free, true} : AllocatorPair{&system_allocate, &system_free, false};
}

const AllocatorPair& the_pair()
{
    if (pair.allocate == nullptr) [[unlikely]] {
        select_header_allocator();
    }
    return pair;
}

[[maybe_unused]] const bool selected_at_load = (select_header_allocator(), true);

std::atomic<long> outstanding_headers{0};

// Every block of the pair passes here, counted for the tests' leak checks.
void* raw_allocate(std::size_t bytes) noexcept
{
    void* p = the_pair().allocate(bytes);
    if (p != nullptr) {
        outstanding_headers.fetch_add(1, std::memory_order_relaxed);
    }
    return p;
}

}  // namespace

void select_header_allocator()
{
    // Function-local once flag: safe if two initialisers race at load.
    static const bool done = (choose(), true);
    (void)done;
}

bool header_allocator_is_scalable() { return the_pair().scalable; }

void* header_allocate(std::size_t bytes) noexcept
{
    if (foundation::core::mem::next_allocation_fails()) {
        return nullptr;
    }
    return raw_allocate(bytes);
}

void header_free(void* p) noexcept
{
    if (p != nullptr) {
        outstanding_headers.fetch_sub(1, std::memory_order_relaxed);
        the_pair().free(p);
    }
}

long outstanding_header_blocks() noexcept { return outstanding_headers.load(std::memory_order_relaxed); }

void* control_block_new()
{
    void* p = header_allocate(32);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void control_block_delete(SharedDataControlBlock* cb) noexcept { header_free(cb); }

void* root_record_new(std::size_t bytes)
{
    void* p = header_allocate(bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

// The containers' node storage has no NULL test: it takes no injected
// failure.
void* storage_allocate(std::size_t bytes) noexcept { return raw_allocate(bytes); }

void* storage_allocate_n(std::size_t count, std::size_t size) noexcept
{
    std::size_t bytes = 0;
    if (matrix::checked::mul_overflows(count, size, &bytes)) {
        return nullptr;
    }
    return raw_allocate(bytes);
}

void storage_deallocate(void* p) noexcept { header_free(p); }
void storage_deallocate_sized(void* p, std::size_t) noexcept { header_free(p); }
void storage_release(void* p) noexcept { header_free(p); }

}  // namespace matrix::detail

void* ryArray_tag::operator new(std::size_t bytes)
{
    void* p = matrix::detail::header_allocate(bytes);
    if (p == nullptr) {
        throw std::bad_alloc();
    }
    return p;
}

void ryArray_tag::operator delete(void* p) noexcept { matrix::detail::header_free(p); }

namespace matrix::detail::noninlined::ry_array_api {
int ryRecoverArrayStorage() { return 0; }
}  // namespace matrix::detail::noninlined::ry_array_api
