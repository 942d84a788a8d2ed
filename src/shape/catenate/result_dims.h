// The dimensions of a concatenation's result, decided before any data moves:
// extents along the joining dimension add up, every other extent must agree,
// and empty inputs that disagree are left out or merged by one of two rules.
//
// Under the strict rule only arrays that are exactly 0x0 may disagree (they
// are left out). Under the legacy rule other empty arrays may disagree too:
// they are dropped, or an empty running result takes their extents. Either
// way an input whose extents are lost holds no element, so the data engine
// never loses one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/array.h"

namespace matrix::detail {

// Exactly 0x0: two dimensions held as a pair, both 0. An opaque array with
// incomplete dimensions is completed first; with more than two dimensions it
// counts when its first extent is 0 and the product of the others is 0.
bool isZeroByZero(const ryArray_tag* a);
// True when each of the n arrays is exactly 0x0 (and for n below 1).
bool allZeroByZero(const ryArray_tag* const* arrays, int n);

// The result extents of joining the n arrays along d (from 0), or none when
// they do not fit (*length is then 0). *length receives the number of
// extents. Raises "NUMORA:legacy_two_part:pmaxsize" when the extent along d
// would pass 2^48 - 1. Allocates nothing but the returned list.
std::unique_ptr<std::uint64_t[]> catenateResultDims(std::size_t* length, int n, const ryArray_tag* const* arrays,
                                                    int d, bool strictEmpty);

}  // namespace matrix::detail
