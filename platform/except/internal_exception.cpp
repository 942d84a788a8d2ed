#include "except/internal_exception.h"

#include <typeinfo>

#include "diag/diag.h"
#include "i18n/i18n.h"

namespace foundation::core::except {

const char* Exception<IInternalException, std::exception, void>::what() const noexcept
{
    try {
        if (!what_) {
            what_ = std::make_shared<std::string>(foundation::core::diag::detail::demangle_typeid_name(typeid(*this)));
        }
        return what_->c_str();
    } catch (...) {
        return "internal exception";
    }
}

std::u16string Exception<IInternalException, std::exception, void>::ToUstringImpl() const
{
    return fl::i18n::utf8_to_ustring(what());
}

}  // namespace foundation::core::except
