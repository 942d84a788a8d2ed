// The process's system locale as far as the library asks: the name of the
// local code page. Tests may set it (before the library first reads it).
#pragma once
#include <string>

namespace fl::i18n {

class ZtLocale {
public:
    static const ZtLocale& system();
    // ICU's name for the local code page ("UTF-8", "GBK", ...).
    std::string encoding_name() const;
};

namespace test {
// Replaces the local code page name for the rest of the process (and for the
// per-thread local converters opened from then on); NULL restores ICU's
// default.
void set_local_code_page(const char* name);
}  // namespace test

}  // namespace fl::i18n
