// Handing arrays between the host's owning pointers and the published
// interface's scoped plain pointers, the protected-array holder of the
// host's evaluation code, and the guard the host places around each call
// into an extension module.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "ry.h"
#include "ry/array_ptr.h"
#include "ry/export.h"

namespace matrix {

// The array (when any) gets temporary scope in the current call context and
// the pointer gives up ownership.
RY_HOST_API ryArray* to_numora(unique_ryarray_ptr a);
// Takes a local or temporary array back (a temporary leaves the array list);
// any other scope ends the process.
RY_HOST_API unique_ryarray_ptr from_numora(ryArray* const& a);
// An owning pointer of an array nobody else shares (a deep copy when a is
// shared or a container; a then loses one reference). Data-private arrays
// and scopes other than local and temporary throw std::invalid_argument.
RY_HOST_API unique_ryarray_ptr from_numora_old(ryArray* a);

// The guard of one extension call. Inputs have their separate-complex views
// marked invalid; when the guard ends, outputs (slot 0 even for nlhs 0) and
// kept arrays go back to interleaved storage. Guards nest per thread.
class ZepFunctionGuard {
public:
    enum ParamType : int { input = 0, keep = 1, output = 2 };

    RY_HOST_API ZepFunctionGuard();
    RY_HOST_API ZepFunctionGuard(int nlhs, ryArray** plhs, int nrhs, ryArray** prhs);
    RY_HOST_API ~ZepFunctionGuard();
    ZepFunctionGuard(const ZepFunctionGuard&) = delete;
    ZepFunctionGuard& operator=(const ZepFunctionGuard&) = delete;

    // input: views invalidated; keep: a shared copy is held until the guard
    // ends; output: handed back to interleaved storage now.
    RY_HOST_API void trackParam(ryArray* a, ParamType type);
    // The thread's current guard. Without one: a fatal diagnostic when
    // diagnostics are on, else std::logic_error.
    RY_HOST_API static ZepFunctionGuard& getCurrent();
    // Ends the process (diagnostics on) when a compatibility interface is
    // reached in a host instance without a current guard.
    RY_HOST_API static void checkGuardedImpl();

private:
    ZepFunctionGuard* previous_;
    int nlhs_ = 0;
    ryArray** plhs_ = nullptr;
    std::vector<ryArray*> tracked_;
};

}  // namespace matrix

namespace matrix::detail {

// Storage position of element (i, j) of sparse a: where it is stored, or
// where it would be inserted; (0, N) is the end of the storage. Out of range
// throws NUMORA::matrix::indexExceedsDims.
RY_HOST_API std::uint64_t find_sparse_k(const ryArray* a, std::uint64_t i, std::uint64_t j);
// For a char row (first dimension 1): out := its data and the result is its
// element count; otherwise out := NULL and 0.
RY_HOST_API std::uint64_t get_rychar_ptr_and_len(const ryArray* a, const char16_t** out);

}  // namespace matrix::detail

// The text of a char array, freed with the current call context; NULL for
// other classes. Memory exhaustion throws.
RY_HOST_API char* ryArray2String(const ryArray* a);

// A protected array of the host's evaluation code.
struct Nprotected_ryArray {
    std::uintptr_t protected_flag = 0;
    ryArray* array = nullptr;

    // A held array gets local scope.
    RY_HOST_API void myLocalize();
    // The held array := its unshared form.
    RY_HOST_API void Unshare();
    // Hands the held array back, in temporary scope when it was local, and
    // clears the holder.
    RY_HOST_API ryArray* Unprotect();
};

struct Nprotected_ryArray_helper {
    // NULL: NULL; else the array with one more reference, not reusable.
    RY_HOST_API static ryArray* copy(ryArray* a);
};
