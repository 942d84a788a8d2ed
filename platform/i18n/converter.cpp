#include "i18n/converter.h"

#include <map>
#include <stdexcept>
#include <string>

namespace Tarnwheel::I18N {
namespace {
struct ThreadConverters {
    std::map<std::string, UConverter*> by_name;
    UConverter* local = nullptr;
    ~ThreadConverters()
    {
        for (auto& [name, c] : by_name) {
            ucnv_close(c);
        }
        if (local != nullptr) {
            ucnv_close(local);
        }
    }
};

UConverter* open(const char* name)
{
    UErrorCode status = U_ZERO_ERROR;
    UConverter* c = ucnv_open(name, &status);
    if (U_FAILURE(status) || c == nullptr) {
        throw std::runtime_error(std::string("cannot open the text converter ") + (name ? name : "(local code page)") +
                                 ": " + u_errorName(status));
    }
    return c;
}
}  // namespace

UConverter* UnicodeConverterX::getThreadSpecific(const char* name)
{
    thread_local ThreadConverters converters;
    if (name == nullptr) {
        if (converters.local == nullptr) {
            converters.local = open(nullptr);
        }
        return converters.local;
    }
    auto it = converters.by_name.find(name);
    if (it != converters.by_name.end()) {
        return it->second;
    }
    UConverter* c = open(name);
    try {
        converters.by_name.emplace(name, c);
    } catch (...) {
        ucnv_close(c);
        throw;
    }
    return c;
}

}  // namespace Tarnwheel::I18N
