/*
 * Builds the parts of catalog-backed exceptions that are the same for every identifier class. The
 * identifier string is fixed at construction, while the message is looked up on request.
 */
#include "except/except.h"

namespace foundation::core::except {
std::string IMsgIDException::get_error_id(const resource_core::BaseMsgID& id)
{
    static const std::string legacy = "NUMORA:legacy_two_part";
    // Component "NUMORA:legacy_two_part" with id "p64bitsize" gives "NUMORA:p64bitsize".
    if (id.component() == legacy) {
        return "NUMORA:" + id.id();
    }
    return id.identifier();
}

namespace detail {
MsgIDExceptionImpl::MsgIDExceptionImpl(std::string error_id) : error_id_(std::move(error_id)) {}
MsgIDExceptionImpl::MsgIDExceptionImpl(const MsgIDExceptionImpl&) = default;
MsgIDExceptionImpl::~MsgIDExceptionImpl() = default;

const char* MsgIDExceptionImpl::what() const noexcept
{
    return what_.get([this] { return fl::i18n::ustring_to_utf8(GetUnicodeMessageTxt()); }, error_id_.c_str());
}

std::u16string MsgIDExceptionImpl::GetUnicodeMessageTxt() const
{
    return fl::i18n::MessageCatalog::get_message(GetBaseMsgIDObj());
}
}  // namespace detail
}  // namespace foundation::core::except
