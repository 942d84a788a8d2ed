// Element class conversion: the buffer kernels (one per destination class,
// each chosen once per call, with one loop per source type and no
// per-element dispatch) and the array-level conversion that decides which
// class pairs convert and how sparse, complex, empty and container arrays
// are treated.
//
// Rounding and saturation of a floating source into an integer class are
// decided in the source's own floating type: x at or below the destination
// minimum gives the minimum, at or above the maximum (as rounded into the
// source type, so 2^31 for single to int32 and 2^63 for double to int64)
// gives the maximum, otherwise x rounds half away from zero and NaN gives 0.
// Magnitudes at or beyond 2^52 (double) or 2^23 (single) are integral
// already and are truncated without adding 0.5, which could change them.
#pragma once
#include <cstddef>

#include "memory/destroy.h"
#include "ry.h"

struct ryArray_tag;

namespace matrix::detail {

// One kernel per destination class: converts n values of class src_class
// at src into dst. With pairs set every value is written as (value, 0), so
// dst must hold 2n elements. A source of the destination's own layout is
// copied byte for byte. Classes without a numeric layout write nothing.
void convert_buffer_to_double(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_single(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_int8(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_uint8(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_int16(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_uint16(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_int32(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_uint32(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_int64(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
void convert_buffer_to_uint64(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
// One byte per element, 1 for nonzero. A NaN in a double or single source
// raises "NUMORA:legacy_two_part:nologicalnan" after the whole buffer was
// written. pairs is not used.
void convert_buffer_to_logical(void* dst, const void* src, int src_class, std::size_t n, bool pairs);
// Char from double or single truncates into [0, 65535] (NaN gives 0); from
// any other class the uint16 kernel applies.
void convert_buffer_to_char(void* dst, const void* src, int src_class, std::size_t n, bool pairs);

// The dispatcher behind both buffer entry points.
void convert_buffer(void* dst, int dst_class, const void* src, int src_class, std::size_t n, bool pairs);

// The kernel sets: baseline (SSE2, every x86-64 CPU) and AVX2. They write
// the same bits; the kernels above use the best set the CPU has, found at
// their first use. convert_buffer_with runs a given set (the CPU must
// support it), so that tests can hold one against the other.
enum class convert_isa { baseline, avx2 };
bool convert_isa_supported(convert_isa isa);
void convert_buffer_with(convert_isa isa, void* dst, int dst_class, const void* src, int src_class, std::size_t n,
                         bool pairs);

}  // namespace matrix::detail

namespace matrix {

// a converted to class c: a deep copy for c equal to a's class; empty when
// the pair does not convert. Raises "NUMORA:legacy_two_part:nologicalcomplex"
// (complex to logical), "...:nologicalnan", "...:unimplementedSparseType"
// (sparse to char or an integer class), "...:noConversionComplexToChar"
// (complex to char), the size-limit errors and out-of-memory; a failure
// keeps nothing it made. An opaque array converts through its subsystem's
// conversion slot (core/class_ops.h).
unique_ryarray_ptr create_converted_copy(const ryArray_tag* a, ryClassID c);

}  // namespace matrix


namespace matrix::detail::noninlined::ry_array_api {

// Converts count values; see convert_buffer for the element rules.
void ryConvertBufferToType(void* dst, ryClassID dst_class, const void* src, ryClassID src_class,
                                     std::size_t count);
// Both sides complex: 2 * count values alike. Real source into a complex
// destination: count (value, 0) pairs. Complex source into a real
// destination: the real parts of count elements.
void ryConvertBufferToTypeAndComplexity(void* dst, ryClassID dst_class, bool dst_complex, const void* src,
                                                  ryClassID src_class, bool src_complex, std::size_t count);
}  // namespace matrix::detail::noninlined::ry_array_api
