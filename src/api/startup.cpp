// The one start-up function of the class-operations registry. It lives at
// the top of the layer order because it is the one place that knows every
// layer: each layer registers what it brings, lowest first, so that a
// higher layer may replace a lower one's entry on purpose. Classes and
// services that are not built yet keep their empty slots.
#include "core/class_ops.h"
#include "access/setters.h"
#include "data/complex/sc_view.h"
#include "data/function_handle/function_handle.h"
#include "data/opaque/opaque.h"
#include "ry/operations.h"
#include "data/text/to_text.h"
#include "memory/gc_list.h"
#include "memory/library_context.h"
#include "memory/roots/root_record.h"
#include "serialize/services.h"
#include "shape/colon.h"

void matrix::detail::register_class_operations(ClassOperations& ops) noexcept
{
    // memory
    matrix::internal::register_collection_list(ops);
    matrix::internal::register_library_context(ops);
    register_root_records(ops);
    // data
    register_separate_complex_view(ops);
    matrix::detail::text::register_text_operations(ops);
    // shape
    register_colon_operations(ops);
    // serialize
    register_stream_services(ops);
    // opaque arrays, function handles and the object hooks
    matrix::detail::opaque::register_opaque_operations(ops);
    matrix::detail::register_function_handle_operations(ops);
    matrix::detail::register_object_hooks(ops);
    ops.identical = matrix::detail::noninlined::ry_array_api::ryIsIdentical;
}
