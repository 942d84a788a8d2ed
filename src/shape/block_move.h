// The capacity rule of growable arrays and the block move kernels that re-lay
// a dense column-major element block into equal or larger extents.
//
// The kernels know nothing of array headers: they take element buffers and
// extent lists. Only bytes move (no element is converted, no reference count
// or payload hook is touched), so one out-of-line kernel serves every element
// type of a width; growBlockMove<T> is a thin typed front over it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "core/capacity.h"
#include "ry.h"

namespace matrix::detail {

namespace block_move {
// Storage units of one element width. may_alias: the kernels read and write
// buffers of double, pointers, payload structs ... through them.
template <std::size_t W>
struct __attribute__((may_alias)) Unit {
    std::uint64_t w[W / 8];
};
template <>
struct __attribute__((may_alias)) Unit<1> {
    std::uint8_t v;
};
template <>
struct __attribute__((may_alias)) Unit<2> {
    std::uint16_t v;
};
template <>
struct __attribute__((may_alias)) Unit<4> {
    std::uint32_t v;
};
template <>
struct __attribute__((may_alias)) Unit<8> {
    std::uint64_t v;
};
template <class U>
struct __attribute__((may_alias)) Pair {
    U re;
    U im;
};

// The width kernels (block_move.cpp), instantiated for 1, 2, 4, 8, 16 and 32 bytes.
template <std::size_t W>
void grow(const void* src, const std::uint64_t* srcDims, void* dst, const std::uint64_t* dstDims,
          std::uint64_t ndims, bool fill, const void* fillValue);
template <std::size_t W>
void grow2D(const void* src, const std::uint64_t* srcDims, void* dst, const std::uint64_t* dstDims, bool fill,
            const void* fillValue);
template <std::size_t W>
void spreadRun(const void* src, void* dst, std::uint64_t length, std::uint64_t stride, bool fill,
               const void* fillValue);
// Widening: each source element x of W bytes becomes (x, 0) of 2W bytes.
template <std::size_t W>
void growToComplex(const void* src, const std::uint64_t* srcDims, void* dst, const std::uint64_t* dstDims,
                   std::uint64_t ndims, bool fill, const void* fillValue);
template <std::size_t W>
void grow2DToComplex(const void* src, const std::uint64_t* srcDims, void* dst, const std::uint64_t* dstDims,
                     bool fill, const void* fillValue);

template <class T>
constexpr bool movable_width =
    std::is_trivially_copyable_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8 ||
                                        sizeof(T) == 16 || sizeof(T) == 32);
}  // namespace block_move

// Lays the block src (extents srcDims, ndims entries) out in dst (extents
// dstDims, each at least the source extent), every element keeping its
// subscripts. dst is src (growth in place) or a block that does not overlap
// it. With fill, every destination position from 0 to the product of dstDims
// minus 1 that receives no source element is set to *fillValue (all-zero
// bytes when fillValue is NULL); without it only source positions are written,
// so dst may be the first element of a block inside a larger array. Scratch
// storage beyond 8 dimensions comes from the heap: std::bad_alloc before any
// element moved. Nothing else fails; the requirements are not checked.
template <class T>
void growBlockMove(const T* src, const std::uint64_t* srcDims, T* dst, const std::uint64_t* dstDims,
                   std::uint64_t ndims, bool fill, const T* fillValue)
{
    static_assert(block_move::movable_width<T>, "block moves take trivially copyable elements of 1 to 32 bytes");
    block_move::grow<sizeof(T)>(src, srcDims, dst, dstDims, ndims, fill, fillValue);
}

// The two-dimensional case; only the first two extents are read.
template <class T>
void growBlockMove2D(const T* src, const std::uint64_t* srcDims, T* dst, const std::uint64_t* dstDims, bool fill,
                     const T* fillValue)
{
    static_assert(block_move::movable_width<T>, "block moves take trivially copyable elements of 1 to 32 bytes");
    block_move::grow2D<sizeof(T)>(src, srcDims, dst, dstDims, fill, fillValue);
}

// The run step of the general case: moves the length elements ending at src
// to dst, dst + stride, ..., last first; with fill, the stride - 1 positions
// after each moved element get the fill element.
template <class T>
void spreadRunBackward(const T* src, T* dst, std::uint64_t length, std::uint64_t stride, bool fill,
                       const T* fillValue)
{
    static_assert(block_move::movable_width<T>, "block moves take trivially copyable elements of 1 to 32 bytes");
    block_move::spreadRun<sizeof(T)>(src, dst, length, stride, fill, fillValue);
}

// As growBlockMove, widening each real element x into the interleaved complex
// element (x, 0); dst and fillValue point at complex elements (2 x T).
template <class T>
void growBlockMoveToComplex(const T* src, const std::uint64_t* srcDims, T* dst, const std::uint64_t* dstDims,
                            std::uint64_t ndims, bool fill, const T* fillValue)
{
    static_assert(block_move::movable_width<T> && sizeof(T) <= 16, "widening takes elements of 1 to 16 bytes");
    block_move::growToComplex<sizeof(T)>(src, srcDims, dst, dstDims, ndims, fill, fillValue);
}

template <class T>
void growBlockMove2DToComplex(const T* src, const std::uint64_t* srcDims, T* dst, const std::uint64_t* dstDims,
                              bool fill, const T* fillValue)
{
    static_assert(block_move::movable_width<T> && sizeof(T) <= 16, "widening takes elements of 1 to 16 bytes");
    block_move::grow2DToComplex<sizeof(T)>(src, srcDims, dst, dstDims, fill, fillValue);
}

}  // namespace matrix::detail
