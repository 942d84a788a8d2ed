// Vector and matrix resizing for a caller that appends piece by piece: the
// array keeps its header, grows within its growable capacity in place and
// otherwise takes a block with spare capacity (the resize engine's rule), so
// that a run of unit growths costs amortised constant time. New positions
// are zero; nothing shrinks.
#include <cstring>

#include "access/accessors.h"
#include "core/capacity.h"
#include "core/size_limit.h"
#include "data/complex/storage.h"
#include "errors/raise.h"
#include "indexing/resize.h"
#include "ry/indexing.h"

namespace matrix::indexing {
namespace api = matrix::detail::noninlined::ry_array_api;
namespace {

// The caller's m and n are the array's own (else elements would be moved
// from and to the wrong places), and the array holds full numeric data.
void check_caller_dims(const ryArray_tag* a, std::uint64_t m, std::uint64_t n)
{
    if (a->is_sparse() || a->has_flag(flags::colon_object) || a->has_flag(flags::opaque_dims_incomplete)) {
        ryErrMsgId(NUMORA::index::unsupportedIndexing{});
    }
    if (a->number_of_dims() != 2 || a->get_m() != m || a->get_n() != n) {
        ryErrMsgId(NUMORA::index::dimensionsDoNotMatch{});
    }
}

bool growVectorData(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t required)
{
    if (m * n >= required) {
        return true;
    }
    if (m != 0 && m != 1 && n != 1) {
        return false;
    }
    const std::uint64_t oldL = m * n;
    if (oldL != 0 && a->pdata_ != nullptr && a->has_flag(flags::growable) &&
        matrix::detail::capacity_rule(oldL) >= required) {
        // Within the block's capacity: zero the new tail and lengthen.
        const std::size_t w = matrix::detail::element_size(a->type_code());
        api::ryCheckDim(&required, 1, w);
        std::memset(static_cast<unsigned char*>(a->pdata_) + oldL * w, 0, (required - oldL) * w);
        const bool column = m != 1;
        const std::uint64_t d[2] = {column ? required : 1, column ? 1 : required};
        a->set_dimensions(d, 2);
        return true;
    }
    // A 0-by-n array ends as a row; otherwise a vector keeps its orientation.
    resizeArrayData(a, 1, &oldL, &required, m == 0, nullptr);
    return true;
}

bool resizable_numeric(int c) { return c == ryCHAR_CLASS || matrix::detail::is_numeric_class(c); }

}  // namespace
}  // namespace matrix::indexing

namespace matrix::detail::noninlined::ry_array_api {
using namespace matrix::indexing;

void ryResizeDoubleMatrix(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t requiredM,
                          std::uint64_t requiredN, bool makeComplex)
{
    if (a->class_id_ != ryDOUBLE_CLASS) {
        ryErrMsgId(NUMORA::index::classMismatch{});
    }
    check_caller_dims(a, m, n);
    if (makeComplex && !a->is_complex()) {
        ryInflateRealToComplex(a);
    }
    if (m >= requiredM && n >= requiredN) {
        return;
    }
    const std::uint64_t oldL[2] = {m, n};
    const std::uint64_t newL[2] = {std::max(m, requiredM), std::max(n, requiredN)};
    resizeArrayData(a, 2, oldL, newL, false, nullptr);
}

bool ryResizeDoubleVector(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t required, bool makeComplex)
{
    if (a->class_id_ != ryDOUBLE_CLASS) {
        ryErrMsgId(NUMORA::index::classMismatch{});
    }
    check_caller_dims(a, m, n);
    if (makeComplex && !a->is_complex()) {
        ryInflateRealToComplex(a);
    }
    return growVectorData(a, m, n, required);
}

bool ryResizeNumericVector(ryArray_tag* a, std::uint64_t m, std::uint64_t n, std::uint64_t required, bool makeComplex)
{
    if (!resizable_numeric(a->class_id_)) {
        return false;
    }
    check_caller_dims(a, m, n);
    // A char array is never made complex.
    if (makeComplex && !a->is_complex() && a->class_id_ != ryCHAR_CLASS) {
        ryInflateRealToComplex(a);
    }
    return growVectorData(a, m, n, required);
}

}  // namespace matrix::detail::noninlined::ry_array_api
