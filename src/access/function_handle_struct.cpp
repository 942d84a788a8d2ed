// The saved form of a function handle: the struct the serialization writer
// stores and the from-struct hooks read back. Its fields go in through
// rySetCell, so that they are linked to the struct like any field value.
#include <cstring>

#include "access/accessors.h"
#include "data/function_handle/function_handle.h"
#include "data/text/host_string.h"
#include "memory/create.h"

namespace matrix::detail {

unique_ryarray_ptr create_function_handle_struct(const char** names, const char* separator, const char* sentinel,
                                                 ryArray_tag* value)
{
    unique_ryarray_ptr owned_value(value);
    const std::uint64_t dims[] = {1, 1};
    unique_ryarray_ptr s = do_create_struct(dims, {names, 4});
    const std::u16string& root = function_handle_root_path();
    unique_ryarray_ptr fields[4] = {matrix::create(root.data(), root.size()),
                                    matrix::create(separator, std::strlen(separator)),
                                    matrix::create(sentinel, std::strlen(sentinel)), std::move(owned_value)};
    for (int k = 0; k < 4; ++k) {
        noninlined::ry_array_api::rySetCell(s.get(), static_cast<ztIndex>(k), fields[k].get());
        static_cast<void>(fields[k].release());  // the cell owns it now
    }
    return s;
}

}  // namespace matrix::detail
