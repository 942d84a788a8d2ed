// The one start-up function of the class-operations registry. It lives at
// the top of the layer order because it is the one place that knows every
// layer: each layer registers what it brings, lowest first, so that a
// higher layer may replace a lower one's entry on purpose. Classes and
// services that are not built yet keep their empty slots.
#include "api/compat32.h"
#include "access/accessors.h"
#include "core/class_ops.h"
#include "access/setters.h"
#include "data/complex/sc_view.h"
#include "data/function_handle/function_handle.h"
#include "data/opaque/opaque.h"
#include "ry/operations.h"
#include "data/text/to_text.h"
#include "indexing/run_copy.h"
#include "memory/gc_list.h"
#include "memory/library_context.h"
#include "memory/roots/root_record.h"
#include "ry/shape.h"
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
    // catenation's element blocks, stored by indexing's run copies
    ops.catenate.copy_array_into_block = &matrix::indexing::copyArrayIntoBlock;
    // api
    register_int_dims_cache(ops);
    // what the conversions in data/ call above their layer
    namespace api = matrix::detail::noninlined::ry_array_api;
    ops.conversion.class_name = &api::ryGetClassName;
    ops.conversion.set_cell = &api::rySetCell;
    ops.conversion.permute = static_cast<ryArray_tag* (*)(const ryArray_tag*, const ryArray_tag*)>(&api::ryPermuteFcn);
    // opaque arrays, function handles and the object hooks
    matrix::detail::opaque::register_opaque_operations(ops);
    matrix::detail::register_function_handle_operations(ops);
    matrix::detail::register_object_hooks(ops);
    ops.identical = matrix::detail::noninlined::ry_array_api::ryIsIdentical;
    register_array_item_services(ops);
}
