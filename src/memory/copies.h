// New arrays out of existing ones.
//
// A shared-data copy is a new header that shares the source's data through
// the shared-data control block: it copies no data (O(1) whatever the size),
// and the first write to either header unshares it. A deep copy is a new
// header with new buffers, made for cells, structs and objects through a
// table of duplication functions by class, element by element; nesting of
// any depth costs no stack, since the walk keeps its own list of open
// containers. An empty copy has the source's class and field names and no
// elements; a skeleton copy has the source's class and shape and data that
// is uninitialised (numeric) or zeroed (everything that holds references or
// payloads); a reshaped view has other dimensions over the same, unowned
// data.
//
// The copy functions return owning pointers with the local scope of a new
// header; the published ry_array_api functions give their results the
// temporary scope and apply the library-mode rule.
#pragma once
#include <cstdint>
#include <exception>
#include <span>
#include <utility>

#include "core/array.h"
#include "memory/array_cache.h"
#include "memory/destroy.h"
#include "ry.h"
#include "ry/memory.h"

namespace matrix::detail {

// One row of the duplication table. h points at the source's buffers (data,
// and for sparse arrays row indices, column starts and capacity); the row
// makes new buffers into the out parameters (NULL on entry). False on
// exhaustion, with nothing left behind; an exception from a nested copy
// passes after the same clean-up.
using duplication_row = bool (*)(ryArray_tag* h, void** data, void** ir, void** jc);
// Rows by class id 0 to 18. Class 5 has no value of its own and copies as
// class 0 does: nothing.
extern const duplication_row duplication_table[class_count];

bool duplicate_nothing(ryArray_tag* h, void** data, void** ir, void** jc);
bool duplicate_numeric_data(ryArray_tag* h, void** data, void** ir, void** jc);
bool duplicate_container_data(ryArray_tag* h, void** data, void** ir, void** jc);
bool duplicate_function_handle_data(ryArray_tag* h, void** data, void** ir, void** jc);
bool duplicate_opaque_data(ryArray_tag* h, void** data, void** ir, void** jc);

// Sets the out parameters to NULL and calls the row of h's class; a class
// outside 0 to 18 is rejected (std::invalid_argument).
bool duplicate_data(ryArray_tag* h, void** data, void** ir, void** jc);
// Releases buffers that a duplication made for a header like `like` but that
// no header received: copied elements are destroyed, payloads released by
// their class, then the blocks are freed. Never throws.
void discard_duplicate(const ryArray_tag* like, void* data, void* ir, void* jc) noexcept;

// (elements to copy, slots to allocate): sparse (stored entries, capacity);
// struct and object (elements x fields) twice; others (elements) twice.
std::pair<std::uint64_t, std::uint64_t> get_copy_extent(const ryArray_tag* h);

// A descriptor copy of s in a new header (class, dimensions, the flags that
// describe the value, local scope, reference count 1, no data), with a
// giblet shared and an object announced. NULL when memory runs out; any
// other failure ends the process.
ryArray_tag* make_header_copy(const ryArray_tag* s) noexcept;

// Shared-data copy; empty for NULL. A source whose data is private (and not
// share-data-private) ends the process. Throws the platform out-of-memory
// exception when no header can be had.
unique_ryarray_ptr do_shared_copy(const ryArray_tag* s);
// Deep copy; empty for NULL. Small cached numeric arrays are copied through
// the thread's cache bins. Throws the platform out-of-memory exception; a
// failed copy leaves nothing behind.
unique_ryarray_ptr do_deep_copy(const ryArray_tag* s);
// The cache path of the deep copy: a header of s's bin (taken from the bin
// or made) holding a copy of s's whole bin block.
ryArray_tag* create_copy_header(cache::Bin* bins, const ryArray_tag* s);

// A new element list for h taken from d's elements: reference-holding
// elements become shared-data copies (member scope, linked to h), any other
// element gains a reference. False on exhaustion, nothing left behind.
bool shallow_copy_elements(const ryArray_tag* d, ryArray_tag* h, void** out);
// A copy of src's header whose elements are shallow copies of d's.
unique_ryarray_ptr copyHeaderWithDataOf(const ryArray_tag* src, const ryArray_tag& d);

// The replacement takes over the old array's record links (through the
// record seam) and its scope, then the old array loses one reference. A
// NULL replacement raises out-of-memory in library mode and changes nothing
// otherwise.
void replaceArray(ryArray_tag* old_array, ryArray_tag* replacement);

// Runs a deferred clean-up once: the callable is moved out of its holder
// (which is left empty), called, and destroyed; what it throws is swallowed.
// A failure while moving ends the process.
template <class Holder>
void run_cleanup_callback(Holder& holder) noexcept
{
    auto callback = std::move(holder);
    holder = Holder();
    try {
        if (callback) {
            callback();
        }
    } catch (...) {
    }
}

}  // namespace matrix::detail

