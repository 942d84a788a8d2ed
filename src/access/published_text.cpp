#include "access/published_text.h"

#include <cstring>

#include "access/last_error.h"
#include "core/init_module.h"
#include "data/text/from_text.h"

namespace {
// Library mode lets everything pass; elsewhere a failure becomes the last
// error and NULL, so no C++ exception reaches a C caller.
template <class F>
ryArray* published_boundary(F&& f)
{
    try {
        return f();
    } catch (...) {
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
