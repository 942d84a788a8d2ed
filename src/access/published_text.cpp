#include "access/published_text.h"

#include <cstring>
#include <new>

#include "access/last_error.h"
#include "core/init_module.h"
#include "data/text/from_text.h"

namespace {
// Exhausted memory outside library mode becomes the last error and NULL;
// every other failure (sizes, limits, bad text) passes to the caller in
// every mode.
template <class F>
ryArray* published_boundary(F&& f)
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        matrix::detail::rethrow_if_mode_one();
        matrix::detail::record_current_exception(u"Unknown failure while creating a string.");
        return nullptr;
    }
}
}  // namespace

namespace matrix::detail::noninlined::ry_array_api::published {

ryArray* ryCreateString(const char* text)
{
    static const char* const mode = matrix::detail::text::published_mode();
    return published_boundary([&] {
        return matrix::detail::text::create_temporary(mode, text, text != nullptr ? std::strlen(text) : 0);
    });
}

ryArray* ryCreateStringFromNChars(const char* text, std::size_t n)
{
    static const char* const mode = matrix::detail::text::published_mode();
    return published_boundary([&] { return matrix::detail::text::create_temporary(mode, text, n); });
}

}  // namespace matrix::detail::noninlined::ry_array_api::published
