// Memory and sharing from the host: the tracked allocation functions, giving
// an array private data (unsharing), shared-data copies and the per-thread
// array cache.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ry.h"
#include "ry/array.h"
#include "ry/export.h"

namespace matrix::detail::noninlined::ry_array_api {
// Tracked blocks: on the current alloc-list context (released when it
// closes unless made persistent) and freed with ryFreeEx or ryFree. A block
// that cannot be had follows the library-mode rule (the out-of-memory
// exception in library mode, NULL otherwise).
RY_HOST_API void* ryMallocEx(std::size_t n);
// n x s zeroed bytes; the product is checked.
RY_HOST_API void* ryCallocEx(std::size_t n, std::size_t s);
// Resizes a tracked block (NULL: a new one); on failure the old block is kept.
RY_HOST_API void* ryReallocEx(void* p, std::size_t n);
// Frees a tracked block; NULL does nothing.
RY_HOST_API void ryFreeEx(void* p);
// The same, throwing the out-of-memory exception on failure in every mode.
RY_HOST_API void* ryMallocExCheck(std::size_t n);
RY_HOST_API void* ryCallocExCheck(std::size_t n, std::size_t s);
RY_HOST_API void* ryReallocExCheck(void* p, std::size_t n);

// A new header in temporary scope sharing a's data (copy on write); NULL
// when it cannot be made outside library mode.
RY_HOST_API ryArray_tag* ryCreateSharedDataCopy(const ryArray_tag* a);
// Gives a private data before a write and returns a (NULL when memory runs
// out outside library mode; sharing is unchanged then).
RY_HOST_API ryArray_tag* ryUnshare(ryArray_tag* a);
// The same for a container, copying only its top-level element list.
RY_HOST_API ryArray_tag* ryUnshareShallow(ryArray_tag* a);
// Gives every other sharer of a's data one common new copy; a keeps the
// block. False (nothing changed) when memory runs out.
RY_HOST_API bool ryUnshareOtherArrays(ryArray_tag* a);
// Gives the other sharers a copy, or leaves them empty when memory runs out; true when copied.
RY_HOST_API bool ryUnshareOrEmptyOthers(ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::cache {

// Number of size bins of the per-thread cache.
inline constexpr std::size_t bin_count = 18;

// The process-wide switch of the array cache (off at load; start-up in
// library mode switches it on). Turning it off does not empty bins.
RY_HOST_API void setEnabled(bool on);
RY_HOST_API bool isEnabled();
// Empties every bin of the calling thread, freeing headers and data blocks.
RY_HOST_API void clear();

// A snapshot of the calling thread's bins (the members carry the export, so
// the standard-library code the class instantiates stays inside).
class CacheInfo {
public:
    struct BinInfo {
        std::size_t size;   // data bytes of every block in the bin
        std::size_t count;  // headers cached
        std::size_t bytes;  // count x (size + header size)
    };
    // Takes the snapshot; throws std::bad_alloc when its list cannot be had.
    RY_HOST_API CacheInfo();
    // The bin sizes in bytes, in bin order.
    RY_HOST_API static const std::array<std::size_t, bin_count>& getBinSizes();

    std::uint64_t stats[2] = {0, 0};  // kept for the interface; always 0
    std::size_t totalCount = 0;
    std::size_t totalBytes = 0;
    std::vector<BinInfo> bins;
};

}  // namespace matrix::cache
