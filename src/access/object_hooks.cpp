// The object create and destroy hooks: two process-wide pointers that the
// object class's create and release operations call, so that every object
// array the library makes, copies, converts or destroys reaches them.
#include <atomic>

#include "access/setters.h"

namespace {

std::atomic<void (*)(ryArray_tag*)> create_hook{nullptr};
std::atomic<void (*)(ryArray_tag*)> destroy_hook{nullptr};

}  // namespace

namespace matrix::detail {

void notifyObjectCreate(ryArray_tag* a)
{
    if (auto f = create_hook.load(std::memory_order_acquire)) {
        f(a);
    }
}

void notifyObjectDestroy(ryArray_tag* a)
{
    if (auto f = destroy_hook.load(std::memory_order_acquire)) {
        f(a);
    }
}

void register_object_hooks(ClassOperations& ops) noexcept
{
    ops.classes[ryOBJECT_CLASS].created = notifyObjectCreate;
    ops.classes[ryOBJECT_CLASS].release_contents = notifyObjectDestroy;
}

}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

void rySetObjectCreateDestroyFn(void (*create)(ryArray_tag*), void (*destroy)(ryArray_tag*))
{
    destroy_hook.exchange(destroy, std::memory_order_acq_rel);
    create_hook.exchange(create, std::memory_order_acq_rel);
}

}  // namespace matrix::detail::noninlined::ry_array_api
