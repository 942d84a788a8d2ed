// The identifier of what a call raises.
#pragma once
#include <string>

#include "except/except.h"

namespace test_support {
// The identifier f raises, or "no error" when it returns.
template <class F>
std::string error_id(F&& f)
{
    try {
        f();
    } catch (const foundation::core::except::IMsgIDException& e) {
        return e.GetID();
    }
    return "no error";
}

// The identifier f raises, or "" when it returns.
template <class F>
std::string raised(F&& f)
{
    try {
        f();
    } catch (const foundation::core::except::IMsgIDException& e) {
        return e.GetBaseMsgIDObj().identifier();
    }
    return "";
}
}  // namespace test_support
