// Data movement kernels of transpose and permute. They know nothing of array
// headers: they take element buffers, extents and an element size, and move
// bytes unchanged (no conversion, no reference count or payload touched).
//
// The dense kernels work on square tiles of one cache line in each direction
// (64 / element-size elements): every source and destination line a tile
// touches is read or written whole. A tile goes straight from the source
// columns to the destination columns through register squares (16-byte
// registers, or 32-byte ones where the processor has AVX2, chosen at first
// use), in blocks of tiles that stay in
// the second-level cache; the last tile in each direction overlaps the one
// before it rather than leaving an element-by-element edge. Destinations far
// larger than the caches (stream_bytes) are written with non-temporal stores
// from L1 buffers instead. Other widths up to any size go through a
// byte-copy tile.
//
// Work above parallel_bytes is split across oneTBB's worker threads in blocks
// of whole tiles; every output element is written by exactly one thread, with
// the same bytes whatever the number of threads.
#pragma once
#include <complex>
#include <cstddef>
#include <cstdint>

#include "ry.h"

namespace tgk_permute {

// Below this many bytes a transpose or permute runs on the calling thread:
// measured on the build machine, splitting 2 MiB already pays (about 1.6x on
// four workers), splitting 512 KiB does not.
inline constexpr std::size_t parallel_bytes = std::size_t{1} << 21;
// From this many bytes on the destination is written with non-temporal
// stores: it cannot stay in the caches anyway (twice the 32 MiB last-level
// cache of the build machine), and skipping the read for ownership saves a
// third of the memory traffic.
inline constexpr std::size_t stream_bytes = std::size_t{1} << 26;

// Test control: the size from which non-temporal stores are used (stream_bytes
// by default), so that tests reach that path with small matrices.
void set_stream_threshold(std::size_t bytes) noexcept;

// destination (N by M, column-major) receives element (i, j) of the M by N
// column-major source at (j, i). Source and destination must not overlap.
void Transpose(const void* source, void* destination, std::size_t m, std::size_t n, std::size_t element_size);

// The general 2-d form: destination[j + i * ldd] = source[i + j * lds] for
// i < m, j < n, strides in elements.
void TransposeStrided(const void* source, std::size_t lds, void* destination, std::size_t ldd, std::size_t m,
                      std::size_t n, std::size_t element_size);

// The square m by m block is transposed in place.
void TransposeInPlace(void* data, std::size_t m, std::size_t element_size);

// Compressed-column transpose of an m by n sparse matrix (ir, jc, pr) into the
// n by m destination (ir_out, jc_out with m + 1 entries, pr_out), whose
// capacity is at least jc[n]. Counting sort over the rows: O(nnz + m + n),
// row indices ascending in every destination column.
template <class T>
void TransposeSparse(std::size_t m, std::size_t n, const ztIndex* ir, const ztIndex* jc, const T* pr,
                     ztIndex* ir_out, ztIndex* jc_out, T* pr_out);

extern template void TransposeSparse<bool>(std::size_t, std::size_t, const ztIndex*, const ztIndex*, const bool*,
                                           ztIndex*, ztIndex*, bool*);
extern template void TransposeSparse<float>(std::size_t, std::size_t, const ztIndex*, const ztIndex*, const float*,
                                            ztIndex*, ztIndex*, float*);
extern template void TransposeSparse<double>(std::size_t, std::size_t, const ztIndex*, const ztIndex*,
                                             const double*, ztIndex*, ztIndex*, double*);
extern template void TransposeSparse<std::complex<float>>(std::size_t, std::size_t, const ztIndex*, const ztIndex*,
                                                          const std::complex<float>*, ztIndex*, ztIndex*,
                                                          std::complex<float>*);
extern template void TransposeSparse<std::complex<double>>(std::size_t, std::size_t, const ztIndex*,
                                                           const ztIndex*, const std::complex<double>*, ztIndex*,
                                                           ztIndex*, std::complex<double>*);

// N-d permute of a column-major block with nd input dimensions dims (padded
// with 1s to nd) by the 1-based permutation perm: the destination element at
// subscript (i_1, ..., i_nd) is the source element whose subscript in
// dimension perm[k] is i_k. Output dimensions that stay contiguous in the
// source are folded into wider elements first; the two fastest-moving
// dimensions left are moved by the tiled 2-d kernel. The two trailing
// pointers are reserved and must be NULL.
void Permute(const void* source, void* destination, std::size_t nd, const std::size_t* dims,
             const std::size_t* perm, std::size_t element_size, const void* reserved1, const void* reserved2);

}  // namespace tgk_permute
