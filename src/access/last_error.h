// The last-error record of a host instance: the identifier, the message and
// an array of the last error the host stored, kept in the per-instance store
// and destroyed with the instance. Its host functions are in ry/module.h.
#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "ry.h"
#include "ry/module.h"

struct ryArray_tag;

namespace matrix::detail {
// The identifier and text of the exception being handled (call only inside a
// catch block): a catalog exception's own, "NUMORA:legacy_two_part:nomem" for
// exhausted memory, "...:invalidInput" with what() for other standard
// exceptions and with unknown_text for anything else.
void describe_current_exception(std::string& id, std::u16string& message, const char16_t* unknown_text);
// Stores the exception being handled as the instance's last error; swallows
// any failure to do so.
void record_current_exception(const char16_t* unknown_text) noexcept;
}  // namespace matrix::detail
