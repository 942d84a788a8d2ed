#include "errors/raise.h"

#include <atomic>
#include <mutex>

#include "i18n/i18n.h"

namespace matrix::detail {
namespace {
// Set once the catalog has been initialised; never reset. The mutex makes
// callers that arrive during an initialisation wait for its outcome.
std::atomic<bool> catalog_ready{false};
std::mutex catalog_mutex;
}  // namespace

void init_message_catalog()
{
    if (catalog_ready.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(catalog_mutex);
    if (catalog_ready.load(std::memory_order_relaxed)) {
        return;
    }
    matrix::errors::register_catalog_texts();
    fl::i18n::MessageCatalog::MessageCatalogInit(fl::filesystem::get_install_path());
    catalog_ready.store(true, std::memory_order_release);
}

void ensure_message_catalog() noexcept
{
    try {
        init_message_catalog();
    } catch (...) {
        // Whatever went wrong (out of memory included), the caller's own error
        // is what must reach the user; it carries the catalog's fallback text
        // until a later raise or warning succeeds in initialising the catalog.
    }
}

void do_legacy_ry_error(const foundation::core::except::IUserException&) { ensure_message_catalog(); }

void throw_legacy_bad_alloc()
{
    throw foundation::core::except::detail::legacy(foundation::core::except::bad_alloc());
}
}  // namespace matrix::detail

void ryErrMsgId(const NUMORA::legacy_two_part::nomem&) { matrix::detail::throw_legacy_bad_alloc(); }
