// In-place changes of an existing array: dimensions, class, struct fields,
// the element lists of cells and structs, and the host's object hooks; with
// the small operations that live beside them (logical-scalar tests, deep
// duplicate, byte-string read-out).
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/array.h"
#include "core/class_ops.h"
#include "ry.h"
#include "ry/access.h"

namespace matrix::detail::noninlined::ry_array_api {

// 0, or 1 when the dimension list could not be allocated (the header is
// unchanged then); other exceptions pass.
int rySetDimensions(ryArray_tag* a, const std::uint64_t* dims, std::size_t ndim);
// A dimension list collapses to (first, n) inline; otherwise N is replaced.
// The scalar-double flag follows the new dimensions.
void rySetN(ryArray_tag* a, std::uint64_t n);
void rySetArrayType(ryArray_tag* a, ryClassID c);
// Releases everything and leaves a 1 by 1 array of class c without data;
// returns 1.
int ryReInitArray2Type(ryArray_tag* a, ryClassID c);
// Turns a struct (or an object without a tag) into an object of class name;
// 0 on success, 1 when refused.
int rySetClassName(ryArray_tag* a, const char* name);
// Index of the field, added (every element's value NULL) when missing; -1
// when the name table or the value block cannot grow, and then the array is
// as it was (also -1 for NULL arguments and arrays that are no struct).
int ryAddField(ryArray_tag* a, const char* name);
// ryAddField of a valid name: an invalid one raises
// "NUMORA:AddField:InvalidFieldName", a failed addition the legacy
// out-of-memory exception in every mode.
int ryAddFieldToStruct(ryArray_tag* a, const char* name);
// Removes field k (0 <= k < field count; anything else does nothing). In
// library mode its values become temporaries of the current call; outside
// it, where no call context releases temporaries, they lose the struct's
// reference at once.
void ryRemoveField(ryArray_tag* a, int k);
// The element gets one more reference, then rySetCell.
void rySetCopyInCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
// As rySetCopyInCell through ryReplaceCell; an element with cycle-detection
// contents is stored as its shared-data copy instead.
void ryReplaceCopyInCell(ryArray_tag* a, ztIndex i, ryArray_tag* value);
ryArray_tag** ryGetCells(const ryArray_tag* a);
ryArray_tag** ryGetFields(const ryArray_tag* a);
bool* ryGetLogicals(const ryArray_tag* a);
// Installs block as the element list (off the alloc list unless the data is
// private); the previous list stays with the caller.
void rySetCells(ryArray_tag* a, ryArray_tag** block);
void rySetFields(ryArray_tag* a, ryArray_tag** block);
void rySetObjectCreateDestroyFn(void (*create)(ryArray_tag*), void (*destroy)(ryArray_tag*));
bool ryIsLogicalScalar(const ryArray_tag* a);
bool ryIsLogicalScalarTrue(const ryArray_tag* a);
ryArray_tag* ryDuplicateArray(const ryArray_tag* a);

namespace deprecated {
// Local code page into buffer[0..n-1) and a terminating 0: 0 when it fit, 1
// when cut, for n = 0 or for anything but a char array.
int ryGetString(const ryArray_tag* a, char* buffer, std::size_t n);
}  // namespace deprecated

}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
// Changes the class in place: the struct words are released or cleared,
// the numeric flag follows the class, a class that holds no references
// loses its root record, and the tracked classes pass the collection hooks.
void do_set_array_type(ryArray_tag* a, ryClassID c) noexcept;
// Sets the scalar-double flag exactly when a is a full 1 by 1 double with
// inline dimensions: every dimension setter keeps the header so.
void update_scalar_double(ryArray_tag* a) noexcept;
// Call the host's object hooks when set.
void notifyObjectCreate(ryArray_tag* a);
void notifyObjectDestroy(ryArray_tag* a);
// Makes the two hooks the object class's create and release operations, so
// that copies, destruction and conversions of object arrays call them.
void register_object_hooks(ClassOperations& ops) noexcept;
}  // namespace matrix::detail
