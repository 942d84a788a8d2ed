// The call contexts a host opens around an extension-module call (the
// temporary arrays of the array list, the blocks of the alloc list), and the
// collection set of root-tracked arrays.
#pragma once
#include <cstddef>
#include <functional>
#if __cplusplus >= 202002L
#include <span>
#endif

#include "ry/array.h"
#include "ry/export.h"

namespace matrix {

// Opens a context; returns the new depth (2 for the first), 0 while the list
// is off or the store refuses the lookup.
RY_HOST_API int ryEnterNewArrayListContext();
// Closes the current context keeping keep[0..nkeep-1] (a NULL keep or a
// count below 1 keeps nothing); quiet suppresses the orphan report. depth
// must be what the matching enter returned.
RY_HOST_API void ryExitArrayListContext(int depth, ryArray_tag** keep, int nkeep, bool quiet);
RY_HOST_API void pushArrayListContext();
// Closes the current context, keeping keep[0..count-1] (NULL keeps nothing).
RY_HOST_API void popArrayListContext(ryArray_tag* const* keep, std::size_t count, bool quiet);
#if __cplusplus >= 202002L
inline void popArrayListContext(std::span<ryArray_tag* const> keep, bool quiet)
{
    popArrayListContext(keep.data(), keep.size(), quiet);
}
#endif
RY_HOST_API void clearArrayListContext(bool quiet);
RY_HOST_API bool isArrayListContextEmpty();

// Opens a context; returns the new depth (2 for the first), or 0 while
// tracking is off or the instance store refuses the lookup.
RY_HOST_API int ryEnterNewAllocListContext();
// Closes the current context, releasing its blocks; depth must be what the
// matching enter returned (a mismatch is a fatal diagnostic when diagnostics
// are on, and otherwise the context is closed all the same).
RY_HOST_API void ryRestorePreviousAllocListContext(int depth);
RY_HOST_API void pushAllocListContext();
RY_HOST_API void popAllocListContext();
RY_HOST_API void clearAllocListContext();
RY_HOST_API bool isAllocListContextEmpty();

}  // namespace matrix

namespace matrix::gclist {
// None of these lets an exception out (std::terminate).
RY_HOST_API void addToGcList(ryArray_tag* a) noexcept;
RY_HOST_API void removeFromGcList(ryArray_tag* a) noexcept;
RY_HOST_API void forEachElement(std::function<void(ryArray_tag*)> action) noexcept;
RY_HOST_API std::size_t getGcListSize() noexcept;
}  // namespace matrix::gclist
