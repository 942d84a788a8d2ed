// Heap blocks of the stream layer: the stream objects, their compression
// state, scratch blocks and buffers of buffer streams.
//
// These blocks come from the untracked memory functions (ryMallocEx and its
// siblings): no alloc-list context owns them, so they survive the extension
// call that made them and are freed only here. Every
// size is checked before it reaches the heap; a size that overflows or does
// not fit the address space fails like an exhausted heap (NULL), never wraps.
#pragma once
#include <cstdint>

namespace matrix::serialize::detail {

// n bytes, NULL on failure (n = 0 gives a valid, distinct block).
void* streamMalloc(std::uint64_t n);
// count * size zero-filled bytes, NULL on overflow or failure.
void* streamCalloc(std::uint64_t count, std::uint64_t size);
// Resizes a block (NULL allocates), keeping its contents; NULL on failure,
// the old block is then untouched and still owned by the caller.
void* streamRealloc(void* block, std::uint64_t n);
// NULL does nothing.
void streamFree(void* block);

}  // namespace matrix::serialize::detail
