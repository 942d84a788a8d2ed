// Behaviour that depends on registrations of higher layers, checked from a
// program that calls nothing but exported names: the shape predicates
// count a colon object's range (registered by shape). The static link also
// reads the registry: the memory, shape and stream registrations are in,
// and a class that is not built yet has empty slots. Exit status 0 when
// all hold.
#include <cstdio>

#include "core/class_ops.h"
#include "ry.h"
#include "shape/colon.h"

namespace {
int failures = 0;
void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "failed: %s\n", what);
        ++failures;
    }
}
}  // namespace

int main()
{
    const matrix::unique_ryarray_ptr empty_range = matrix::create_colon_object(1, 1, 0);
    const matrix::unique_ryarray_ptr five = matrix::create_colon_object(1, 1, 5);
    check(empty_range != nullptr && five != nullptr, "colon objects are made");
    check(ryIsEmpty(empty_range.get()), "1:1:0 is empty");
    check(!ryIsEmpty(five.get()), "1:1:5 is not empty");

#ifdef RY_CHECK_REGISTRY
    // The registry itself is internal: only the static link can look.
    const auto& ops = matrix::detail::class_operations();
    check(ops.colon_count != nullptr, "the colon count is registered");
    check(ops.stream.read_array_item != nullptr && ops.stream.write_array_item != nullptr,
          "the array item codec is registered");
    check(ops.collection_list_add != nullptr && ops.create_library_context != nullptr,
          "the memory layer's services are registered");
    check(ops.classes[ryOPAQUE_CLASS].complete_dimensions != nullptr && ops.opaque.copy_element != nullptr,
          "the opaque class's operations are registered");
    check(ops.classes[ryFUNCTION_CLASS].release_payload != nullptr && ops.classes[ryOBJECT_CLASS].created != nullptr,
          "the function-handle and object operations are registered");
#endif
    return failures == 0 ? 0 : 1;
}