namespace matrix {

// A 0 by 0 array of s's class (field names kept; a sparse copy holds room
// for one entry); an opaque giblet gives a new giblet of its subsystem.
// Throws std::bad_alloc.
unique_ryarray_ptr create_empty_copy(const ryArray_tag* s);
// s's class and shape with new data: uninitialised for numeric, char and
// logical data, zeroed for cells, structs, objects, function handles and
// opaque arrays (so the copy can be destroyed as it is). A sparse copy is an
// all-zero matrix with s's capacity. Throws std::bad_alloc.
unique_ryarray_ptr create_uninit_data_copy(const ryArray_tag* s);
// A header over a's data with other dimensions; the view never releases the
// data, which must outlive it. Refused (std::invalid_argument) when the
// dimensions hold more elements than a, and for sparse arrays and arrays that
// hold references or payloads, whose elements a view could not leave alone.
// Empty when no header can be had.
unique_ryarray_ptr createReshapedView(ryArray_tag* a, std::span<const std::uint64_t> dims);
unique_ryarray_ptr createReshapedView(const ryArray_tag* a, std::span<const std::uint64_t> dims);

}  // namespace matrix

namespace matrix::detail::noninlined::ry_array_api {

// Shared-data and deep copies in temporary scope; any exception is rethrown
// in library mode, NULL otherwise.
ryArray_tag* ryCreateSharedDataCopy(const ryArray_tag* a);
ryArray_tag* ryCreateDeepCopy(const ryArray_tag* a);
// Empty and skeleton copies in temporary scope; out-of-memory is rethrown in
// library mode (NULL otherwise), other exceptions pass. The complexity
// argument of the skeleton copy is not used: the copy has the source's.
ryArray_tag* ryCreateEmptyCopy(const ryArray_tag* a);
ryArray_tag* ryCreateSkeletonCopy(const ryArray_tag* a, ryComplexity unused);
// One more reference (reusable cleared); NULL for NULL.
ryArray_tag* ryCreateReference(const ryArray_tag* a);
// An array with data of its own in a's place: a deep copy replaces an array
// referenced more than once; otherwise a unshares. NULL on failure outside
// library mode.
ryArray_tag* ryUnshare(ryArray_tag* a);
// The same for containers, copying only the top-level element list.
ryArray_tag* ryUnshareShallow(ryArray_tag* a);
// a when referenced less than twice; otherwise a shared-data copy takes a's
// place and is the result.
ryArray_tag* ryUnreference(ryArray_tag* a);
// False for NULL; otherwise true exactly when the other sharers could not be
// given a copy of their own.
bool ryUnshareOtherArrays(ryArray_tag* a);
// True for NULL and when the other sharers got a copy; otherwise they are
// emptied and the result is false. Data shared without a sharer list that
// cannot be unshared raises out-of-memory (a would otherwise still share).
bool ryUnshareOrEmptyOthers(ryArray_tag* a);

}  // namespace matrix::detail::noninlined::ry_array_api
