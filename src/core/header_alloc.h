// The process-wide allocator of array headers and of the small records that
// hang off them (shared-data control blocks, root records and the node
// storage of their containers). The pair is chosen once while the library is
// loaded and never changes, so a block is always freed by the pair that made
// it: the TBB scalable allocator when memory setting 4 is on, else malloc/free.
#pragma once
#include <cstddef>

#include "ry.h"

struct SharedDataControlBlock;
struct RootRecord;

namespace matrix::detail {

// Chooses the pair (run by a static initialiser; later calls do nothing).
// With NUMORA_MATRIX_DIAG set it reports the choice on stderr.
void select_header_allocator();
// True when the scalable allocator was chosen.
bool header_allocator_is_scalable();

// Raw allocation through the pair. header_allocate returns NULL on
// exhaustion or an injected failure (foundation::core::mem::test); the
// callers below that promise a block throw std::bad_alloc.
void* header_allocate(std::size_t bytes) noexcept;
void header_free(void* p) noexcept;
// Blocks of the pair currently outstanding (allocations minus frees), for
// the tests' leak checks.
long outstanding_header_blocks() noexcept;

// Storage for a SharedDataControlBlock (uninitialised); throws std::bad_alloc.
void* control_block_new();
void control_block_delete(SharedDataControlBlock* cb) noexcept;
// Storage for a RootRecord (uninitialised); throws std::bad_alloc.
void* root_record_new(std::size_t bytes);

// Node storage of the root-record containers: no NULL test, sizes ignored
// on release.
void* storage_allocate(std::size_t bytes) noexcept;
void* storage_allocate_n(std::size_t count, std::size_t size) noexcept;
void storage_deallocate(void* p) noexcept;
void storage_deallocate_sized(void* p, std::size_t bytes) noexcept;
void storage_release(void* p) noexcept;

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {
// Kept for the published interface: nothing to recover, always 0.
int ryRecoverArrayStorage();
}  // namespace matrix::detail::noninlined::ry_array_api
