/*
 * Keeps a single seam record, which registration replaces whole and readers reference.
 */
#include "shape/shape_seams.h"

namespace matrix::detail {
namespace {
ShapeSeams seams;
}

ShapeSeams& shape_seams() noexcept { return seams; }

void register_shape_seams(const ShapeSeams& s) noexcept { seams = s; }

}  // namespace matrix::detail
