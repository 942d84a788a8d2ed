/*
 * Hands out blocks from the aligned heap and, when tracking is on, records the tracked ones so
 * that closing a context frees whatever is still listed. A tracked allocation first obtains the
 * instance's list with room reserved, then calls the heap, then adds the pointer; a tracked free
 * takes the entry off before the heap gets the block back. The entries of all open contexts share
 * one array, divided by start marks, with an index from pointer to newest position beside it. The
 * Ex functions go straight to the heap and leave the list alone.
 */
#include "memory/alloc_list.h"

#include "memory/hole_search.h"

#include <new>

#include "core/checked_math.h"
#include "core/init_module.h"
#include "errors/raise.h"
#include "mem/mem.h"
#include "memory/consistency.h"
#include "memory/library_context.h"
#include "usm/usm.h"

namespace heap = foundation::core::mem::aligned_heap;

namespace matrix::internal {

constexpr const char* kFile = "alloc_list";

AllocList::AllocList() : m_hasCurrentContext(true)
{
    // The base context starts at position 0, so its mark stays at the bottom and releasing from it
    // covers the whole array.
    m_contexts.push_back(0);
}

AllocList::~AllocList()
{
    // Innermost context first: each mark is at or above the one below it, so every pass frees only
    // the tail that belongs to that context.
    while (!m_contexts.empty()) {
        release_from(m_contexts.back());
        m_contexts.pop_back();
    }
    m_hasCurrentContext = false;
    if (!m_data.empty()) {
        consistency_failure("m_data.empty()", kFile, __LINE__, "matrix::internal::AllocList::~AllocList()");
        release_from(0);
    }
}

void AllocList::add(void* p)
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__, "void matrix::internal::AllocList::add(void*)");
    }
    if (p == nullptr) {
        return;
    }
    // Growing the index before the push means that a failed growth throws while neither structure
    // has recorded p, and the assign below already has its room.
    m_index.reserve(1);
    m_data.push_back(p);
    // assign returns the position p had before, if it had one. With p at 2 and now added at 5, the
    // index moves to 5, 2 comes back, and the entry at 2 is counted as unindexed.
    if (m_index.assign(p, m_data.size() - 1) != PositionIndex::npos) {
        ++m_unindexed;
    }
}

void AllocList::reserve_one()
{
    // Doubling keeps a long run of adds at amortised constant cost. The inline capacity of 3 means
    // the product is never 0: a full list of 3 asks for 6.
    if (m_data.size() == m_data.capacity()) {
        m_data.reserve(m_data.capacity() * 2);
    }
    m_index.reserve(1);
}

// Takes p's newest entry off. Returns false when p is not recorded anywhere.
bool AllocList::find_and_hole(void* p)
{
    std::size_t i = m_index.find(p);
    if (i != PositionIndex::npos) {
        m_index.erase(p);
    } else if (m_unindexed != 0) {
        // Reached when p has no indexed entry but older duplicates exist somewhere. With p at 2
        // and 5, the first removal takes 5 through the index and the second finds 2 by this
        // search, which brings the count back down.
        i = find_entry(m_data, current_mark(), p);
        if (i == no_entry) {
            return false;
        }
        --m_unindexed;
    } else {
        return false;
    }
    // Context marks and index values are positions in m_data, so closing the gap by shifting later
    // entries would make them point at the wrong blocks.
    hole_at(m_data, current_mark(), i);
    return true;
}

void AllocList::remove(void* p)
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__,
                            "void matrix::internal::AllocList::remove(void*)");
    }
    if (p == nullptr) {
        return;
    }
    find_and_hole(p);
}

void AllocList::pushContext()
{
    m_contexts.push_back(m_data.size());
    m_hasCurrentContext = true;
}

void AllocList::release_from(std::size_t mark) noexcept
{
    // The test compares before it decrements, so the unsigned counter also stops correctly at mark
    // 0. With 4 entries and mark 2 it visits 3, then 2.
    for (std::size_t i = m_data.size(); i-- > mark;) {
        void* p = m_data[i];
        if (p == nullptr) {
            continue;
        }
        // The index knows only the newest position of a pointer, so a mismatch identifies an older
        // duplicate, which was counted in m_unindexed instead. Both records must shrink together
        // with the entries.
        if (m_index.find(p) == i) {
            m_index.erase(p);
        } else {
            --m_unindexed;
        }
        heap::free(p);
    }
    while (m_data.size() > mark) {
        m_data.pop_back();  // shrinks only, so nothing here can throw
    }
}

