// Permute of the dimensions of an array: the order vector's checks, the test
// whether any data moves at all (when none does, the result shares the
// source's data under new dimensions, O(1) whatever the size), and the moves
// per class: numeric, char and logical data through the permute kernel (a
// two-dimensional swap through the transpose), cells and structs element-
// aware with new references to the same elements, opaque arrays through
// their subsystem's element copy (the copy_element slot of core/class_ops.h).
// Also the argument-count checks of entry points in gateway form.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "memory/destroy.h"
#include "ry.h"
#include "ry/shape.h"

struct ryArray_tag;

namespace matrix::detail {

// A dimension or permutation vector: up to eight entries without a heap block.
class DimVector {
public:
    explicit DimVector(std::size_t n = 0) { resize(n); }
    void resize(std::size_t n, std::uint64_t fill = 0);
    std::size_t size() const { return n_; }
    std::uint64_t* data() { return heap_.empty() ? inline_ : heap_.data(); }
    const std::uint64_t* data() const { return heap_.empty() ? inline_ : heap_.data(); }
    std::uint64_t& operator[](std::size_t i) { return data()[i]; }
    std::uint64_t operator[](std::size_t i) const { return data()[i]; }

private:
    std::size_t n_ = 0;
    std::uint64_t inline_[8] = {};
    std::vector<std::uint64_t> heap_;
};

// Validates order against a and fills dims (a's dimensions padded with 1s),
// perm (1-based) and new_dims; returns the number of result dimensions
// (2 for a sparse a). Raises the "NUMORA:permute" identifiers in the order of
// the checks; warns complexIndex and nonIntegerIndex.
std::size_t checkPermuteOrder(const ryArray_tag* a, const ryArray_tag* order, DimVector& dims, DimVector& perm,
                              DimVector& new_dims);
// True when the permutation moves no element (only singleton dimensions move).
bool permutationKeepsDataOrder(const ryArray_tag* a, const DimVector& perm, std::size_t nd,
                               const DimVector& new_dims);
// Cell and struct/object permutes; the result holds new references to a's
// elements, which are never byte-copied.
unique_ryarray_ptr permuteCell(const ryArray_tag* c, const ryArray_tag* order);
unique_ryarray_ptr permuteByDims(const ryArray_tag* s, const ryArray_tag* order);
// The permute by class as an owning handle in local scope.
unique_ryarray_ptr permute_array(const ryArray_tag* a, const ryArray_tag* order);
// Element-aware permute of a container by an already checked permutation.
unique_ryarray_ptr permute_container(const ryArray_tag* a, const DimVector& dims, const DimVector& perm,
                                     std::size_t nd, const DimVector& new_dims);

// "NUMORA:legacy_two_part:maxlhs", "...:minrhs", "...:maxrhs".
[[noreturn]] void error_maxlhs();
[[noreturn]] void error_minrhs();
[[noreturn]] void error_maxrhs();

}  // namespace matrix::detail

