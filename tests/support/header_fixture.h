// Headers built straight from the constructors, in storage of their own, and
// released by hand: the creation and destruction functions are not needed to
// look at what a constructor leaves behind.
#pragma once
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/array.h"
#include "core/field_names.h"
#include "mem/mem.h"

namespace ry_test {

struct HeaderRelease {
    void operator()(ryArray_tag* h) const
    {
        namespace heap = foundation::core::mem::aligned_heap;
        if (h->is_sparse()) {
            heap::free(h->word1_);
            heap::free(h->word2_);
        } else {
            matrix::detail::release_struct_words(h);
        }
        heap::free(h->pdata_);
        h->free_dims_list();
        ::operator delete(h);
    }
};
using Header = std::unique_ptr<ryArray_tag, HeaderRelease>;

// Constructs a header with the arguments of one of the constructors; the
// storage is freed when the constructor throws. The storage starts zeroed:
// the typed constructor leaves the class words alone, and a typed struct or
// object header must still be releasable here.
template <class... A>
Header make_header(A&&... args)
{
    void* storage = ::operator new(sizeof(ryArray_tag));
    std::memset(storage, 0, sizeof(ryArray_tag));
    try {
        return Header(::new (storage) ryArray_tag(std::forward<A>(args)...));
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
}

// A descriptor copy of src. Only the sparse words and struct words it owns
// are released with it (an opaque copy borrows its source's words).
inline Header copy_of(const ryArray_tag& src)
{
    void* storage = ::operator new(sizeof(ryArray_tag));
    auto* h = static_cast<ryArray_tag*>(storage);
    try {
        ryArray_tag::copy_header(h, src);
    } catch (...) {
        ::operator delete(storage);
        throw;
    }
    if (h->class_id_ == ryOPAQUE_CLASS) {
        h->word1_ = h->word2_ = nullptr;
    }
    return Header(h);
}

inline long live_blocks() { return foundation::core::mem::test::outstanding_blocks(); }

}  // namespace ry_test