void AllocList::popContext()
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__, "void matrix::internal::AllocList::popContext()");
        return;
    }
    release_from(m_contexts.back());
    // The base context is released but stays open: closing it would leave
    // the list without a context for every later block.
    if (m_contexts.size() > 1) {
        m_contexts.pop_back();
    }
    // Stays true after a pop of the base context, because its mark is kept above.
    m_hasCurrentContext = !m_contexts.empty();
}

void AllocList::clearContext()
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__,
                            "void matrix::internal::AllocList::clearContext()");
        return;
    }
    // The mark is left in place, so the depth does not change and a depth returned earlier by an
    // enter call still matches.
    release_from(m_contexts.back());
}

bool AllocList::empty() const
{
    if (!m_hasCurrentContext) {
        consistency_failure("m_hasCurrentContext", kFile, __LINE__, "bool matrix::internal::AllocList::empty() const");
    }
    // Entries of outer contexts lie below the mark and are not looked at. The scan is linear
    // because holes have to be skipped.
    for (std::size_t i = current_mark(); i < m_data.size(); ++i) {
        if (m_data[i] != nullptr) {
            return false;
        }
    }
    return true;
}

void enableAllocList() { matrix::detail::startup_state().alloc_list_enabled = true; }
bool isAllocListEnabled() { return matrix::detail::startup_state().alloc_list_enabled; }

void addToAllocList(void* p)
{
    if (!isAllocListEnabled() || p == nullptr) {
        return;
    }
    if (auto* c = contextForAdding()) {
        c->allocList.add(p);
    }
}

void removeFromAllocList(void* p)
{
    if (!isAllocListEnabled() || p == nullptr) {
        return;
    }
    if (auto* c = contextForAdding()) {
        c->allocList.remove(p);
    }
}

}  // namespace matrix::internal

