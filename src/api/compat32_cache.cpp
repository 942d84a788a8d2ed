// The release of the int-dimension cache, apart from the 32-bit operations
// so that start-up's registration brings in nothing else of them.
#include "api/compat32.h"
#include "core/array.h"
#include "core/class_ops.h"

namespace matrix::detail {

namespace {
void free_int_dims(ryArray_tag* a)
{
    delete a->int_dims_;
    a->int_dims_ = nullptr;
}
}  // namespace

void register_int_dims_cache(ClassOperations& ops) noexcept { ops.free_int_dims = free_int_dims; }

}  // namespace matrix::detail
