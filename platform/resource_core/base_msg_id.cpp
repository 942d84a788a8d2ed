#include "resource_core/base_msg_id.h"

namespace resource_core {

BaseMsgID::BaseMsgID(std::string component, std::string id, std::size_t n)
    : args_(n, MsgArg(std::int64_t{0})), component_(std::move(component)), id_(std::move(id))
{
}

BaseMsgID::BaseMsgID(const BaseMsgID& other) = default;
// The moves take over two strings and a vector: nothing is allocated.
BaseMsgID::BaseMsgID(BaseMsgID&& other) noexcept = default;  // NOLINT(bugprone-exception-escape)
BaseMsgID& BaseMsgID::operator=(const BaseMsgID& other) = default;
BaseMsgID& BaseMsgID::operator=(BaseMsgID&& other) noexcept = default;  // NOLINT(bugprone-exception-escape)
BaseMsgID::~BaseMsgID() = default;

}  // namespace resource_core
