#include "errors/raise.h"

#include <atomic>
#include <mutex>

#include "i18n/i18n.h"

namespace matrix::detail {
namespace {
std::atomic<bool> catalog_ready{false};
std::mutex catalog_mutex;
}  // namespace

void ensure_message_catalog()
{
    if (catalog_ready.load(std::memory_order_acquire)) {
        return;
    }
    std::lock_guard<std::mutex> lock(catalog_mutex);
    if (catalog_ready.load(std::memory_order_relaxed)) {
        return;
    }
    try {
        fl::i18n::MessageCatalog::MessageCatalogInit(fl::filesystem::get_install_path());
        catalog_ready.store(true, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (...) {
        // Left unset: the next raise or warning tries again. The error being
        // raised still goes out, with the catalog's fallback text.
    }
}

void do_legacy_ry_error(const foundation::core::except::IUserException&) { ensure_message_catalog(); }

void throw_legacy_bad_alloc()
{
    throw foundation::core::except::detail::legacy(foundation::core::except::bad_alloc());
}
}  // namespace matrix::detail

void ryErrMsgId(const NUMORA::legacy_two_part::nomem&) { matrix::detail::throw_legacy_bad_alloc(); }
