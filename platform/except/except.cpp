#include "except/except.h"

namespace foundation::core::except {
std::string IMsgIDException::get_error_id(const resource_core::BaseMsgID& id)
{
    static const std::string legacy = "NUMORA:legacy_two_part";
    if (id.component() == legacy) {
        return "NUMORA:" + id.id();
    }
    return id.identifier();
}
}  // namespace foundation::core::except
