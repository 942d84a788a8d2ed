// The one seam of the shape operations to a subsystem above them: copying an
// element of an opaque array while permuting it. The opaque subsystem fills
// it through one registration call at start-up; until then (and for a
// subsystem that cannot copy its elements) permuting or transposing an
// opaque array that would move data is refused with
// "NUMORA:permute:unsupportedType". Kept in one small header so that it can
// move into the class-operations registry as it stands.
#pragma once

struct ryArray_tag;

namespace matrix::detail {

struct ShapeSeams {
    // Slot 17 of an opaque subsystem's function table: stores in *dest a copy
    // of the payload at source, owned by dest_array.
    void (*opaque_copy_element)(ryArray_tag* dest_array, const void* source, void* dest) = nullptr;
};

// The process-wide seams; written only by the registration call.
ShapeSeams& shape_seams() noexcept;
void register_shape_seams(const ShapeSeams& seams) noexcept;

}  // namespace matrix::detail
