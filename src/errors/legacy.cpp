/*
 * Turns a numeric code, or an identifier with a printf-style text, into a thrown exception, and
 * rethrows stored ones. Numbered codes are matched against the rows of msgid.def, each row
 * becoming one compiled test. The two formatting entry points check the identifier first, then
 * expand the text into a stack buffer and throw.
 */
#include "errors/legacy.h"

#include <cstdarg>
#include <stdexcept>
#include <type_traits>

#include "errors/raise.h"
#include "ut/ut.h"

namespace {
// One test per catalog row; rows without a legacy code compile to nothing.
template <int Code, class ID>
void raise_if_code(unsigned code)
{
    // Both conditions are settled at compile time, so ID{} is never instantiated for a class that
    // cannot be built without arguments.
    if constexpr (Code != 0 && std::is_default_constructible_v<ID>) {
        if (code == static_cast<unsigned>(Code)) {
            ryErrMsgId(ID{});
        }
    }
}

// The message text of ryErrMsgIdAndTxt is cut at 8191 bytes.
constexpr std::size_t text_buffer_size = 8192;

void format_text(char (&buffer)[text_buffer_size], const char* format, std::va_list args)
{
    utVSNprintf(buffer, sizeof buffer, format != nullptr ? format : "", args);
}

void require_identifier(const char* identifier)
{
    if (identifier == nullptr) {
        throw std::logic_error("ryErrMsgIdAndTxt: NULL message identifier");
    }
}
}  // namespace

namespace matrix::detail::noninlined::ry_array_api {

void ryErrMsg(ryErrorMessage code)
{
    const unsigned c = static_cast<unsigned>(code);
    // The unsigned conversion folds negative codes into the upper test: -1 becomes 4294967295 and
    // returns here.
    if (c == 0 || c > 40) {
        return;
    }
    if (c == 17) {
        matrix::detail::throw_legacy_bad_alloc();
    }
// The matching test throws, so the first row in table order that carries the code decides.
#define RY_MSGID(NS, CLASS, COMPONENT, ID, KIND, REPORTED, PATHS, CODE, TEXT, ...) raise_if_code<CODE, NS::CLASS>(c);
#include "errors/msgid.def"
#undef RY_MSGID
}

void ryErrMsgIdAndVTxt(const char* identifier, const char* format, std::va_list args)
{
    require_identifier(identifier);
    char buffer[text_buffer_size];
    format_text(buffer, format, args);
    throw Tarnwheel::System::SimpleException(identifier, buffer);
}

void ryErrMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    require_identifier(identifier);
    char buffer[text_buffer_size];
    std::va_list ap;
    va_start(ap, format);
    format_text(buffer, format, ap);
    va_end(ap);
    throw Tarnwheel::System::SimpleException(identifier, buffer);
}

}  // namespace matrix::detail::noninlined::ry_array_api

void ryReThrowException(const boost::exception_ptr& stored)
{
    if (!stored) {
        throw std::invalid_argument("ryReThrowException: empty exception pointer");
    }
    try {
        // Only user-facing exceptions stop here; others pass straight through. The bare throw
        // keeps the dynamic type, which throwing e would slice.
        boost::rethrow_exception(stored);
    } catch (const foundation::core::except::IUserException& e) {
        matrix::detail::do_legacy_ry_error(e);
        throw;
    }
}

// The host's form: the same for a pointer of the standard library.
void ryReThrowException(const std::exception_ptr& stored)
{
    if (!stored) {
        throw std::invalid_argument("ryReThrowException: empty exception pointer");
    }
    try {
        std::rethrow_exception(stored);
    } catch (const foundation::core::except::IUserException& e) {
        matrix::detail::do_legacy_ry_error(e);
        throw;
    }
}