namespace matrix {

int ryEnterNewAllocListContext()
{
    if (!internal::isAllocListEnabled()) {
        return 0;
    }
    auto* c = internal::contextForAdding();
    if (c == nullptr) {
        return 0;
    }
    c->allocList.pushContext();
    // The depth after the push serves as the token for the matching restore. The first enter on a
    // new list returns 2; 0 means that nothing was opened.
    return static_cast<int>(c->allocList.depth());
}

// Contexts must be restored in reverse order of entry: after enters that returned 2 and 3, the
// caller restores 3 and then 2.
void ryRestorePreviousAllocListContext(int depth)
{
    if (!internal::isAllocListEnabled()) {
        return;
    }
    static constexpr const char* kMessage = "Alloc list consistency error: Popping incorrect alloc list context";
    static constexpr const char* kFunction = "void matrix::ryRestorePreviousAllocListContext(int)";
    internal::MatrixLibraryContext* c =
        internal::contextForClosing(depth, kMessage, internal::kFile, __LINE__, kFunction);
    if (c == nullptr) {
        return;
    }
    auto& list = c->allocList;
    // No enter ever returns 1: restoring the base context is as wrong as
    // restoring the wrong depth.
    if (depth != static_cast<int>(list.depth()) || list.depth() <= 1) {
        internal::consistency_failure(kMessage, internal::kFile, __LINE__, kFunction);
    }
    list.popContext();
}

void pushAllocListContext()
{
    if (!internal::isAllocListEnabled()) {
        return;
    }
    if (auto* c = internal::contextForAdding()) {
        c->allocList.pushContext();
    }
}

void popAllocListContext()
{
    if (!internal::isAllocListEnabled()) {
        return;
    }
    // Looks the context up without asking for a new one, since without a library context there is
    // no list to release.
    if (auto* c = internal::contextIfPresent()) {
        c->allocList.popContext();
    }
}

void clearAllocListContext()
{
    if (!internal::isAllocListEnabled()) {
        return;
    }
    if (auto* c = internal::contextIfPresent()) {
        c->allocList.clearContext();
    }
}

bool isAllocListContextEmpty()
{
    if (!internal::isAllocListEnabled()) {
        return true;
    }
    auto* c = internal::contextIfPresent();
    return c == nullptr || c->allocList.empty();
}

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {
namespace {

[[noreturn]] void exhausted() { matrix::detail::throw_legacy_bad_alloc(); }

// The alloc list of the instance when tracking is on, with room for one more
// entry: reserving before the allocation means the block can always be
// recorded once it exists, so no failure path has to give it back.
internal::AllocList* tracking_list()
{
    if (!internal::isAllocListEnabled()) {
        return nullptr;
    }
    internal::MatrixLibraryContext* c = internal::contextForAdding();
    if (c == nullptr) {
        return nullptr;
    }
    // May throw std::bad_alloc, which list_for_tracking turns into ok = false.
    c->allocList.reserve_one();
    return &c->allocList;
}

// Exhaustion of a tracked or checking allocation: the legacy out-of-memory
// exception in library mode, NULL otherwise.
void* exhaustion_result()
{
    if (matrix::detail::library_mode()) {
        exhausted();
    }
    return nullptr;
}

// A list to record into, or nullptr; running out of memory for the list
// itself counts as exhaustion (reported through ok = false).
internal::AllocList* list_for_tracking(bool& ok)
{
    // Two different cases return nullptr: with ok true there is no list to record into and the
    // allocation goes ahead untracked, with ok false the caller must report exhaustion.
    ok = true;
    try {
        return tracking_list();
    } catch (const std::bad_alloc&) {
        ok = false;
        return nullptr;
    }
}

// Takes p off the list without letting anything out: only the creation of a
// missing library context can fail here, and then no list records p.
void untrack(void* p) noexcept
{
    try {
        internal::removeFromAllocList(p);
    } catch (...) {
    }
}

}  // namespace

void* ryMalloc(std::size_t n)
{
    if (n == 0) {
        return nullptr;
    }
    bool ok;
    internal::AllocList* list = list_for_tracking(ok);
    if (!ok) {
        return exhaustion_result();
    }
    void* p = heap::allocate(n);
    if (p == nullptr) {
        return exhaustion_result();
    }
    if (list != nullptr) {
        list->add(p);
    }
    return p;
}

void* ryCalloc(std::size_t n, std::size_t s)
{
    if (n == 0 || s == 0) {
        return nullptr;
    }
    std::size_t bytes = s;
    // With n = 1 the product is s itself, already in bytes, so the check is skipped. A product too
    // large for size_t, such as 2^33 times 2^33 with 64 bits, is refused here instead of wrapping
    // to a small block.
    if (n != 1 && matrix::checked::mul_overflows(n, s, &bytes)) {
        return exhaustion_result();
    }
    bool ok;
    internal::AllocList* list = list_for_tracking(ok);
    if (!ok) {
        return exhaustion_result();
    }
    void* p = heap::allocate_zeroed(1, bytes);
    if (p == nullptr) {
        return exhaustion_result();
    }
    if (list != nullptr) {
        list->add(p);
    }
    return p;
}

void* ryRealloc(void* p, std::size_t n)
{
    if (n == 0) {
        if (p != nullptr) {
            untrack(p);
            heap::free(p);
        }
        return nullptr;
    }
    if (p == nullptr) {
        return ryMalloc(n);
    }
    bool ok;
    // Taken before the heap call, because a moved block could no longer be handed back as p if
    // recording it failed.
    internal::AllocList* list = list_for_tracking(ok);
    if (!ok) {
        // p is untouched and stays recorded.
        return exhaustion_result();
    }
    void* q = heap::reallocate(p, n);
    if (q == nullptr) {
        if (matrix::detail::library_mode()) {
            exhausted();
        }
        untrack(p);
        return nullptr;
    }
    // A block resized in place keeps its entry and its context. A moved one is recorded anew in
    // the current context, even if p was recorded in an outer one; a p that was not recorded
    // becomes tracked at this point.
    if (q != p && list != nullptr) {
        list->remove(p);
        list->add(q);
    }
    return q;
}

void ryFree(void* p)
{
    if (p == nullptr) {
        return;
    }
    // The entry has to go before the block does: a stale one would make the closing context free
    // the address again, perhaps after the heap had given it to someone else.
    untrack(p);
    heap::free(p);
}

void* ryMallocEx(std::size_t n) { return n == 0 ? nullptr : heap::allocate(n); }

void* ryCallocEx(std::size_t n, std::size_t s)
{
    if (n == 0 || s == 0) {
        return nullptr;
    }
    std::size_t bytes = s;
    if (n != 1 && matrix::checked::mul_overflows(n, s, &bytes)) {
        // Overflow gives a plain NULL here, unlike in the checking form, because this form does
        // not throw.
        return nullptr;
    }
    return heap::allocate_zeroed(1, bytes);
}

void* ryReallocEx(void* p, std::size_t n)
{
    if (n == 0) {
        heap::free(p);
        return nullptr;
    }
    if (p == nullptr) {
        return heap::allocate(n);
    }
    return heap::reallocate(p, n);
}

void ryFreeEx(void* p) { heap::free(p); }

void* ryMallocExCheck(std::size_t n)
{
    if (n == 0) {
        return nullptr;
    }
    void* p = heap::allocate(n);
    return p != nullptr ? p : exhaustion_result();
}

void* ryCallocExCheck(std::size_t n, std::size_t s)
{
    if (n == 0 || s == 0) {
        return nullptr;
    }
    std::size_t bytes = s;
    if (n != 1 && matrix::checked::mul_overflows(n, s, &bytes)) {
        return exhaustion_result();
    }
    void* p = heap::allocate_zeroed(1, bytes);
    return p != nullptr ? p : exhaustion_result();
}

void* ryReallocExCheck(void* p, std::size_t n)
{
    if (n == 0) {
        heap::free(p);
        // This NULL reports a completed release, so it bypasses exhaustion_result and does not
        // throw in library mode.
        return nullptr;
    }
    void* q = p == nullptr ? heap::allocate(n) : heap::reallocate(p, n);
    return q != nullptr ? q : exhaustion_result();
}

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {

void* ryMallocExWithFallback(std::size_t preferred, std::size_t fallback, bool& got_preferred)
{
    if (preferred == 0) {
        // A request for nothing counts as met, so the caller must read got_preferred and not the
        // pointer to tell this NULL from a failure.
        got_preferred = true;
        return nullptr;
    }
    if (void* p = heap::allocate(preferred)) {
        got_preferred = true;
        return p;
    }
    got_preferred = false;
    // Without a fallback the failure is left to the caller, in library mode too.
    if (fallback == 0) {
        return nullptr;
    }
    if (void* p = heap::allocate(fallback)) {
        return p;
    }
    if (library_mode()) {
        throw_legacy_bad_alloc();
    }
    return nullptr;
}

void* ryCallocExWithFallback(std::size_t preferred_count, std::size_t fallback_count, std::size_t size,
                             bool& got_preferred)
{
    if (preferred_count == 0) {
        got_preferred = true;
        return nullptr;
    }
    if (size == 0) {
        got_preferred = false;
        return nullptr;
    }
    std::size_t bytes;
    // An overflowing preferred size is treated like a failed allocation, so the fallback still
    // gets its turn. With size 16 and 64-bit sizes, a preferred count of 2^61 overflows, while a
    // fallback count of 1024 asks for 16384 bytes.
    if (!matrix::checked::mul_overflows(preferred_count, size, &bytes)) {
        if (void* p = heap::allocate_zeroed(1, bytes)) {
            got_preferred = true;
            return p;
        }
    }
    got_preferred = false;
    if (fallback_count == 0) {
        return nullptr;
    }
    if (!matrix::checked::mul_overflows(fallback_count, size, &bytes)) {
        if (void* p = heap::allocate_zeroed(1, bytes)) {
            return p;
        }
    }
    // Reached when the fallback size overflowed as well as when the heap refused it.
    if (library_mode()) {
        throw_legacy_bad_alloc();
    }
    return nullptr;
}

}  // namespace matrix::detail
