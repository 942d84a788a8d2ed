/*
 * Transposes two-dimensional arrays, choosing the way by how the elements are stored.
 * transpose_array sorts out, in this order, arrays without inline sizes, sparse arrays, vectors,
 * classes whose elements are not plain bytes, and last the full matrices, whose elements move as
 * blocks of one element size. The sparse test has to come before the vector test, since swapping
 * the two sizes in a header does not rebuild a sparse column index. The exported functions either
 * hand out that result as a temporary or run the dense kernels directly on the caller's blocks.
 */
#include "shape/transpose/transpose.h"

#include <complex>
#include <cstdint>
#include <new>

#include "access/accessors.h"
#include "core/array.h"
#include "memory/create.h"
#include "errors/raise.h"
#include "memory/copies.h"
#include "shape/kernels/permute_kernels.h"
#include "shape/permute/permute.h"

namespace matrix::detail {
namespace {

// Classes whose elements are plain bytes: a transpose may move them as such.
bool holds_plain_bytes(int class_id)
{
    return class_id != ryCELL_CLASS && class_id != rySTRUCT_CLASS && class_id != ryOBJECT_CLASS &&
           class_id != ryFUNCTION_CLASS && class_id != ryOPAQUE_CLASS;
}

template <class T>
void sparse_move(const ryArray_tag* a, ryArray_tag* b)
{
    tgk_permute::TransposeSparse<T>(a->dim0_, a->dim1_, static_cast<const ztIndex*>(a->word1_),
                                    static_cast<const ztIndex*>(a->word2_), static_cast<const T*>(a->pdata_),
                                    static_cast<ztIndex*>(b->word1_), static_cast<ztIndex*>(b->word2_),
                                    static_cast<T*>(b->pdata_));
}

unique_ryarray_ptr transpose_sparse(const ryArray_tag* a)
{
    const std::uint64_t m = a->dim0_;
    const std::uint64_t n = a->dim1_;
    const auto* jc = static_cast<const ztIndex*>(a->word2_);
    // The column starts have n + 1 entries and the last one is the element count: starts 0, 2, 3
    // of a two-column matrix give 3.
    const std::uint64_t nnz = jc != nullptr ? jc[n] : 0;
    const bool cx = a->is_complex();
    const auto cls = static_cast<ryClassID>(a->class_id_);
    unique_ryarray_ptr b = do_create_sparse(n, m, nnz, cls, cx ? ryCOMPLEX : ryREAL, false);
    if (jc == nullptr) {
        return b;
    }
    switch (cls) {
    case ryLOGICAL_CLASS: sparse_move<bool>(a, b.get()); break;
    case ryDOUBLE_CLASS:
        cx ? sparse_move<std::complex<double>>(a, b.get()) : sparse_move<double>(a, b.get());
        break;
    case rySINGLE_CLASS:
        cx ? sparse_move<std::complex<float>>(a, b.get()) : sparse_move<float>(a, b.get());
        break;
    default: ryErrMsgId(NUMORA::legacy_two_part::unimplementedSparseType{});
    }
    return b;
}

// Whether a may lend its block to its own transpose: marked reusable by the
// host, and nobody else can see the block change (one reference, no internal
// references, no other header sharing the data).
bool may_lend_block(const ryArray_tag* a)
{
    return a->has_flag(matrix::flags::reusable) && a->refcount_ <= 1 && a->internal_refs_ == 0 &&
           !(a->has_flag(matrix::flags::attached_to_cb) && a->is_data_shared_impl());
}

}  // namespace

unique_ryarray_ptr transpose_array(const ryArray_tag* a)
{
    if (!a->dims_inline()) {
        ryErrMsgId(NUMORA::transpose::notImplemented{});
    }
    if (a->is_sparse()) {
        return transpose_sparse(a);
    }
    const std::uint64_t m = a->dim0_;
    const std::uint64_t n = a->dim1_;
    // A vector has the same element order either way, so a 1-by-5 array becomes 5-by-1 by swapping
    // the sizes in the new header. Cells and structs take this path too.
    if (m == 1 || n == 1) {
        unique_ryarray_ptr b = do_shared_copy(a);
        b->dim0_ = n;
        b->dim1_ = m;
        return b;
    }
    if (!holds_plain_bytes(a->class_id_)) {
        DimVector dims(2), perm(2), new_dims(2);
        dims[0] = m;
        dims[1] = n;
        // The permutation is 1-based: result dimension 1 is source dimension 2, so a 2-by-3 array
        // becomes 3-by-2.
        perm[0] = 2;
        perm[1] = 1;
        new_dims[0] = n;
        new_dims[1] = m;
        return permute_container(a, dims, perm, 2, new_dims);
    }
    const std::size_t e = element_size(a->type_code());
    const std::uint64_t d[2] = {n, m};
    unique_ryarray_ptr b;
    // Only a square matrix keeps its column length when transposed, which the in-place kernel with
    // its single size relies on.
    if (m == n && may_lend_block(a)) {
        ryArray_tag* candidate = const_cast<ryArray_tag*>(a);
        b = do_create_uninit_with_reuse(d, a->type_code(), std::span<ryArray_tag* const>(&candidate, 1));
    } else {
        b = do_create_uninitnumeric(d, static_cast<ryClassID>(a->class_id_), a->is_complex() ? ryCOMPLEX : ryREAL);
    }
    // Offering the block does not settle that it was taken, so the pointers decide which kernel
    // runs: Transpose allows no overlap. A result without a block needs neither.
    if (b->pdata_ != nullptr && b->pdata_ == a->pdata_) {
        tgk_permute::TransposeInPlace(b->pdata_, m, e);
    } else if (b->pdata_ != nullptr) {
        tgk_permute::Transpose(a->pdata_, b->pdata_, m, n, e);
    }
    return b;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

ryArray_tag* ryTranspose(const ryArray_tag* a) { return matrix::detail::hand_out_temporary(matrix::detail::transpose_array(a)); }

void ryTransposeArray(const ryArray_tag* a, const void* source, void* destination, std::size_t m, std::size_t n)
{
    tgk_permute::Transpose(source, destination, m, n, ryGetElementSize(a));
}

void ryInPlaceBlockTranspose(const ryArray_tag* a, void* data, std::size_t m, std::size_t)
{
    tgk_permute::TransposeInPlace(data, m, ryGetElementSize(a));
}

}  // namespace matrix::detail::noninlined::ry_array_api
