#include "access/conversion.h"

#include <new>
#include <string>
#include <utility>

#include "access/last_error.h"
#include "core/array.h"
#include "core/init_module.h"
#include "data/convert/convert.h"
#include "memory/create.h"

namespace matrix::detail::noninlined::ry_array_api {

ryArray_tag* ryCreateConvertedCopy(const ryArray_tag* a, ryClassID c)
{
    // Conversion errors pass to the caller in every mode; only exhausted
    // memory outside library mode gives NULL (and the last error).
    try {
        return detail::hand_out_temporary(matrix::create_converted_copy(a, c));
    } catch (const std::bad_alloc&) {
        detail::rethrow_if_mode_one();
        std::string id;
        std::u16string message;
        detail::describe_current_exception(id, message, u"Unknown failure while converting an array.");
        try {
            matrix::setLastError(std::move(id), std::move(message), nullptr);
        } catch (...) {
        }
        return nullptr;
    }
}

ryArray_tag* ryStruct2Cell(const ryArray_tag* a)
{
    if (a == nullptr || (a->class_id_ != rySTRUCT_CLASS && a->class_id_ != ryOBJECT_CLASS)) {
        return nullptr;
    }
    return ryCreateConvertedCopy(a, ryCELL_CLASS);
}

}  // namespace matrix::detail::noninlined::ry_array_api
