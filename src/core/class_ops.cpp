#include "core/class_ops.h"

namespace matrix::detail {

ClassOperations& class_operations() noexcept
{
    // A function-local static: the first caller of any thread fills the
    // registry, the others wait for it; afterwards this is one load and
    // test. Registration functions get the registry passed and never call
    // back here.
    static ClassOperations* const ops = [] {
        static ClassOperations o;
        register_class_operations(o);
        return &o;
    }();
    return *ops;
}

}  // namespace matrix::detail
