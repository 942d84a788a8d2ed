#include "core/class_ops.h"

namespace matrix::detail {

OpaqueSeams& opaque_seams()
{
    static OpaqueSeams s;
    return s;
}

}  // namespace matrix::detail
