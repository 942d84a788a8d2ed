// Page-touched, not zero-page-backed buffers, from the heap the library takes
// its data blocks from, so that kernels and memcpy baselines see the page
// size (and huge-page advice) that arrays get.
#pragma once
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>

#include "mem/mem.h"

namespace ry_bench {

struct heap_free {
    void operator()(unsigned char* p) const { foundation::core::mem::aligned_heap::free(p); }
};
using block = std::unique_ptr<unsigned char[], heap_free>;

// bytes of the aligned heap, every byte written once.
inline block buffer(std::size_t bytes)
{
    block p(static_cast<unsigned char*>(foundation::core::mem::aligned_heap::allocate(bytes)));
    if (!p) {
        throw std::bad_alloc();
    }
    std::memset(p.get(), 1, bytes);
    return p;
}

}  // namespace ry_bench
