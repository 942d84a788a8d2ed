/*
 * Answers the name of the local code page: the name set by a test if there is one, otherwise ICU's
 * default.
 */
#include "i18n/locale.h"

#include <unicode/ucnv.h>

#include <mutex>

namespace fl::i18n {
namespace {
std::mutex mutex;
std::string override_name;
bool overridden = false;
}  // namespace

const ZtLocale& ZtLocale::system()
{
    static const ZtLocale s;
    return s;
}

std::string ZtLocale::encoding_name() const
{
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (overridden) {
            // The returned copy is made while the lock is held, so a concurrent
            // set_local_code_page cannot change it midway.
            return override_name;
        }
    }
    const char* n = ucnv_getDefaultName();
    return n != nullptr ? n : "UTF-8";
}

namespace test {
void set_local_code_page(const char* name)
{
    std::lock_guard<std::mutex> lock(mutex);
    overridden = name != nullptr;
    override_name = name != nullptr ? name : "";
}
}  // namespace test

}  // namespace fl::i18n
