// The separate-complex view: two planes (real parts, imaginary parts) that
// mirror an array's interleaved data for callers of the older interfaces.
// The view belongs to the data's control block, so every header that shares
// the data sees the same view; it is made under the block's spin lock, so
// two threads asking at once get one record. Refill, write-back, hand-back,
// invalidation and the plane setters take no lock: callers must not run
// them at the same time on arrays that share one data block.
//
// The interleaved interface never looks at the view: plane contents reach
// the data only when they are written back (updateInterleavedData,
// switchToInterleaved), and data written meanwhile reaches the planes only
// after an invalidation and a refill.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ry.h"
#include "ry/storage.h"

struct ryArray_tag;
struct scData;

namespace matrix {

// Interleaved or typed views of an array's elements, named by the
// function objects below when they refuse a shape.
template <class T>
struct typed_array {};
template <class T>
struct typed_sparse_matrix {};

namespace scaffolding {
// Interleaved data into the planes, and the planes back into the data.
// Full double ... uint64 arrays and sparse double and single arrays with
// inline dimensions are accepted; other classes are refused with
// rejectClassId (logical, char, containers, handles, opaque, objects) or
// rejectInvalidClassId, a sparse array with a dimension list with
// rejectArrayShape. At most limit elements (the room of the planes) move.
struct DataSplitter {
    void operator()(const ryArray_tag* a, const void* data, void* pr, void* pi, std::uint64_t limit) const;
};
struct DataInterleaver {
    void operator()(const ryArray_tag* a, void* data, const void* pr, const void* pi, std::uint64_t limit) const;
};
}  // namespace scaffolding

// Hands every valid view back to the interleaved data, recursively through
// cells, structs and objects; the views become invalid.
void switchToInterleaved(ryArray_tag* a);
// Writes every valid view back, recursively; the views stay valid.
void updateInterleavedData(const ryArray_tag* a);
// Marks every valid view invalid, recursively, keeping its planes.
void invalidateSeparateComplexViews(ryArray_tag* a);

}  // namespace matrix

namespace matrix::detail {

struct ClassOperations;

// Registers the view builder that the control block calls (the registry's
// separate-complex service); called by the start-up registration.
void register_separate_complex_view(ClassOperations& ops) noexcept;

// Makes the view current; true when the caller is to use the planes. A
// complex array (or any numeric array with force) gets a view; a real array
// otherwise answers through its planes only while a forced view is valid.
// False for a complex array when a plane cannot be had outside library
// mode (the array is unchanged); in library mode out-of-memory is raised.
bool split_data(ryArray_tag* a, bool force);
// Writes a valid view back and hands the planes back (a real array adopts
// its real plane as data); true when the array has a view.
bool interleave_data(ryArray_tag* a);
// True when the interleaved data is current: no view, or an invalid one.
bool isIC(const ryArray_tag* a);

// The step the separate-complex shape setters take first.
inline void split_before_shape_change(ryArray_tag* a)
{
    if (a != nullptr) {
        split_data(a, false);
    }
}

}  // namespace matrix::detail

// The separate-complex form of the published interface (the forms that
// need the accessors are declared with them).
namespace matrix::detail::noninlined::ry_array_compat_sc_api {
// Complex and not empty.
bool ryIsComplex(const ryArray_tag* a);
void* ryGetData(const ryArray_tag* a);
double* ryGetPr(const ryArray_tag* a);
// p becomes the real plane (taken off the allocation list) while the array
// answers through planes; otherwise its data block.
void rySetData(ryArray_tag* a, void* p);
void rySetPr(ryArray_tag* a, double* p);
// The imaginary plane; NULL for a real array and for a complex array whose
// view holds no imaginary plane.
void* ryGetImagData(const ryArray_tag* a);
double* ryGetPi(const ryArray_tag* a);
// p becomes the imaginary plane and the array complex; NULL makes it real.
void rySetImagData(ryArray_tag* a, void* p);
void rySetPi(ryArray_tag* a, double* p);
// A deep copy of the written-back data; NULL on any failure, in every mode.
ryArray_tag* ryDuplicateArray(const ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_compat_sc_api

// The interleaved forms that accept NULL, for the _800 names.
namespace matrix::detail::noninlined::ry_array_api::published {
bool ryIsComplex(const ryArray_tag* a);
ryArray_tag* ryDuplicateArray(const ryArray_tag* a);
}  // namespace matrix::detail::noninlined::ry_array_api::published
