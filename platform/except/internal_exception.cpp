/*
 * Lets internal exceptions describe themselves by class name, with the UTF-16 form converted from
 * the same text.
 */
#include "except/internal_exception.h"

#include <typeinfo>

#include "diag/diag.h"
#include "i18n/i18n.h"

namespace foundation::core::except {

const char* Exception<IInternalException, std::exception, void>::what() const noexcept
{
    // The class is polymorphic, so typeid yields the most derived type.
    return what_.get([this] { return foundation::core::diag::detail::demangle_typeid_name(typeid(*this)); },
                     "internal exception");
}

std::u16string Exception<IInternalException, std::exception, void>::ToUstringImpl() const
{
    return fl::i18n::utf8_to_ustring(what());
}

}  // namespace foundation::core::except
