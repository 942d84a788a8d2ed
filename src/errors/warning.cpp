/*
 * Decides for each warning whether it is shown, raised as an error or suppressed, and carries that
 * out. The entry points first initialise the message catalog, letting a failure pass to the
 * caller, then fetch the warning manager context and ask for a status: 0 is off, 1 shows, 2
 * raises. The status goes through one dispatcher, after which the logging entry points record
 * warnings that were shown or suppressed. A raised warning leaves by exception, so it never
 * reaches the logging step.
 */
#include "errors/warning.h"

#include <stdexcept>

#include "errors/legacy.h"
#include "errors/msgid.h"
#include "errors/raise.h"
#include "errors/warning_handler.h"
#include "except/except.h"
#include "i18n/i18n.h"
#include "ut/ut.h"
#include "ut/warning.h"

namespace api = matrix::detail::noninlined::ry_array_api;

namespace {

// Formatted warnings are cut at 8191 bytes.
constexpr std::size_t text_buffer_size = 8192;

bool safe_identifier_char(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
}

// With no context every warning is shown. The all-off mode is asked first and therefore overrides
// the identifier's own status, even one that would raise.
int warning_status(utWarningManagerContext* ctx, const char* identifier)
{
    if (ctx == nullptr) {
        return 1;
    }
    if (utIsWarningModeOn(ctx, matrix::detail::warning_mode_all_off)) {
        return 0;
    }
    return utGetWarningStatus(ctx, identifier);
}

// Status 1: prefix and hint, last printed id, observers (bare text), then
// filters and handler (composed text).
void compose_and_emit(utWarningManagerContext* ctx, const std::string& identifier, const std::u16string& text)
{
    std::u16string shown = fl::i18n::MessageCatalog::get_message(NUMORA::matrix::warning_message_prefix{});
    shown += u' ';
    shown += text;
    // The hint goes only into the composed copy; text itself stays unchanged for the observers
    // below.
    if (ctx != nullptr && utIsWarningModeOn(ctx, matrix::detail::warning_mode_hint)) {
        const std::string command = matrix::detail::warning_off_command(identifier, utPrintfIsHot());
        shown += fl::i18n::MessageCatalog::get_message(
            component_NUMORA::catalog_warning::key_InstructionWarningOff{command});
    }
    if (ctx != nullptr) {
        utSetLastPrintedWarningId(ctx, identifier.c_str());
    }
    matrix::WarningObserver::observe(identifier, text);
    matrix::handleWarning(shown);
}

// Status 1 shows, 2 raises with the UTF-8 text, anything else does nothing.
void dispatch(utWarningManagerContext* ctx, int status, const std::string& identifier, const std::u16string& text)
{
    if (status == 1) {
        compose_and_emit(ctx, identifier, text);
    } else if (status == 2) {
        // Recorded before the raise, because nothing after the throw would run.
        if (ctx != nullptr) {
            utSetLastPrintedWarningId(ctx, identifier.c_str());
        }
        const std::string utf8 = fl::i18n::ustring_to_utf8(text);
        // The text goes in as an argument, not as the format, so a percent sign in it, as in "50%
        // done", is kept literally. The raise cuts it at 8191 bytes.
        api::ryErrMsgIdAndTxt(identifier.c_str(), "%s", utf8.c_str());
    }
}

// A null explicit_id means the warning is reported under the identifier carried by id; otherwise
// the explicit one governs both the status lookup and the report.
void warn_msgid(const std::string* explicit_id, const resource_core::BaseMsgID& id)
{
    matrix::detail::init_message_catalog();
    const std::string identifier = explicit_id != nullptr
                                       ? *explicit_id
                                       : foundation::core::except::IMsgIDException::get_error_id(id);
    utWarningManagerContext* ctx = utGetWarningManagerContextSafe();
    const int status = warning_status(ctx, identifier.c_str());
    if (status == 1 || status == 2) {
        // The catalog text is made only for a warning that is shown or raised.
        dispatch(ctx, status, identifier, fl::i18n::MessageCatalog::get_message(id));
    }
    // A suppressed warning is logged too, with the last argument true to tell it from a shown one.
    if (ctx != nullptr && (status == 0 || status == 1)) {
        utLogWarning(ctx, explicit_id != nullptr ? explicit_id->c_str() : nullptr, id, status == 0);
    }
}

void require_identifier(const char* identifier)
{
    if (identifier == nullptr) {
        throw std::logic_error("ryWarningMsgIdAndTxt: NULL warning identifier");
    }
}

}  // namespace

void ryWarningMsgId(const resource_core::BaseMsgID& id) { warn_msgid(nullptr, id); }
void ryWarningMsgId(const std::string& explicit_id, const resource_core::BaseMsgID& id)
{
    warn_msgid(&explicit_id, id);
}

namespace matrix::detail {
// A link is built only when hot is set and each character is an ASCII letter, digit, underscore or
// colon, since the identifier is pasted into an attribute and into markup. "a:b" gives a link,
// while "a:b-c" or an empty identifier gives the plain command.
std::string warning_off_command(const std::string& identifier, bool hot)
{
    bool safe = hot && !identifier.empty();
    for (std::size_t i = 0; safe && i < identifier.size(); ++i) {
        safe = safe_identifier_char(static_cast<unsigned char>(identifier[i]));
    }
    if (!safe) {
        return "warning off " + identifier;
    }
    return "<a href=\"numora:warning off " + identifier + "\">warning off " + identifier + "</a>";
}
}  // namespace matrix::detail

namespace matrix::detail::noninlined::ry_array_api {

void ryVWarningMsgIdAndTxt(const char* identifier, const char* format, std::va_list args)
{
    require_identifier(identifier);
    matrix::detail::init_message_catalog();
    const char* fmt = format != nullptr ? format : "";
    std::va_list for_log;
    // Expanding the text uses up args, so the log needs its own copy to walk the same arguments
    // again.
    va_copy(for_log, args);
    char buffer[text_buffer_size];
    utVSNprintf(buffer, sizeof buffer, fmt, args);
    // Status 2 leaves dispatch by exception, so the copy must be ended on that path as well as on
    // the normal one.
    try {
        utWarningManagerContext* ctx = utGetWarningManagerContextSafe();
        const int status = warning_status(ctx, identifier);
        const std::u16string text = fl::i18n::utf8_to_ustring(buffer);
        dispatch(ctx, status, identifier, text);
        if (ctx != nullptr && (status == 0 || status == 1)) {
            // The log receives the unexpanded format with its arguments as well as the finished
            // text.
            utLogWarning(ctx, identifier, fl::i18n::utf8_to_ustring(fmt), for_log, text, status == 0);
        }
    } catch (...) {
        va_end(for_log);
        throw;
    }
    va_end(for_log);
}

void ryWarningMsgIdAndTxt(const char* identifier, const char* format, ...)
{
    std::va_list ap;
    va_start(ap, format);
    try {
        ryVWarningMsgIdAndTxt(identifier, format, ap);
    } catch (...) {
        va_end(ap);
        throw;
    }
    va_end(ap);
}

// Returns true only when the warning was suppressed, and leaves logging to the caller. Status 2
// throws from dispatch and returns nothing.
bool ryWarningMsgIdAndTxtNoLog(const std::string& identifier, const std::u16string& text)
{
    matrix::detail::init_message_catalog();
    utWarningManagerContext* ctx = utGetWarningManagerContextSafe();
    const int status = warning_status(ctx, identifier.c_str());
    dispatch(ctx, status, identifier, text);
    return ctx != nullptr && status == 0;
}

}  // namespace matrix::detail::noninlined::ry_array_api
