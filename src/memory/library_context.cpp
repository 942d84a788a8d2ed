/*
 * Creates, finds and destroys the library context of an instance, which lives in the per-instance
 * store under one process-wide key. The lookups differ in how they treat a missing context or a
 * refusal: they throw, create, report or return NULL. The error-mode accessors at the end use the
 * creating lookup, so even reading the mode can make a context.
 */
#include "memory/library_context.h"

#include <new>

#include "core/class_ops.h"
#include "core/fallible_new.h"
#include "core/init_module.h"
#include "memory/consistency.h"
#include "usm/usm.h"

namespace matrix::internal {
namespace {
using Store = foundation::usm::Detail<foundation::usm::scope::Wyn>;

// The store key: one identifier per process, taken on first use (a static
// local, so concurrent first users get the same one).
std::size_t context_id()
{
    static const std::size_t id = Store::getNextID();
    return id;
}

MatrixLibraryContext* make_context() { return matrix::detail::fallible_new<MatrixLibraryContext>(); }

// Start-up in library mode makes the context when the instance has none.
void create_if_missing() { Store::findOrInsert(context_id(), &make_context, &destroyMatrixLibraryContext); }
}  // namespace

void register_library_context(matrix::detail::ClassOperations& ops) noexcept
{
    ops.create_library_context = &create_if_missing;
}

MatrixLibraryContext& getMatrixLibraryContext()
{
    return *static_cast<MatrixLibraryContext*>(Store::findOrThrow(context_id()));
}

MatrixLibraryContext* contextForClosing(int depth, const char* message, const char* file, int line,
                                        const char* function)
{
    // Without a context, depth 0 returns NULL quietly, while depth 2, say, reports a consistency
    // failure. If that report throws, the exception leaves this function, because the catch-all
    // below does not cover a sibling handler.
    try {
        return &getMatrixLibraryContext();
    } catch (const foundation::usm::DoesNotExistTypeError&) {
        if (depth != 0) {
            consistency_failure(message, file, line, function);
        }
    } catch (...) {
    }
    return nullptr;
}

MatrixLibraryContext& createMatrixLibraryContext()
{
    MatrixLibraryContext* c = make_context();
    try {
        // The store owns the context only once insert succeeds; until then a throw must free it
        // here.
        Store::insert(context_id(), c, &destroyMatrixLibraryContext);
    } catch (...) {
        delete c;
        throw;
    }
    return *c;
}

// The cast is needed so that the destructor runs and the member lists are destroyed.
void destroyMatrixLibraryContext(void* p) { delete static_cast<MatrixLibraryContext*>(p); }

MatrixLibraryContext* contextForAdding()
{
    try {
        if (void* p = Store::find(context_id())) {
            return static_cast<MatrixLibraryContext*>(p);
        }
        return &createMatrixLibraryContext();
    } catch (const foundation::usm::TypeError&) {
        // Only the store's TypeError becomes NULL; other exceptions reach the caller.
        return nullptr;
    }
}

MatrixLibraryContext* contextIfPresent() noexcept
{
    try {
        return static_cast<MatrixLibraryContext*>(Store::find(context_id()));
    } catch (...) {
        return nullptr;
    }
}

}  // namespace matrix::internal

namespace matrix {

ErrorMode getErrorMode()
{
    auto* c = internal::contextForAdding();
    // After a refused lookup the default mode is returned, and setErrorMode drops its value
    // silently.
    return c != nullptr ? c->errorMode : default_error_mode;
}

void setErrorMode(ErrorMode m)
{
    if (auto* c = internal::contextForAdding()) {
        c->errorMode = m;
    }
}

// The cast selects the integer overload; streaming m itself would call this operator again without
// end.
std::ostream& operator<<(std::ostream& os, ErrorMode m) { return os << static_cast<std::uint32_t>(m); }

namespace dko_access {
ErrorMode* getCurrentErrorModePtr()
{
    auto* c = internal::contextForAdding();
    // Points into the context, so it is valid only while that context lives.
    return c != nullptr ? &c->errorMode : nullptr;
}
}  // namespace dko_access

}  // namespace matrix
