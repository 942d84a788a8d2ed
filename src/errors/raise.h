// Raising message identifiers. ryErrMsgId initialises the message catalog
// once before it throws; ry_throw_direct does not. Neither formats a text:
// the exception produces it from the catalog when asked.
#pragma once
#include <string>

#include "errors/msgid.h"
#include "except/except.h"
#include "ry.h"

namespace matrix::detail {
// Makes sure the message catalog has been initialised: once per process, with
// callers on other threads waiting for a running initialisation. A failed
// initialisation is swallowed and retried at the next call, so it never
// replaces the error being raised. The argument is not read.
void do_legacy_ry_error(const foundation::core::except::IUserException& e);
// The same once-only step (the same flag), for the raise paths that must
// not lose their own error.
void ensure_message_catalog() noexcept;
// The same step for the warning functions: a failed initialisation passes
// to the caller (nothing is shown) and the next call tries again.
void init_message_catalog();
}  // namespace matrix::detail

// Throws Exception<ID> reported under the identifier's own identifier.
template <class ID>
[[noreturn]] void ryErrMsgId(const ID& id)
{
    foundation::core::except::Exception<ID, std::exception, void> e(id);
    matrix::detail::do_legacy_ry_error(e);
    throw e;
}

// Throws Exception<ID> reported under explicit_id; the carried identifier
// (and so the text) stays the specific one.
template <class ID>
[[noreturn]] void ryErrMsgId(const std::string& explicit_id, const ID& id)
{
    foundation::core::except::Exception<ID, std::exception, void> e(explicit_id, id);
    matrix::detail::do_legacy_ry_error(e);
    throw e;
}

// The legacy out-of-memory raise: the identifier is not read, the catalog is
// not touched.
[[noreturn]] void ryErrMsgId(const NUMORA::legacy_two_part::nomem& id);

// Direct throws: the same exceptions without the catalog step, for raise
// sites that must not initialise the catalog.
namespace matrix::detail {
template <class ID>
[[noreturn]] void ry_throw_direct(const ID& id)
{
    throw foundation::core::except::Exception<ID, std::exception, void>(id);
}
template <class ID>
[[noreturn]] void ry_throw_direct(const std::string& explicit_id, const ID& id)
{
    throw foundation::core::except::Exception<ID, std::exception, void>(explicit_id, id);
}
// Throws the platform's legacy out-of-memory exception
// (util::detail::legacy_bad_alloc_impl), what the tracked memory functions
// throw in library mode; the catalog is not touched.
[[noreturn]] void throw_legacy_bad_alloc();
}  // namespace matrix::detail
