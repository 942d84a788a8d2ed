// Message catalog and text conversion. The catalog holds one text per
// message identifier, with {0}, {1}, ... standing for its arguments; texts are
// registered in process (the errors subsystem registers its table at load).
#pragma once
#include <string>
#include <string_view>

#include "resource_core/base_msg_id.h"

namespace fl::filesystem {
// The installation path (RY_INSTALL_PATH, else the current directory).
std::u16string get_install_path();
}  // namespace fl::filesystem

namespace fl::i18n {

class MessageCatalog {
public:
    // Initialises the process's catalog from the install path. Throws
    // std::runtime_error when a test injects a failure.
    static void MessageCatalogInit(const std::u16string& install_path);
    static bool is_initialized();
    // The text of the identifier with its arguments filled in. Before
    // initialisation, or for an identifier without a text, the fallback
    // "component:id" followed by the arguments in parentheses. Never throws
    // except std::bad_alloc.
    static std::u16string get_message(const resource_core::BaseMsgID& id);
    static void register_text(std::string_view identifier, std::string_view text);
};

// UTF-16 <-> UTF-8; ill-formed input is replaced by U+FFFD.
std::string ustring_to_utf8(std::u16string_view s);
std::u16string utf8_to_ustring(std::string_view s);

namespace test {
// The next n initialisations throw.
void fail_next_inits(int n);
// Every initialisation takes at least this long (to make callers overlap it).
void set_init_delay_ms(int ms);
int init_calls();
// Forgets the initialisation (texts stay registered).
void reset_initialization();
}  // namespace test

}  // namespace fl::i18n
