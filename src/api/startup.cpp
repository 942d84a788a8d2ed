// The one start-up function of the class-operations registry. It lives at
// the top of the layer order because it is the one place that knows every
// layer: each layer registers what it brings, lowest first, so that a
// higher layer may replace a lower one's entry on purpose. Classes and
// services that are not built yet keep their empty slots.
#include "core/class_ops.h"
#include "data/complex/sc_view.h"
#include "data/text/to_text.h"
#include "memory/gc_list.h"
#include "memory/library_context.h"
#include "memory/roots/root_record.h"
#include "serialize/services.h"
#include "serialize/subsystem.h"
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
    register_array_item_services(ops);
}
