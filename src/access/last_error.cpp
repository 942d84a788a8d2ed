/*
 * Keeps one last-error record per host instance in the per-instance store. setLastError makes the
 * record when needed, while getLastError only looks it up, so reading never creates one. For a
 * caught exception, describe_current_exception turns it into an identifier and a text, and
 * record_current_exception passes these to setLastError without an array.
 */
#include "access/last_error.h"

#include <utility>

#include "core/array.h"
#include "core/fallible_new.h"
#include "except/except.h"
#include "i18n/i18n.h"
#include "memory/copies.h"
#include "memory/destroy.h"
#include "usm/usm.h"

namespace matrix {
namespace {
using Store = foundation::usm::Detail<foundation::usm::scope::Wyn>;

struct LastErrorRecord {
    std::string identifier;
    std::u16string message;
    unique_ryarray_ptr array;
};

std::size_t record_type_id()
{
    // Drawn once per process, on first use, so that each instance's store is searched under the
    // same id.
    static const std::size_t id = Store::getNextID();
    return id;
}

void destroy_record(void* p) { delete static_cast<LastErrorRecord*>(p); }
}  // namespace

// The views and the array pointer belong to the record, so the next setLastError or resetLastError
// can leave them dangling.
std::tuple<std::string_view, std::u16string_view, const ryArray*> getLastError()
{
    try {
        if (auto* r = static_cast<const LastErrorRecord*>(Store::find(record_type_id()))) {
            return {r->identifier, r->message, r->array.get()};
        }
    } catch (const foundation::usm::TypeError&) {
        // No instance reachable: there is no record to show.
    }
    return {std::string_view{}, std::u16string_view{}, nullptr};
}

void setLastError(std::string identifier, std::u16string message, const ryArray* array)
{
    // Copied before the record is touched: if the copy throws, the old error stays whole.
    unique_ryarray_ptr copy = array != nullptr ? detail::do_deep_copy(array) : unique_ryarray_ptr();
    LastErrorRecord* r = nullptr;
    try {
        r = static_cast<LastErrorRecord*>(
            Store::findOrInsert(record_type_id(), [] { return detail::fallible_new<LastErrorRecord>(); }, &destroy_record));
    } catch (const foundation::usm::TypeError&) {
        return;  // the store refuses: nothing to change
    }
    // The old array goes last: the record is complete before anything of it
    // is released.
    unique_ryarray_ptr old = std::move(r->array);
    r->identifier = std::move(identifier);
    r->message = std::move(message);
    r->array = std::move(copy);
}

// Empties the record rather than removing it.
void resetLastError() { setLastError(std::string(), std::u16string(), nullptr); }

}  // namespace matrix

namespace matrix::detail {

void describe_current_exception(std::string& id, std::u16string& message, const char16_t* unknown_text)
{
    try {
        // With no exception in flight this rethrow would end the program.
        throw;
    } catch (const foundation::core::except::IUserException& e) {
        id = e.GetID();
        message = e.GetUnicodeMessageTxt();
    } catch (const std::bad_alloc& e) {
        // This handler must stand ahead of the one for std::exception, from which bad_alloc
        // derives and which would otherwise take it.
        id = "NUMORA:legacy_two_part:nomem";
        message = fl::i18n::utf8_to_ustring(e.what());
    } catch (const std::exception& e) {
        id = "NUMORA:legacy_two_part:invalidInput";
        message = fl::i18n::utf8_to_ustring(e.what());
    } catch (...) {
        id = "NUMORA:legacy_two_part:invalidInput";
        message = unknown_text != nullptr ? unknown_text : u"";
    }
}

void record_current_exception(const char16_t* unknown_text) noexcept
{
    try {
        std::string id;
        std::u16string message;
        describe_current_exception(id, message, unknown_text);
        matrix::setLastError(std::move(id), std::move(message), nullptr);
    } catch (...) {
    }
}

}  // namespace matrix::detail
