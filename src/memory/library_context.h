// The per-instance library context: the array list, the alloc list, the
// collection set and the error mode of one host instance, kept in the
// platform's per-instance store.
#pragma once
#include <cstdint>
#include <ostream>
#include <unordered_set>

#include "memory/alloc_list.h"
#include "memory/array_list.h"
#include "ry.h"
#include "ry/engine.h"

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

// Lookups that never throw the store's errors: for operations that add,
// a missing context is created; any refusal gives NULL.
MatrixLibraryContext* contextForAdding();
// For operations that remove, close, clear or query: NULL on any refusal.
MatrixLibraryContext* contextIfPresent() noexcept;
// For the host's close of a call context at depth: the context, or NULL when
// there is nothing to close. No context at all with a depth other than 0 is a
// consistency failure, reported with the caller's message, file, line and
// function; a refused lookup gives NULL.
MatrixLibraryContext* contextForClosing(int depth, const char* message, const char* file, int line,
                                        const char* function);


// Registers the making of the per-instance context with the registry.
void register_library_context(matrix::detail::ClassOperations& ops) noexcept;
}  // namespace matrix::internal
