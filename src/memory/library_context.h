// The per-instance library context: the array list, the alloc list, the
// collection set and the error mode of one host instance, kept in the
// platform's per-instance store.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <ostream>
#include <unordered_set>

#include "memory/alloc_list.h"
#include "memory/array_list.h"
#include "ry.h"
#include "ry/engine.h"
#include "usm/usm.h"

namespace matrix::detail {
struct ClassOperations;
}  // namespace matrix::detail

namespace matrix::internal {

struct MatrixLibraryContext {
    // Members are destroyed in reverse order: the collection set first, then
    // the alloc list, then the array list (whose orphans may still be freed).
    ArrayList arrayList;
    AllocList allocList;
    std::unordered_set<ryArray_tag*> gcSet;
    ErrorMode errorMode = default_error_mode;

    MatrixLibraryContext() { gcSet.max_load_factor(1.0f); }
};

// The context of the current instance. Throws
// foundation::usm::DoesNotExistTypeError when there is none and
// foundation::usm::TypeError when the store refuses the lookup.
MatrixLibraryContext& getMatrixLibraryContext();
// Makes a context and stores it with its deleter; returns it.
MatrixLibraryContext& createMatrixLibraryContext();
// The store's deleter.
void destroyMatrixLibraryContext(void* p);

// The store key of the library context: one identifier per process, taken on
// first use (take_context_key is safe against concurrent first users).
std::size_t take_context_key();
inline std::atomic<std::size_t> context_key_cache{0};
inline std::size_t context_key()
{
    const std::size_t k = context_key_cache.load(std::memory_order_relaxed);
    return k != 0 ? k : take_context_key();
}

// Lookups that never throw the store's errors: for operations that add,
// a missing context is created; any refusal gives NULL. Both are inline: the
// list operations of every temporary look the context up, and a refused
// lookup is known before the store is asked.
MatrixLibraryContext* contextForAddingSlow();
inline MatrixLibraryContext* contextForAdding()
{
    using Store = foundation::usm::Detail<foundation::usm::scope::Wyn>;
    if (!foundation::usm::detail::refused.load(std::memory_order_relaxed)) [[likely]] {
        if (void* p = Store::find(context_key())) {
            return static_cast<MatrixLibraryContext*>(p);
        }
    }
    return contextForAddingSlow();
}
// For operations that remove, close, clear or query: NULL on any refusal.
inline MatrixLibraryContext* contextIfPresent() noexcept
{
    if (foundation::usm::detail::refused.load(std::memory_order_relaxed)) {
        return nullptr;
    }
    const std::size_t k = context_key();
    using foundation::usm::detail::table;
    using foundation::usm::detail::table_size;
    return k < table_size ? static_cast<MatrixLibraryContext*>(table[k].value) : nullptr;
}
// Records a in the current context (creating the library context when the
// instance has none). True when the list is on and the context exists.
// Inline: every temporary made or destroyed in library mode passes here.
inline bool addToArrayList(ryArray_tag* a)
{
    if (!isArrayListEnabled()) {
        return false;
    }
    MatrixLibraryContext* c = contextForAdding();
    if (c == nullptr) {
        return false;
    }
    c->arrayList.add(a);
    return true;
}
// Takes a off the list. True when the list is on and the context exists,
// whether or not a was found.
inline bool removeFromArrayList(ryArray_tag* a)
{
    if (!isArrayListEnabled()) {
        return false;
    }
    MatrixLibraryContext* c = contextIfPresent();
    if (c == nullptr) {
        return false;
    }
    c->arrayList.remove(a);
    return true;
}
// For the host's close of a call context at depth: the context, or NULL when
// there is nothing to close. No context at all with a depth other than 0 is a
// consistency failure, reported with the caller's message, file, line and
// function; a refused lookup gives NULL.
MatrixLibraryContext* contextForClosing(int depth, const char* message, const char* file, int line,
                                        const char* function);


// Registers the making of the per-instance context with the registry.
void register_library_context(matrix::detail::ClassOperations& ops) noexcept;
}  // namespace matrix::internal
