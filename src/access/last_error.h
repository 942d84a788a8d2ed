// The last-error record of a host instance: the identifier, the message and
// an array of the last error the host stored, kept in the per-instance store
// and destroyed with the instance.
#pragma once
#include <string>
#include <string_view>
#include <tuple>

#include "ry.h"

struct ryArray_tag;

namespace matrix {

// Views of the record's identifier, message and array, in that order. They
// belong to the record and stay valid until the next setLastError or
// resetLastError. Empty views and NULL before any error is stored, and when
// the per-instance store refuses the lookup.
RY_EXPORT std::tuple<std::string_view, std::u16string_view, const ryArray*> getLastError();

// Replaces the record's contents: it takes the identifier and the message and
// a deep copy of array (NULL for none, any class); the array it held before
// loses its reference. Throws only what the copy or the record's allocation throws, and
// then the record is unchanged. A refused store lookup changes nothing.
RY_EXPORT void setLastError(std::string identifier, std::u16string message, const ryArray* array);

// The same with an empty identifier, an empty message and no array.
RY_EXPORT void resetLastError();

}  // namespace matrix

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
