// Tracked memory: the ryMalloc family and the alloc list.
//
// Every block from ryMalloc, ryCalloc and ryRealloc is recorded in the
// current context of the instance's alloc list; when the host closes that
// context the blocks still recorded are released. The untracked ...Ex forms
// serve array data, which arrays own themselves. All blocks come from the
// platform aligned heap, so a tracked block may become an array's data (the
// array takes it off the list) and an untracked one may be given to ryFree.
#pragma once
#include <boost/container/small_vector.hpp>

#include <cstddef>
#include <cstdint>

#include "memory/position_index.h"
#include "ry.h"
#include "ry/memory.h"
#include "ry/contexts.h"

namespace matrix::internal {

// The blocks of every open context, oldest first, with one mark per context.
// Depth is the number of marks: a new list has depth 1 (its base context).
// Removal never moves entries: it leaves holes (0) that the next shrink at
// the end or the next release of the context drops. A position index makes
// every removal O(1), in any order.
class AllocList {
public:
    AllocList();
    // Closes every context, releasing all blocks.
    ~AllocList();
    AllocList(const AllocList&) = delete;
    AllocList& operator=(const AllocList&) = delete;

    // Records p in the current context (NULL is ignored).
    void add(void* p);
    // Takes p off the list without releasing it, wherever it is recorded
    // (its newest entry), so that a block recorded further out is never
    // released a second time when its context closes.
    void remove(void* p);
    void pushContext();
    // Releases the current context's blocks (newest first) and closes it. The
    // base context is released but never closed.
    void popContext();
    // Releases the current context's blocks and keeps it open.
    void clearContext();
    // True when the current context holds no block (holes count as empty).
    bool empty() const;
    std::size_t depth() const { return m_contexts.size(); }
    // Makes sure the next add cannot fail for lack of room.
    void reserve_one();

    // For tests and diagnostics.
    std::size_t entries() const { return m_data.size(); }
    std::size_t current_mark() const { return m_contexts.empty() ? 0 : m_contexts.back(); }
    void* entry(std::size_t i) const { return m_data[i]; }

private:
    bool find_and_hole(void* p);
    void release_from(std::size_t mark) noexcept;

    boost::container::small_vector<void*, 3> m_data;
    boost::container::small_vector<std::uint64_t, 32> m_contexts;
    bool m_hasCurrentContext = false;
    // The newest entry of every recorded block. A block recorded twice (it
    // went back to the heap by an untracked free and came out again) has its
    // older entries outside the index; m_unindexed counts them, and only
    // while it is not 0 does a removal that misses the index search.
    PositionIndex m_index;
    std::size_t m_unindexed = 0;
};

// Tracking switch (library mode); it cannot be turned off again.
void enableAllocList();
bool isAllocListEnabled();
// Records p in the current context of the instance; creates the library
// context when the instance has none.
void addToAllocList(void* p);
// Takes p off the instance's list (used when an array takes a block over).
void removeFromAllocList(void* p);

}  // namespace matrix::internal

namespace matrix::detail::noninlined::ry_array_api {

// Tracked. NULL for 0 bytes; on exhaustion the legacy out-of-memory
// exception in library mode, else NULL.
void* ryMalloc(std::size_t n);
// Tracked, zeroed; NULL for n = 0 or s = 0; an n x s beyond 64 bits is exhaustion.
void* ryCalloc(std::size_t n, std::size_t s);
// Tracked resize. n = 0 releases p; p = NULL allocates. When the heap cannot
// resize, p stays allocated and belongs to the caller: in library mode the
// exception is thrown and p stays recorded, otherwise p comes off the list
// and NULL is returned.
void* ryRealloc(void* p, std::size_t n);
// Takes p off the list (any open context) and releases it; NULL is ignored.
void ryFree(void* p);

// Untracked; never throw.
void* ryMallocEx(std::size_t n);
void* ryCallocEx(std::size_t n, std::size_t s);
void* ryReallocEx(void* p, std::size_t n);
void ryFreeEx(void* p);
// Untracked; exhaustion throws in library mode.
void* ryMallocExCheck(std::size_t n);
void* ryCallocExCheck(std::size_t n, std::size_t s);
void* ryReallocExCheck(void* p, std::size_t n);

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
// Untracked: a block of the preferred size, or of the fallback size when
// that fails (got_preferred says which). Both failing throws in library
// mode; a fallback of 0 never throws.
void* ryMallocExWithFallback(std::size_t preferred, std::size_t fallback, bool& got_preferred);
void* ryCallocExWithFallback(std::size_t preferred_count, std::size_t fallback_count,
                                       std::size_t size, bool& got_preferred);
}  // namespace matrix::detail
