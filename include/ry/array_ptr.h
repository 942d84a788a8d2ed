// Owning arrays from the host: the release of one reference, the owning
// handle matrix::unique_ryarray_ptr and the hooks of boost::intrusive_ptr.
#pragma once
#include <memory>

#include "ry/array.h"
#include "ry/export.h"

namespace matrix {

// NULL does nothing. Reference count above 1, or internal count not 0: one
// reference is released. Otherwise the array is destroyed. Counts never go
// below zero. May throw only the collection thread check, before anything is
// released.
RY_HOST_API void destroyArray(ryArray_tag* a);

}  // namespace matrix

namespace matrix::detail {

// The deleter of matrix::unique_ryarray_ptr: releases one reference (the
// last one destroys the array). Never throws.
struct ryDestroy_deleter {
    void operator()(ryArray_tag* a) const noexcept
    {
        if (a == nullptr) {
            return;
        }
        if (a->refcount_ < 2 && a->internal_refs_ == 0) {
            try {
                matrix::destroyArray(a);
            } catch (...) {
                // Only the collection thread check throws, before anything
                // was released; the array stays as it was.
            }
        } else if (a->refcount_ > 0) {
            --a->refcount_;
        }
    }
};

}  // namespace matrix::detail

namespace matrix {

// The owning handle of one reference.
using unique_ryarray_ptr = std::unique_ptr<ryArray_tag, detail::ryDestroy_deleter>;

}  // namespace matrix

// Releases one internal reference; destroys the array when that was the last
// internal one and no outside reference is held.
RY_HOST_API void ryReleaseInternalReference(ryArray_tag* a);

// Boost intrusive_ptr support: add clears the reusable flag.
RY_HOST_API void intrusive_ptr_add_ref(ryArray_tag* a);
RY_HOST_API void intrusive_ptr_release(ryArray_tag* a);
