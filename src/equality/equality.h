// Array equality: value equality across classes, shapes and storage forms,
// identity and same-size tests.
//
// The tests raise no error of their own and only read their operands, with
// two exceptions that do not change an array's value: incomplete opaque
// dimensions are completed, and a struct or object without a class record
// gets an empty one attached (a plain, unsynchronised store). Exceptions of
// the services they call (allocation of that record, the scheduler, opaque
// subsystems, function-handle kinds) pass to the caller.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "core/class_ops.h"
#include "core/field_names.h"
#include "ry.h"
#include "ry/operations.h"

namespace matrix::detail::equality {

// The parts of array equality, for the entry points and for tests. Each takes
// two non-empty arrays of equal dimensions (the first sparse for the walks).
bool are_numeric_data_equal(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan);
bool are_sparse_double_and_full_equal(const ryArray_tag* sparse, const ryArray_tag* full, NanHandling nan);
bool are_sparse_single_and_full_equal(const ryArray_tag* sparse, const ryArray_tag* full, NanHandling nan);
bool are_sparse_logical_and_full_equal(const ryArray_tag* sparse, const ryArray_tag* full);
bool are_structs_equal_reordered(const ryArray_tag* a, const ryArray_tag* b, NanHandling nan);
// Equality of two ranges of unsigned 64-bit values (uint64 data, column
// starts and row indices): memcmp below the threshold (at least 20000
// values), the parallel kernel from it on.
bool equal_data_uint64_uint64(const std::uint64_t* first, const std::uint64_t* last, const std::uint64_t* other,
                              std::uint64_t grain, std::ptrdiff_t threshold);

// The most elements the small-array path (small_equal.h) takes: below every
// memcmp cut-over and kernel threshold, so its answer is the general path's
// serial answer.
inline constexpr std::uint64_t small_equal_limit = 4096;

// Same-type integer, char and logical data are compared with memcmp below
// these counts of values and by the kernel, with the count as its threshold,
// from them on: where the parallel kernel overtakes one memcmp. In bytes
// that is 7,000,000 for 1-byte types, 600,000 for 2-byte types and 160,000
// for 4- and 8-byte types. bench_equality's CutOver pairs time one memcmp
// and the kernel at each count. Measured 2026-12-27 on a shared 15-core AMD
// EPYC virtual machine at a load average of about 20 (median of 3, equal
// data): 1 byte memcmp 320 us, kernel 1462 us; 2 bytes 18.0 us / 102 us;
// 4 bytes 3.9 us / 26.7 us; 8 bytes 3.6 us / 12.8 us. Loaded like that the
// kernel's workers are not free and it does not overtake memcmp at these
// counts; measure on an idle machine before moving them.
inline constexpr std::ptrdiff_t memcmp_cutover_1byte = 7000000;
inline constexpr std::ptrdiff_t memcmp_cutover_2byte = 300000;
inline constexpr std::ptrdiff_t memcmp_cutover_4byte = 40000;
inline constexpr std::ptrdiff_t memcmp_cutover_8byte = 20000;
// The cut-over of elements of element_bytes (1, 2, 4 or 8) bytes.
constexpr std::ptrdiff_t memcmp_cutover_for(std::size_t element_bytes)
{
    return element_bytes == 1   ? memcmp_cutover_1byte
           : element_bytes == 2 ? memcmp_cutover_2byte
           : element_bytes == 4 ? memcmp_cutover_4byte
                                : memcmp_cutover_8byte;
}
// Switch-over count of every other kernel call: below it the kernels run
// their serial loop.
inline constexpr std::ptrdiff_t kernel_threshold = 20000;

// The header reads that equality makes, in one place.
inline bool is_numeric_like(const ryArray_tag* a)
{
    return a->has_flag(matrix::flags::numeric) || a->class_id_ == ryLOGICAL_CLASS || a->class_id_ == ryCHAR_CLASS;
}
// Sparse words: row indices, column starts.
inline const std::uint64_t* sparse_ir(const ryArray_tag* a) { return static_cast<const std::uint64_t*>(a->word1_); }
inline const std::uint64_t* sparse_jc(const ryArray_tag* a) { return static_cast<const std::uint64_t*>(a->word2_); }
// Stored entries of a sparse array: jc[N].
inline std::uint64_t sparse_nnz(const ryArray_tag* a) { return sparse_jc(a)[a->get_n()]; }
// Completes incomplete opaque dimensions (through the seam below).
void complete_dimensions(const ryArray_tag* a);
// Some dimension is 0, after completion.
bool is_empty(const ryArray_tag* a);
// Product of the dimensions, after completion.
std::uint64_t number_of_elements(const ryArray_tag* a);
// Interned field names of a struct or object (NULL without a field-name
// table); their number is detail::field_count.
const char* const* field_names(const ryArray_tag* a);
// How the field lists of two structs or objects line up.
enum class FieldOrder { different_count, same_order, other_order };
FieldOrder compare_field_order(const ryArray_tag* a, const ryArray_tag* b);
// The class record of a struct or object, attaching an empty one when there
// is none. Throws std::bad_alloc when it cannot be made.
const ObjectClassRecord* class_record(const ryArray_tag* a);
// The element pointers of a cell, or the field values of a struct or object
// (element-major: value of field f of element e at e * field count + f).
ryArray_tag* const* element_slots(const ryArray_tag* a);

}  // namespace matrix::detail::equality

