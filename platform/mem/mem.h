// Memory manager layer: the aligned heap that array data and tracked blocks
// come from, the manager's numbered settings, and the RAM state used by the
// size limit. Tests steer it through foundation::core::mem::test.
#pragma once
#include <cstddef>
#include <cstdint>

namespace foundation::core::mem {

namespace aligned_heap {
// Every block is at least 16-byte aligned. A failure (or an injected one)
// returns NULL; nothing here throws.
void* allocate(std::size_t bytes);
// count * size zeroed bytes; NULL on overflow or failure.
void* allocate_zeroed(std::size_t count, std::size_t size);
void* reallocate(void* p, std::size_t bytes);
void free(void* p);
// NULL does nothing; otherwise the block goes back to the heap.
inline void vector_free(void* p) { free(p); }
}  // namespace aligned_heap

// The failure-injection point that every other allocator of the library
// passes before it allocates (headers, dimension lists, small records), so
// that the test controls below reach them as they reach the aligned heap:
// true when this allocation is to fail.
bool next_allocation_fails();

namespace manager {
// The manager's numbered settings (1 to 31); all off unless the environment
// variable FL_MEM_SETTINGS lists them (comma separated numbers) or a test sets them.
bool setting(int number);
void set_setting(int number, bool on);
}  // namespace manager

// Physical memory of the machine, for the size-limit preference.
struct RamState {
    std::uint64_t total_bytes;
    static RamState current();
};

namespace test {
// The n-th aligned-heap allocation from now (1 = the next) fails; 0 disarms.
void fail_nth_allocation(long n);
// Every allocation fails while on.
void fail_all_allocations(bool on);
// Turns the keeping of the last large freed block on or off (off also frees
// a kept block); answers whether it was on. Always off under AddressSanitizer.
bool set_large_block_retention(bool on);
// Number of aligned-heap blocks currently outstanding (allocations minus frees).
long outstanding_blocks();
// Overrides the RAM total that RamState reports (0 restores the real one).
void set_ram_total(std::uint64_t bytes);
}  // namespace test

}  // namespace foundation::core::mem
