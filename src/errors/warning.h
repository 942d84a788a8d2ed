// Issuing warnings. The host's warning manager decides per identifier:
// status 0 is logged as suppressed, 1 is shown (observers, filters, handler)
// and logged, 2 is raised as Tarnwheel::System::SimpleException and not
// logged, any other value does nothing. Without a manager every warning is
// shown, never logged, raised or hinted. Exceptions of observers, filters and
// the handler reach the caller.
#pragma once
#include <cstdarg>
#include <string>

#include "resource_core/base_msg_id.h"
#include "ry.h"
#include "ry/errors.h"

// Under the identifier the message identifier reports (the two-part
// "NUMORA:id" for the component "NUMORA:legacy_two_part").
void ryWarningMsgId(const resource_core::BaseMsgID& id);
// Under explicit_id, with the text of id.
void ryWarningMsgId(const std::string& explicit_id, const resource_core::BaseMsgID& id);

namespace matrix::detail::noninlined::ry_array_api {
// printf-style text of at most 8191 bytes. A NULL identifier throws
// std::logic_error.
void ryWarningMsgIdAndTxt(const char* identifier, const char* format, ...)
    __attribute__((format(printf, 2, 3)));
void ryVWarningMsgIdAndTxt(const char* identifier, const char* format, std::va_list args);
// A ready text, never logged. True when the status was 0 (mode 3 included).
bool ryWarningMsgIdAndTxtNoLog(const std::string& identifier, const std::u16string& text);
}  // namespace matrix::detail::noninlined::ry_array_api

namespace matrix::detail {
// Warning-manager modes the warning functions ask for.
inline constexpr int warning_mode_hint = 2;
inline constexpr int warning_mode_all_off = 3;
// The "warning off" hint command for identifier: the hyperlink form when the
// output is hot and the identifier is only [A-Za-z0-9_:] characters, else
// the plain "warning off <identifier>".
std::string warning_off_command(const std::string& identifier, bool hot);
}  // namespace matrix::detail
