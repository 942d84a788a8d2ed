/*
 * Works out the extents of a join, or returns null when the inputs do not fit. If all inputs are
 * 0x0 the answer is direct; otherwise the starting extents come from a reference array, and the
 * inputs are walked in order, adding up the extent along d of those that agree with the running
 * extents R elsewhere. A disagreeing input is skipped when it is 0x0 and refused under
 * strictEmpty; beyond that, looser rules for empties may replace R, so the order of the inputs can
 * matter.
 */
#include "shape/catenate/result_dims.h"

#include <algorithm>

#include "core/checked_math.h"
#include "core/size_limit.h"
#include "errors/raise.h"
#include "memory/destroy.h"

namespace matrix::detail {
namespace {

// The largest extent a result may have along the joining dimension.
constexpr std::uint64_t max_extent = max_array_count - 1;

bool is_empty(const ryArray_tag* a) { return completed(a)->numel() == 0; }

}  // namespace

bool isZeroByZero(const ryArray_tag* a)
{
    if (a->has_flag(matrix::flags::opaque_dims_incomplete)) {
        const ryArray_tag* c = completed(a);
        if (c->number_of_dims() > 2) {
            std::uint64_t rest = 1;
            for (std::size_t k = 1; k < c->number_of_dims(); ++k) {
                rest *= c->dim(k);  // a zero anywhere makes the product 0; no overflow can hide one
                if (rest == 0) {
                    break;
                }
            }
            // Extents 0x5x0 count as 0x0 here.
            return c->dim(0) == 0 && rest == 0;
        }
    }
    return a->dims_inline() && a->dim0_ == 0 && a->dim1_ == 0;
}

bool allZeroByZero(const ryArray_tag* const* arrays, int n)
{
    for (int i = 0; i < n; ++i) {
        if (!isZeroByZero(arrays[i])) {
            return false;
        }
    }
    return true;
}

std::unique_ptr<std::uint64_t[]> catenateResultDims(std::size_t* length, int n, const ryArray_tag* const* arrays,
                                                    int d, bool strictEmpty)
{
    *length = 0;
    const auto dd = static_cast<std::size_t>(d);
    if (allZeroByZero(arrays, n)) {
        const std::size_t nd = std::max<std::size_t>(dd + 1, 2);
        std::unique_ptr<std::uint64_t[]> r(new std::uint64_t[nd]);
        std::fill(r.get(), r.get() + nd, std::uint64_t{1});
        r[0] = 0;
        r[1] = 0;
        // Three 0x0 inputs give 0x0 for d = 0 but 0x0x3 for d = 2.
        if (dd >= 2) {
            r[dd] = static_cast<std::uint64_t>(n);
        }
        *length = nd;
        return r;
    }

    // One pass for the number of dimensions and the reference: the earliest
    // array that is not 0x0 among those with the most dimensions.
    std::size_t nd = dd + 1;
    const ryArray_tag* ref = nullptr;
    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = completed(arrays[i]);
        const std::size_t k = a->number_of_dims();
        nd = std::max(nd, k);
        if (!isZeroByZero(a) && (ref == nullptr || k > ref->number_of_dims())) {
            ref = a;
        }
    }
    std::unique_ptr<std::uint64_t[]> R(new std::uint64_t[nd]);
    for (std::size_t k = 0; k < nd; ++k) {
        R[k] = ref->dim(k);
    }
    R[dd] = 0;
    bool pending = false;

    auto differs = [&](const ryArray_tag* a) {
        for (std::size_t k = 0; k < nd; ++k) {
            if (k != dd && a->dim(k) != R[k]) {
                return true;
            }
        }
        return false;
    };

    for (int i = 0; i < n; ++i) {
        const ryArray_tag* a = arrays[i];
        if (!differs(a)) {
            std::uint64_t sum = 0;
            if (checked::add_overflows(R[dd], a->dim(dd), &sum) || sum > max_extent) {
                ryErrMsgId(NUMORA::legacy_two_part::pmaxsize{});
            }
            R[dd] = sum;
            continue;
        }
        if (isZeroByZero(a)) {
            continue;
        }
        if (strictEmpty) {
            return nullptr;
        }
        const bool a_empty = is_empty(a);
        if (nd > 2) {
            // R[dd] starts at 0, so this also holds until a matching input has added to it.
            const bool r_has_zero = std::find(R.get(), R.get() + nd, std::uint64_t{0}) != R.get() + nd;
            if (!a_empty || !r_has_zero) {
                return nullptr;
            }
            std::fill(R.get(), R.get() + nd, std::uint64_t{1});
            R[0] = 0;
            R[1] = 0;
            continue;
        }
        const std::uint64_t a0 = a->dim(0);
        const std::uint64_t a1 = a->dim(1);
        const bool r_empty = R[0] == 0 || R[1] == 0;
        if (!a_empty) {
            if (!r_empty) {
                return nullptr;
            }
            // An R without elements gives way to the first input that has some: along d = 0, 1x0
            // followed by 2x3 gives 2x3.
            R[0] = a0;
            R[1] = a1;
            pending = false;
            continue;
        }
        if (!r_empty || pending) {
            continue;
        }
        const bool a_line = a0 + a1 == 1;
        if (R[0] + R[1] <= 1) {
            R[0] = a_line ? 0 : a0;
            R[1] = a_line ? 0 : a1;
        } else if (a_line) {
            continue;
        } else if (a0 == R[0] || a1 == R[1]) {
            // One shared extent is enough for two empties: along d = 0, 0x3 followed by 0x5 gives
            // 0x5.
            R[0] = std::max(R[0], a0);
            R[1] = std::max(R[1], a1);
        } else {
            // Empties such as 0x3 and 4x0 share no extent. The result falls back to 0x0, and
            // pending makes later disagreeing empties be ignored until an input with elements
            // replaces R.
            R[0] = 0;
            R[1] = 0;
            pending = true;
        }
    }
    // While pending, a 3x0 input along d = 0 agrees with R and adds 3 to R[0], so the 0x0 has to
    // be restored.
    if (pending) {
        R[0] = 0;
        R[1] = 0;
    }
    *length = nd;
    return R;
}

}  // namespace matrix::detail
